// The dictation controller on virtual time: triggers, where the text goes,
// prompt commands, failures and the tray state, with a real speech engine on
// a fake microphone and recogniser.
#include "app/dictation.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/paste.h"
#include "fakes/fake_application.h"
#include "fakes/fake_delivery_services.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_notes_window.h"
#include "fakes/fake_websocket.h"
#include "speech_rig.h"
#include "triggers/desktop_settings.h"
#include "video/obs.h"

namespace {

using Tray = Dictation::TrayState;
using Kind = platform::FocusedTextAnswer::Kind;

// The second number is the process id. It is what sets kOurselves apart, as that one carries
// FakeWorkspace::ownPid.
const platform::RunningApplication kEditor{11, 100, "gedit"};
const platform::RunningApplication kOurselves{14, FakeWorkspace::ownPid, "Quillet"};
// Terminals paste with Ctrl+Shift+V, so this one exists to get a different hint from the same
// situation.
const platform::RunningApplication kTerminal{15, 101, "Gnome-terminal"};

// Drives a real Dictation through its public triggers and reads the results from the fakes around
// it: notes calls, clipboard, key events, speech and the list of tray states. Time moves only when
// a test advances rig.loop, so delays are exact and a test can stop between two steps of a
// delivery.
class DictationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.services.accessibility->trusted = true;
    workspace->front = kEditor;
    // An empty selection means plain dictation. Any selected text would switch the next recording
    // to prompt commands.
    focused->answer = {Kind::SelectedText, "", 0};  // nothing selected
    // A known clipboard text lets a test tell a clipboard that was restored or left alone from one
    // that was overwritten.
    pasteboard->contents = {{{"text/plain;charset=utf-8", "the user's clipboard"}}};
    dictation->onTrayState = [this](Tray state) { tray.push_back(state); };
  }

  // Audio and a partial result while recording.
  void speak(const std::string& words) {
    rig.play(1024);
    rig.say("en-US", [&](auto& t) { t.partial(words); });
  }
  // The recogniser's final result once the recording was stopped.
  void recognise(const std::string& words) {
    // The final result goes to the recogniser's task; the short advance afterwards lets the
    // delivery run. It is too short to rely on for the paste keystroke, so tests that expect
    // Ctrl+V advance further before they look at keys.
    rig.say("en-US", [&](auto& t) { t.final(words); });
    rig.loop.advance(0.01);
  }
  // One complete push-to-talk dictation, from the press to the delivered text. The loop has to run
  // after begin(), since the recording must be up before audio and partial results can reach it.
  void hold(const std::string& words) {
    // The argument tells how the recording was started: false for a held shortcut, true for a
    // double tap that toggles.
    dictation->begin(false);
    rig.loop.runUntilIdle();
    speak(words);
    dictation->releaseHold();
    recognise(words);
  }
  std::vector<std::string> notesCalls() const { return notes->calls; }

  // Declaration order is construction order here: notes needs app, the fake pointers are taken
  // from delivery, and dictation needs both notes and the engine inside rig.
  SpeechRig rig;
  FakeApplication app;
  std::shared_ptr<FakeNotesWindow> notes = std::make_shared<FakeNotesWindow>(app);
  FakeDeliveryServices delivery;
  std::shared_ptr<FakePasteboard> pasteboard = delivery.pasteboard;
  std::shared_ptr<FakeKeyboardEvents> keys = delivery.keys;
  std::shared_ptr<FakeWorkspace> workspace = delivery.workspace;
  std::shared_ptr<FakeFocusedText> focused = delivery.focused;
  std::shared_ptr<FakeSpeechSynthesizer> synthesizer = delivery.synthesizer;
  std::shared_ptr<Dictation> dictation = Dictation::make(notes, rig.engine);
  std::vector<Tray> tray;
};

