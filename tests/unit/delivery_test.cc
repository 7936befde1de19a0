// Clipboard paste with restore, waiting for modifier keys, typing in chunks,
// and reading the selection of the application in front.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/paste.h"
#include "app/selection.h"
#include "base/test_loop.h"
#include "fakes/fake_delivery_services.h"
#include "fakes/fake_system_services.h"

namespace {

using platform::PasteboardItem;

const PasteboardItem kImageWithFile = {{"image/png", std::string("\x89PNG\r\n\x1a\n\0\1", 10)},
                                       {"text/uri-list", "file:///home/u/shot.png"}};
const PasteboardItem kText = {{"text/plain;charset=utf-8", "copied by the user"}};
const platform::RunningApplication kEditor{11, 100, "gedit"};
const platform::RunningApplication kTerminal{12, 101, "XTerm"};
const platform::RunningApplication kVSCode{13, 102, "Code"};
const platform::RunningApplication kOurselves{14, FakeWorkspace::ownPid, "Quillet"};

class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Accessibility::setShared(accessibility);
    accessibility->trusted = true;
  }
  void TearDown() override { platform::Accessibility::setShared(nullptr); }
  double since(double start) const { return loop.now() - start; }

  base::TestLoop loop;
  FakeDeliveryServices delivery;
  std::shared_ptr<FakePasteboard> pasteboard = delivery.pasteboard;
  std::shared_ptr<FakeKeyboardEvents> keys = delivery.keys;
  std::shared_ptr<FakeWorkspace> workspace = delivery.workspace;
  std::shared_ptr<FakeFocusedText> focused = delivery.focused;
  std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
};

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
    workspace->front = kTerminal;
    const double start = loop.now();

    Paste::type("dictated words", kEditor);
    EXPECT_EQ(pasteboard->string(), "dictated words");
    EXPECT_EQ(workspace->front, kEditor) << "the target is brought forward before pasting";

    loop.advance(0.05);
    ASSERT_EQ(keys->keys.size(), 1u);
    EXPECT_EQ(keys->keys[0].keyCode, Keys::kKeyV);
    EXPECT_EQ(keys->keys[0].flags, platform::kCommandFlag);
    if (c.copyDuring) {
      loop.advance(0.7);
      pasteboard->copyFromOtherApp({newer});
    }
    loop.advance(1.49 - since(start) + 0.05);
    if (!c.copyDuring) {
      EXPECT_EQ(pasteboard->string(), "dictated words") << "not restored before 1.5 s";
    }
    loop.advance(0.02);
    EXPECT_EQ(pasteboard->contents, c.after);
  }
}

TEST_F(DeliveryTest, PasteIntoTheFrontApplicationDoesNotActivateIt) {
  workspace->front = kEditor;
  Paste::type("x", kEditor);
  Paste::type("y", std::nullopt);
  EXPECT_TRUE(workspace->activated.empty());
}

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
    keys->heldFlags = (c.releaseAt && *c.releaseAt == 0) ? 0 : platform::kOptionFlag | 0x100;  // 0x100: not a modifier
    if (c.releaseAt && *c.releaseAt > 0) loop.main().asyncAfter(*c.releaseAt - 0.001, [this] { keys->heldFlags = 0x100; });
    const double start = loop.now();
    std::optional<double> ranAt;
    Paste::whenModifiersUp([&] { ranAt = since(start); });
    loop.advance(2.0);
    ASSERT_TRUE(ranAt.has_value());
    EXPECT_NEAR(*ranAt, c.runsAt, 1e-6);
  }
}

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
  loop.runUntilIdle();
  EXPECT_EQ(focused->asked, 0);
  EXPECT_TRUE(keys->keys.empty());
}

TEST_F(DeliveryTest, SelectionFallsBackToCopyingAndRestoresTheClipboard) {
  struct Case {
    const char* name;
    platform::RunningApplication app;
    std::optional<std::string> copies;  // what Ctrl+C puts on the clipboard
    double copyDelay;
    std::string expected;
    double answeredBy;
  };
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
    keys->onKey = [&](std::uint16_t key, std::uint64_t flags) {
      if (key != Keys::kKeyC || flags != platform::kCommandFlag || !c.copies) return;
      loop.main().asyncAfter(c.copyDelay, [&] { pasteboard->copyFromOtherApp({{{"text/plain;charset=utf-8", *c.copies}}}); });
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

}  // namespace
