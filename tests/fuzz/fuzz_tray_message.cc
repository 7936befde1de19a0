// Messages from the tray page as the web view delivers them: the text is
// parsed as the platform parses it and posted to an open tray, which runs on
// fakes and virtual time. The quit call is answered by a fake application, so
// every row of the table is reached.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/test_loop.h"
#include "fakes/fake_application.h"
#include "fakes/fake_input.h"
#include "fakes/fake_notes_window.h"
#include "fakes/fake_services.h"
#include "fakes/fake_tray_platform.h"
#include "ui/tray.h"

namespace fs = std::filesystem;

namespace {

struct Rig {
  Rig() {
    const fs::path www = fs::temp_directory_path() / ("quillet-fuzz-tray-" + std::to_string(::getpid()));
    fs::create_directories(www);
    std::ofstream(www / "tray.html") << "<p>tray</p>";
    platform::EventMonitors::setShared(monitors);
    notes->items = Json::array({{{"id", "Recording-1"}, {"title", "Milk"}}});
    tray = Tray::create(app, notes, menu, fakes.platform(), www);
    tray->copyText = [](const std::string&) {};
    tray->pickFile = [] {};
    tray->transcribe = [](const std::string&) {};
    fakes.statusItem->click(platform::StatusClick::Button::primary);
  }

  base::TestLoop loop;
  FakeServices services;
  FakeApplication app;
  std::shared_ptr<FakeEventMonitors> monitors = std::make_shared<FakeEventMonitors>();
  std::shared_ptr<FakeNotesWindow> notes = std::make_shared<FakeNotesWindow>(app);
  FakeTrayPlatform fakes;
  platform::Menu menu;
  std::shared_ptr<Tray> tray;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig* rig = new Rig;  // never destroyed: the tray's callbacks may outlive a static's teardown
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Calls that close the popover would leave later inputs with nothing to post to.
  if (!rig->tray->isOpen()) rig->fakes.statusItem->click(platform::StatusClick::Button::primary);
  rig->fakes.web->post(base::parseJson(text));
  rig->loop.advance(1);
  rig->fakes.web->takeScripts();
  return 0;
}