TEST_F(DictationTest, HeldShortcutPastesIntoTheFrontApplicationAndSavesANote) {
  dictation->begin(false);
  rig.loop.runUntilIdle();
  EXPECT_TRUE(dictation->isActive());
  EXPECT_EQ(dictation->hud().title(), "Recording...");
  rig.play(1024);
  rig.say("en-US", [](auto& t) { t.partial("hello"); });
  EXPECT_EQ(dictation->hud().detail(), "hello");

  dictation->releaseHold();
  EXPECT_EQ(dictation->hud().title(), "Processing...");
  // Starting a recording reports no tray state, so processing is the first entry and appears only
  // on release.
  EXPECT_EQ(tray, std::vector<Tray>{Tray::processing});
  recognise("  hello world ");

  EXPECT_EQ(notesCalls(), std::vector<std::string>{"addNote Recording hello world"});
  // The clipboard is borrowed for the paste: the text goes on it at once, the keystroke follows
  // within 0.05 s, and the user's own content is back 1.5 s later. Restoring before the keystroke
  // would paste the wrong text.
  EXPECT_EQ(pasteboard->string(), "hello world");
  EXPECT_FALSE(dictation->hud().isVisible());
  EXPECT_EQ(tray, (std::vector<Tray>{Tray::processing, Tray::done}));
  rig.loop.advance(0.05);
  ASSERT_EQ(keys->keys.size(), 1u);
  EXPECT_EQ(keys->keys[0].keyCode, 9) << "V";
  EXPECT_EQ(keys->keys[0].flags, platform::kControlFlag);
  rig.loop.advance(1.5);
  EXPECT_EQ(pasteboard->string(), "the user's clipboard");
}

