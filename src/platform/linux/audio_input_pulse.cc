// PulseAudio behind platform::AudioInput: per recording, a threaded main loop,
// a context and a record stream on the default source in its own rate and
// channel count, as 32-bit floats. The main loop's thread is the audio
// thread: it cuts what the server sends into buffers of the tap's size and
// calls the tap with the main loop's lock held, so taking that lock is
// enough to know the tap is not running.

#include <pulse/pulseaudio.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/speech_linux.h"

namespace linux_platform {
namespace {

class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

void signalLoop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// Everything the main loop's callbacks touch. It outlives the engine while a
// callback runs, because the engine may be released from inside its own tap.
class Core final : public std::enable_shared_from_this<Core> {
 public:
  using TapBlock = platform::AudioEngine::TapBlock;

  Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  static void close(std::shared_ptr<Core> core) {
    pa_threaded_mainloop* loop = core->loop_;
    if (!loop) return;
    auto teardown = [loop, context = core->context_, stream = core->stream_, core = std::move(core)] {
      {
        Lock lock(loop);
        if (stream) {
          pa_stream_disconnect(stream);
          pa_stream_unref(stream);
        }
        if (context) {
          pa_context_disconnect(context);
          pa_context_unref(context);
        }
      }
      pa_threaded_mainloop_stop(loop);
      pa_threaded_mainloop_free(loop);
    };
    if (pa_threaded_mainloop_in_thread(loop)) {
      // Released from inside its own tap: the loop cannot stop itself.
      std::thread(teardown).detach();
    } else {
      teardown();
    }
  }

  Result<platform::AudioFormat> inputFormat() {
    if (!context_) {
      if (auto connected = connect(); !connected) return connected.error();
    }
    struct Lookup {
      pa_threaded_mainloop* loop;
      bool done = false;
      bool found = false;
      pa_sample_spec spec{};
      std::string name;
    } lookup{loop_, false, false, {}, {}};
    Lock lock(loop_);
    pa_operation* op = pa_context_get_source_info_by_name(
        context_, "@DEFAULT_SOURCE@",
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* l = static_cast<Lookup*>(data);
          if (info) {
            l->found = true;
            l->spec = info->sample_spec;
            l->name = info->name ? info->name : "";
          }
          if (eol != 0) {
            l->done = true;
            signalLoop(l->loop);
          }
        },
        &lookup);
    if (!op) return QLTranscribeError{pa_strerror(pa_context_errno(context_))};
    while (!lookup.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
    // A server without a default source has no microphone to offer.
    if (!lookup.found) return platform::AudioFormat{};
    sourceName_ = lookup.name;
    return platform::AudioFormat{static_cast<double>(lookup.spec.rate), lookup.spec.channels};
  }

  void installTap(std::uint32_t bufferSize, const platform::AudioFormat& format, TapBlock block) {
    auto tap = std::make_shared<TapBlock>(std::move(block));
    if (loop_ && !pa_threaded_mainloop_in_thread(loop_)) {
      Lock lock(loop_);
      setTap(tap, bufferSize, format);
    } else {
      setTap(tap, bufferSize, format);
    }
  }

  void removeTap() {
    std::shared_ptr<TapBlock> old;
    if (loop_ && !pa_threaded_mainloop_in_thread(loop_)) {
      Lock lock(loop_);
      old = std::exchange(tap_, nullptr);
    } else {
      old = std::exchange(tap_, nullptr);
    }
    // Released outside the lock: the tap's captures may take their own locks.
  }

