// Clipboard paste with restore, waiting for modifier keys, typing in chunks,
// and reading the selection of the application in front.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/paste.h"
#include "app/selection.h"
#include "base/preferences.h"
#include "base/test_loop.h"
#include "fakes/fake_delivery_services.h"
#include "fakes/fake_input.h"
#include "fakes/fake_system_services.h"

namespace {

using platform::PasteboardItem;

// The Ctrl and Ctrl+Shift variants of a chord share one key code and differ only in their flags,
// so a check has to compare both halves: the key code alone would accept Ctrl+V where a terminal
// needs Ctrl+Shift+V.
constexpr KeyChord kCtrlV{9, platform::kControlFlag};
constexpr KeyChord kCtrlShiftV{9, platform::kControlFlag | platform::kShiftFlag};
constexpr KeyChord kShiftInsert{114, platform::kShiftFlag};
constexpr KeyChord kCtrlC{8, platform::kControlFlag};
constexpr KeyChord kCtrlShiftC{8, platform::kControlFlag | platform::kShiftFlag};

// The explicit length of 10 is needed because the data contains a zero byte. Built from the bare
// literal, the string would end before that byte and hold 8 bytes, and a restore that loses binary
// data after a zero would go unnoticed.
const PasteboardItem kImageWithFile = {{"image/png", std::string("\x89PNG\r\n\x1a\n\0\1", 10)},
                                       {"text/uri-list", "file:///home/u/shot.png"}};
const PasteboardItem kText = {{"text/plain;charset=utf-8", "copied by the user"}};
// The second number is the process id, the one capture passes on with its accessibility query. Ids
// and window classes differ throughout, so comparing workspace->front with one of these constants
// identifies the application without doubt.
const platform::RunningApplication kEditor{11, 100, "gedit"};
const platform::RunningApplication kTerminal{12, 101, "XTerm"};
const platform::RunningApplication kVteTerminal{15, 103, "Lxterminal"};
const platform::RunningApplication kEmacs{16, 104, "Emacs"};
const platform::RunningApplication kVSCode{13, 102, "Code"};
const platform::RunningApplication kOurselves{14, FakeWorkspace::ownPid, "Quillet"};

// Runs Paste, Keys, Selection and DeliveryMethods against fakes on a virtual clock. A test sets
// the state of the fakes, makes a call, moves the loop forward and then reads what the fakes
// recorded. Nothing scheduled runs until the loop is told to, so each delay can be checked from
// both sides.
class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Accessibility::setShared(accessibility);
    // Selection::capture answers with an empty text at once when this is false, so the selection
    // tests need it set before they can get as far as a query or a copy chord.
    accessibility->trusted = true;
    // A new Preferences for each test keeps the "deliveryMethods" entries one test writes from
    // choosing the method in another.
    Preferences::setShared(std::make_shared<Preferences>());
    platform::GlobalHotkeyService::setShared(hotkeys);
  }
  // The shared slots outlive the fixture. Clearing them keeps later tests in the same process from
  // reaching the fakes of this one.
  void TearDown() override {
    platform::Accessibility::setShared(nullptr);
    platform::GlobalHotkeyService::setShared(nullptr);
    Preferences::setShared(nullptr);
  }
  // Cases in a loop share one clock that runs on from case to case, so times are measured from
  // each case's own start and not from zero.
  double since(double start) const { return loop.now() - start; }

  base::TestLoop loop;
  // Has to stay above the five pointers that follow: members are initialised in declaration order,
  // and those initialisers read their fakes out of this object.
  FakeDeliveryServices delivery;
  std::shared_ptr<FakePasteboard> pasteboard = delivery.pasteboard;
  std::shared_ptr<FakeKeyboardEvents> keys = delivery.keys;
  std::shared_ptr<FakeWorkspace> workspace = delivery.workspace;
  std::shared_ptr<FakeFocusedText> focused = delivery.focused;
  std::shared_ptr<FakePrimarySelection> primary = delivery.primary;
  std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
  std::shared_ptr<FakeHotkeyService> hotkeys = std::make_shared<FakeHotkeyService>();
};