TEST_F(DictationTest, TriggersDuringARecordingFollowHowItStarted) {
  struct Case {
    const char* name;
    std::vector<const char*> steps;  // "hold", "release", "tap"
    bool activeAfter;
  };
  // A recording ends only by the kind of trigger that began it. A tap cannot end a hold, and a
  // release cannot end a toggled recording, so {"tap", "hold", "release"} is still active at the
  // end.
  const std::vector<Case> cases = {
      {"hold and release", {"hold", "release"}, false},
      {"double tap during a hold is ignored", {"hold", "tap"}, true},
      {"a second double tap ends a toggle recording", {"tap", "tap"}, false},
      {"hold and release during a toggle recording do nothing", {"tap", "hold", "release"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::string step : c.steps) {
      if (step == "hold") dictation->begin(false);
      if (step == "tap") dictation->begin(true);
      if (step == "release") dictation->releaseHold();
      rig.loop.runUntilIdle();
    }
    EXPECT_EQ(dictation->isActive(), c.activeAfter);
    // Some cases leave a recording running. Ending it and letting 3 s pass gives the next case an
    // idle controller with no timers of this one ahead of it.
    dictation->end();
    rig.loop.advance(3);
  }
}

TEST_F(DictationTest, WhereTheTextGoesDependsOnWhatWasInFront) {
  struct Case {
    const char* name;
    platform::RunningApplication front;
    bool editorFocused;
    bool trusted;
    std::vector<std::string> notes;
    std::string message;  // "" : the panel hides
    std::string clipboard;
    int pastes;
  };
  // The rows go from the most direct target to the least: the cursor of our own editor, a new
  // note, and, where pasting is not permitted, a note plus the clipboard with the fitting shortcut
  // in the message. In the last two rows the text stays on the clipboard, because the user still
  // has to paste it by hand.
  const std::vector<Case> cases = {
      {"the editor has the focus",
       kOurselves,
       true,
       true,
       {"insertAtCursor make a list"},
       "",
       "the user's clipboard",
       0},
      {"another window of ours",
       kOurselves,
       false,
       true,
       {"addNote Recording make a list"},
       "Saved as a new note",
       "the user's clipboard",
       0},
      {"no permission to paste",
       kEditor,
       false,
       false,
       {"addNote Recording make a list"},
       "Copied: press Ctrl+V. To paste by itself, Quillet needs an X11 session.",
       "make a list",
       0},
      {"no permission to paste into a terminal",
       kTerminal,
       false,
       false,
       {"addNote Recording make a list"},
       "Copied: press Ctrl+Shift+V. To paste by itself, Quillet needs an X11 session.",
       "make a list",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notes->calls.clear();
    keys->keys.clear();
    workspace->front = c.front;
    rig.services.accessibility->trusted = c.trusted;
    // A visible notes window counts as an editor with the focus, but only together with kOurselves
    // in front.
    if (c.editorFocused) {
      notes->window().show();
    } else {
      notes->window().hide();
    }
    hold("make a list");
    EXPECT_EQ(notesCalls(), c.notes);
    // An empty message and a hidden panel go together: success that the user can see in place
    // needs no words.
    EXPECT_EQ(dictation->hud().isVisible(), !c.message.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(dictation->hud().title(), c.message);
    }
    EXPECT_EQ(pasteboard->string(), c.clipboard);
    EXPECT_EQ(keys->keys.size(), 0u) << "neither Ctrl+C nor Ctrl+V";
    EXPECT_EQ(tray.back(), Tray::done);
  }
  // The counter runs across the whole loop, so the two untrusted rows add up to 2 and the trusted
  // rows must add nothing.
  EXPECT_EQ(rig.services.accessibility->prompts, 2) << "the permission is asked for in each untrusted case";
}

TEST_F(DictationTest, AnEmptyRecordingSaysNothingHeard) {
  hold("");
  EXPECT_EQ(dictation->hud().title(), "Nothing heard");
  // The tray goes back to normal instead of done, since nothing was delivered.
  EXPECT_EQ(tray.back(), Tray::normal);
  EXPECT_TRUE(notesCalls().empty());
}

TEST_F(DictationTest, StartFailuresShowTheirMessage) {
  using Status = platform::AuthorizationStatus;
  struct Case {
    const char* name;
    Status status;
    std::string startError;
    std::string message;
    std::vector<std::string> panes;
  };
  // The first press with an undecided permission is spent on the question: no recording starts,
  // and the message asks for another hold. A refusal also opens the microphone pane, while a
  // device error opens none.
  const std::vector<Case> cases = {
      {"permission just granted",
       Status::NotDetermined,
       "",
       "Ready. Hold " + DesktopSettings::recordHotkey().label() + " and talk.",
       {}},
      {"microphone refused", Status::Denied, "", "The microphone is off. Opening the sound settings.", {"microphone"}},
      {"microphone fails", Status::Authorized, "Connection refused", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.services.settings->panes.clear();
    rig.mic->status = c.status;
    rig.mic->device->startError = c.startError;
    dictation->begin(false);
    rig.loop.advance(0.1);
    EXPECT_FALSE(dictation->isActive());
    EXPECT_TRUE(dictation->hud().isVisible());
    // An empty message in the table means the wording is not fixed; the title only has to contain
    // the device's own error text.
    if (c.message.empty()) {
      EXPECT_NE(dictation->hud().title().find("Connection refused"), std::string::npos) << dictation->hud().title();
    } else {
      EXPECT_EQ(dictation->hud().title(), c.message);
    }
    EXPECT_EQ(rig.services.settings->panes, c.panes);
  }
}

TEST_F(DictationTest, SelectedTextTurnsTheRecordingIntoPromptCommands) {
  struct Case {
    const char* name;
    std::string instruction;
    std::string clipboard;
    std::optional<platform::TextLifetime> lifetime;  // none: the clipboard is left alone
    std::vector<std::string> speech;
    std::vector<std::string> notes;
  };
  // Copying is meant to last, so the text is placed with the lifetime kept and the user's old
  // clipboard does not return. Reading aloud stops earlier speech first and leaves the clipboard
  // untouched. Neither command is saved as a note.
  const std::vector<Case> cases = {
      {"copy", "Copy.", "The selected paragraph.", platform::TextLifetime::kept, {}, {}},
      {"read", "read it to me", "the user's clipboard", std::nullopt, {"stop", "speak The selected paragraph."}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the clipboard as another application would, so the text left by the copy row cannot
    // pass for a result of the read row.
    pasteboard->copyFromOtherApp({{{"text/plain;charset=utf-8", "the user's clipboard"}}});
    synthesizer->calls.clear();
    notes->calls.clear();
    focused->answer = {Kind::SelectedText, "The selected paragraph.", 0};
    dictation->begin(false);
    rig.loop.runUntilIdle();
    // The selection is looked at when the recording starts, which is why the panel can name the
    // mode before a word is spoken.
    EXPECT_EQ(dictation->hud().title(), "Prompt Mode...");
    speak(c.instruction);
    dictation->releaseHold();
    EXPECT_EQ(dictation->hud().title(), "Thinking...");
    // The instruction is matched loosely: "Copy." works with its full stop, and "read it to me"
    // with its extra words.
    recognise(c.instruction);
    EXPECT_EQ(pasteboard->string(), c.clipboard);
    EXPECT_EQ(pasteboard->lifetime, c.lifetime);
    EXPECT_EQ(synthesizer->calls, c.speech);
    EXPECT_EQ(notesCalls(), c.notes);
    EXPECT_EQ(tray.back(), Tray::done);
    rig.loop.advance(2);
  }
}

TEST_F(DictationTest, ModelAnswersReplaceTheSelectionAndFailuresKeepIt) {
  auto http = std::make_shared<FakeHttpClient>();
  platform::HttpClient::setShared(http);
  // The key has to be in the store before the first recording, as the model request is made on
  // behalf of this provider.
  rig.services.secrets->items["speechKey.openai"] = "sk-test";
  struct Case {
    const char* name;
    std::string instruction;
    int status;
    std::string body;
    std::vector<std::string> notes;
    std::string clipboard;  // right after the answer
    std::vector<std::string> speech;
    std::string message;  // "" : the panel hides
    Tray tray;
  };
  // The content arrives in quotation marks and with Markdown. The outer quotes are dropped
  // everywhere; the note keeps "**Short** text." while the clipboard and the speech get "Short
  // text."
  const std::string answer = R"({"choices":[{"message":{"content":"\"**Short** text.\""}}]})";
  // What the instruction asks for decides where an answer goes: an edit is pasted and noted, a
  // summary is only spoken. A failed edit keeps the instruction in a note and on the clipboard; a
  // failed summary just shows the error.
  const std::vector<Case> cases = {
      {"answer",
       "make it shorter",
       200,
       answer,
       {"addNote Recording Prompt: make it shorter\n\n**Short** text."},
       "Short text.",
       {},
       "",
       Tray::done},
      {"summary",
       "summarize this",
       200,
       answer,
       {},
       "the user's clipboard",
       {"stop", "speak Short text."},
       "",
       Tray::done},
      // The selection stays; the spoken words are kept, not pasted over it.
      {"failure",
       "make it shorter",
       500,
       "",
       {"addNote Recording make it shorter"},
       "make it shorter",
       {},
       "OpenAI: HTTP 500 The instruction is in a new note and on the clipboard.",
       Tray::normal},
      {"failed summary", "summarize this", 500, "", {}, "the user's clipboard", {}, "OpenAI: HTTP 500", Tray::normal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pasteboard->contents = {{{"text/plain;charset=utf-8", "the user's clipboard"}}};
    synthesizer->calls.clear();
    notes->calls.clear();
    keys->keys.clear();
    focused->answer = {Kind::SelectedText, "A long selected paragraph.", 0};
    dictation->begin(false);
    rig.loop.runUntilIdle();
    speak(c.instruction);
    dictation->releaseHold();
    recognise(c.instruction);
    // Stops the test here if no request went out, because the lines below read the last call and
    // answer it.
    ASSERT_EQ(http->waiting(), 1u);
    // The body is parsed, not searched as text, so JSON escaping cannot hide the selection. It has
    // to be part of the second message.
    const Json sent = Json::parse(http->calls.back().request.body);
    EXPECT_NE(sent["messages"][1]["content"].get<std::string>().find("A long selected paragraph."), std::string::npos);
    http->answer(c.status, c.body);
    rig.loop.runUntilIdle();
    EXPECT_EQ(notesCalls(), c.notes);
    // Checked before time moves on, while the answer is still on the clipboard and has not yet
    // given way to the user's text.
    EXPECT_EQ(pasteboard->string(), c.clipboard);
    EXPECT_EQ(synthesizer->calls, c.speech);
    EXPECT_EQ(dictation->hud().isVisible(), !c.message.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(dictation->hud().title(), c.message);
    }
    EXPECT_EQ(tray.back(), c.tray);
    // Long enough for a delayed paste to happen, so the zero expected for the other rows really
    // means that no keystroke was sent.
    rig.loop.advance(2);
    const bool pasted = c.name == std::string("answer");
    EXPECT_EQ(keys->keys.size(), pasted ? 1u : 0u) << "Ctrl+V only for an answer";
  }
  platform::HttpClient::setShared(nullptr);
}

