// Reading aloud with espeak-ng, which plays through its own audio thread
// (pcaudio: PulseAudio, or PipeWire through its Pulse server). Started on
// first use; a machine where it cannot start stays silent.

#include <espeak-ng/speak_lib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/main_thread.h"
#include "platform/linux/speech_linux.h"

namespace linux_platform {
namespace {

// The language of the user's locale when espeak-ng has a voice for it.
void chooseVoice() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string language(value);
    language = language.substr(0, language.find_first_of("_.@"));
    if (language == "C" || language == "POSIX" || language.empty()) break;
    if (espeak_SetVoiceByName(language.c_str()) == EE_OK) return;
    break;
  }
  espeak_SetVoiceByName("en");
}

class EspeakSynthesizer final : public platform::SpeechSynthesizer {
 public:
  ~EspeakSynthesizer() override {
    if (ready_) espeak_Terminate();
  }

  void stopSpeaking() override {
    if (ready_) espeak_Cancel();
  }

  void speak(const std::string& text) override {
    DCHECK_ON_MAIN_THREAD();
    if (!start()) return;
    espeak_Cancel();  // a new text replaces the one being spoken
    if (text.empty()) return;
    espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
  }

 private:
  bool start() {
    if (ready_ || failed_) return ready_;
    if (espeak_Initialize(AUDIO_OUTPUT_PLAYBACK, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0) {
      std::fprintf(stderr, "Quillet: espeak-ng could not start; text will not be read aloud\n");
      failed_ = true;
      return false;
    }
    chooseVoice();
    ready_ = true;
    return true;
  }

  bool ready_ = false;
  bool failed_ = false;
};

}  // namespace

std::shared_ptr<platform::SpeechSynthesizer> makeEspeakSynthesizer() { return std::make_shared<EspeakSynthesizer>(); }

}  // namespace linux_platform
