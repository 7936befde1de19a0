#pragma once
// Decodes the sound of a media file: the first audio stream, resampled to
// 16 kHz and mixed down to one channel of floats. Any thread; `read` blocks
// for as long as decoding takes, so callers stay off the main thread.

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform {

struct AudioFileFailure {
  enum class Kind {
    NoAudio,        // not a media file, or one without an audio stream
    CannotOpen,     // the system refused the file (description: its message)
    OutputRefused,  // the audio cannot be converted to the target format
    StartFailed,    // the decoder did not start (description may be empty)
    ReadFailed,     // reading stopped with an error (description may be empty)
  };
  Kind kind = Kind::NoAudio;
  std::string description;
};

// The samples, or why there are none. A damaged or truncated file gives what
// could be decoded before the damage.
using AudioFileResult = std::variant<std::vector<float>, AudioFileFailure>;

class AudioFileReader {
 public:
  virtual ~AudioFileReader() = default;
  virtual AudioFileResult read(const std::string& path) = 0;

  // The reader in use; until the app installs one, no file has audio.
  static AudioFileReader& shared();
  static void setShared(std::shared_ptr<AudioFileReader> reader);
};

}  // namespace platform