TEST_F(DictationTest, ClosingThePanelDiscardsTheRecording) {
  dictation->begin(true);
  rig.loop.runUntilIdle();
  speak("never delivered");
  // Calls the panel's close handler directly, as its button would. Unlike a release, this drops
  // the words already heard, and the tray goes to normal without passing through processing.
  dictation->hud().onClose();
  rig.loop.advance(1);
  EXPECT_FALSE(dictation->isActive());
  EXPECT_FALSE(dictation->hud().isVisible());
  EXPECT_EQ(tray, std::vector<Tray>{Tray::normal});
  EXPECT_TRUE(notesCalls().empty());
  EXPECT_EQ(pasteboard->string(), "the user's clipboard");
}

TEST_F(DictationTest, ObsIsWantedWhileADictationRuns) {
  // An OBS that accepts and never answers: the dictation goes on regardless.
  auto sockets = std::make_shared<FakeWebSocketClient>();
  platform::WebSocketClient::setShared(sockets);
  // A fresh OBS object that uses the fake sockets. Both are shared by the whole process and are
  // removed at the end.
  OBS::setShared(std::make_shared<OBS>());
  DesktopSettings::setObsEnabled(true);
  for (bool closePanel : {false, true}) {
    SCOPED_TRACE(closePanel ? "closed panel" : "released shortcut");
    dictation->begin(false);
    rig.loop.runUntilIdle();
    EXPECT_TRUE(OBS::shared().wanted());
    EXPECT_FALSE(sockets->connections.empty());
    if (closePanel) {
      dictation->hud().onClose();
    } else {
      // The recording is already running, so the begin(false) inside hold() has to be ignored. The
      // single note expected after the loop confirms that: one from this round and none from the
      // closed panel.
      hold("hello there");
    }
    EXPECT_FALSE(OBS::shared().wanted());
    // The connection never answers, so the start attempt has to give up by itself within 20 s.
    rig.loop.advance(20);
    EXPECT_FALSE(OBS::shared().starting());
  }
  EXPECT_EQ(notesCalls().size(), 1u);
  OBS::setShared(nullptr);
  platform::WebSocketClient::setShared(nullptr);
}

