// libswresample behind platform::AudioConverter. One SwrContext per stream
// keeps the resampling filter's history between buffers, which is what makes
// consecutive buffers join without clicks.

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <vector>

#include "platform/linux/speech_linux.h"

namespace linux_platform {
namespace {

constexpr int kMaxChannels = 64;

class SwrConverter final : public platform::AudioConverter {
 public:
  explicit SwrConverter(SwrContext* context) : context_(context) {}
  ~SwrConverter() override { swr_free(&context_); }
  SwrConverter(const SwrConverter&) = delete;
  SwrConverter& operator=(const SwrConverter&) = delete;

  Status convert(const platform::AudioBuffer& input, float* output, std::uint32_t capacity,
                 std::uint32_t& produced) override {
    produced = 0;
    if (!input.data || capacity == 0) return Status::Error;
    const auto* in = reinterpret_cast<const std::uint8_t*>(input.data);
    auto* out = reinterpret_cast<std::uint8_t*>(output);
    int count = swr_convert(context_, &out, static_cast<int>(capacity), &in, static_cast<int>(input.frameLength));
    if (count < 0) return Status::Error;
    produced = static_cast<std::uint32_t>(count);
    return Status::HaveData;
  }

 private:
  SwrContext* context_;
};

}  // namespace

std::unique_ptr<platform::AudioConverter> makeSwrConverter(const platform::AudioFormat& from,
                                                           const platform::AudioFormat& to) {
  if (!(from.sampleRate >= 1) || !(to.sampleRate >= 1) || from.sampleRate > 1e6 || to.sampleRate > 1e6 ||
      from.channelCount == 0 || to.channelCount == 0 || from.channelCount > kMaxChannels ||
      to.channelCount > kMaxChannels) {
    return nullptr;
  }
  AVChannelLayout inLayout;
  AVChannelLayout outLayout;
  av_channel_layout_default(&inLayout, static_cast<int>(from.channelCount));
  av_channel_layout_default(&outLayout, static_cast<int>(to.channelCount));
  SwrContext* context = nullptr;
  int made =
      swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_FLT, static_cast<int>(std::lround(to.sampleRate)),
                          &inLayout, AV_SAMPLE_FMT_FLT, static_cast<int>(std::lround(from.sampleRate)), 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (made < 0 || !context) {
    swr_free(&context);
    return nullptr;
  }
  if (from.channelCount != to.channelCount) {
    // swresample's own downmix weights centre and surround channels for
    // listening and can push a mono sum past full scale; a microphone's
    // channels are the same sound, so each output channel is their average.
    std::vector<double> matrix(std::size_t{from.channelCount} * to.channelCount, 1.0 / from.channelCount);
    if (swr_set_matrix(context, matrix.data(), static_cast<int>(from.channelCount)) < 0) {
      swr_free(&context);
      return nullptr;
    }
  }
  if (swr_init(context) < 0) {
    swr_free(&context);
    return nullptr;
  }
  return std::make_unique<SwrConverter>(context);
}

}  // namespace linux_platform
