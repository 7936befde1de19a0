// Files through FFmpeg: the first audio stream is decoded and converted by
// libswresample straight into the result, 16 kHz mono float, channels
// averaged. The result is reserved from the container's duration, so a
// long file needs no second full-size copy while it grows.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/linux/speech_linux.h"

namespace linux_platform {
namespace {

using platform::AudioFileFailure;
using Kind = platform::AudioFileFailure::Kind;

constexpr int kRate = 16'000;
// A header's duration is outside input: never reserve more than this many
// floats per byte of file (8 kbit/s speech decodes to 64 floats per byte).
constexpr double kMaxFloatsPerFileByte = 128;
// The resampler's set-up grows with the source rate: a header claiming
// hundreds of megahertz would stall it for seconds. Real audio stays far below.
constexpr int kMaxSourceRate = 768'000;
// Every input sample becomes 16000 / rate output samples: a header claiming
// 1 Hz turns each 24-byte G.723.1 frame into four minutes of output, and a
// small file into gigabytes. Below 1 kHz nothing is speech anyway.
constexpr int kMinSourceRate = 1'000;
constexpr int kMaxChannels = 64;
constexpr std::size_t kMaxLibraryAllocation = std::size_t{128} << 20;

std::string describe(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

AudioFileFailure failure(Kind kind, std::string description = {}) { return {kind, std::move(description)}; }

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

class Decoder {
 public:
  Decoder(AVFormatContext* format, AVCodecContext* codec) : format_(format), codec_(codec) {}

  platform::AudioFileResult run(std::size_t reserve) {
    samples_.reserve(reserve);
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame) return failure(Kind::StartFailed, describe(AVERROR(ENOMEM)));
    int rc;
    while ((rc = av_read_frame(format_, packet.get())) >= 0) {
      bool ours = packet->stream_index == stream;
      // A damaged packet is skipped, as players do; the rest still decodes.
      if (ours && avcodec_send_packet(codec_, packet.get()) >= 0) {
        if (auto error = drain(frame.get())) return *error;
      }
      av_packet_unref(packet.get());
    }
    // The end of the file; a truncated or damaged tail ends it early.
    if (rc != AVERROR_EOF && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
      return failure(Kind::ReadFailed, describe(rc));
    }
    avcodec_send_packet(codec_, nullptr);
    if (auto error = drain(frame.get())) return *error;
    if (swr_) convert(nullptr, 0);
    return std::move(samples_);
  }

  int stream = -1;

 private:
  std::optional<AudioFileFailure> drain(AVFrame* frame) {
    while (true) {
      int rc = avcodec_receive_frame(codec_, frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
      if (rc < 0) continue;  // a frame that does not decode is a gap
      if (!sameInput(frame)) {
        if (swr_) convert(nullptr, 0);
        if (!makeConverter(frame)) {
          av_frame_unref(frame);
          return failure(Kind::OutputRefused);
        }
      }
      convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      av_frame_unref(frame);
    }
  }

  bool sameInput(const AVFrame* frame) const {
    return swr_ && frame->format == inFormat_ && frame->sample_rate == inRate_ &&
           frame->ch_layout.nb_channels == inChannels_;
  }

  bool makeConverter(const AVFrame* frame) {
    swr_.reset();
    if (frame->sample_rate < kMinSourceRate || frame->sample_rate > kMaxSourceRate ||
        frame->ch_layout.nb_channels <= 0 || frame->ch_layout.nb_channels > kMaxChannels) {
      return false;
    }
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame->ch_layout) == 0) {
      av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    } else {
      av_channel_layout_copy(&in, &frame->ch_layout);
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* swr = nullptr;
    int rc = swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, kRate, &in, static_cast<AVSampleFormat>(frame->format),
                                 frame->sample_rate, 0, nullptr);
    std::unique_ptr<SwrContext, SwrFreer> owned(swr);
    int channels = in.nb_channels;
    av_channel_layout_uninit(&in);
    if (rc < 0 || !swr || channels <= 0 || frame->sample_rate <= 0) return false;
    // Averaging keeps loud stereo within -1…1, like the microphone path.
    std::vector<double> matrix(static_cast<std::size_t>(channels), 1.0 / channels);
    if (swr_set_matrix(swr, matrix.data(), channels) < 0 || swr_init(swr) < 0) return false;
    swr_ = std::move(owned);
    inFormat_ = frame->format;
    inRate_ = frame->sample_rate;
    inChannels_ = frame->ch_layout.nb_channels;
    return true;
  }

