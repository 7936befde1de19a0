// Model downloads through libcurl against a real HTTP server on 127.0.0.1,
// with a small test model so a whole download takes a moment.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fakes/fake_services.h"
#include "integration/test_http_server.h"
#include "platform/linux/http_client_curl.h"
#include "unit/whisper_test_support.h"
#include "whisper/whisper_downloader.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kSize = 3'000'017;  // odd on purpose: no chunk size divides it
// Used for both the generated body and the model's description, so the two agree.
const QLWhisper::Architecture kLayout{384, 4, 4, 80};

// One call of onProgress. A done report with fraction 1 is a success; fraction 0 means a failure
// if there is an error, and a cancelled download if there is none.
struct Report {
  double fraction;
  std::optional<std::string> error;
  bool done;
};

class WhisperDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sends the downloader to the test server. The path has to match the one serve() registers,
    // and it must be set before start().
    services.prefs->set(QLWhisper::kModelBaseKey, server.url("/models/"));
    downloader->onProgress = [this](const std::string& key, double fraction, const std::optional<std::string>& error,
                                    bool done) {
      // The reports are shared between this callback and the waiting test, so both sides take the
      // mutex.
      std::lock_guard lock(mutex);
      EXPECT_EQ(key, "tiny");
      reports.push_back({fraction, error, done});
      changed.notify_all();
    };
  }

  void serve(TestHttpServer::Resource resource) {
    // A resource without a body gets the genuine model, so serve({}) means a normal, complete
    // download.
    if (!resource.body) resource.body = body;
    server.serve("/models/ggml-tiny-test.bin", std::move(resource));
  }

  // Waits (with a generous safety limit, not a timing check) for the next done report.
  Report nextDone() {
    std::unique_lock lock(mutex);
    bool arrived = changed.wait_for(lock, 60s, [&] {
      // Starts at `seen`, so a done report that was already returned isn't taken for the next one.
      for (std::size_t i = seen; i < reports.size(); ++i) {
        if (reports[i].done) return true;
      }
      return false;
    });
    if (!arrived) {
      ADD_FAILURE() << "no done report";
      // A made-up done report lets the test go on and fail in its own checks instead of hanging.
      return {0, "timed out", true};
    }
    while (!reports[seen].done) ++seen;
    // Leaves `seen` just past the returned report: with two progress reports and then a done one,
    // it goes from 0 to 3.
    return reports[seen++];
  }
  std::vector<Report> progressReports() {
    std::lock_guard lock(mutex);
    std::vector<Report> progress;
    for (const auto& r : reports) {
      if (!r.done) progress.push_back(r);
    }
    return progress;
  }
  void waitForProgress() {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return !reports.empty(); }));
  }

  fs::path model() const { return QLWhisper::path(tinyModel); }
  fs::path partial() const { return QLWhisper::Downloader::partialPath(tinyModel); }

  FakeServices services;
  ScratchDataHome home;
  TestHttpServer server;
  std::shared_ptr<const std::string> body =
      std::make_shared<const std::string>(ScratchDataHome::modelBody(static_cast<std::size_t>(kSize), kLayout));
  // Described from the generated body, so `body` has to be declared above it, and the downloader
  // that takes the model below.
  const QLWhisper::Model tinyModel = ScratchDataHome::modelFor("tiny", "ggml-tiny-test.bin", *body, kLayout);
  std::shared_ptr<QLWhisper::Downloader> downloader =
      std::make_shared<QLWhisper::Downloader>(linux_platform::makeCurlHttpClient(), std::vector{tinyModel});

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Report> reports;
  std::size_t seen = 0;
};

TEST_F(WhisperDownloadTest, ACompleteDownloadLandsInTheModelsFolderAndReportsOne) {
  serve({});
  ASSERT_EQ(downloader->start("tiny"), std::nullopt);
  Report done = nextDone();
  EXPECT_EQ(done.fraction, 1.0);
  EXPECT_EQ(done.error, std::nullopt);
  EXPECT_EQ(ScratchDataHome::read(model()), *body);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_EQ(downloader->progress("tiny"), std::nullopt);

  auto progress = progressReports();
  ASSERT_FALSE(progress.empty());
  // Fractions from 0 to below 1 that lie at least 0.01 apart leave room for about 100 reports,
  // however many pieces the body arrives in.
  EXPECT_LE(progress.size(), 101u);
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_LT(progress[i].fraction, 1.0);
    if (i > 0) {
      EXPECT_GE(progress[i].fraction - progress[i - 1].fraction, 0.01);
    }
  }
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("range"), "");
}

