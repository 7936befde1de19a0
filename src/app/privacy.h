#pragma once
#include <string>

// Opens a pane of the desktop's settings, e.g. "microphone".
struct Privacy {
  static void open(const std::string& pane);
};
