#pragma once
#include <string>

// Opens a pane of the system privacy settings, e.g. "Privacy_Microphone".
struct Privacy {
  static void open(const std::string& anchor);
};
