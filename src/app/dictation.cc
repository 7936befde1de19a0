#include "app/dictation.h"

#include "app/paste.h"
#include "app/privacy.h"
#include "app/selection.h"
#include "base/clock.h"
#include "base/dispatch.h"
#include "base/main_thread.h"
#include "base/text.h"
#include "cloud/llm.h"
#include "platform/speech_synthesizer.h"
#include "platform/system_services.h"
#include "speech/pending_recordings.h"
#include "triggers/delivery_methods.h"
#include "triggers/desktop_settings.h"
#include "video/obs.h"

namespace {

constexpr double kErrorSeconds = 4.0;

bool isTrusted() { return platform::Accessibility::shared().isTrusted(); }

// Deletes the kept recording once the page has stored its text; one it
// could not store stays for the next start.
NotesWindow::Stored releaseWhenStored(const std::filesystem::path& kept) {
  if (kept.empty()) return nullptr;
  return [kept](bool stored) {
    if (stored) PendingRecordings::shared().release(kept);
  };
}

// The chord the user presses to paste by hand into `target`.
std::string pasteChordLabel(const std::optional<platform::RunningApplication>& target) {
  return DeliveryMethods::chordLabel(Paste::methodFor(target));
}

// The key look-up is a keyring round trip, which the main thread must not
// wait for: the request is made from the pool.
void askModel(const std::string& text, const std::string& instruction,
              std::function<void(Result<std::string>)> completion) {
  dispatch::global(dispatch::Qos::UserInitiated).async([text, instruction, completion = std::move(completion)] {
    LLM::process(text, instruction, completion);
  });
}

}  // namespace

std::shared_ptr<Dictation> Dictation::make(std::weak_ptr<NotesWindow> notes, std::shared_ptr<QLSpeechEngine> engine,
                                           std::shared_ptr<HUD> hud, std::shared_ptr<Continuous> continuous) {
  auto dictation = std::shared_ptr<Dictation>(new Dictation());
  dictation->notes_ = std::move(notes);
  dictation->engine_ = engine ? std::move(engine) : QLSpeechEngine::create();
  dictation->hud_ = hud ? std::move(hud) : HUD::make();
  dictation->continuous_ = continuous ? std::move(continuous) : Continuous::make();
  dictation->engine_->keepRecordings = true;
  dictation->installCallbacks();
  return dictation;
}

void Dictation::installCallbacks() {
  auto self = shared_from_this();
  engine_->onPartial =
      dispatch::onMainWhileAlive(self, [](Dictation& d, const std::string& text) { d.hud_->partial(text); });
  engine_->onLevel = dispatch::onMainWhileAlive(self, [](Dictation& d, float level) { d.hud_->setLevel(level); });
  engine_->onTranscribing =
      dispatch::onMainWhileAlive(self, [](Dictation& d) { d.hud_->processing("Transcribing..."); });
  engine_->onEnded = dispatch::onMainWhileAlive(self, [](Dictation& d, const std::string&, const std::string& reason) {
    if (!d.active_) return;  // the text itself is collected by end()
    d.hud_->partial(reason.empty() ? "Stopped listening" : "Stopped listening: " + reason);
  });
  hud_->onClose = dispatch::weakly(self, [](Dictation& d) { d.closePanel(); });
  hud_->onTimeLimit = dispatch::weakly(self, [](Dictation& d) {
    d.hud_->flash("12 minutes: the recording stops here.", 2.5);
    d.end();
  });
  // The chunker calls on the main thread.
  continuous_->onLevel = dispatch::weakly(self, [](Dictation& d, float level) { d.hud_->setLevel(level); });
  continuous_->onBusy = dispatch::weakly(self, [](Dictation& d, bool busy) {
    if (!d.continuous_->isActive()) return;
    d.setTrayState(busy ? TrayState::processing : TrayState::normal);
    // The panel's line under "Live": what is happening, then the last chunk.
    d.hud_->partial(busy ? "Transcribing..." : "");
  });
  continuous_->onChunkText = dispatch::weakly(self, [](Dictation& d, const std::string& text) {
    if (d.continuous_->isActive()) d.hud_->partial(text);
    d.deliverLive(text);
  });
  continuous_->onError =
      dispatch::weakly(self, [](Dictation& d, const std::string& message) { d.hud_->note(message, kErrorSeconds); });
  continuous_->onStopped = dispatch::weakly(self, [](Dictation& d) {
    if (!d.active_) d.hud_->flash("Live stopped", 1.2);
    d.setTrayState(TrayState::normal);
  });
}

bool Dictation::applicationInFront() const {
  auto& workspace = platform::Workspace::shared();
  auto front = workspace.frontmostApplication();
  return front && workspace.isCurrentProcess(*front);
}

void Dictation::setTrayState(TrayState state) {
  if (onTrayState) onTrayState(state);
}

