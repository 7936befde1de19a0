/*
 * Turns an argument list into one transcription after another and an exit status. The arguments
 * are first parsed into options laid over the stored speech settings; then each file is decoded,
 * recognised and waited for before the next begins, so output keeps the order of the command line.
 * Usage errors end the run before any file is read, while a failing file only marks the status and
 * the loop goes on.
 */
#include "app/command_line.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <ostream>
#include <sstream>

#include "app/remote_actions.h"
#include "base/text.h"
#include "speech/speech_config.h"
#include "transcribe/transcriber.h"

#ifndef QUILLET_VERSION
// Must be a string literal, because version() joins it to its neighbours at compile time.
#define QUILLET_VERSION "unknown"
#endif

namespace CommandLine {
namespace {

namespace fs = std::filesystem;

struct Options {
  std::vector<std::string> files;
  SpeechEngine engine = SpeechEngine::builtin;
  std::vector<std::string> locales;
  std::string outputDir;
};

// Drops empty parts and trims nothing: "en-US,,de" gives two parts, "en-US, de" keeps the space
// before "de", and an empty text gives none.
std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Parses `args` after "transcribe"; returns an error sentence for bad usage.
std::string parse(const std::vector<std::string>& args, Options& options) {
  // The stored settings are read first so that options on the command line replace them.
  options.engine = QLSpeechConfig::engine();
  options.locales = QLSpeechConfig::locales();
  bool languageGiven = false;
  bool filesOnly = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Matches both "--engine=whisper" and "--engine whisper". The second form advances `i`, so the
    // loop does not take the value for a file. A name at the very end throws, which run() turns
    // into a usage error.
    auto value = [&](const std::string& name, std::string& into) {
      std::string prefix = name + "=";
      if (arg.rfind(prefix, 0) == 0) {
        into = arg.substr(prefix.size());
        return true;
      }
      if (arg != name) return false;
      if (i + 1 >= args.size()) throw std::invalid_argument(name + " needs a value.");
      into = args[++i];
      return true;
    };
    std::string text;
    // After "--" even names that begin with a dash are files; a lone "-" is a file name as well.
    if (filesOnly || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
    } else if (arg == "--") {
      filesOnly = true;
    } else if (value("--engine", text)) {
      // "builtin" names the on-device recogniser; its stored id "apple" works too (scripts may still use it).
      auto engine = text == "builtin" ? SpeechEngine::builtin : speechEngineFromId(text);
      if (!engine) return "Unknown engine \"" + text + "\" (choose builtin, whisper, openai or gemini).";
      options.engine = *engine;
    } else if (value("--language", text)) {
      // The first --language discards the languages from the settings and later ones add to it:
      // "--language en-US --language de,fr" leaves three.
      if (!languageGiven) options.locales.clear();
      languageGiven = true;
      for (auto& locale : splitCommas(text)) options.locales.push_back(locale);
    } else if (value("--output-dir", text)) {
      if (text.empty() || !fs::is_directory(text)) return "The output folder \"" + text + "\" does not exist.";
      options.outputDir = text;
    } else {
      return "Unknown option " + arg + ".";
    }
  }
  if (options.files.empty()) return "Name at least one file to transcribe.";
  return {};
}

// Blocks until the completion has fulfilled the promise, which keeps the locals captured by
// reference alive until then. The completion must come exactly once: without it the wait never
// ends, and a second set_value would throw.
Result<std::string> transcribeFile(const std::string& path, const Options& options, std::ostream& err,
                                   bool showProgress) {
  auto samples = Transcriber::readAudio(path);
  if (!samples) return samples.error();
  std::promise<Result<std::string>> promise;
  std::mutex errMutex;
  auto progress = [&](double p) {
    if (!showProgress) return;
    std::lock_guard lock(errMutex);
    // Rounds down, so 0.999 shows 99% and 100% appears only once `p` reaches 1.
    err << "\r" << path << ": " << static_cast<int>(std::floor(p * 100)) << "%" << std::flush;
  };
  Transcriber::transcribe(std::move(samples).value(), options.engine, options.locales, progress,
                          [&promise](Result<std::string> outcome) { promise.set_value(std::move(outcome)); });
  auto outcome = promise.get_future().get();
  if (showProgress) {
    std::lock_guard lock(errMutex);
    // Returns to the line start and erases the percentage, so the next message begins on an empty
    // line.
    err << "\r\033[K" << std::flush;
  }
  return outcome;
}

}  // namespace

