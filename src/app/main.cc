/*
 * Chooses one of four ways to run from the arguments: the doctor, an action sent to the running
 * instance, a command-line job, or the application itself. The first match wins and its result is
 * the exit status.
 */
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/doctor_main.h"
#include "app/remote_actions.h"
#include "app/startup.h"
#include "platform/linux/http_client_curl.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/speech_linux.h"

int main(int argc, char** argv) {
  // Matches only when --doctor is the sole argument; with anything after it, the later branches
  // decide.
  if (argc == 2 && std::strcmp(argv[1], "--doctor") == 0) return runDoctor(linux_platform::executablePath());
  if (argc == 2) {
    if (auto action = remote_actions::actionFor(argv[1])) {
      // Here a returned value means failure: its message goes to stderr and the exit status is 1.
      auto failure = linux_platform::performInRunningInstance(startup::Options().applicationId, std::string(*action));
      if (failure) std::cerr << "quillet: " << *failure << "\n";
      return failure ? 1 : 0;
    }
  }
  // The command line needs no display: only the speech, file and network services.
  std::vector<std::string> args(argv + 1, argv + argc);
  // The services are installed before run() and only on this path.
  if (CommandLine::handles(args)) {
    linux_platform::installSpeechServices();
    platform::HttpClient::setShared(linux_platform::makeCurlHttpClient());
    return CommandLine::run(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
  }
  return startup::run(argc, argv);
}
