#pragma once
// The calls we make into whisper.cpp, as a table of functions. The build's
// own table binds the library when CMake found it and otherwise stands for a
// build without local Whisper; tests install a scripted table. The options
// structs carry exactly the fields we set: the binding starts from the
// library's defaults and changes only these.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

// whisper.cpp's opaque context; only the binding ever looks inside.
struct whisper_context;

namespace QLWhisper {

struct Model;

struct ContextOptions {
  bool useGpu = false;
  // None keeps the library's default.
  std::optional<bool> flashAttn;
};

struct DecodeOptions {
  int threads = 1;
  bool translate = false;
  bool noContext = true;
  bool noTimestamps = true;
  bool printSpecial = false;
  bool printProgress = false;
  bool printRealtime = false;
  bool printTimestamps = false;
  std::string language = "auto";
  bool detectLanguage = false;
  bool suppressNonSpeechTokens = true;
  // whisper.cpp's progress callback (percent done) and abort callback (true:
  // stop now); called on the decoding thread. Empty: none.
  std::function<void(int percent)> onProgress;
  std::function<bool()> shouldStop;
};

struct WhisperApi {
  // False for a build without whisper.cpp; every other entry but the
  // language table then fails.
  bool available = false;
  // The whisper.cpp release the build has ("1.9.3"); empty without one.
  std::string version;
  // Whether the file is the model, checked before the library reads it
  // (checkModelFile; a scripted table answers for itself).
  std::function<Result<void>(const Model&, const std::filesystem::path&)> checkFile;
  // whisper_log_set with a callback that drops every message.
  std::function<void()> silenceLog;
  // whisper_context_default_params + our options + whisper_init_from_file_with_params; null on failure.
  std::function<whisper_context*(const std::string& path, const ContextOptions& options)> initFromFile;
  std::function<void(whisper_context*)> free;
  // whisper_lang_id: the language's index, negative when unknown.
  std::function<int(const std::string& code)> langId;
  std::function<int()> langMaxId;
  // whisper_pcm_to_mel; 0 on success.
  std::function<int(whisper_context*, const float* samples, int count, int threads)> pcmToMel;
  // whisper_lang_auto_detect at offset 0 ms, filling `probabilities`
  // (langMaxId() + 1 entries); negative on failure.
  std::function<int(whisper_context*, int threads, float* probabilities)> langAutoDetect;
  // whisper_full_default_params(WHISPER_SAMPLING_GREEDY) + our options + whisper_full; 0 on success.
  std::function<int(whisper_context*, const DecodeOptions& options, const float* samples, int count)> full;
  std::function<int(whisper_context*)> segmentCount;
  // whisper_full_get_segment_text; null when there is none.
  std::function<const char*(whisper_context*, int index)> segmentText;
};

// The table this build was made with: whisper.cpp, or no local Whisper.
std::shared_ptr<const WhisperApi> builtInApi();

// whisper.cpp's table of languages, copied so that language codes work in a
// build without the library: the index of a code (or of an English language
// name, as the library also accepts), -1 when unknown.
int knownLanguageId(const std::string& codeOrName);
// The highest index of that table.
int knownLanguageMaxId();

}  // namespace QLWhisper
