// pocketsphinx (Debian's 0.8+5prealpha) behind the speech recogniser port.
//
// A recogniser per installed model serves its tasks on one worker thread.
// Decoders are expensive (about 0.75 s and 100 MB each), so one is loaded as
// soon as the recogniser is first asked for, warmed up on a short built-in
// recording, and kept for the life of the process; a second one is made only
// while two tasks of the same locale run at once. A task is one segment:
// it starts the decoder's stream afresh (noise level and timing), closes an
// inner utterance at every pause the voice-activity detector reports (short
// utterances decode better and end faster), reports partial text as audio
// is decoded, and delivers one final result when its audio ends or it has
// run for about a minute.

#include <malloc.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/ngram_model.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "platform/linux/speech_linux.h"
#include "platform/locale_environment.h"

// A few seconds of speech (flite's "slt" voice, 16 kHz signed 16-bit mono)
// decoded once by every new decoder, so that the first words a user says do
// not meet cold caches and an untouched live cepstral mean.
asm(".section .rodata\n"
    ".balign 2\n"
    "quillet_warmup_speech:\n"
    ".incbin \"" QUILLET_WARMUP_SPEECH
    "\"\n"
    "quillet_warmup_speech_end:\n"
    ".previous\n");
extern "C" const std::int16_t quillet_warmup_speech[];
extern "C" const std::int16_t quillet_warmup_speech_end[];