  // Converts into the tail of the result (nullptr input: flush the resampler).
  void convert(const uint8_t** in, int count) {
    int room = swr_get_out_samples(swr_.get(), count);
    if (room <= 0) return;
    std::size_t size = samples_.size();
    if (samples_.capacity() < size + static_cast<std::size_t>(room)) {
      samples_.reserve(std::max(samples_.capacity() + samples_.capacity() / 2, size + static_cast<std::size_t>(room)));
    }
    samples_.resize(size + static_cast<std::size_t>(room));
    auto* out = reinterpret_cast<uint8_t*>(samples_.data() + size);
    int made = swr_convert(swr_.get(), &out, room, in, count);
    samples_.resize(size + static_cast<std::size_t>(std::max(made, 0)));
  }

  AVFormatContext* format_;
  AVCodecContext* codec_;
  std::unique_ptr<SwrContext, SwrFreer> swr_;
  int inFormat_ = -1;
  int inRate_ = 0;
  int inChannels_ = 0;
  std::vector<float> samples_;
};

class FfmpegAudioFileReader final : public platform::AudioFileReader {
 public:
  platform::AudioFileResult read(const std::string& path) override {
    // Missing or unreadable files get the system's own sentence; anything
    // that opens but is not media has no audio.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return failure(Kind::CannotOpen, describe(AVERROR(errno)));
    if (S_ISDIR(info.st_mode)) return failure(Kind::CannotOpen, describe(AVERROR(EISDIR)));

    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
      if (rc == AVERROR(EACCES) || rc == AVERROR(EIO)) {
        return failure(Kind::CannotOpen, describe(rc));
      }
      return failure(Kind::NoAudio);
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return failure(Kind::NoAudio);

    int stream = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (stream < 0 && format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        stream = static_cast<int>(i);
      } else {
        format->streams[i]->discard = AVDISCARD_ALL;  // video and other tracks are skipped unread
      }
    }
    if (stream < 0) return failure(Kind::NoAudio);

    const AVCodecParameters* parameters = format->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) return failure(Kind::OutputRefused);
    std::unique_ptr<AVCodecContext, CodecFreer> context(avcodec_alloc_context3(codec));
    if (!context) return failure(Kind::StartFailed, describe(AVERROR(ENOMEM)));
    if ((rc = avcodec_parameters_to_context(context.get(), parameters)) < 0) {
      return failure(Kind::StartFailed, describe(rc));
    }
    context->pkt_timebase = format->streams[stream]->time_base;
    if ((rc = avcodec_open2(context.get(), codec, nullptr)) < 0) return failure(Kind::StartFailed, describe(rc));

    Decoder decoder(format.get(), context.get());
    decoder.stream = stream;
    return decoder.run(reserveFor(format.get(), static_cast<double>(info.st_size)));
  }

 private:
  static std::size_t reserveFor(const AVFormatContext* format, double fileBytes) {
    if (format->duration <= 0) return 0;
    double seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    double floats = seconds * kRate * 1.005 + kRate;  // a little slack for the resampler's tail
    return static_cast<std::size_t>(std::min(floats, fileBytes * kMaxFloatsPerFileByte));
  }
};

}  // namespace

std::shared_ptr<platform::AudioFileReader> makeFfmpegAudioFileReader() {
  av_log_set_level(AV_LOG_QUIET);
  // Demuxers trust sizes in headers (a RIFF LIST chunk claiming 4 GB is
  // allocated as such); no buffer of a real audio or video packet comes near this.
  av_max_alloc(kMaxLibraryAllocation);
  return std::make_shared<FfmpegAudioFileReader>();
}

}  // namespace linux_platform
