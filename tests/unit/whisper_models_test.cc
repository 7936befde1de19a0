/*
 * Checks how the model catalogue sees the disk: where model files live, when one counts as
 * downloaded, which model suits a computer, what the state list reports and what a deletion takes
 * away. Each test gets a private data folder and a scripted HTTP client behind the shared
 * downloader, so a download moves on only when the test calls receive, finish or deliverCancels.
 */
#include "whisper/whisper_models.h"

#include <gtest/gtest.h>

#include "fakes/fake_http_client.h"
#include "fakes/fake_services.h"
#include "unit/whisper_test_support.h"
#include "whisper/whisper_downloader.h"

namespace {

namespace fs = std::filesystem;

// Members are built in the order written, so XDG_DATA_HOME already points at the scratch folder
// when the downloader is made.
class WhisperModelsTest : public ::testing::Test {
 protected:
  void SetUp() override { QLWhisper::Downloader::setShared(downloader); }
  // The shared downloader is process-wide; left set, it would carry this test's fake client into
  // the next test.
  void TearDown() override { QLWhisper::Downloader::setShared(nullptr); }

  static const QLWhisper::Model& small() { return *QLWhisper::model("small"); }

  FakeServices services;
  ScratchDataHome home;
  std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
  std::shared_ptr<QLWhisper::Downloader> downloader = std::make_shared<QLWhisper::Downloader>(http);
};

TEST_F(WhisperModelsTest, TheModelsFolderIsMadeOnFirstUseAndMarkedAsCache) {
  fs::path folder = home.root() / "Quillet" / "models";
  // Setting up the fixture must not create anything: even the parent folder is missing until dir()
  // is called.
  EXPECT_FALSE(fs::exists(folder.parent_path()));
  EXPECT_EQ(QLWhisper::dir(), folder);
  EXPECT_TRUE(fs::is_directory(folder));
  // rfind with position 0 can match only at the start, so this is a "begins with" check.
  EXPECT_EQ(ScratchDataHome::read(folder / "CACHEDIR.TAG").rfind("Signature: 8a477f597d28d172789f06886806bc55", 0), 0u);

  fs::remove(folder / "CACHEDIR.TAG");
  QLWhisper::dir();
  EXPECT_FALSE(fs::exists(folder / "CACHEDIR.TAG")) << "a folder that exists is left as the user keeps it";
}

TEST_F(WhisperModelsTest, OnlyAFileOfExactlyTheCatalogueSizeCountsAsDownloaded) {
  struct Case {
    const char* what;
    std::function<void()> lay;
    bool downloaded;
  };
  for (const auto& c : std::vector<Case>{
           {"nothing", [] {}, false},
           {"exact", [] { ScratchDataHome::place(small()); }, true},
           {"one byte short", [] { ScratchDataHome::place(small(), -1); }, false},
           {"one byte long", [] { ScratchDataHome::place(small(), +1); }, false},
           {"a folder", [] { fs::create_directories(QLWhisper::path(small())); }, false},
       }) {
    // The path may hold a file or a folder from the case before; remove_all clears either and
    // accepts a missing one.
    fs::remove_all(QLWhisper::path(small()));
    c.lay();
    EXPECT_EQ(QLWhisper::isDownloaded(small()), c.downloaded) << c.what;
  }
}

TEST_F(WhisperModelsTest, TheRecommendedModelFollowsTheComputersThreadsAndMemory) {
  constexpr std::int64_t GB = 1000LL * 1000 * 1000;
  struct Case {
    unsigned processors;
    std::int64_t memory;
    const char* model;
  };
  // Both limits count: 2 processors stay at base despite 24 GB, and 4 processors stay at base with
  // 4 GB but reach small with 8.
  for (const auto& c : std::vector<Case>{{2, 24 * GB, "base"},
                                         {4, 4 * GB, "base"},
                                         {4, 8 * GB, "small"},
                                         {8, 8 * GB, "small"},
                                         {16, 16 * GB, "turbo"},
                                         {8, 15'800'000'000, "turbo"},  // 16 GB as the kernel reports it
                                         {0, 0, "base"}}) {             // nothing known
    EXPECT_EQ(QLWhisper::recommendedModel(c.processors, c.memory), c.model) << c.processors << " " << c.memory;
    EXPECT_NE(QLWhisper::model(c.model), nullptr) << "in the catalogue";
  }
}

TEST_F(WhisperModelsTest, ModelStatesListTheCatalogueAndRunningDownloads) {
  ScratchDataHome::place(*QLWhisper::model("base"));
  downloader->start("small");
  // Halving in integers can lose half a byte, hence the tolerance on the progress below.
  http->receive(http->last(), small().bytes / 2, small().bytes);

  Json states = QLWhisper::modelStates();
  ASSERT_EQ(states.size(), 3u);
  // The whole object is compared, so a finished model must carry neither "downloading" nor
  // "progress".
  EXPECT_EQ(states[0], (Json{{"key", "base"},
                             {"label", "Base"},
                             {"note", "148 MB. Fast; fine for clear English, weak on Turkish and names."},
                             {"bytes", 147951465},
                             {"downloaded", true}}));
  EXPECT_EQ(states[1]["key"], "small");
  EXPECT_EQ(states[1]["downloaded"], false);
  EXPECT_EQ(states[1]["downloading"], true);
  EXPECT_NEAR(states[1]["progress"].get<double>(), 0.5, 1e-6);
  EXPECT_EQ(states[2]["key"], "turbo");
  EXPECT_FALSE(states[2].contains("downloading"));
  EXPECT_FALSE(states[2].contains("progress"));

  // After a failed download the key is gone, not set to false.
  http->finish(http->last(), 404);
  EXPECT_FALSE(QLWhisper::modelStates()[1].contains("downloading"));
}

TEST_F(WhisperModelsTest, DeletingAModelRemovesEverythingThatRefersToIt) {
  // An unknown key changes nothing.
  ScratchDataHome::place(small());
  // Keys are case-sensitive, so "Small" is unknown.
  QLWhisper::deleteModel("Small");
  EXPECT_TRUE(QLWhisper::isDownloaded(small()));

  QLWhisper::deleteModel("small");
  EXPECT_FALSE(fs::exists(QLWhisper::path(small())));
  QLWhisper::deleteModel("small");  // a missing file is no error

  // A model that is only downloading: the download is cancelled and starts
  // from the beginning next time.
  downloader->start("small");
  http->receive(http->last(), 1000, small().bytes);
  QLWhisper::deleteModel("small");
  EXPECT_TRUE(http->tasks.at(http->last()).cancelRequested);
  // deleteModel only requests the cancellation; the partial file is looked for once the client has
  // delivered it.
  http->deliverCancels();
  EXPECT_FALSE(fs::exists(QLWhisper::Downloader::partialPath(small())));
  downloader->start("small");
  // Zero shows that none of the 1000 bytes received before is carried into the new request.
  EXPECT_EQ(http->tasks.at(http->last()).request.resumeFrom, 0);
}

}  // namespace