namespace linux_platform {
namespace {

namespace fs = std::filesystem;
using platform::RecognitionRequest;
using platform::RecognitionResult;
using platform::TranscriptionSegment;

constexpr double kRate = 16000;
constexpr std::size_t kPiece = 1024;                              // 64 ms: partial results come this often
constexpr std::size_t kSegmentAtPause = std::size_t{55} * 16000;  // end the task at the first pause after 55 s
constexpr std::size_t kSegmentAtMost = std::size_t{65} * 16000;   // or at 65 s whatever is being said
constexpr const char* kDecodeFailed = "Speech recognition stopped: the recognizer could not decode the audio.";

struct Model {
  std::string locale;  // en-US
  fs::path hmm;
  fs::path lm;
  fs::path dict;
};

std::vector<Model> findModels(const fs::path& root) {
  std::vector<Model> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (!entry.is_directory(ec)) continue;
    const std::string name = entry.path().filename().string();
    Model model{text::localeIdentifier(name), entry.path() / name, entry.path() / (name + ".lm.bin"), {}};
    if (!fs::is_directory(model.hmm, ec) || !fs::is_regular_file(model.lm, ec)) continue;
    fs::path preferred = entry.path() / ("cmudict-" + name + ".dict");
    if (fs::is_regular_file(preferred, ec)) {
      model.dict = preferred;
    } else {
      for (const auto& file : fs::directory_iterator(entry.path(), ec)) {
        if (file.path().extension() == ".dict") {
          model.dict = file.path();
          break;
        }
      }
    }
    if (!model.dict.empty()) found.push_back(std::move(model));
  }
  std::sort(found.begin(), found.end(), [](const Model& a, const Model& b) { return a.locale < b.locale; });
  return found;
}

// The model's pronunciation dictionary cut down to the words its language
// model knows. The search builds its tree over every dictionary word, yet
// only those in the language model can ever be heard: the full dictionary
// costs about 13 MB more for the same words. Made once and kept in the
// cache folder; the full dictionary when it cannot be made.
fs::path searchDictionary(const Model& model) {
  std::error_code ec;
  const fs::path cached = paths::cacheHome() / "Quillet" / "pocketsphinx" / (model.locale + ".dict");
  const auto sources = std::max(fs::last_write_time(model.lm, ec), fs::last_write_time(model.dict, ec));
  if (!ec && fs::is_regular_file(cached, ec) && fs::last_write_time(cached, ec) >= sources && !ec) return cached;

  std::unordered_set<std::string> vocabulary;
  logmath_t* logmath = logmath_init(1.0001, 0, 0);
  if (ngram_model_t* lm = ngram_model_read(nullptr, model.lm.c_str(), NGRAM_AUTO, logmath)) {
    const uint32* counts = ngram_model_get_counts(lm);
    for (uint32 i = 0; i < counts[0]; ++i) vocabulary.insert(ngram_word(lm, static_cast<int32>(i)));
    ngram_model_free(lm);
  }
  logmath_free(logmath);
  if (vocabulary.empty()) return model.dict;

  fs::create_directories(cached.parent_path(), ec);
  fs::path partial = cached;
  partial += "." + std::to_string(::getpid());  // another process may be writing it too
  {
    std::ifstream in(model.dict);
    std::ofstream out(partial, std::ios::trunc);
    for (std::string line; std::getline(in, line);) {
      std::string word = line.substr(0, line.find_first_of(" \t"));
      if (auto paren = word.find('('); paren != std::string::npos) word.resize(paren);  // "read(2)"
      if (vocabulary.count(word)) out << line << '\n';
    }
    if (in.bad() || !out.flush()) ec = std::make_error_code(std::errc::io_error);
  }
  if (!ec) fs::rename(partial, cached, ec);
  if (ec) {
    fs::remove(partial, ec);
    return model.dict;
  }
  return cached;
}

class Decoder {
 public:
  static std::unique_ptr<Decoder> load(const Model& model) {
    const fs::path dict = searchDictionary(model);
    // No second (flat-lexicon) pass: it runs over the whole utterance after
    // the audio ends, which made the text of a 5-second sentence arrive
    // 0.3–0.4 s after stop; without it the text comes in well under 0.1 s, at
    // about the same word error rate on our test recordings.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.hmm.c_str(), "-lm", model.lm.c_str(),
                                   "-dict", dict.c_str(), "-fwdflat", "no", nullptr);
    if (!config) return nullptr;
    ps_decoder_t* ps = ps_init(config);
    if (!ps) {
      cmd_ln_free_r(config);
      return nullptr;
    }
    auto decoder = std::unique_ptr<Decoder>(new Decoder(ps, config));
    decoder->warmUp();
    return decoder;
  }
  ~Decoder() {
    ps_free(ps);
    cmd_ln_free_r(config_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  double frameRate() const { return frameRate_; }

  // Puts the live cepstral mean back to where the warm-up left it. The
  // decoder keeps adapting it to whatever it hears, so without this each
  // recording would start from the voice and room of the ones before it, and
  // the same words would come out differently depending on who spoke last.
  void restoreWarmState() {
    cmn_t* cmn = ps_get_feat(ps)->cmn_struct;
    if (cmn && warmMean_.size() == static_cast<std::size_t>(cmn->veclen)) cmn_live_set(cmn, warmMean_.data());
  }

  ps_decoder_t* const ps;

 private:
  Decoder(ps_decoder_t* decoder, cmd_ln_t* config) : ps(decoder), config_(config) {
    long rate = cmd_ln_int32_r(config, "-frate");
    frameRate_ = rate > 0 ? static_cast<double>(rate) : 100;
  }

  void warmUp() {
    if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0) return;
    const std::int16_t* at = quillet_warmup_speech;
    while (at < quillet_warmup_speech_end) {
      auto n = std::min<std::size_t>(kPiece, static_cast<std::size_t>(quillet_warmup_speech_end - at));
      ps_process_raw(ps, at, n, FALSE, FALSE);
      at += n;
    }
    ps_end_utt(ps);
    if (cmn_t* cmn = ps_get_feat(ps)->cmn_struct) {
      warmMean_.resize(static_cast<std::size_t>(cmn->veclen));
      cmn_live_get(cmn, warmMean_.data());
    }
  }

  cmd_ln_t* config_;
  std::vector<mfcc_t> warmMean_;
  double frameRate_ = 100;
};

class Worker;

class Task final : public platform::RecognitionTask {
 public:
  Task(std::shared_ptr<RecognitionRequest> r, platform::RecognitionHandler h, std::weak_ptr<Worker> w)
      : request(std::move(r)), handler_(std::move(h)), worker_(std::move(w)) {}

