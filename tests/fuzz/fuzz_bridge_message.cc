// Messages from the notes page as the web view delivers them: the text is
// parsed as the platform parses it and posted to the notes window controller,
// which runs on fakes and virtual time. The same text is also taken as the
// page's answer to the tray-items call.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/test_loop.h"
#include "fakes/fake_application.h"
#include "fakes/fake_audio_input.h"
#include "fakes/fake_batch_transcriber.h"
#include "fakes/fake_kept_files.h"
#include "fakes/fake_services.h"
#include "fakes/fake_speech_recognizer.h"
#include "fakes/fake_web_view.h"
#include "ui/notes_window_controller.h"

namespace fs = std::filesystem;

namespace {

struct Rig {
  Rig() {
    // Whisper models are looked for under the data folder: keep that out of the real home.
    const fs::path data = fs::temp_directory_path() / ("quillet-fuzz-bridge-" + std::to_string(::getpid()));
    fs::create_directories(data / "www");
    std::ofstream(data / "www" / "index.html") << "<p>editor</p>";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    platform::AudioInput::setShared(mic);
    platform::SpeechRecognition::setShared(recognition);
    FakeAudioConverter::install();
    BatchTranscriber::setShared(transcriber);
    controller = NotesWindowController::create(
        app,
        [this](const platform::WebViewConfiguration& c) {
          auto view = std::make_unique<FakeWebView>(c);
          web = view.get();
          return view;
        },
        data / "www");
    loop.runUntilIdle();
    web->finishLoad();
    loop.runUntilIdle();
    web->takeScripts();
  }

  base::TestLoop loop;
  FakeServices services;
  NoKeptFiles kept;
  std::shared_ptr<FakeAudioInput> mic = std::make_shared<FakeAudioInput>();
  std::shared_ptr<FakeSpeechRecognition> recognition = std::make_shared<FakeSpeechRecognition>();
  std::shared_ptr<FakeBatchTranscriber> transcriber = std::make_shared<FakeBatchTranscriber>();
  FakeApplication app;
  std::shared_ptr<NotesWindowController> controller;
  FakeWebView* web = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig* rig = new Rig;  // never destroyed: the controller's callbacks may outlive a static's teardown
  const std::string text(reinterpret_cast<const char*>(data), size);
  rig->web->post(base::parseJson(text));
  rig->loop.advance(2);
  rig->web->takeScripts();
  rig->controller->trayItems([](const Json&) {});
  if (!rig->web->waiting.empty()) rig->web->answer(Json(text));
  rig->loop.runUntilIdle();
  rig->web->takeScripts();
  return 0;
}