bool handles(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "transcribe" || args[0] == "--help" || args[0] == "-h" || args[0] == "--version");
}

std::string version() { return "quillet " QUILLET_VERSION "\n"; }

std::string help() {
  std::string text =
      "Usage: quillet [--help | --version | --doctor]\n"
      "       quillet transcribe [--engine ENGINE] [--language LOCALE] [--output-dir DIR] FILE...\n"
      "\n"
      "Without arguments Quillet starts the dictation app (or brings the running one forward).\n"
      "\n"
      "--doctor     Checks what this desktop offers Quillet (display, microphone, speech model,\n"
      "             keyring, notifications, tray, ...), one line each with a fix for what is\n"
      "             missing; exits 0 when dictation can work.\n"
      "--version    Prints Quillet's version.\n"
      "\n"
      "For a shortcut of the desktop's own keyboard settings, where Quillet cannot grab one,\n"
      "these tell the running Quillet what to do:\n";
  for (const auto& trigger : remote_actions::kTriggers) {
    std::string option(trigger.option);
    // Pads the option to 18 columns: one of 10 characters gets 8 spaces. Longer ones get a single
    // space, and the size test keeps the unsigned subtraction from wrapping.
    text += "  " + option + std::string(option.size() < 18 ? 18 - option.size() : 1, ' ') + std::string(trigger.help) +
            "\n";
  }
  text +=
      "\n"
      "transcribe   Prints the text of each audio or video file on standard output, one file\n"
      "             after another. Needs no display.\n"
      "  --engine ENGINE     builtin (on-device; also called apple), whisper, openai or gemini;\n"
      "                      default: the engine chosen in Settings > Speech.\n"
      "  --language LOCALE   a language such as en-US; repeat or separate with commas for up to\n"
      "                      three; default: the languages of Settings > Speech, then those of\n"
      "                      the locale environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).\n"
      "  --output-dir DIR    writes NAME.txt into DIR for each file instead of printing it.\n"
      "Progress goes to standard error when it is a terminal. The exit status is 0 when every\n"
      "file gave text, 1 when one failed (each failure is one line on standard error), 2 for\n"
      "wrong arguments.\n";
  return text;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress) {
  if (!args.empty() && args[0] == "--version") {
    out << version();
    return 0;
  }
  if (args.empty() || args[0] != "transcribe") {
    out << help();
    return 0;
  }
  Options options;
  std::string usage;
  try {
    usage = parse(args, options);
  } catch (const std::invalid_argument& e) {
    usage = e.what();
  }
  if (!usage.empty()) {
    err << "quillet: " << usage << " See quillet --help.\n";
    return 2;
  }
  int status = 0;
  for (const auto& path : options.files) {
    auto outcome = transcribeFile(path, options, err, showProgress);
    // Text of nothing but white space counts as a failure, reported as no speech found.
    std::string heard = outcome ? text::trimmed(outcome.value()) : std::string();
    if (!outcome || heard.empty()) {
      err << "quillet: " << path << ": " << (outcome ? "No speech found" : outcome.error().message) << "\n";
      status = 1;
      continue;
    }
    if (options.outputDir.empty()) {
      // Flushed per file, so a reader of a pipe gets each text before the next, possibly long,
      // transcription starts.
      out << heard << "\n" << std::flush;
      continue;
    }
    // The stem drops the folder and the last extension: "talks/day1.mp3" becomes "day1.txt" in the
    // output folder.
    fs::path target = fs::path(options.outputDir) / (fs::path(path).stem().string() + ".txt");
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file << heard << "\n";
    // Closed before the check because buffered text may reach the disk only now, and a failed
    // write then shows in the stream's state.
    file.close();
    if (!file) {
      err << "quillet: " << path << ": Could not write " << target.string() << ".\n";
      status = 1;
    }
  }
  return status;
}

}  // namespace CommandLine
