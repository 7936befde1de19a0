// Prints the script the notes window injects into its page, so the web tests
// run the page against the real bridge.

#include <iostream>

#include "ui/bridge_script.h"

int main() {
  std::cout << bridge_script::source();
  return std::cout.flush() ? 0 : 1;
}
