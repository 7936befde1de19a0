#pragma once
// Runs the doctor for `quillet --doctor` and for the settings screen.

#include <functional>
#include <string>

#include "base/json.h"

// Prints the report to stdout; 0 when dictation can work, else 1. Installs
// only the services the checks read, so it runs without opening a window.
int runDoctor(const std::string& executable);

// The report for the settings screen, made on a background queue; `done`
// runs on the main queue with doctor::toJson's object. Main thread.
void doctorReportForPage(std::function<void(const Json& report)> done);
