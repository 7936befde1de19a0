#pragma once
// The app's start-up on Linux: installs the desktop services, builds the
// application, its delegate and the notes window, and runs until the user
// quits. main() is this with the defaults; the start-up benchmark runs it
// under an id of its own and watches the notes window it makes.

#include <functional>
#include <memory>
#include <string>

#include "platform/application.h"

class NotesWindowController;

namespace startup {

struct Options {
  std::string applicationId = "app.quillet.Quillet";
  // Told of the notes window as soon as it is made, before its page loads.
  std::function<void(platform::Application&, const std::shared_ptr<NotesWindowController>&)> notesMade;
};

int run(int argc, char** argv, const Options& options = {});

}  // namespace startup
