#pragma once
// `quillet transcribe FILE…`: the app's file transcription for scripts, with
// no display needed. Each file's text goes to standard output (or to
// DIR/NAME.txt with --output-dir), one line of error per failing file to
// standard error.

#include <iosfwd>
#include <string>
#include <vector>

namespace CommandLine {

// Whether the arguments (without the program name) are for the command line
// rather than the app: "transcribe …", "--help", "-h", "--version".
bool handles(const std::vector<std::string>& args);

// Runs them and returns the exit status: 0 when every file gave text, 1 when
// any failed, 2 for a usage error. Blocks; the recogniser, Whisper and the
// HTTP client must be installed. `showProgress`: percentages on `err`.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress);

std::string help();
// "quillet <the project's version>" and a line break.
std::string version();

}  // namespace CommandLine
