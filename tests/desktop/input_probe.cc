// Prints what the Control-tap detector and the global shortcuts report on
// the real X server, one line per event, so a test can drive the keyboard
// with xdotool and read the outcome. Runs until killed.

#include <gtk/gtk.h>

#include <cstdio>

#include "base/dispatch.h"
#include "platform/linux/linux_platform.h"
#include "triggers/control_taps.h"
#include "triggers/hotkeys.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  dispatch::setMainQueue(linux_platform::makeGlibMainQueue());
  platform::KeyboardLayout::setShared(linux_platform::makeX11KeyboardLayout());
  platform::GlobalHotkeyService::setShared(linux_platform::makeX11GlobalHotkeys());
  platform::EventMonitors::setShared(linux_platform::makeX11EventMonitors());
  auto say = [](const char* line) {
    return [line] {
      std::printf("%s\n", line);
      std::fflush(stdout);
    };
  };
  auto taps = std::make_shared<ControlTaps>();
  taps->onDouble = say("double");
  taps->onTriple = say("triple");
  taps->start();
  auto& hotkeys = Hotkeys::shared();
  hotkeys.recordDown = say("recordDown");
  hotkeys.recordUp = say("recordUp");
  hotkeys.editor = say("editor");
  for (const auto& label : hotkeys.apply()) std::printf("taken %s\n", label.c_str());
  say("ready")();
  gtk_main();
}