// Follows one paste along the clock: the text is on the clipboard once the read is answered, the
// chord comes at 0.05 s, and the old contents return 1.5 s after the chord, at 1.55 s. A copy made
// in between must cancel the restore, or the user would lose what they just copied.
TEST_F(DeliveryTest, PasteRestoresTheClipboardUnlessSomeoneCopiedMeanwhile) {
  struct Case {
    const char* name;
    std::vector<PasteboardItem> before;
    bool copyDuring;
    std::vector<PasteboardItem> after;
  };
  const PasteboardItem newer = {{"text/plain;charset=utf-8", "copied during the paste"}};
  const std::vector<Case> cases = {
      {"image and file reference come back", {kImageWithFile}, false, {kImageWithFile}},
      {"two items keep their order", {kText, kImageWithFile}, false, {kText, kImageWithFile}},
      {"an empty clipboard stays empty", {}, false, {}},
      {"a copy made meanwhile stays", {kImageWithFile}, true, {newer}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pasteboard->contents = c.before;
    keys->keys.clear();
    // Another application is put in front for every case, because the previous case left kEditor
    // there and bringing the target forward would then prove nothing.
    workspace->front = kTerminal;
    const double start = loop.now();

    Paste::type("dictated words", kEditor);
    loop.runUntilIdle();  // the clipboard's owner answers
    EXPECT_EQ(pasteboard->string(), "dictated words");
    EXPECT_EQ(pasteboard->lifetime, platform::TextLifetime::transient) << "clipboard managers are to skip it";
    EXPECT_EQ(workspace->front, kEditor) << "the target is brought forward before pasting";

    loop.advance(0.05);
    ASSERT_EQ(keys->keys.size(), 1u);
    EXPECT_EQ(keys->keys[0].keyCode, kCtrlV.keyCode);
    EXPECT_EQ(keys->keys[0].flags, kCtrlV.flags);
    if (c.copyDuring) {
      // Places the foreign copy at 0.75 s, after the chord and well before the restore is due at
      // 1.55 s.
      loop.advance(0.7);
      pasteboard->copyFromOtherApp({newer});
    }
    // Both paths meet at 1.54 s after the start: without a copy 0.05 s have passed and this adds
    // 1.49, with one 0.75 s have passed and it adds 0.79. The 0.02 s step further down then
    // crosses the restore at 1.55 s.
    loop.advance(1.49 - since(start) + 0.05);
    if (!c.copyDuring) {
      EXPECT_EQ(pasteboard->string(), "dictated words") << "not restored before 1.5 s";
    }
    loop.advance(0.02);
    EXPECT_EQ(pasteboard->contents, c.after);
  }
}

// Waiting for the clipboard's owner must not run the main loop from inside Paste::type, since
// other queued work would then run in the middle of a paste.
TEST_F(DeliveryTest, NoOtherMainQueueTaskRunsInsideAPasteWhileTheClipboardIsRead) {
  pasteboard->contents = {kImageWithFile};
  pasteboard->holdReads = true;  // the owner of the clipboard takes its time
  workspace->front = kEditor;
  std::vector<std::string> order;
  // Queued before the paste on purpose: if type() ran the loop while it waited, this entry would
  // come ahead of "paste returned".
  loop.main().async([&] { order.push_back("queued task"); });

  Paste::type("dictated words", kEditor);
  order.push_back("paste returned");
  // Half a second without an answer to the read. The clipboard must not be overwritten in that
  // time, because its contents are not yet saved and could not be restored, and no chord may be
  // sent, because it would paste the old contents.
  loop.advance(0.5);
  EXPECT_EQ(order, (std::vector<std::string>{"paste returned", "queued task"}));
  EXPECT_EQ(pasteboard->contents, std::vector<PasteboardItem>{kImageWithFile}) << "untouched until it has been read";
  EXPECT_TRUE(keys->keys.empty());

  pasteboard->answerReads();
  loop.runUntilIdle();
  EXPECT_EQ(pasteboard->string(), "dictated words");
  loop.advance(0.05);
  ASSERT_EQ(keys->keys.size(), 1u) << "the paste chord follows the modifier wait";
  // The 1.5 s count from the chord and not from the call to type(), which lies 0.5 s further back
  // here. A restore timed from the call would already have happened at this point.
  loop.advance(1.49);
  EXPECT_EQ(pasteboard->string(), "dictated words");
  loop.advance(0.02);
  EXPECT_EQ(pasteboard->contents, std::vector<PasteboardItem>{kImageWithFile});
}

// One call names the application already in front and the other names no target, so neither has
// anything to bring forward.
TEST_F(DeliveryTest, PasteIntoTheFrontApplicationDoesNotActivateIt) {
  workspace->front = kEditor;
  Paste::type("x", kEditor);
  Paste::type("y", std::nullopt);
  EXPECT_TRUE(workspace->activated.empty());
}

// The expected times fit a look at the keys at 0, 0.05, 0.10 s and so on, with the action 0.05 s
// after the first look that finds no modifier: 0 gives 0.05 and 0.30 gives 0.35. If the keys stay
// down, the wait ends after the look at 1.5 s and the action runs anyway at 1.55.
TEST_F(DeliveryTest, ModifierWaitSamplesEvery50MsAndGivesUpAfterAboutOnePointFiveSeconds) {
  struct Case {
    const char* name;
    std::optional<double> releaseAt;  // none: held throughout
    double runsAt;
  };
  const std::vector<Case> cases = {
      {"nothing held", 0.0, 0.05},
      {"Option released 0.3 s later", 0.3, 0.35},
      {"held throughout", std::nullopt, 1.55},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra bit stays set after Alt is released. A wait that compared the flags with zero
    // would miss the release and run at 1.55 s instead of 0.35.
    keys->heldFlags = (c.releaseAt && *c.releaseAt == 0) ? 0 : platform::kAltFlag | 0x100;  // 0x100: not a modifier
    // The release comes 1 ms early, at 0.299 s, so that it is clearly before the look at 0.30 s
    // and does not depend on which of two tasks due at the same moment runs first.
    if (c.releaseAt && *c.releaseAt > 0)
      loop.main().asyncAfter(*c.releaseAt - 0.001, [this] { keys->heldFlags = 0x100; });
    const double start = loop.now();
    std::optional<double> ranAt;
    Paste::whenModifiersUp([&] { ranAt = since(start); });
    loop.advance(2.0);
    ASSERT_TRUE(ranAt.has_value());
    EXPECT_NEAR(*ranAt, c.runsAt, 1e-6);
  }
}

// Sizes count UTF-16 units. With 19 letters before it, the emoji would take units 20 and 21, so
// the first chunk stops at 19 and the second holds the pair and "bc", 4 units. After 18 letters
// the pair ends exactly at unit 20 and stays in the chunk. An empty text gives no chunk at all.
TEST_F(DeliveryTest, TypingSplitsIntoChunksOfTwentyUnitsWithoutBreakingSurrogatePairs) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases = {
      {"45 characters", std::string(45, 'a'), {20, 20, 5}},
      {"emoji across the 20th unit", std::string(19, 'a') + emoji + "bc", {19, 4}},
      {"emoji ending the text", std::string(18, 'a') + emoji, {20}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chunks = Keys::chunks(c.text);
    std::vector<std::size_t> sizes;
    for (const auto& chunk : chunks) sizes.push_back(chunk.size());
    EXPECT_EQ(sizes, c.sizes);
  }
  Keys::type("hello " + emoji);
  ASSERT_EQ(keys->typed.size(), 1u);
  EXPECT_EQ(keys->typed[0], u"hello \U0001F600");
  EXPECT_EQ(keys->finished, 1);
}

TEST_F(DeliveryTest, TypingGoesOnFromTheMainLoopAndWaitsForAnApplicationStillReading) {
  // The 45 letters split into 20, 20 and 5. The first chunk is taken whole and the second only up
  // to its 7th unit, so the remaining 13 have to be offered again after the refusal, before the
  // last 5 and before the second text.
  keys->takes = {20, 7, 0};  // the second chunk is read in part, then not at all for a moment
  int done = 0;
  // The counter is raised inside each callback, so these checks prove the order of completion as
  // well as the number of calls.
  Keys::type(std::string(45, 'a'), [&] { EXPECT_EQ(++done, 1); });
  Keys::type("bc", [&] { EXPECT_EQ(++done, 2) << "a text given meanwhile follows the first"; });
  EXPECT_EQ(keys->typed, std::vector<std::u16string>{std::u16string(20, u'a')})
      << "one chunk inside the call, the rest from the main loop";
  loop.advance(0.1);
  // Only the joined text is compared, since where the pieces break depends on how much each read
  // takes. A lost or repeated unit would still show up here.
  std::u16string all;
  for (const auto& piece : keys->typed) all += piece;
  EXPECT_EQ(all, std::u16string(45, u'a') + u"bc");
  EXPECT_EQ(done, 2);
  EXPECT_EQ(keys->finished, 2);
}

// An answer that says nothing is selected is still an answer: blanks and an empty range give an
// empty text and must not lead on to the copy chord. Real text comes back untrimmed, with its
// leading space and line end.
TEST_F(DeliveryTest, SelectionComesFromTheAccessibilityAnswerWhenThereIsOne) {
  using Kind = platform::FocusedTextAnswer::Kind;
  struct Case {
    const char* name;
    platform::FocusedTextAnswer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a selected word", {Kind::SelectedText, " word\n", 0}, " word\n"},
      {"only blanks", {Kind::SelectedText, "   \n", 0}, ""},
      {"an empty range", {Kind::SelectedRange, "", 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    focused->answer = c.answer;
    std::optional<std::string> result;
    Selection::capture(kEditor, [&](std::string text) { result = text; });
    EXPECT_FALSE(result.has_value()) << "the query runs off the main thread";
    loop.runUntilIdle();
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(focused->askedPid, kEditor.processIdentifier);
    EXPECT_DOUBLE_EQ(focused->askedTimeout, 0.5);
  }
  EXPECT_TRUE(keys->keys.empty()) << "no Ctrl+C when the accessibility answer is usable";
}

TEST_F(DeliveryTest, SelectionAnswersEmptyAtOnceWhenItMustNotAsk) {
  struct Case {
    const char* name;
    bool trusted;
    std::optional<platform::RunningApplication> app;
  };
  // Each case breaks a single condition and keeps the others valid, so every guard is shown to
  // work without help from another.
  const std::vector<Case> cases = {
      {"no permission", false, kEditor},
      {"no application", true, std::nullopt},
      {"this application", true, kOurselves},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    accessibility->trusted = c.trusted;
    std::optional<std::string> result;
    Selection::capture(c.app, [&](std::string text) { result = text; });
    EXPECT_EQ(result, "") << "answered inside the call";
  }
  // Runs whatever the calls may have queued, so the two checks that follow also cover a query or a
  // key sent late.
  loop.runUntilIdle();
  EXPECT_EQ(focused->asked, 0);
  EXPECT_TRUE(keys->keys.empty());
}

// With no usable accessibility answer, capture presses the copy chord, watches for a clipboard
// change, hands over the text and puts the old contents back. It gives up by 0.5 s. A copy that
// arrives at 1.0 s comes too late to be reported, yet the user's clipboard must still be restored
// afterwards.
TEST_F(DeliveryTest, SelectionFallsBackToCopyingAndRestoresTheClipboard) {
  struct Case {
    const char* name;
    platform::RunningApplication app;
    std::optional<std::string> copies;  // what Ctrl+C puts on the clipboard
    double copyDelay;
    std::string expected;
    double answeredBy;
  };
  // For the class "Code" a single line with its line end counts as no selection, as such an editor
  // copies the current line when nothing is selected. Two lines from it, or the same single line
  // from gedit, are returned unchanged.
  const std::vector<Case> cases = {
      {"selected text", kEditor, "two words", 0.05, "two words", 0.1},
      {"an editor copying its current line", kVSCode, "let x = 1;\n", 0.05, "", 0.1},
      {"an editor copying two whole lines", kVSCode, "a\nb\n", 0.05, "a\nb\n", 0.1},
      {"a line from an ordinary application", kEditor, "let x = 1;\n", 0.05, "let x = 1;\n", 0.1},
      {"no reaction", kEditor, std::nullopt, 0, "", 0.5},
      {"a late reaction", kEditor, "late", 1.0, "", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pasteboard->contents = {kImageWithFile};
    keys->keys.clear();
    const int releasesBefore = hotkeys->keyboardReleases;
    keys->onKey = [&](std::uint16_t key, std::uint64_t flags) {
      // Checked inside the key event, so the release is known to come before the chord. Comparing
      // the counter after the call would show only that both happened.
      EXPECT_EQ(hotkeys->keyboardReleases, releasesBefore + 1) << "a held shortcut's grab ends before the chord";
      if (KeyChord{key, flags} != kCtrlC || !c.copies) return;
      // The task refers to the current case, so it has to run before the iteration ends. The 2 s
      // advance covers the longest delay of 1.0 s.
      loop.main().asyncAfter(c.copyDelay, [&] {
        pasteboard->copyFromOtherApp({{{"text/plain;charset=utf-8", *c.copies}}});
      });
    };
    const auto changesBefore = pasteboard->changes;
    const double start = loop.now();
    std::optional<std::string> result;
    std::optional<double> answeredAt;
    Selection::capture(c.app, [&](std::string text) {
      EXPECT_FALSE(result.has_value()) << "answered twice";
      result = text;
      answeredAt = since(start);
    });
    loop.advance(2.0);
    EXPECT_EQ(keys->keys.size(), 1u);
    EXPECT_EQ(result, c.expected);
    ASSERT_TRUE(answeredAt.has_value());
    EXPECT_LE(*answeredAt, c.answeredBy + 1e-6);
    EXPECT_EQ(pasteboard->contents, (std::vector<PasteboardItem>{kImageWithFile}));
    if (!c.copies) {
      EXPECT_EQ(pasteboard->changes, changesBefore) << "nothing copied, nothing touched";
    }
  }
}

// Lookup goes from the user's entries to the built-in table and then to Ctrl+V, which an empty or
// unlisted class gets. Letter case is ignored on both sides: "Gedit" matches "gedit" and "xterm"
// matches "XTerm". Without a chord, pasting means typing, and copying means no key is pressed.
TEST_F(DeliveryTest, WindowClassesPickTheDeliveryMethodAndTheUsersEntriesComeFirst) {
  DeliveryMethods::setUserEntries({{"Gedit", DeliveryMethod::type}, {"xterm", DeliveryMethod::shiftInsert}});
  struct Case {
    const char* windowClass;
    DeliveryMethod method;
    std::optional<KeyChord> paste;
    std::optional<KeyChord> copy;
  };
  const std::vector<Case> cases = {
      {"", DeliveryMethod::ctrlV, kCtrlV, kCtrlC},
      {"Firefox", DeliveryMethod::ctrlV, kCtrlV, kCtrlC},
      {"Gnome-terminal", DeliveryMethod::ctrlShiftV, kCtrlShiftV, kCtrlShiftC},
      {"kitty", DeliveryMethod::ctrlShiftV, kCtrlShiftV, kCtrlShiftC},
      {"konsole", DeliveryMethod::ctrlShiftV, kCtrlShiftV, kCtrlShiftC},
      {"URxvt", DeliveryMethod::type, std::nullopt, std::nullopt},
      {"st-256color", DeliveryMethod::type, std::nullopt, std::nullopt},
      {"Emacs", DeliveryMethod::shiftInsert, kShiftInsert, std::nullopt},
      {"gedit", DeliveryMethod::type, std::nullopt, std::nullopt},         // the user's entry, any case
      {"XTerm", DeliveryMethod::shiftInsert, kShiftInsert, std::nullopt},  // the user's entry beats the table
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windowClass);
    EXPECT_EQ(DeliveryMethods::forWindowClass(c.windowClass), c.method);
    EXPECT_EQ(DeliveryMethods::pasteChord(c.method), c.paste);
    EXPECT_EQ(DeliveryMethods::copyChord(c.method), c.copy);
  }
  // Written directly into the preferences, as a file edited by hand might have it, so reading has
  // to sort out bad entries. Of the four only "Xed" is left, and "foot" falls through to the table
  // because its unusable entry must not hide it.
  Preferences::shared().set("deliveryMethods",
                            Json{{"Foot", "paste-somehow"}, {"", "type"}, {"Kate", 3}, {"Xed", "type"}});
  EXPECT_EQ(DeliveryMethods::userEntries(), (std::map<std::string, DeliveryMethod>{{"Xed", DeliveryMethod::type}}))
      << "entries with an unknown method, an empty class or no name are left out";
  EXPECT_EQ(DeliveryMethods::forWindowClass("foot"), DeliveryMethod::ctrlShiftV);
}

// A terminal is known by what it is, not only by its class: a window whose
// process holds a pseudo-terminal master gets the text typed and never a
// copy chord, while known classes and the user's entries keep their own.
TEST_F(DeliveryTest, AnUnknownWindowRunningATerminalIsTypedIntoAndGetsNoCopyChord) {
  DeliveryMethods::setUserEntries({{"Ptyapp", DeliveryMethod::ctrlShiftV}});
  // Includes 203 and 204, whose classes are already settled by the table and the user's entry. If
  // the workspace's answer were put first, both would turn into typing targets and the test would
  // fail.
  workspace->terminalPids = {201, 202, 203, 204};
  struct Case {
    platform::RunningApplication app;
    DeliveryMethod method;
    bool asksWorkspace;  // only a class neither the user nor the table knows
  };
  const std::vector<Case> cases = {
      {{21, 201, "Renamed"}, DeliveryMethod::type, true},  // xterm -class Renamed
      {{22, 202, "mlterm"}, DeliveryMethod::type, true},
      {{23, 203, "Gnome-terminal"}, DeliveryMethod::ctrlShiftV, false},  // a known class keeps its chord
      {{24, 204, "PtyApp"}, DeliveryMethod::ctrlShiftV, false},          // the user's entry comes first
      {{25, 205, "Firefox"}, DeliveryMethod::ctrlV, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app.windowClass);
    // The log is emptied right before the lookup, because the capture and the paste further down
    // may add questions of their own.
    workspace->terminalQuestions.clear();
    EXPECT_EQ(DeliveryMethods::forApplication(c.app), c.method);
    EXPECT_EQ(workspace->terminalQuestions.size(), c.asksWorkspace ? 1u : 0u);

    // Selection: no accessible text, no PRIMARY; only a safe chord is pressed.
    focused->answer = {};
    primary->owner.reset();
    workspace->front = c.app;
    keys->keys.clear();
    keys->typed.clear();
    std::optional<std::string> selected;
    Selection::capture(c.app, [&](std::string text) { selected = text; });
    loop.advance(2.0);
    EXPECT_EQ(selected, "");
    const auto copy = DeliveryMethods::copyChord(c.method);
    ASSERT_EQ(keys->keys.size(), copy ? 1u : 0u) << "a terminal gets no key while its selection is read";
    if (copy) {
      EXPECT_EQ((KeyChord{keys->keys[0].keyCode, keys->keys[0].flags}), *copy);
    }

    // Delivery: typed, or the class's own paste chord.
    keys->keys.clear();
    Paste::type("echo hi", c.app);
    // Long enough for the chord at 0.05 s and the restore at 1.55 s, so no pending paste reaches
    // into the next case.
    loop.advance(2.0);
    const auto paste = DeliveryMethods::pasteChord(c.method);
    if (paste) {
      ASSERT_EQ(keys->keys.size(), 1u);
      EXPECT_EQ((KeyChord{keys->keys[0].keyCode, keys->keys[0].flags}), *paste);
    } else {
      EXPECT_TRUE(keys->keys.empty()) << "no Ctrl+V reaches a terminal";
      EXPECT_EQ(keys->typed, std::vector<std::u16string>{u"echo hi"});
    }
  }
}

TEST_F(DeliveryTest, EachTargetGetsItsPasteChordAndTypingTargetsKeepTheClipboard) {
  struct Case {
    platform::RunningApplication target;
    std::optional<KeyChord> chord;  // none: typed
  };
  const std::vector<Case> cases = {
      {kEditor, kCtrlV}, {kVteTerminal, kCtrlShiftV}, {kEmacs, kShiftInsert}, {kTerminal, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.windowClass);
    pasteboard->contents = {kImageWithFile};
    keys->keys.clear();
    keys->typed.clear();
    workspace->front = kEditor;
    const auto changesBefore = pasteboard->changes;

    Paste::type("ls -l", c.target);
    loop.runUntilIdle();
    EXPECT_EQ(workspace->front, c.target) << "brought forward first";
    loop.advance(0.05);
    if (c.chord) {
      ASSERT_EQ(keys->keys.size(), 1u);
      EXPECT_EQ((KeyChord{keys->keys[0].keyCode, keys->keys[0].flags}), *c.chord);
      EXPECT_TRUE(keys->typed.empty());
    } else {
      EXPECT_TRUE(keys->keys.empty());
      EXPECT_EQ(keys->typed, std::vector<std::u16string>{u"ls -l"});
    }
    // Brings the clock to 1.65 s, past the restore at 1.55.
    loop.advance(1.6);
    EXPECT_EQ(pasteboard->contents, (std::vector<PasteboardItem>{kImageWithFile}));
    if (!c.chord) {
      // Equal contents would also result from a write followed by a restore. The change count is
      // what shows that typing did not touch the clipboard.
      EXPECT_EQ(pasteboard->changes, changesBefore) << "typing leaves the clipboard alone";
    }
  }
}

// PRIMARY is used only if its owner's class is that of the application asked about. A blank text
// from that owner means nothing is selected and ends the search, while a foreign owner or none
// leads on to the copy chord, if the class has one. XTerm and Emacs have none and give an empty
// text.
TEST_F(DeliveryTest, SelectionReadsPrimaryFromTheFrontApplicationBeforeAnyCopyChord) {
  struct Case {
    const char* name;
    platform::RunningApplication app;
    std::optional<std::string> primaryOwner;
    std::string primaryText;
    std::optional<KeyChord> pressed;  // the copy chord, when one is pressed
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a terminal's PRIMARY", kTerminal, "XTerm", "make -j8", std::nullopt, "make -j8"},
      {"a blank PRIMARY of the front application", kEditor, "gedit", "  \n", std::nullopt, ""},
      {"PRIMARY of another application is not read", kEditor, "XTerm", "secret", kCtrlC, "copied"},
      {"a VTE terminal without PRIMARY copies with Ctrl+Shift+C", kVteTerminal, std::nullopt, "", kCtrlShiftC,
       "copied"},
      {"xterm without PRIMARY gets no key at all", kTerminal, std::nullopt, "", std::nullopt, ""},
      {"Emacs without PRIMARY gets no key at all", kEmacs, std::nullopt, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    focused->answer = {};  // the accessibility interface does not answer
    primary->owner = c.primaryOwner;
    primary->text = c.primaryText;
    pasteboard->contents = {kText};
    keys->keys.clear();
    // Any key puts "copied" on the clipboard, so that result can come only from a pressed chord
    // and not from PRIMARY.
    keys->onKey = [&](std::uint16_t, std::uint64_t) {
      loop.main().asyncAfter(0.05, [&] { pasteboard->copyFromOtherApp({{{"text/plain;charset=utf-8", "copied"}}}); });
    };
    std::optional<std::string> result;
    Selection::capture(c.app, [&](std::string text) { result = text; });
    loop.advance(2.0);
    EXPECT_EQ(result, c.expected);
    EXPECT_DOUBLE_EQ(primary->askedTimeout, 0.5);
    if (c.pressed) {
      ASSERT_EQ(keys->keys.size(), 1u);
      EXPECT_EQ((KeyChord{keys->keys[0].keyCode, keys->keys[0].flags}), *c.pressed);
    } else {
      EXPECT_TRUE(keys->keys.empty()) << "no key reaches the application";
    }
    EXPECT_EQ(pasteboard->contents, std::vector<PasteboardItem>{kText});
  }
}

}  // namespace