TEST_F(DictationTest, AnOlderRecordingFinishingDuringANewOneOnlyAddsItsNote) {
  dictation->begin(false);
  rig.loop.runUntilIdle();
  speak("first");
  dictation->releaseHold();
  // Two recordings now overlap: the first is stopped but still waiting for its text, and the
  // second is running. The late text must not touch the panel, clipboard or state that now belong
  // to the second.
  dictation->begin(false);  // before the first one's text has arrived
  recognise("first");
  EXPECT_EQ(notesCalls(), std::vector<std::string>{"addNote Recording first"});
  EXPECT_TRUE(dictation->isActive());
  EXPECT_EQ(pasteboard->string(), "the user's clipboard") << "nothing pasted while the new one records";
}

TEST_F(DictationTest, AModelAnswerArrivingDuringANewRecordingOnlyAddsItsNote) {
  auto http = std::make_shared<FakeHttpClient>();
  platform::HttpClient::setShared(http);
  rig.services.secrets->items["speechKey.openai"] = "sk-test";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"answer", 200, R"({"choices":[{"message":{"content":"Short text."}}]})",
       "addNote Recording Prompt: make it shorter\n\nShort text."},
      {"failure", 500, "", "addNote Recording make it shorter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notes->calls.clear();
    keys->keys.clear();
    focused->answer = {Kind::SelectedText, "A long selected paragraph.", 0};
    hold("make it shorter");
    ASSERT_EQ(http->waiting(), 1u);
    // Without a selection the new recording is a plain dictation, so its panel mode is recording
    // and differs from that of the old prompt.
    focused->answer = {Kind::SelectedText, "", 0};
    dictation->begin(false);  // the next dictation starts before the answer is in
    rig.loop.runUntilIdle();
    http->answer(c.status, c.body);
    rig.loop.runUntilIdle();
    EXPECT_EQ(notesCalls(), std::vector<std::string>{c.note});
    EXPECT_TRUE(dictation->isActive());
    EXPECT_TRUE(dictation->hud().isVisible());
    EXPECT_EQ(dictation->hud().mode(), HUD::Mode::recording) << "the running recording keeps its panel";
    // Outlasts the 4 s that a message stays on the panel. A hide timer left behind by the old
    // answer would take the running recording's panel away here.
    rig.loop.advance(5);
    EXPECT_TRUE(dictation->hud().isVisible());
    EXPECT_EQ(dictation->hud().mode(), HUD::Mode::recording);
    EXPECT_TRUE(keys->keys.empty()) << "nothing pasted into the window of the running recording";
    // Discards the running recording, so it adds no note and the next case starts idle.
    dictation->hud().onClose();
    rig.loop.advance(2);
  }
  platform::HttpClient::setShared(nullptr);
}

