// The table bound to whisper.cpp's C interface (release 1.7.4 or later: the
// non-speech token switch is `suppress_nst` from then on). Compiled when the
// build has whisper.cpp (the system's, or the release built with Quillet).

#include <ggml-backend.h>
#include <whisper.h>

#include <filesystem>
#include <system_error>

#include "whisper/whisper_api.h"
#include "whisper/whisper_models.h"

namespace QLWhisper {
namespace {

// The library logs to stderr on every load and pass; we want none of it.
void dropLogMessage(enum ggml_log_level, const char*, void*) {}

whisper_context* initFromFile(const std::string& path, const ContextOptions& options) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = options.useGpu;
  if (options.flashAttn) params.flash_attn = *options.flashAttn;
  return whisper_init_from_file_with_params(path.c_str(), params);
}

int full(whisper_context* ctx, const DecodeOptions& options, const float* samples, int count) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = options.threads;
  params.translate = options.translate;
  params.no_context = options.noContext;
  params.no_timestamps = options.noTimestamps;
  params.print_special = options.printSpecial;
  params.print_progress = options.printProgress;
  params.print_realtime = options.printRealtime;
  params.print_timestamps = options.printTimestamps;
  params.language = options.language.c_str();  // lives until whisper_full returns
  params.detect_language = options.detectLanguage;
  params.suppress_nst = options.suppressNonSpeechTokens;
  // `options` outlives whisper_full, so it can be the callbacks' user data.
  auto* context = const_cast<DecodeOptions*>(&options);
  if (options.onProgress) {
    params.progress_callback = [](whisper_context*, whisper_state*, int percent, void* data) {
      static_cast<DecodeOptions*>(data)->onProgress(percent);
    };
    params.progress_callback_user_data = context;
  }
  if (options.shouldStop) {
    params.abort_callback = [](void* data) { return static_cast<DecodeOptions*>(data)->shouldStop(); };
    params.abort_callback_user_data = context;
  }
  return whisper_full(ctx, params, samples, count);
}

// The Debian package ships ggml's CPU code once per instruction set as
// modules in its private folder beside the program (../lib/quillet); ggml
// loads the best one this CPU runs. Builds linked statically have the CPU
// code inside and no such folder.
void loadPackagedCpuVariants() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  const auto folder = program.parent_path().parent_path() / "lib" / "quillet";
  if (std::filesystem::is_directory(folder, error)) ggml_backend_load_all_from_path(folder.c_str());
}

}  // namespace

std::shared_ptr<const WhisperApi> builtInApi() {
  static const auto table = [] {
    // whisper_lang_id logs every unknown language, and languageCodes may run
    // (for the cloud engines) long before the first transcription silences
    // the library: silence it as soon as the table exists.
    whisper_log_set(&dropLogMessage, nullptr);
    loadPackagedCpuVariants();
    auto api = std::make_shared<WhisperApi>();
    api->available = true;
    api->version = QUILLET_WHISPER_VERSION;
    api->checkFile = &checkModelFile;
    api->silenceLog = [] { whisper_log_set(&dropLogMessage, nullptr); };
    api->initFromFile = &initFromFile;
    api->free = [](whisper_context* ctx) { whisper_free(ctx); };
    api->langId = [](const std::string& code) { return whisper_lang_id(code.c_str()); };
    api->langMaxId = [] { return whisper_lang_max_id(); };
    api->pcmToMel = [](whisper_context* ctx, const float* samples, int count, int threads) {
      return whisper_pcm_to_mel(ctx, samples, count, threads);
    };
    api->langAutoDetect = [](whisper_context* ctx, int threads, float* probabilities) {
      return whisper_lang_auto_detect(ctx, 0, threads, probabilities);
    };
    api->full = &full;
    api->segmentCount = [](whisper_context* ctx) { return whisper_full_n_segments(ctx); };
    api->segmentText = [](whisper_context* ctx, int index) { return whisper_full_get_segment_text(ctx, index); };
    return std::shared_ptr<const WhisperApi>(std::move(api));
  }();
  return table;
}

}  // namespace QLWhisper
