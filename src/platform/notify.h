#pragma once
// Notifications about background work (finished file jobs, videos). The
// first notification asks the desktop for permission; the ones posted before
// the answer wait and go out in posting order once it has come, whatever it
// was. Nothing is reported back: a missing service or a refusal is silent.

#include <string>

namespace Notify {

// Any thread; returns at once, the work happens on the main queue.
void post(const std::string& title, const std::string& body);

// Tests: forget the permission answer and anything waiting.
void resetForTesting();

}  // namespace Notify