TEST_F(DictationTest, ABatchRecordingStaysOnDiskUntilTheNoteWithItsTextIsStored) {
  struct Case {
    const char* name;
    std::string transcript;
    std::optional<bool> pageStores;  // none: nothing for the page to store
    bool keptAfter;
    std::string noteCall;
  };
  // Two things must happen before the audio may go: the transcript arrives and the page confirms
  // the note. If the page reports a failure, the file is the only full copy and stays. With
  // nothing heard there is no note to wait for, so it goes at once.
  const std::vector<Case> cases{
      {"the note is stored", "hello there", true, false, "addNote Recording hello there"},
      {"the page could not store it", "hello there", false, true, "addNote Recording hello there"},
      {"nothing heard", "", std::nullopt, false, ""},
  };
  rig.useBatch();
  // One channel at 16000 Hz, so the 8000 samples played below are half a second of sound.
  rig.mic->device->format = {16000, 1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notes->calls.clear();
    dictation->begin(false);
    rig.loop.runUntilIdle();
    rig.play(8000, 0.3f);
    dictation->releaseHold();
    // The batch recording reaches the transcriber only some time after the release, not at once;
    // the assertion below relies on this wait.
    rig.loop.advance(1.1);
    ASSERT_FALSE(rig.transcriber->calls.empty());
    const auto kept = rig.pending->leftOver();
    ASSERT_EQ(kept.size(), 1u) << "on disk while the service works";

    rig.transcriber->calls.back().completion(c.transcript);
    rig.loop.runUntilIdle();
    if (c.pageStores) {
      // The text is already in the note call at this point, yet the file must still be there,
      // since a call is not a confirmation.
      EXPECT_EQ(rig.pending->leftOver().size(), 1u) << "the page has not answered yet";
      notes->finishStoring(*c.pageStores);
    }
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.pending->leftOver().size(), c.keptAfter ? 1u : 0u);
    EXPECT_EQ(notesCalls(), c.noteCall.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.noteCall});
    // Removes the file that the failed store left behind. Otherwise the next case would count two
    // files where it expects one.
    for (const auto& file : rig.pending->leftOver()) rig.pending->release(file);
    rig.loop.advance(3);
  }
}

// A transcription that fails still delivers what the live preview heard, and
// the panel says why for its 4 s rather than vanishing with the paste.
TEST_F(DictationTest, AFailedTranscriptionDeliversThePreviewAndLeavesItsMessageOnThePanel) {
  rig.useBatch();
  rig.mic->device->format = {16000, 1};
  // Both targets are tried because each would treat the panel differently on success: a paste
  // hides it, while a note from our own window shows a message of its own. The error has to win
  // over both.
  for (bool ourWindow : {false, true}) {
    SCOPED_TRACE(ourWindow ? "Quillet in front: a note only" : "pasted into the front application");
    workspace->front = ourWindow ? kOurselves : kEditor;
    notes->calls.clear();
    dictation->begin(false);
    rig.loop.runUntilIdle();
    rig.play(8000, 0.3f);
    // This partial result is the only text there will be, as the service fails before giving any.
    rig.say("en-US", [](auto& t) { t.partial("hello there"); });
    dictation->releaseHold();
    rig.loop.advance(1.1);
    ASSERT_FALSE(rig.transcriber->calls.empty());
    // The panel shows this text followed by what was done about it, so the service's message is
    // passed on unchanged.
    rig.transcriber->calls.back().completion(Result<std::string>::failure("The service is down."));
    rig.loop.runUntilIdle();
    ASSERT_EQ(notesCalls().size(), 1u);
    EXPECT_NE(notesCalls()[0].find("hello there"), std::string::npos) << notesCalls()[0];
    EXPECT_TRUE(dictation->hud().isVisible());
    EXPECT_EQ(dictation->hud().title(), "The service is down. Kept the live text instead.");
    rig.loop.advance(4.1);
    EXPECT_FALSE(dictation->hud().isVisible());
    for (const auto& file : rig.pending->leftOver()) rig.pending->release(file);
  }
}

TEST_F(DictationTest, TwelveMinutesEndTheRecording) {
  dictation->begin(true);
  rig.loop.runUntilIdle();
  // The limit is 12 x 60 = 720 s. At 719 s the recording still runs, and 1.1 s later, at 720.1 s,
  // it has ended without any trigger.
  rig.loop.advance(719);
  EXPECT_TRUE(dictation->isActive());
  rig.loop.advance(1.1);
  EXPECT_FALSE(dictation->isActive());
}