  void cancel() override;

  bool cancelled() const { return cancelled_.load(); }
  // Holding the handler's lock while calling it is what lets cancel promise
  // that no call comes after it returns. It is recursive because the handler
  // may release the last hold on its owner, whose teardown cancels this task.
  void deliver(const std::optional<RecognitionResult>& result, const std::optional<std::string>& error) {
    std::lock_guard lock(handlerMutex_);
    if (!cancelled_) handler_(result, error);
  }

  const std::shared_ptr<RecognitionRequest> request;

  // Worker thread only.
  std::unique_ptr<Decoder> decoder;
  std::unique_ptr<platform::AudioConverter> converter;
  platform::AudioFormat converterFormat;
  std::vector<std::int16_t> pcm;
  std::size_t decoded = 0;  // of pcm
  std::size_t fed = 0;      // samples given to the decoder in this task
  bool inUtterance = false;
  bool wasInSpeech = false;
  std::string committed;  // text of the closed inner utterances
  std::vector<TranscriptionSegment> segments;
  std::string lastPartial;
  bool finished = false;

 private:
  platform::RecognitionHandler handler_;
  std::weak_ptr<Worker> worker_;
  std::recursive_mutex handlerMutex_;
  std::atomic<bool> cancelled_{false};
};

class Worker final : public std::enable_shared_from_this<Worker> {
 public:
  explicit Worker(Model model) : model_(std::move(model)) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void startThread() {
    thread_ = std::thread([weak = weak_from_this()] {
      // Load the first decoder now, before anybody speaks.
      if (auto self = weak.lock()) self->prepare();
      for (;;) {
        auto self = weak.lock();
        if (!self || !self->serveOnce()) return;
      }
    });
  }

  const Model& model() const { return model_; }
  bool available() const { return !loadFailed_.load(); }

  void add(const std::shared_ptr<Task>& task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(task);
      pending_ = true;
    }
    wake_.notify_one();
  }

