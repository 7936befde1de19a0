// The clipboard of Wayland apps through the compositor's data control, on a
// real KWin (the KDE test desktop), against wl-clipboard's wl-copy and
// wl-paste: another client's contents read whole, ours served back byte for
// byte however large, the change count, and owners or readers that stop
// answering or leave halfway.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "desktop/clipboard_test_support.h"
#include "platform/linux/linux_platform.h"

namespace {

using clipboard_test::Child;
using clipboard_test::itemsOf;
using clipboard_test::Output;
using clipboard_test::runServing;
using clipboard_test::stringOf;
using ::testing::Contains;

// Programs of the desktop root, where wl-clipboard is installed.
std::string inRoot() {
  const char* script = std::getenv("QUILLET_IN_ROOT");
  return script ? script : "";
}

Output paste(const std::string& type) { return runServing({inRoot(), "wl-paste", "--no-newline", "--type", type}); }

std::vector<std::string> offeredTypes() {
  std::vector<std::string> types;
  std::string listing = runServing({inRoot(), "wl-paste", "--list-types"}).bytes;
  for (std::size_t start = 0, end; start < listing.size(); start = end + 1) {
    end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    if (end > start) types.push_back(listing.substr(start, end - start));
  }
  return types;
}

class WaylandClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dispatch::setMainQueue(linux_platform::makeGlibMainQueue());
    pasteboard = linux_platform::makeDataControlPasteboard();
  }

  void SetUp() override {
    ASSERT_FALSE(inRoot().empty()) << "not a Wayland test desktop";
    ASSERT_TRUE(pasteboard) << "the compositor offers no data control";
    // A folder the root sees at the same path.
    dir_ = std::string(std::getenv("QUILLET_ARTIFACTS")) + "/wayland-clipboard";
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
  }

  // Another client copying `bytes` as `type`; returns once the clipboard is its.
  std::unique_ptr<Child> copyElsewhere(const std::string& type, const std::string& bytes) {
    const std::string file = dir_ + "/copied";
    clipboard_test::writeFile(file, bytes);
    const auto before = pasteboard->changeCount();
    auto owner = std::make_unique<Child>(std::vector<std::string>{
        inRoot(), "sh", "-c", "exec wl-copy --foreground --type '" + type + "' <'" + file + "'"});
    EXPECT_TRUE(pumpUntil([&] { return pasteboard->changeCount() > before; }, 10))
        << "wl-copy never took the clipboard";
    return owner;
  }

  static inline std::shared_ptr<platform::Pasteboard> pasteboard;
  std::string dir_;
};

std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST_F(WaylandClipboardTest, AnotherClientsContentsAreReadWholeAndServedBackByteForByte) {
  // Far more than a pipe holds: both directions take many turns of the loop.
  const std::string type = "application/x-quillet-test";
  const std::string big = noise(6'000'000);
  auto owner = copyElsewhere(type, big);

  const auto snapshot = itemsOf(*pasteboard);
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_THAT(snapshot[0], Contains(platform::PasteboardEntry{type, big}));
  EXPECT_EQ(itemsOf(*pasteboard), snapshot) << "a second read right after the first";

  // Our text replaces it; then the snapshot comes back, served by us.
  pasteboard->setString("dictated words", platform::TextLifetime::transient);
  EXPECT_EQ(paste("text/plain;charset=utf-8").bytes, "dictated words");
  pasteboard->writeItems(snapshot);
  std::vector<std::string> snapshotTypes;
  for (const auto& entry : snapshot[0]) snapshotTypes.push_back(entry.type);
  EXPECT_EQ(offeredTypes(), snapshotTypes) << "only what was restored";
  const Output restored = paste(type);
  EXPECT_TRUE(restored.ok);
  EXPECT_TRUE(restored.bytes == big) << "came back with " << restored.bytes.size() << " bytes";

  // A reader that leaves after one byte ends only its own transfer.
  EXPECT_TRUE(runServing({inRoot(), "sh", "-c", "wl-paste --type '" + type + "' | head -c 1 >/dev/null"}).ok);
  EXPECT_TRUE(paste(type).bytes == big) << "the next reader still gets everything";
}

// Text carried only by a paste is marked for clipboard managers to skip;
// text copied for the user is offered like any copy.
TEST_F(WaylandClipboardTest, SetStringOffersTheTextTypesAndMarksOnlyTransientText) {
  using platform::TextLifetime;
  for (const auto lifetime : {TextLifetime::transient, TextLifetime::kept}) {
    const bool kept = lifetime == TextLifetime::kept;
    const std::string text = kept ? "café au lait" : "Grüße ✓ текст 😀";
    SCOPED_TRACE(text);
    pasteboard->setString(text, lifetime);
    for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"}) {
      EXPECT_EQ(paste(type).bytes, text) << type;
    }
    const auto types = offeredTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "x-kde-passwordManagerHint"), kept ? 0 : 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "STRING"), kept ? 1 : 0) << "STRING only for Latin-1 text";
    EXPECT_EQ(stringOf(*pasteboard), text);
  }
}

TEST_F(WaylandClipboardTest, ChangeCountGrowsOncePerWriteAndPerOtherClientsCopy) {
  const auto start = pasteboard->changeCount();
  pasteboard->setString("ours", platform::TextLifetime::kept);
  EXPECT_EQ(pasteboard->changeCount(), start + 1);
  pasteboard->clearContents();
  pump(0.3);  // the compositor's notes about our own writes are not counted again
  EXPECT_EQ(pasteboard->changeCount(), start + 2);

  auto owner = copyElsewhere("text/plain;charset=utf-8", "theirs");
  EXPECT_EQ(pasteboard->changeCount(), start + 3);
  EXPECT_EQ(stringOf(*pasteboard), "theirs") << "our own old contents must not answer";
  pump(0.3);
  EXPECT_EQ(pasteboard->changeCount(), start + 3);

  pasteboard->setString("ours again", platform::TextLifetime::transient);
  pump(0.3);
  EXPECT_EQ(pasteboard->changeCount(), start + 4) << "wl-copy leaving after losing the clipboard changes nothing";
  EXPECT_EQ(stringOf(*pasteboard), "ours again");
}

TEST_F(WaylandClipboardTest, EmptyClipboardsAndOwnersThatStopAnsweringGiveEmptySnapshots) {
  pasteboard->clearContents();
  EXPECT_TRUE(itemsOf(*pasteboard).empty());
  EXPECT_EQ(stringOf(*pasteboard), std::nullopt);

  // An owner that quits takes its contents along; that is a change too.
  auto owner = copyElsewhere("text/plain;charset=utf-8", "short-lived");
  ASSERT_EQ(stringOf(*pasteboard), "short-lived");
  const auto before = pasteboard->changeCount();
  owner->kill9();
  EXPECT_TRUE(pumpUntil([&] { return pasteboard->changeCount() == before + 1; }, 5));
  EXPECT_TRUE(itemsOf(*pasteboard).empty());

  // An owner that never answers is given up on after a second of silence.
  auto frozen = copyElsewhere("text/plain;charset=utf-8", "frozen");
  kill(frozen->pid(), SIGSTOP);
  struct Resume {
    int pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{frozen->pid()};
  EXPECT_TRUE(itemsOf(*pasteboard).empty());
  EXPECT_EQ(stringOf(*pasteboard), std::nullopt);
}

}  // namespace