// Live mode with the chunker's transcriptions answered by the test.
class LiveDictationTest : public DictationTest {
 protected:
  // The base set-up comes first, as this one builds on its defaults. Both controllers then report
  // to the same tray list, which works because these tests use only live.
  void SetUp() override {
    DictationTest::SetUp();
    live->onTrayState = [this](Tray state) { tray.push_back(state); };
    rig.mic->device->format = {16000, 1};
  }
  // One stretch of speech and the 1.2 s of quiet that cut it.
  void sayStretch() {
    // 24 quiet frames make up the 1.2 s, so a frame is 0.05 s and the speech before it lasts 0.15
    // s. That matches the 16000 Hz set above; another sample rate would shift the cut.
    rig.mic->play(3 * Continuous::frameSize, 0.5f);
    rig.mic->play(24 * Continuous::frameSize, 0.0f);
    rig.loop.runUntilIdle();
  }
  void answer(const std::string& text) {
    // A failed assertion here leaves only this helper, not the test that called it.
    ASSERT_FALSE(pending.empty());
    // The oldest request is answered first. It is taken out of the list before it is called,
    // because the call may lead to a new stretch being added to the same list.
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    done(text);
    rig.loop.advance(0.5);  // typing goes on from the main loop
  }
  std::u16string typed() const {
    // Text is typed in pieces of no fixed length, so tests compare the joined string and not the
    // single events.
    std::u16string all;
    for (const auto& piece : keys->typed) all += piece;
    return all;
  }
  std::vector<std::string> liveNotes() const {
    std::vector<std::string> live;
    for (const auto& call : notes->calls) {
      // The prefix keeps only the live chunks, leaving out the notes that an ordinary dictation
      // would add to the same list.
      if (call.rfind("liveChunk ", 0) == 0) live.push_back(call);
    }
    return live;
  }

  // Every stretch goes whole to the test, whatever the engine (the chunker's
  // streaming is ContinuousTest's).
  std::vector<Transcriber::Completion> pending;
  // The first function takes whole stretches and stores their completions for answer(). The second
  // returns null for a streaming session, which sends every stretch down the first path.
  std::shared_ptr<Dictation> live =
      Dictation::make(notes, nullptr, nullptr,
                      Continuous::make([this](std::vector<float>, SpeechEngine,
                                              Transcriber::Completion done) { pending.push_back(std::move(done)); },
                                       [](SpeechEngine, Transcriber::Completion) { return nullptr; }));
};

TEST_F(LiveDictationTest, ChunksAreTypedIntoTheFrontApplicationAndAppendedToOneNote) {
  live->toggleLive();
  ASSERT_TRUE(live->isLive());
  EXPECT_EQ(live->hud().mode(), HUD::Mode::live);
  live->begin(true);  // dictation triggers are ignored during live mode
  EXPECT_FALSE(live->isActive());

  sayStretch();
  EXPECT_EQ(tray, std::vector<Tray>{Tray::processing});
  EXPECT_EQ(live->hud().detail(), "Transcribing...");
  answer(" hello  world ");
  EXPECT_EQ(live->hud().detail(), "hello world");
  // The session start in milliseconds, 1.8e9 x 1000 = 1800000000000, names the note. The key stays
  // the same for all three chunks although the clock moves between them, and that is what keeps
  // them in one note.
  const std::string key = "LiveSession-" + std::to_string(static_cast<std::int64_t>(1.8e9 * 1000));
  // Runs of spaces shrink to one and the ends are trimmed, then one space is added so that the
  // next chunk does not stick to this one.
  EXPECT_EQ(typed(), u"hello world ");

  // The editor in front and key: the chunk goes to its cursor and nothing is typed.
  workspace->front = kOurselves;
  notes->window().show();
  sayStretch();
  answer("second");
  EXPECT_EQ(typed(), u"hello world ");

  // Off with a stretch still open: it is cut, transcribed and still delivered.
  workspace->front = kEditor;
  notes->window().hide();
  // 20 loud frames, or 1 s, with no quiet after them, so nothing has been cut when live mode is
  // switched off.
  rig.mic->play(20 * Continuous::frameSize, 0.5f);
  rig.loop.runUntilIdle();
  live->toggleLive();
  EXPECT_FALSE(live->isLive());
  EXPECT_EQ(live->hud().title(), "Finishing...");
  rig.loop.runUntilIdle();
  // The panel says stopped while the last transcription is still out. Its answer is delivered all
  // the same, to the application in front at that time.
  EXPECT_EQ(live->hud().title(), "Live stopped");
  answer("last words");
  EXPECT_EQ(typed(), u"hello world last words ");
  EXPECT_EQ(liveNotes(),
            (std::vector<std::string>{"liveChunk " + key + " hello world", "liveChunk " + key + " second atCursor",
                                      "liveChunk " + key + " last words"}));
  // The tray follows the chunker only while live mode is on; stopping sets it back.
  EXPECT_EQ(tray, (std::vector<Tray>{Tray::processing, Tray::normal, Tray::processing, Tray::normal, Tray::normal}));
}