void Dictation::begin(bool toggle) {
  DCHECK_ON_MAIN_THREAD();
  if (continuous_->isActive()) return;  // no dictation during live mode
  if (active_) {
    // A second double tap ends a recording the first one started; anything else is ignored.
    if (toggle && toggleMode_) end();
    return;
  }
  active_ = true;
  toggleMode_ = toggle;
  selection_.clear();
  target_ = platform::Workspace::shared().frontmostApplication();
  // Offered in the settings as the window class to give a delivery method.
  if (target_ && !platform::Workspace::shared().isCurrentProcess(*target_)) {
    DeliveryMethods::setLastTargetClass(target_->windowClass);
  }
  auto notes = notes_.lock();
  intoNotesWindow_ = applicationInFront() && notes && notes->window().isVisible() && notes->window().hasFocus();
  hud_->showRecording(HUD::Mode::recording);
  OBS::shared().startRecordingIfEnabled();

  auto self = shared_from_this();
  engine_->start(std::nullopt,
                 dispatch::onMainWhileAlive(
                     self, [](Dictation& d, const QLSpeechEngine::StartResult& result) { d.startResult(result); }));

  if (intoNotesWindow_) return;
  Selection::capture(target_, dispatch::weakly(self, [](Dictation& d, std::string text) {
                       if (!d.active_ || text::trimmed(text).empty()) return;
                       d.selection_ = std::move(text);
                       d.hud_->switchMode(HUD::Mode::prompt);
                     }));
}

void Dictation::startResult(const QLSpeechEngine::StartResult& result) {
  if (result.ok()) return;
  active_ = false;
  OBS::shared().stopRecordingIfOurs();
  const auto& failure = *result.failure;
  if (failure.code == "prompted") {
    hud_->flash("Ready. Hold " + DesktopSettings::recordHotkey().label() + " and talk.");
  } else if (failure.code == "permission") {
    hud_->flash("The microphone is off. Opening the sound settings.", 3.0);
    Privacy::open("microphone");
  } else {
    hud_->flash(failure.message, kErrorSeconds);
  }
}

void Dictation::releaseHold() {
  DCHECK_ON_MAIN_THREAD();
  if (active_ && !toggleMode_) end();
}

void Dictation::end() {
  if (!active_) return;
  active_ = false;
  toggleMode_ = false;
  OBS::shared().stopRecordingIfOurs();
  hud_->processing(selection_.empty() ? "Processing..." : "Thinking...");
  setTrayState(TrayState::processing);
  // Where this text goes is fixed now; a new recording cannot change it.
  Recording recording{selection_, target_, intoNotesWindow_};
  engine_->stop(dispatch::onMainWhileAlive(
      shared_from_this(),
      [recording](Dictation& d, const std::string& text, const std::optional<std::string>& error,
                  const std::filesystem::path& kept) { d.finalText(recording, text, error, kept); }));
}

void Dictation::finalText(const Recording& recording, const std::string& text, const std::optional<std::string>& error,
                          const std::filesystem::path& kept) {
  const std::string trimmed = text::trimmed(text);
  const bool errorShown = error && !error->empty();
  if (errorShown) hud_->flash(*error, kErrorSeconds);
  if (trimmed.empty()) {
    PendingRecordings::shared().release(kept);
    if (!errorShown) hud_->flash("Nothing heard");
    setTrayState(TrayState::normal);
    return;
  }
  if (!recording.selection.empty()) {
    // An instruction about a selection means nothing at a later start.
    PendingRecordings::shared().release(kept);
    prompt(recording, trimmed);
    return;
  }
  deliver(trimmed, recording.target, recording.intoNotesWindow, kept, errorShown);
}

void Dictation::prompt(const Recording& recording, const std::string& instruction) {
  const std::string& selection = recording.selection;
  auto self = shared_from_this();
  switch (LLM::command(instruction)) {
    case LLM::Command::copy:
      Paste::copyOnly(selection);
      hud_->flash("Copied");
      setTrayState(TrayState::done);
      return;
    case LLM::Command::read:
      hud_->hide();
      speak(selection);
      setTrayState(TrayState::done);
      return;
    case LLM::Command::summarizeAndRead:
      hud_->processing("Summarizing...");
      askModel(selection, "Summarize this concisely in a few sentences",
               dispatch::onMainWhileAlive(self, [](Dictation& d, const Result<std::string>& result) {
                 if (!result) {
                   d.hud_->flash(result.error().message, kErrorSeconds);
                   d.setTrayState(TrayState::normal);
                   return;
                 }
                 d.hud_->hide();
                 d.speak(LLM::stripMarkdown(result.value()));
                 d.setTrayState(TrayState::done);
               }));
      return;
    case LLM::Command::none:
      askModel(
          selection, instruction,
          dispatch::onMainWhileAlive(self, [recording, instruction](Dictation& d, const Result<std::string>& result) {
            d.answer(recording, instruction, result);
          }));
      return;
  }
}