  Result<void> prepare() {
    if (!context_) return QLTranscribeError{"not connected to the sound server"};
    Lock lock(loop_);
    if (stream_) return {};
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(tapFormat_.sampleRate),
                        static_cast<std::uint8_t>(tapFormat_.channelCount)};
    if (!pa_sample_spec_valid(&spec)) return QLTranscribeError{pa_strerror(PA_ERR_INVALID)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context_, "Dictation", &spec, &map);
    if (!stream_) return QLTranscribeError{pa_strerror(pa_context_errno(context_))};
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* loop) { signalLoop(loop); }, loop_);
    pa_stream_set_read_callback(
        stream_, [](pa_stream* s, std::size_t, void* core) { static_cast<Core*>(core)->read(s); }, this);
    return {};
  }

  Result<void> start() {
    if (!stream_) return QLTranscribeError{"the record stream was not prepared"};
    Lock lock(loop_);
    const auto frameBytes = static_cast<std::uint32_t>(sizeof(float) * tapFormat_.channelCount);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);    // -1 everywhere: the server's defaults
    attr.fragsize = tapFrames_ * frameBytes;  // the server sends about one tap buffer at a time
    const char* device = sourceName_.empty() ? nullptr : sourceName_.c_str();
    if (pa_stream_connect_record(stream_, device, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      return QLTranscribeError{pa_strerror(pa_context_errno(context_))};
    }
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        return QLTranscribeError{pa_strerror(pa_context_errno(context_))};
      }
      pa_threaded_mainloop_wait(loop_);
    }
    running_ = true;
    return {};
  }

  bool isRunning() {
    if (!stream_) return false;
    Lock lock(loop_);
    return running_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  void stop() {
    if (!stream_) return;
    Lock lock(loop_);
    running_ = false;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
  }

 private:
  Result<void> connect() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return QLTranscribeError{pa_strerror(PA_ERR_INTERNAL)};
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
      return QLTranscribeError{pa_strerror(PA_ERR_INTERNAL)};
    }
    Lock lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quillet");
    if (!context_) return QLTranscribeError{pa_strerror(PA_ERR_INTERNAL)};
    pa_context_set_state_callback(
        context_, [](pa_context*, void* loop) { signalLoop(loop); }, loop_);
    // Never start a server of our own: no server means no microphone, at once.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return QLTranscribeError{pa_strerror(pa_context_errno(context_))};
    }
    for (;;) {
      pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state)) return QLTranscribeError{pa_strerror(pa_context_errno(context_))};
      pa_threaded_mainloop_wait(loop_);
    }
  }

  void setTap(std::shared_ptr<TapBlock> tap, std::uint32_t bufferSize, const platform::AudioFormat& format) {
    tap_ = std::move(tap);
    tapFrames_ = bufferSize > 0 ? bufferSize : 1024;
    tapFormat_ = format;
    pending_.clear();
    pending_.reserve(std::size_t{tapFrames_} * format.channelCount * 4);
  }

  // Main loop thread, lock held.
  void read(pa_stream* stream) {
    auto keep = shared_from_this();
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (no data) is a gap the server could not fill; it is skipped.
      if (data) {
        const auto* samples = static_cast<const float*>(data);
        pending_.insert(pending_.end(), samples, samples + bytes / sizeof(float));
      }
      pa_stream_drop(stream);
    }
    deliver();
  }

  void deliver() {
    const std::uint32_t channels = tapFormat_.channelCount;
    if (channels == 0) return;
    const std::size_t bufferSamples = std::size_t{tapFrames_} * channels;
    std::size_t offset = 0;
    while (pending_.size() - offset >= bufferSamples) {
      // Read for every buffer: a tap may remove itself (its owner released
      // from inside it); the copy keeps the running block alive until it returns.
      if (auto tap = tap_; tap && *tap) (*tap)(platform::AudioBuffer{pending_.data() + offset, tapFrames_, tapFormat_});
      offset += bufferSamples;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::string sourceName_;
  bool running_ = false;
  std::shared_ptr<TapBlock> tap_;
  std::uint32_t tapFrames_ = 1024;
  platform::AudioFormat tapFormat_;
  std::vector<float> pending_;  // main loop thread
};

class PulseEngine final : public platform::AudioEngine {
 public:
  PulseEngine() = default;
  PulseEngine(const PulseEngine&) = delete;
  PulseEngine& operator=(const PulseEngine&) = delete;
  ~PulseEngine() override { Core::close(std::move(core_)); }

  Result<platform::AudioFormat> inputFormat() override { return core_->inputFormat(); }
  void installTap(std::uint32_t bufferSize, const platform::AudioFormat& format, TapBlock block) override {
    core_->installTap(bufferSize, format, std::move(block));
  }
  void removeTap() override { core_->removeTap(); }
  Result<void> prepare() override { return core_->prepare(); }
  Result<void> start() override { return core_->start(); }
  bool isRunning() override { return core_->isRunning(); }
  void stop() override { core_->stop(); }

 private:
  std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

class PulseAudioInput final : public platform::AudioInput {
 public:
  std::unique_ptr<platform::AudioEngine> makeEngine() override { return std::make_unique<PulseEngine>(); }
  // Linux desktops have no microphone prompt; a missing server shows up when recording starts.
  platform::AuthorizationStatus authorizationStatus() override { return platform::AuthorizationStatus::Authorized; }
  void requestAccess(std::function<void(bool)> completion) override { completion(true); }
};

}  // namespace

std::shared_ptr<platform::AudioInput> makePulseAudioInput() { return std::make_shared<PulseAudioInput>(); }

}  // namespace linux_platform
