#pragma once
// The Linux microphone, converter and offline recogniser behind the audio and
// speech ports. Only the executable's main() and the desktop tests and
// benchmarks include this.

#include <filesystem>
#include <memory>

#include "platform/audio_converter.h"
#include "platform/audio_file_reader.h"
#include "platform/audio_input.h"
#include "platform/speech_recognizer.h"
#include "platform/speech_synthesizer.h"

namespace linux_platform {

// A PulseAudio connection and record stream on the default source per
// recording (PipeWire answers through its Pulse server). Never autospawns a
// server: without one, opening fails at once with its description.
std::shared_ptr<platform::AudioInput> makePulseAudioInput();

// Streaming libswresample converters between float formats; channels are
// mixed down by averaging.
std::unique_ptr<platform::AudioConverter> makeSwrConverter(const platform::AudioFormat& from,
                                                           const platform::AudioFormat& to);

// pocketsphinx with the models installed under `modelRoot` (a folder per
// locale such as en-us holding the acoustic model folder of the same name,
// <name>.lm.bin and a .dict). One warm decoder per locale is kept for the
// life of the process.
inline constexpr const char* kPocketsphinxModelRoot = "/usr/share/pocketsphinx/model";
std::shared_ptr<platform::SpeechRecognition> makePocketsphinxRecognition(
    std::filesystem::path modelRoot = kPocketsphinxModelRoot);

// Reading aloud with espeak-ng through the sound server, started on first use.
std::shared_ptr<platform::SpeechSynthesizer> makeEspeakSynthesizer();

// FFmpeg (libavformat, libavcodec, libswresample) decoding the first audio
// stream of a file to 16 kHz mono float.
std::shared_ptr<platform::AudioFileReader> makeFfmpegAudioFileReader();

// Installs all four as the shared audio input, converter factory, recogniser and file reader.
void installSpeechServices();

}  // namespace linux_platform
