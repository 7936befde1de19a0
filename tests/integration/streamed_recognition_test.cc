// The real on-device recogniser gives a stretch fed frame by frame while it
// is spoken (live mode's stream) the very words it gives the whole stretch:
// live mode's benchmark sentence and two audiobook sentences of the
// recogniser's own test data.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/linux/speech_linux.h"
#include "transcribe/builtin_batch.h"
#include "transcribe/continuous.h"
#include "transcribe/transcriber.h"

namespace {

namespace fs = std::filesystem;

// Waits for one transcription's text; a failure or a silent recogniser fails the test.
std::string textOf(std::future<Result<std::string>>& answer, const std::string& what) {
  // The three minutes only stop a recogniser that hangs from blocking the run. Past them the
  // caller gets an empty text along with the recorded failure.
  if (answer.wait_for(std::chrono::minutes(3)) != std::future_status::ready) {
    ADD_FAILURE() << what << ": the recogniser never answered";
    return {};
  }
  // A future can be read only once, so the result is kept before it is tested and unpacked.
  auto result = answer.get();
  if (!result) ADD_FAILURE() << what << ": " << result.error().message;
  return result ? result.value() : std::string();
}

TEST(StreamedRecognitionTest, AStretchFedAsItIsSpokenGetsTheWordsOfTheWholeStretch) {
  // The process id in the name keeps runs at the same time from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("quillet-streamed-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path sentence = dir / "sentence.wav";
  // flite writes the WAV file the loop reads first. A status other than 0 ends the test here,
  // since there would be no sentence to read.
  ASSERT_EQ(std::system(("flite -voice rms -t 'the quarterly report is ready and the numbers look better than we "
                         "expected' -o '" +
                         sentence.string() + "'")
                            .c_str()),
            0);
  const std::string librivox = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-";
  platform::AudioFileReader::setShared(linux_platform::makeFfmpegAudioFileReader());
  platform::SpeechRecognition::setShared(linux_platform::makePocketsphinxRecognition());

  for (const std::string& file : {sentence.string(), librivox + "0870.wav", librivox + "0920.wav"}) {
    SCOPED_TRACE(file);
    auto samples = Transcriber::readAudio(file);
    ASSERT_TRUE(samples) << samples.error().message;

    // The callback hands its result over through a promise, which lets textOf wait for it. The
    // future is taken before the work starts.
    std::promise<Result<std::string>> whole;
    auto wholeAnswer = whole.get_future();
    BuiltinBatch::transcribe(samples.value(), {"en-US"}, nullptr,
                             [&whole](Result<std::string> r) { whole.set_value(std::move(r)); });
    const std::string wholeText = textOf(wholeAnswer, "whole");

    std::promise<Result<std::string>> streamed;
    auto streamedAnswer = streamed.get_future();
    auto stream =
        BuiltinBatch::stream({"en-US"}, [&streamed](Result<std::string> r) { streamed.set_value(std::move(r)); });
    const auto& all = samples.value();
    // The last piece may be shorter than a frame: 1000 samples in frames of 300 would go in as
    // 300, 300, 300 and 100.
    for (std::size_t at = 0; at < all.size(); at += Continuous::frameSize) {
      stream->append(all.data() + at, std::min(Continuous::frameSize, all.size() - at));
    }
    // All samples have to be appended before end(), and the wait for the text comes after it.
    stream->end();
    const std::string streamedText = textOf(streamedAnswer, "streamed");

    // Without this check, two empty texts would compare equal and the test would pass with nothing
    // recognised.
    EXPECT_FALSE(wholeText.empty());
    EXPECT_EQ(streamedText, wholeText);
  }
  platform::SpeechRecognition::setShared(nullptr);
  platform::AudioFileReader::setShared(nullptr);
  fs::remove_all(dir);
}

}  // namespace