  void wake() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    wake_.notify_one();
  }

 private:
  void prepare() {
    if (idle_.empty()) {
      if (auto decoder = Decoder::load(model_)) {
        idle_.push_back(std::move(decoder));
      } else {
        loadFailed_ = true;
      }
    }
    // Loading frees a lot of scratch memory (the dictionary's cut, the
    // warm-up's buffers) that the allocator would otherwise keep for good.
    ::malloc_trim(0);
  }

  // Waits for work and serves every task once; false when the worker stops.
  bool serveOnce() {
    std::vector<std::shared_ptr<Task>> tasks;
    {
      std::unique_lock lock(mutex_);
      // Waking now and then lets the thread end once the recogniser is gone.
      wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || pending_; });
      if (stopping_) return false;
      pending_ = false;
      tasks = tasks_;
    }
    for (const auto& task : tasks) serve(*task);
    std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [](const auto& task) { return task->finished; });
    return true;
  }

  std::unique_ptr<Decoder> acquire() {
    if (!idle_.empty()) {
      auto decoder = std::move(idle_.back());
      idle_.pop_back();
      return decoder;
    }
    auto decoder = Decoder::load(model_);
    if (!decoder) loadFailed_ = true;
    return decoder;
  }

  void release(std::unique_ptr<Decoder> decoder) {
    if (decoder && idle_.empty()) idle_.push_back(std::move(decoder));  // one stays warm
  }

  void serve(Task& task) {
    if (task.finished) return;
    if (task.cancelled()) return retire(task);
    if (!task.decoder) {
      task.decoder = acquire();
      if (!task.decoder) {
        task.finished = true;
        task.deliver(std::nullopt, "The speech model for " + model_.locale + " could not be loaded.");
        return;
      }
      // A new segment: fresh noise estimate and timing, the warmed-up mean.
      task.decoder->restoreWarmState();
      if (ps_start_stream(task.decoder->ps) < 0 || ps_start_utt(task.decoder->ps) < 0) return fail(task);
      task.inUtterance = true;
    }

    bool ended = false;
    for (const auto& chunk : task.request->take(ended)) convert(task, chunk);

    ps_decoder_t* ps = task.decoder->ps;
    while (task.pcm.size() - task.decoded >= kPiece || (ended && task.decoded < task.pcm.size())) {
      if (task.cancelled()) return retire(task);
      const std::size_t n = std::min(kPiece, task.pcm.size() - task.decoded);
      if (!task.inUtterance) {
        if (ps_start_utt(ps) < 0) return fail(task);
        task.inUtterance = true;
      }
      if (ps_process_raw(ps, task.pcm.data() + task.decoded, n, FALSE, FALSE) < 0) return fail(task);
      task.decoded += n;
      task.fed += n;
      const bool inSpeech = ps_get_in_speech(ps) != 0;
      if (task.wasInSpeech && !inSpeech) {
        if (!closeUtterance(task)) return fail(task);
        if (task.fed >= kSegmentAtPause) return complete(task);
      }
      task.wasInSpeech = inSpeech;
      if (task.fed >= kSegmentAtMost) return complete(task);
      if (task.request->shouldReportPartialResults) reportPartial(task);
    }
    task.pcm.erase(task.pcm.begin(), task.pcm.begin() + static_cast<std::ptrdiff_t>(task.decoded));
    task.decoded = 0;
    if (ended) complete(task);
  }

  void convert(Task& task, const RecognitionRequest::Chunk& chunk) {
    if (chunk.format.channelCount == 0 || !(chunk.format.sampleRate > 0)) return;
    if (!task.converter || !(task.converterFormat == chunk.format)) {
      task.converter = makeSwrConverter(chunk.format, {kRate, 1});
      task.converterFormat = chunk.format;
      if (!task.converter) return;
    }
    const auto frames = static_cast<std::uint32_t>(chunk.samples.size() / chunk.format.channelCount);
    const auto capacity = static_cast<std::uint32_t>(frames * kRate / chunk.format.sampleRate) + 64;
    std::vector<float> out(capacity);
    std::uint32_t produced = 0;
    platform::AudioBuffer buffer{chunk.samples.data(), frames, chunk.format};
    if (task.converter->convert(buffer, out.data(), capacity, produced) == platform::AudioConverter::Status::Error) {
      return;
    }
    for (std::uint32_t i = 0; i < produced; ++i) {
      float s = std::clamp(out[i], -1.0f, 1.0f);
      task.pcm.push_back(static_cast<std::int16_t>(std::lrint(s * 32767.0f)));
    }
  }

  static std::string joined(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + " " + b;
  }

  void reportPartial(Task& task) {
    const char* hyp = ps_get_hyp(task.decoder->ps, nullptr);
    std::string text = joined(task.committed, hyp ? hyp : "");
    if (text.empty() || text == task.lastPartial) return;
    task.lastPartial = text;
    task.deliver(RecognitionResult{text, false, {}}, std::nullopt);
  }

  // Ends the current inner utterance and keeps its words.
  bool closeUtterance(Task& task) {
    ps_decoder_t* ps = task.decoder->ps;
    task.inUtterance = false;
    if (ps_end_utt(ps) < 0) return false;
    const char* hyp = ps_get_hyp(ps, nullptr);
    task.committed = joined(task.committed, hyp ? hyp : "");
    logmath_t* logmath = ps_get_logmath(ps);
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
      std::string word = ps_seg_word(seg);
      // Sentence marks, silences and noises are not words.
      if (word.empty() || word[0] == '<' || word[0] == '[' || word[0] == '+') continue;
      if (auto paren = word.find('('); paren != std::string::npos) word.resize(paren);  // alternative pronunciations
      int start = 0;
      int end = 0;
      ps_seg_frames(seg, &start, &end);
      int32 acoustic = 0;
      int32 language = 0;
      int32 backoff = 0;
      double posterior = logmath_exp(logmath, ps_seg_prob(seg, &acoustic, &language, &backoff));
      task.segments.push_back({word, std::max(0, end - start + 1) / task.decoder->frameRate(),
                               std::clamp(std::isfinite(posterior) ? posterior : 0.0, 0.0, 1.0)});
    }
    return true;
  }

  void complete(Task& task) {
    if (task.inUtterance && !closeUtterance(task)) return fail(task);
    release(std::move(task.decoder));
    task.finished = true;
    task.deliver(RecognitionResult{task.committed, true, std::move(task.segments)}, std::nullopt);
  }

  void retire(Task& task) {
    if (task.decoder && task.inUtterance) ps_end_utt(task.decoder->ps);
    release(std::move(task.decoder));
    task.finished = true;
  }

  void fail(Task& task) {
    // A decoder that failed is not trusted again.
    task.decoder.reset();
    task.finished = true;
    task.deliver(std::nullopt, kDecodeFailed);
  }

  const Model model_;
  std::atomic<bool> loadFailed_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Task>> tasks_;
  bool pending_ = false;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Decoder>> idle_;  // worker thread only
};