void Dictation::answer(const Recording& recording, const std::string& instruction, const Result<std::string>& result) {
  if (!result) {
    // Pasting the instruction would replace the text the user still has
    // selected; it is kept in a note and on the clipboard instead.
    if (auto notes = notes_.lock()) notes->addRecording(instruction);
    Paste::copyOnly(instruction);
    // During a newer recording the message goes on its panel instead of replacing it.
    hud_->note(result.error().message + " The instruction is in a new note and on the clipboard.", kErrorSeconds);
    setTrayState(TrayState::normal);
    return;
  }
  const std::string clean = LLM::stripMarkdown(result.value());
  if (auto notes = notes_.lock()) notes->addRecording("Prompt: " + instruction + "\n\n" + result.value());
  if (!active_) {
    if (isTrusted()) {
      Paste::type(clean, recording.target);
      hud_->hide();
    } else {
      Paste::copyOnly(clean);
      hud_->flash("Copied the answer: press " + pasteChordLabel(recording.target) + ".", 3.0);
    }
  }
  setTrayState(TrayState::done);
}

void Dictation::deliver(const std::string& text, const std::optional<platform::RunningApplication>& target,
                        bool intoNotesWindow, const std::filesystem::path& kept, bool keepMessage) {
  DCHECK_ON_MAIN_THREAD();
  auto notes = notes_.lock();
  // A message already on the panel (why the live text stands in) stays for its time.
  auto hideHud = [this, keepMessage] {
    if (!keepMessage) hud_->hide();
  };
  if (intoNotesWindow) {
    if (notes) notes->insertAtCursor(text, releaseWhenStored(kept));
    hideHud();
  } else {
    if (notes) notes->addRecording(text, releaseWhenStored(kept));  // every dictation is also a note
    if (!active_) {
      auto& workspace = platform::Workspace::shared();
      if (target && workspace.isCurrentProcess(*target)) {
        if (!keepMessage) hud_->flash("Saved as a new note");
      } else if (isTrusted()) {
        Paste::type(text, target);
        hideHud();
      } else {
        Paste::copyOnly(text);
        hud_->flash("Copied: press " + pasteChordLabel(target) + ". To paste by itself, Quillet needs an X11 session.",
                    kErrorSeconds);
        platform::Accessibility::shared().requestPermission();
      }
    }
  }
  setTrayState(TrayState::done);
}

void Dictation::speak(const std::string& text) {
  auto& synthesizer = platform::SpeechSynthesizer::shared();
  synthesizer.stopSpeaking();
  synthesizer.speak(text);
}

void Dictation::toggleLive() {
  DCHECK_ON_MAIN_THREAD();
  if (continuous_->isActive()) {
    stopLive();
    return;
  }
  if (active_) return;
  if (auto message = continuous_->start()) {
    hud_->flash(*message, kErrorSeconds);
    return;
  }
  liveNoteKey_ = "LiveSession-" + std::to_string(static_cast<std::int64_t>(base::Clock::shared().now() * 1000));
  toldAboutTyping_ = false;
  hud_->showRecording(HUD::Mode::live);
  OBS::shared().startRecordingIfEnabled();
}

// The chunker reports onStopped once the last stretch is queued.
void Dictation::stopLive() {
  continuous_->stop();
  OBS::shared().stopRecordingIfOurs();
  hud_->processing("Finishing...");
}

void Dictation::deliverLive(const std::string& text) {
  DCHECK_ON_MAIN_THREAD();
  const bool inFront = applicationInFront();
  auto notes = notes_.lock();
  const bool atCursor = inFront && notes && notes->window().hasFocus();
  if (notes) notes->liveChunk(liveNoteKey_, text, atCursor);
  if (inFront) return;
  if (isTrusted()) {
    // Typed, never pasted: chunks follow each other faster than a paste puts
    // the user's clipboard back, and typing keeps it out of the way. Keys::type
    // queues each text behind the one still being typed.
    Paste::whenModifiersUp([text] { Keys::type(text + " "); });
  } else if (!toldAboutTyping_) {
    toldAboutTyping_ = true;
    hud_->note("Typing into other apps needs an X11 session; the note keeps the text.");
  }
}

void Dictation::closePanel() {
  DCHECK_ON_MAIN_THREAD();
  if (continuous_->isActive()) {
    stopLive();
    return;
  }
  if (active_) {
    active_ = false;
    toggleMode_ = false;
    engine_->cancel();  // the text is discarded
    OBS::shared().stopRecordingIfOurs();
    hud_->hide();
    setTrayState(TrayState::normal);
    return;
  }
  hud_->hide();
}
