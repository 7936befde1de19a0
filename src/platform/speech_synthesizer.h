#pragma once
// Reading text aloud. Main thread only.

#include <memory>
#include <string>

namespace platform {

class SpeechSynthesizer {
 public:
  virtual ~SpeechSynthesizer() = default;
  // Stops what is being spoken at once.
  virtual void stopSpeaking() = 0;
  // Starts speaking `text` (UTF-8); returns at once.
  virtual void speak(const std::string& text) = 0;

  static SpeechSynthesizer& shared();
  static void setShared(std::shared_ptr<SpeechSynthesizer> synthesizer);
};

}  // namespace platform
