// Prints the script the notes window injects into its page, so the web tests
// run the page against the real bridge. With --tray-methods it prints the
// tray's call table instead (window.__trayMethods), which the tests' stand-in
// for the app answers from.

#include <iostream>
#include <string>

#include "ui/bridge_script.h"
#include "ui/tray_calls.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--tray-methods") {
    std::cout << "window.__trayMethods = " << tray_calls::describe().dump() << ";\n";
  } else {
    std::cout << bridge_script::source();
  }
  return std::cout.flush() ? 0 : 1;
}
