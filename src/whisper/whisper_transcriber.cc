#include "whisper/whisper_transcriber.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <thread>
#include <utility>

#include "base/dispatch.h"
#include "base/text.h"
#include "whisper/whisper_models.h"

namespace QLWhisper {
namespace {

constexpr std::size_t kShortestDecoded = 8000;     // half a second
constexpr std::size_t kDetectionSamples = 480000;  // language detection hears the first 30 seconds

std::vector<std::string> codesFor(const WhisperApi& api, const std::vector<std::string>& locales) {
  std::vector<std::string> codes;
  for (const auto& id : locales) {
    std::string code = text::languageCode(id);
    // Whisper has one Norwegian; Bokmål and Nynorsk speakers both mean it.
    if (code == "nb" || code == "nn") code = "no";
    if (code.empty() || api.langId(code) < 0) continue;
    if (std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
    codes.push_back(std::move(code));
  }
  return codes;
}

// The context and everything that describes it. Every member except the
// table and the queue is touched only on the queue, so none needs a lock.
class Engine {
 public:
  explicit Engine(std::shared_ptr<const WhisperApi> api) : api_(std::move(api)), queue_("quillet.whisper") {}

  [[nodiscard]] const WhisperApi& api() const { return *api_; }
  dispatch::Queue& queue() { return queue_; }

  // Each request remembers the count it was made under; cancel() moves it on.
  std::atomic<std::uint64_t> cancellations{0};

  Result<std::string> transcribe(const Model& model, const std::vector<float>& samples,
                                 const std::vector<std::string>& languages, const Progress& progress,
                                 std::uint64_t madeUnder) {
    auto cancelled = [this, madeUnder] { return cancellations.load() != madeUnder; };
    if (cancelled()) return Result<std::string>::failure(kCancelledMessage);
    if (!logSilenced_) {
      api_->silenceLog();
      logSilenced_ = true;
    }
    // Loaded before the length test, so even a very short recording brings
    // the model into memory for the next one.
    if (!ctx_ || loadedKey_ != model.key) {
      // whisper.cpp trusts the file it reads: only the published one gets there.
      if (auto checked = api_->checkFile(model, path(model)); !checked)
        return Result<std::string>::failure(checked.error().message);
      if (!load(model, false))
        return Result<std::string>::failure("The Whisper model could not be loaded (too little memory?).");
    }
    if (samples.size() < kShortestDecoded) return std::string();
    auto result = run(samples, languages, progress, cancelled);
    if (cancelled()) return Result<std::string>::failure(kCancelledMessage);
    // GPU back ends fail on some machines only once real work starts; the
    // CPU context then serves this request and every later one.
    if (!result && loadedOnGPU_ && load(model, true)) result = run(samples, languages, progress, cancelled);
    return result;
  }

  void release() {
    if (ctx_) api_->free(ctx_);
    ctx_ = nullptr;
    loadedKey_.clear();
    loadedOnGPU_ = false;
  }

  void releaseIfLoaded(const std::string& key) {
    if (loadedKey_ == key) release();
  }

 private:
  bool load(const Model& model, bool cpuOnly) {
    release();
    std::string file = path(model).string();
    if (!cpuOnly) {
      if (auto* ctx = api_->initFromFile(file, ContextOptions{true, true})) {
        keep(ctx, model, true);
        return true;
      }
    }
    if (auto* ctx = api_->initFromFile(file, ContextOptions{false, std::nullopt})) {
      keep(ctx, model, false);
      return true;
    }
    return false;
  }

  void keep(whisper_context* ctx, const Model& model, bool onGPU) {
    ctx_ = ctx;
    loadedKey_ = model.key;
    loadedOnGPU_ = onGPU;
  }

  Result<std::string> run(const std::vector<float>& samples, const std::vector<std::string>& languages,
                          const Progress& progress, const std::function<bool()>& cancelled) {
    if (!ctx_) return Result<std::string>::failure("The Whisper model is not loaded.");
    int processors = static_cast<int>(std::thread::hardware_concurrency());
    int threads = decodingThreads(processors > 0 ? processors : 1);

    DecodeOptions options;  // its defaults are the settings we always use
    options.threads = threads;
    options.language = chooseLanguage(codesFor(*api_, languages), samples, threads);
    if (progress) options.onProgress = [&progress](int percent) { progress(std::clamp(percent, 0, 100) / 100.0); };
    options.shouldStop = cancelled;

    // whisper.cpp counts samples in an int: about 37 hours at 16 kHz.
    int count = static_cast<int>(std::min<std::size_t>(samples.size(), INT_MAX));
    if (int code = api_->full(ctx_, options, samples.data(), count); code != 0) {
      return Result<std::string>::failure("Whisper could not transcribe this recording (code " + std::to_string(code) +
                                          ").");
    }
    std::string text;
    int segments = api_->segmentCount(ctx_);
    for (int i = 0; i < segments; ++i) {
      if (const char* piece = api_->segmentText(ctx_, i)) text += piece;
    }
    return cleanup(text);
  }

  // One code is forced; several are told apart by the library's detector,
  // but only among themselves: an accent must not turn German into Dutch.
  std::string chooseLanguage(const std::vector<std::string>& codes, const std::vector<float>& samples, int threads) {
    if (codes.empty()) return "auto";
    if (codes.size() == 1) return codes.front();
    int heard = static_cast<int>(std::min(samples.size(), kDetectionSamples));
    if (api_->pcmToMel(ctx_, samples.data(), heard, threads) != 0) return codes.front();
    int size = api_->langMaxId() + 1;
    if (size <= 0) return codes.front();
    std::vector<float> probabilities(static_cast<std::size_t>(size), 0.0f);
    if (api_->langAutoDetect(ctx_, threads, probabilities.data()) < 0) return codes.front();
    double best = -1.0;
    const std::string* chosen = nullptr;
    for (const auto& code : codes) {
      int index = api_->langId(code);
      if (index < 0 || index >= size) continue;
      // Strictly greater: a tie keeps the language the user listed first.
      if (probabilities[static_cast<std::size_t>(index)] > best) {
        best = probabilities[static_cast<std::size_t>(index)];
        chosen = &code;
      }
    }
    return chosen ? *chosen : codes.front();
  }

  std::shared_ptr<const WhisperApi> api_;
  dispatch::SerialQueue queue_;
  whisper_context* ctx_ = nullptr;
  std::string loadedKey_;
  bool loadedOnGPU_ = false;
  bool logSilenced_ = false;
};

std::mutex engineMutex;
std::shared_ptr<const WhisperApi> installedApi;
std::shared_ptr<Engine> currentEngine;

std::shared_ptr<const WhisperApi> tableInUse() {
  std::lock_guard lock(engineMutex);
  return installedApi ? installedApi : builtInApi();
}

// Made on first use, so the queue comes from whichever dispatch backend is
// installed then (virtual time in tests).
std::shared_ptr<Engine> engine() {
  std::lock_guard lock(engineMutex);
  if (!currentEngine) currentEngine = std::make_shared<Engine>(installedApi ? installedApi : builtInApi());
  return currentEngine;
}

// None when nothing was ever loaded: then there is nothing to release either.
std::shared_ptr<Engine> existingEngine() {
  std::lock_guard lock(engineMutex);
  return currentEngine;
}

}  // namespace

void transcribe(std::vector<float> samples, std::vector<std::string> languages, const std::string& modelKey,
                Completion completion, Progress progress) {
  auto finish = [&completion](Result<std::string> result) {
    if (completion) completion(std::move(result));
  };
  auto eng = engine();
  if (!eng->api().available) return finish(Result<std::string>::failure(kNoLocalWhisperMessage));
  const Model* found = model(modelKey);
  if (!found || !isDownloaded(*found)) return finish(Result<std::string>::failure(kNotDownloadedMessage));
  eng->queue().async([eng, chosen = *found, samples = std::move(samples), languages = std::move(languages),
                      completion = std::move(completion), progress = std::move(progress),
                      madeUnder = eng->cancellations.load()] {
    auto result = eng->transcribe(chosen, samples, languages, progress, madeUnder);
    if (completion) completion(std::move(result));
  });
}

std::vector<std::string> languageCodes(const std::vector<std::string>& locales) {
  return codesFor(*tableInUse(), locales);
}

std::string cleanup(std::string_view input) {
  // Searched up to the last "]" only: a long transcript with many "[" stays linear.
  std::string out = text::regexReplaceClosed(input, R"(\[[^\]]*\])", R"(\])", " ").value_or(std::string(input));
  out = text::regexReplace(out, R"(\s+)", " ").value_or(out);
  return text::trimmed(out);
}

void cancel() {
  if (auto eng = existingEngine()) ++eng->cancellations;
}

void unloadBeforeExit() {
  if (auto eng = existingEngine()) eng->queue().sync([eng] { eng->release(); });
}

void unload() {
  if (auto eng = existingEngine()) eng->queue().async([eng] { eng->release(); });
}

void unloadIfLoaded(const std::string& key) {
  if (auto eng = existingEngine()) eng->queue().async([eng, key] { eng->releaseIfLoaded(key); });
}

bool available() { return tableInUse()->available; }

std::string libraryVersion() { return tableInUse()->version; }

int decodingThreads(int activeProcessors) { return std::min(4, std::max(1, activeProcessors - 2)); }

void setApi(std::shared_ptr<const WhisperApi> api) {
  std::shared_ptr<Engine> old;
  {
    std::lock_guard lock(engineMutex);
    installedApi = std::move(api);
    old = std::move(currentEngine);
  }
  // `old` (and its queue) goes here, outside the lock.
}

}  // namespace QLWhisper
