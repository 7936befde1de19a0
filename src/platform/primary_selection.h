#pragma once
// The X PRIMARY selection: the text last selected in some window, readable
// without pressing any key. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/workspace.h"

namespace platform {

class PrimarySelection {
 public:
  virtual ~PrimarySelection() = default;
  // Calls `done` exactly once on the main thread: with the selected text
  // when a window of `application` owns the selection and answers within
  // `timeoutSeconds`, otherwise with none (at once when another client or
  // nobody owns it). May call `done` inside the call.
  virtual void read(const RunningApplication& application, double timeoutSeconds,
                    std::function<void(std::optional<std::string>)> done) = 0;

  static PrimarySelection& shared();
  static void setShared(std::shared_ptr<PrimarySelection> selection);
};

}  // namespace platform
