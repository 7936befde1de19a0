// The editor's typing journal on disk: drafts written whole, listed, dropped,
// whatever the page chose as a note's id.

#include "ui/draft_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/test_loop.h"

namespace {

namespace fs = std::filesystem;

// The folder name carries the process id, so two test runs at once do not share drafts. The
// destructor deletes it through the overload that takes an error code, because a folder that was
// not made or cannot be removed must not throw there.
class DraftJournalTest : public ::testing::Test {
 protected:
  ~DraftJournalTest() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // The answer comes through a callback, so the loop is drained before the list is read. Sorting
  // by id lets a test index the result whatever order the folder is read in.
  std::vector<DraftJournal::Draft> all() {
    std::vector<DraftJournal::Draft> drafts;
    journal->all([&](std::vector<DraftJournal::Draft> found) { drafts = std::move(found); });
    loop.runUntilIdle();
    std::sort(drafts.begin(), drafts.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return drafts;
  }
  std::optional<std::string> save(const std::string& id, const std::string& text) {
    // A successful save answers nullopt, so the variable starts with a text: a callback that did
    // not run then shows as an error.
    std::optional<std::string> error = "not answered";
    journal->save({id, text, 1.7e12}, [&](const std::optional<std::string>& e) { error = e; });
    loop.runUntilIdle();
    return error;
  }

  fs::path folder = fs::temp_directory_path() / ("quillet-drafts-test-" + std::to_string(::getpid()));
  base::TestLoop loop;
  std::shared_ptr<DraftJournal> journal = std::make_shared<DraftJournal>(folder);
};

TEST_F(DraftJournalTest, DraftsAreKeptPerNoteUntilDroppedWhateverTheId) {
  const std::vector<std::string> ids{"Note-1", "../../etc/passwd", std::string(200, 'x'), "a/b\\c\n\"d\"", "Ünïcode 📝"};
  for (const auto& id : ids) EXPECT_EQ(save(id, "first " + id), std::nullopt) << id;
  EXPECT_EQ(save("Note-1", "Note-1 typed on\n\"quoted\""), std::nullopt);
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().parent_path(), folder) << "no id leaves the folder";
    // A SHA-256 digest is 64 hexadecimal digits, and ".json" adds five characters, so a
    // 200-character id gives no longer a name than "Note-1".
    EXPECT_EQ(entry.path().filename().string().size(), 64u + 5) << "named by the id's SHA-256";
  }

  auto drafts = all();
  ASSERT_EQ(drafts.size(), ids.size());
  // Ids sort by byte value: "." comes before "N", which puts the path-like id first and Note-1
  // second.
  EXPECT_EQ(drafts[0], (DraftJournal::Draft{"../../etc/passwd", "first ../../etc/passwd", 1.7e12}));
  EXPECT_EQ(drafts[1], (DraftJournal::Draft{"Note-1", "Note-1 typed on\n\"quoted\"", 1.7e12}))
      << "the latest text wins";

  journal->drop("Note-1", nullptr);
  std::ofstream(folder / "broken.json") << "{\"id\": 3";  // unreadable files are left alone
  EXPECT_EQ(all().size(), ids.size() - 1);
  EXPECT_TRUE(fs::exists(folder / "broken.json"));
}

TEST_F(DraftJournalTest, AWriteThatFailsSaysSo) {
  // A plain file already holds the folder's path, so no folder can be made there and the save has
  // to answer with an error.
  std::ofstream(folder.string()) << "a file where the folder should be";
  auto error = save("Note-1", "text");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("Could not keep the typed text: ")) << *error;
  fs::remove(folder);
}

}  // namespace