// Each round breaks one download half way and resumes it. The file must come out whole both when
// the server sends only the rest and when it sends everything again, where appending to the kept
// half would spoil it.
TEST_F(WhisperDownloadTest, ABrokenConnectionIsReportedAndTheNextStartContinuesWithARangeRequest) {
  for (bool serverHonoursRange : {true, false}) {
    SCOPED_TRACE(serverHonoursRange ? "server honours the range" : "server sends everything again");
    // Removes the first round's model, as the second round checks that a broken download leaves
    // none.
    fs::remove(model());
    // The server keeps requests over both rounds, so each round counts from here: 0, then 2.
    std::size_t before = server.requests().size();
    TestHttpServer::Resource resource;
    resource.etag = "\"model-v1\"";
    // Half of 3000017 is 1500008 in whole numbers, which is the partial file's size and the start
    // of the range asked for later.
    resource.dropAfter = kSize / 2;
    resource.honourRange = serverHonoursRange;
    serve(resource);

    ASSERT_EQ(downloader->start("tiny"), std::nullopt);
    Report broken = nextDone();
    EXPECT_EQ(broken.fraction, 0);
    EXPECT_EQ(broken.error, "Download interrupted: The network connection was lost. Click Download to continue.");
    std::error_code ec;
    // With the error code overload a missing file gives -1 and a failed check, not an exception.
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(partial(), ec)), kSize / 2) << "kept for resuming";
    EXPECT_FALSE(fs::exists(model()));

    ASSERT_EQ(downloader->start("tiny"), std::nullopt);
    Report done = nextDone();
    EXPECT_EQ(done.fraction, 1.0);
    EXPECT_EQ(done.error, std::nullopt);
    EXPECT_EQ(ScratchDataHome::read(model()), *body);
    EXPECT_FALSE(fs::exists(partial()));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before + 1].header("range"), "bytes=" + std::to_string(kSize / 2) + "-");
    // If-Range makes the server send the rest only while the etag is still the same, so halves of
    // two different files can't be joined.
    EXPECT_EQ(requests[before + 1].header("if-range"), "\"model-v1\"");
  }
}

TEST_F(WhisperDownloadTest, WrongAnswersLeaveTheExistingModelFileAndNoPartialFile) {
  struct Case {
    const char* what;
    int status;
    std::shared_ptr<const std::string> body;
    bool sendLength;
    std::string message;
  };
  // One flipped bit leaves the size right, so only the checksum can tell this body from the
  // genuine one.
  auto damaged = std::make_shared<std::string>(*body);
  (*damaged)[kSize / 2] ^= 1;
  auto pattern = [](std::int64_t size) { return TestHttpServer::pattern(static_cast<std::size_t>(size)); };
  // Each case starts with an older model in place and must leave it untouched. The overlong body
  // is sent without a length, so the excess shows only in the bytes received.
  for (const auto& c : std::vector<Case>{
           {"one byte short", 200, pattern(kSize - 1), true, "The download was incomplete (HTTP 200). Try again."},
           {"more than the model", 200, pattern(kSize + 100000), false,
            "The download was incomplete (HTTP 200). Try again."},
           {"not found", 404, pattern(9), true, "The download was incomplete (HTTP 404). Try again."},
           {"one bit changed", 200, damaged, true,
            "The downloaded file is damaged: its checksum is not the published one. It was deleted; click Download "
            "to try again."},
           {"another file of the same size", 200, pattern(kSize), true,
            "The downloaded file is not a whisper.cpp model file. It was deleted; click Download to try again."},
       }) {
    SCOPED_TRACE(c.what);
    {
      // The inner scope closes the file, so its text is on disk before the download starts.
      std::ofstream old(model(), std::ios::binary | std::ios::trunc);
      old << "an older model";
    }
    TestHttpServer::Resource resource;
    resource.status = c.status;
    resource.body = c.body;
    resource.sendLength = c.sendLength;
    serve(resource);

    ASSERT_EQ(downloader->start("tiny"), std::nullopt);
    Report done = nextDone();
    EXPECT_EQ(done.fraction, 0);
    EXPECT_EQ(done.error, c.message);
    EXPECT_EQ(ScratchDataHome::read(model()), "an older model");
    EXPECT_FALSE(fs::exists(partial()));
  }
}

// With no length announced, the fractions can come only from the size the model is known to have.
// The last one must be past half but below 1, which is kept for the done report.
TEST_F(WhisperDownloadTest, WithoutAContentLengthProgressIsMeasuredAgainstTheModelSize) {
  TestHttpServer::Resource resource;
  resource.sendLength = false;
  serve(resource);
  ASSERT_EQ(downloader->start("tiny"), std::nullopt);
  EXPECT_EQ(nextDone().fraction, 1.0);
  auto progress = progressReports();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_GT(progress.back().fraction, 0.5);
  EXPECT_LT(progress.back().fraction, 1.0);
  EXPECT_EQ(ScratchDataHome::read(model()), *body);
}

TEST_F(WhisperDownloadTest, CancellingReportsDoneWithNothingLeftBehind) {
  TestHttpServer::Resource resource;
  // The 12 chunks with a pause after each take about 2.4 seconds, which leaves time to cancel in
  // the middle.
  resource.chunkPause = 200ms;
  serve(resource);
  ASSERT_EQ(downloader->start("tiny"), std::nullopt);
  // Cancelling only after a first report makes sure the transfer is really running.
  waitForProgress();
  downloader->cancel("tiny");
  Report done = nextDone();
  EXPECT_EQ(done.fraction, 0);
  EXPECT_EQ(done.error, std::nullopt);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(model()));
  EXPECT_EQ(downloader->progress("tiny"), std::nullopt);

  // Nothing is kept for resuming: the next download starts from the beginning.
  serve({});
  ASSERT_EQ(downloader->start("tiny"), std::nullopt);
  EXPECT_EQ(nextDone().fraction, 1.0);
  // An empty range shows that this download did not try to resume the cancelled one.
  EXPECT_EQ(server.requests().back().header("range"), "");
}

// The second start() is no error while the first download runs; it joins it. One request and one
// done report show that no second transfer was made.
TEST_F(WhisperDownloadTest, TwoQuickStartsMakeOneDownload) {
  serve({});
  ASSERT_EQ(downloader->start("tiny"), std::nullopt);
  ASSERT_EQ(downloader->start("tiny"), std::nullopt);
  EXPECT_EQ(nextDone().fraction, 1.0);
  EXPECT_EQ(server.requests().size(), 1u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.done; }), 1);
}

}  // namespace