void Task::cancel() {
  {
    std::lock_guard lock(handlerMutex_);
    cancelled_ = true;
  }
  if (auto worker = worker_.lock()) worker->wake();
}

class PocketsphinxRecognizer final : public platform::SpeechRecognizer {
 public:
  explicit PocketsphinxRecognizer(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {}
  std::string locale() const override { return worker_->model().locale; }
  bool isAvailable() const override { return worker_->available(); }
  bool supportsOnDeviceRecognition() const override { return true; }

  std::shared_ptr<platform::RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                             platform::RecognitionHandler handler) override {
    auto task = std::make_shared<Task>(request, std::move(handler), worker_);
    request->setOnAudio([weak = std::weak_ptr<Worker>(worker_)] {
      if (auto worker = weak.lock()) worker->wake();
    });
    worker_->add(task);
    return task;
  }

 private:
  std::shared_ptr<Worker> worker_;
};

class PocketsphinxRecognition final : public platform::SpeechRecognition {
 public:
  explicit PocketsphinxRecognition(fs::path root) : root_(std::move(root)) {
    err_set_logfp(nullptr);  // the library talks a lot on stderr otherwise
  }

  std::vector<std::string> supportedLocales() override {
    std::vector<std::string> ids;
    for (const auto& model : findModels(root_)) ids.push_back(model.locale);
    return ids;
  }

  std::shared_ptr<platform::SpeechRecognizer> recognizer(const std::string& locale) override {
    std::lock_guard lock(mutex_);
    auto found = workers_.find(locale);
    if (found == workers_.end()) {
      for (auto& model : findModels(root_)) {
        if (model.locale != locale) continue;
        auto worker = std::make_shared<Worker>(std::move(model));
        worker->startThread();
        found = workers_.emplace(locale, std::move(worker)).first;
        break;
      }
    }
    if (found == workers_.end()) return nullptr;
    return std::make_shared<PocketsphinxRecognizer>(found->second);
  }

  // Offline recognition needs no permission.
  platform::AuthorizationStatus authorizationStatus() override { return platform::AuthorizationStatus::Authorized; }
  void requestAuthorization(std::function<void(platform::AuthorizationStatus)> completion) override {
    completion(platform::AuthorizationStatus::Authorized);
  }
  std::vector<std::string> preferredLanguages() override { return platform::environmentLanguages(); }

 private:
  const fs::path root_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Worker>> workers_;
};

}  // namespace

std::shared_ptr<platform::SpeechRecognition> makePocketsphinxRecognition(fs::path modelRoot) {
  return std::make_shared<PocketsphinxRecognition>(std::move(modelRoot));
}

void installSpeechServices() {
  platform::AudioInput::setShared(makePulseAudioInput());
  platform::AudioConverter::setFactory(&makeSwrConverter);
  platform::SpeechRecognition::setShared(makePocketsphinxRecognition());
  platform::AudioFileReader::setShared(makeFfmpegAudioFileReader());
}

}  // namespace linux_platform