TEST_F(LiveDictationTest, WithoutTypingTheNoteKeepsTheTextAndSaysSoOncePerRun) {
  rig.services.accessibility->trusted = false;
  const std::string message = "Typing into other apps needs an X11 session; the note keeps the text.";
  // The second run checks that the hint comes back: it is held back within a run, not for the life
  // of the controller.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    live->toggleLive();
    sayStretch();
    answer("one");
    EXPECT_EQ(live->hud().detail(), message);
    // Clears the hint from the panel. Without this the old text could still be standing there when
    // the second answer is checked.
    live->hud().showRecording(HUD::Mode::live);
    sayStretch();
    answer("two");
    EXPECT_NE(live->hud().detail(), message) << "told once per run";
    live->toggleLive();
    rig.loop.runUntilIdle();
  }
  // Nothing is typed in either run, yet two chunks in each of two runs still make four note
  // entries.
  EXPECT_TRUE(keys->typed.empty());
  EXPECT_EQ(liveNotes().size(), 4u);
}

TEST_F(LiveDictationTest, ObsRecordsWhileLiveModeRunsAndTheCloseButtonStopsIt) {
  auto sockets = std::make_shared<FakeWebSocketClient>();
  platform::WebSocketClient::setShared(sockets);
  OBS::setShared(std::make_shared<OBS>());
  DesktopSettings::setObsEnabled(true);
  for (bool closePanel : {false, true}) {
    SCOPED_TRACE(closePanel ? "closed panel" : "triple tap");
    live->toggleLive();
    rig.loop.runUntilIdle();
    EXPECT_TRUE(OBS::shared().wanted());
    // Leaves a stretch open, so stopping has something to lose.
    rig.mic->play(20 * Continuous::frameSize, 0.5f);  // still speaking
    rig.loop.runUntilIdle();
    if (closePanel) {
      // In live mode closing the panel acts like switching off: the open stretch is still
      // transcribed and noted. In a dictation the same button throws the recording away.
      live->hud().onClose();
    } else {
      live->toggleLive();
    }
    EXPECT_FALSE(live->isLive());
    EXPECT_FALSE(OBS::shared().wanted());
    rig.loop.runUntilIdle();
    answer("kept");  // the open stretch is not lost either way
    rig.loop.advance(20);
  }
  // One note for each way of stopping.
  EXPECT_EQ(liveNotes().size(), 2u);
  OBS::setShared(nullptr);
  platform::WebSocketClient::setShared(nullptr);
}

TEST_F(LiveDictationTest, FailuresShowOnThePanel) {
  live->begin(false);
  live->toggleLive();
  EXPECT_FALSE(live->isLive()) << "live mode does not start during a dictation";
  // Ends the dictation so that the refusal below can only come from the microphone permission.
  live->end();
  rig.loop.advance(1);

  rig.mic->status = platform::AuthorizationStatus::Denied;
  live->toggleLive();
  EXPECT_FALSE(live->isLive());
  EXPECT_EQ(live->hud().title(), QLSpeechEngine::kPermissionMessage);

  rig.mic->status = platform::AuthorizationStatus::Authorized;
  live->toggleLive();
  sayStretch();
  // An empty transcription is a normal result, not an error, and live mode goes on to the next
  // stretch.
  answer("");
  pending.clear();
  sayStretch();
  ASSERT_EQ(pending.size(), 1u);
  // Calls the completion directly because answer() can only pass text, and this one has to carry
  // an error.
  pending[0](QLTranscribeError{"The request timed out."});
  rig.loop.runUntilIdle();
  EXPECT_EQ(live->hud().detail(), "The request timed out.");
  EXPECT_TRUE(live->isLive()) << "a failed stretch does not end live mode";
}

}  // namespace
