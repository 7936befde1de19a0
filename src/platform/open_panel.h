#pragma once
// The desktop's own panel for choosing files or folders, shown over one of
// our windows. Main thread; `done` runs once on the main thread when the
// panel closes.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"

namespace platform {

struct OpenPanelOptions {
  bool chooseDirectories = false;  // true: folders only
  bool allowsMultipleSelection = false;
  std::string prompt;   // the confirm button, e.g. "Watch"
  std::string message;  // a line explaining what the choice is for
  // File name extensions (lower case, no dot) the panel offers; empty: every file.
  std::vector<std::string> allowedExtensions;
};

class OpenPanel {
 public:
  virtual ~OpenPanel() = default;
  // `parent` may be null. `done` receives the chosen absolute paths; empty when cancelled.
  virtual void begin(const OpenPanelOptions& options, Window* parent,
                     std::function<void(std::vector<std::string> paths)> done) = 0;
  // Brings the panel begun last to the front while it is still open.
  virtual void bringToFront() = 0;

  static OpenPanel& shared();
  static void setShared(std::shared_ptr<OpenPanel> panel);
};

}  // namespace platform
