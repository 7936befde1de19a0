/*
 * Drives the model downloader against a fake HTTP client, so each test decides how many bytes
 * arrive and how the transfer ends. The usual path is start, then receive on the newest task, then
 * finish, breakOff or deliverCancels; the downloader answers through onProgress, which the fixture
 * collects in `reports`. Tests then compare those reports with what lies at the model's path and
 * at its partial path in a scratch data home. Files that are already there mostly have a slightly
 * wrong size, because a file of the right size makes start report at once without a transfer.
 */
#include "whisper/whisper_downloader.h"

#include <gtest/gtest.h>

#include "fakes/fake_http_client.h"
#include "fakes/fake_services.h"
#include "unit/whisper_test_support.h"

namespace {

namespace fs = std::filesystem;
using QLWhisper::Downloader;

// Equality is exact on the doubles, so whole reports are compared only where the fraction is 0 or
// 1. Values in between go through EXPECT_NEAR.
struct Report {
  std::string key;
  double fraction;
  std::optional<std::string> error;
  bool done;
  std::optional<double> progressThen;  // what progress(key) said while the report ran
  bool operator==(const Report&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Report.
void PrintTo(const Report& r, std::ostream* os) {
  *os << "{" << r.key << ", " << r.fraction << ", " << (r.error ? *r.error : "none") << ", " << r.done << "}";
}

constexpr const char* kBase = "https://models.example/whisper/resolve/main/";

class WhisperDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services.prefs->set(QLWhisper::kModelBaseKey, kBase);
    downloader->onProgress = [this](const std::string& key, double fraction, const std::optional<std::string>& error,
                                    bool done) {
      // Progress is asked for inside the callback because the order matters: in a final report it
      // must already be nullopt, and a check made after the callback could not show that.
      reports.push_back({key, fraction, error, done, downloader->progress(key)});
    };
    Downloader::setShared(downloader);
  }
  // The downloader's callbacks capture this fixture, so it must not stay installed as the shared
  // one after the test ends.
  void TearDown() override { Downloader::setShared(nullptr); }

  const QLWhisper::Model& small() const { return *QLWhisper::model("small"); }
  fs::path partial() const { return Downloader::partialPath(small()); }
  // A missing file gives -1, which keeps it apart from an empty file with size 0.
  static std::int64_t sizeOf(const fs::path& file) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
  }
  // Follows the newest transfer: after another start it means the new request, no longer the one
  // before.
  FakeHttpClient::Task& task() { return http->tasks.at(http->last()); }

  FakeServices services;
  ScratchDataHome home;
  std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
  // The transfer is what these tests are about (the files are sparse): the
  // content check answers what `problem` says.
  std::optional<std::string> problem;
  // The initializer uses `http`, which therefore has to be declared above. The lambda reads
  // `problem` when the check runs, so a test can set it at any time before the transfer finishes.
  std::shared_ptr<Downloader> downloader = std::make_shared<Downloader>(
      http, std::vector<QLWhisper::Model>{}, [this](const auto&, const auto&) { return problem; });
  std::vector<Report> reports;
};

TEST_F(WhisperDownloaderTest, UnknownKeysAreRefusedAndPresentModelsReportedAtOnce) {
  // Keys are case-sensitive. The return value carries a refusal; nullopt means the start was
  // accepted.
  EXPECT_EQ(downloader->start("Small"), "Unknown model");
  ScratchDataHome::place(small());
  EXPECT_EQ(downloader->start("small"), std::nullopt);
  EXPECT_EQ(reports, (std::vector<Report>{{"small", 1.0, std::nullopt, true, std::nullopt}}));
  EXPECT_TRUE(http->tasks.empty()) << "no transfer for a model that is already there";
}

TEST_F(WhisperDownloaderTest, TwoQuickStartsMakeOneDownloadOfTheModelsAddress) {
  EXPECT_EQ(downloader->start("small"), std::nullopt);
  // The second start is accepted as well, but joins the running transfer instead of opening
  // another on the same partial file.
  EXPECT_EQ(downloader->start("small"), std::nullopt);
  ASSERT_EQ(http->started().size(), 1u);
  const auto& r = task().request;
  EXPECT_EQ(r.url, std::string(kBase) + "ggml-small.bin");
  EXPECT_EQ(r.file, QLWhisper::dir() / "ggml-small.bin.part");
  EXPECT_EQ(r.resumeFrom, 0);
  // One byte above the model's size is enough to tell a body that is too long from a complete one,
  // while an endless body is still cut off.
  EXPECT_EQ(r.byteLimit, small().bytes + 1);
  EXPECT_EQ(r.stallTimeout, 60);
  EXPECT_EQ(r.totalTimeout, 3600);
  EXPECT_EQ(downloader->progress("small"), 0.0);
  EXPECT_TRUE(reports.empty());

  downloader->start("base");
  EXPECT_EQ(http->started().size(), 2u) << "other models download at the same time";
}

TEST_F(WhisperDownloaderTest, ProgressComesInStepsOfAPercentAndNeverReachesOneBeforeTheFileIsSaved) {
  struct Step {
    std::int64_t written;
    std::int64_t expected;
    double fraction;
    bool reported;
  };
  const std::int64_t size = small().bytes;
  // A report needs a distance of at least 0.01 from the last reported fraction: after 0.01, 0.015
  // stays silent and 0.03 is told. The distance counts in both directions, so falling from 0.999
  // to 0.5 is reported too. Fractions are capped at 0.999, as with 1000 of 1000, because 1.0 is
  // kept for the saved file.
  const std::vector<Step> steps{
      {10, 1000, 0.01, true},
      {15, 1000, 0.015, false},
      {30, 1000, 0.03, true},
      {300, 1000, 0.3, true},
      {999, 1000, 0.999, true},
      {1000, 1000, 0.999, false},
      {5000, 1000, 0.999, false},  // more than the server
                                   // announced
      {size / 2, 0, 0.5, true},    // no length: measured against the model's size
      {size / 2, -1, 0.5, false},
      {size + 10, -1, 0.999, true},
  };
  downloader->start("small");
  std::vector<double> expectedReports;
  for (const auto& s : steps) {
    http->receive(http->last(), s.written, s.expected);
    // progress() moves with every step, including those too small for a report. A missing value
    // becomes -1 and fails the comparison.
    EXPECT_NEAR(downloader->progress("small").value_or(-1), s.fraction, 1e-6) << s.written << "/" << s.expected;
    if (s.reported) expectedReports.push_back(s.fraction);
  }
  std::vector<double> got;
  for (const auto& r : reports) {
    EXPECT_FALSE(r.done);
    EXPECT_FALSE(r.error);
    got.push_back(r.fraction);
  }
  ASSERT_EQ(got.size(), expectedReports.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expectedReports[i], 1e-6);
}

TEST_F(WhisperDownloaderTest, AVerifiedFileReplacesTheOldOneAndTheDoneReportComesAfterTheTaskIsForgotten) {
  // One byte too many means the file does not count as downloaded, so start opens a transfer.
  ScratchDataHome::place(small(), +1);  // another build under the same name
  downloader->start("small");
  http->receive(http->last(), small().bytes, small().bytes);
  http->finish(http->last(), 200);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (Report{"small", 1.0, std::nullopt, true, std::nullopt}));
  EXPECT_EQ(sizeOf(QLWhisper::path(small())), small().bytes);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_TRUE(QLWhisper::isDownloaded(small()));
}

TEST_F(WhisperDownloaderTest, WrongAnswersAreRejectedAndLeaveTheExistingFileAndNoPartialBehind) {
  struct Case {
    int status;
    // The 404 case uses minus the full size, so its body is empty. The 503 case has 0, a body of
    // exactly the right size, which shows that the status alone is enough to reject it.
    std::int64_t offBy;  // of the body received, against the model's size
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {200, -1, "The download was incomplete (HTTP 200). Try again."},
           {200, +1, "The download was incomplete (HTTP 200). Try again."},
           {404, -small().bytes, "The download was incomplete (HTTP 404). Try again."},
           {503, 0, "The download was incomplete (HTTP 503). Try again."},
       }) {
    SCOPED_TRACE(c.status);
    ScratchDataHome::place(small(), +7);  // the file that is there stays as it is
    reports.clear();
    downloader->start("small");
    http->receive(http->last(), small().bytes + c.offBy);
    http->finish(http->last(), c.status);
    EXPECT_EQ(reports.back(), (Report{"small", 0, c.message, true, std::nullopt}));
    EXPECT_EQ(sizeOf(QLWhisper::path(small())), small().bytes + 7);
    EXPECT_FALSE(fs::exists(partial()));
  }
}

TEST_F(WhisperDownloaderTest, AFileThatFailsTheContentCheckIsDeletedAndTheOldOneKept) {
  ScratchDataHome::place(small(), +7);
  // The text completes a sentence: the downloader puts "The downloaded file" before it and the
  // advice to try again after it.
  problem = "is damaged: its checksum is not the published one.";
  downloader->start("small");
  http->receive(http->last(), small().bytes, small().bytes);
  http->finish(http->last(), 200);
  EXPECT_EQ(reports.back(), (Report{"small", 0,
                                    "The downloaded file is damaged: its checksum is not the published one. It was "
                                    "deleted; click Download to try again.",
                                    true, std::nullopt}));
  EXPECT_EQ(sizeOf(QLWhisper::path(small())), small().bytes + 7);
  EXPECT_FALSE(fs::exists(partial()));

  problem.reset();
  downloader->start("small");
  EXPECT_EQ(http->tasks.at(http->last()).request.resumeFrom, 0) << "a rejected file is not continued";
}

TEST_F(WhisperDownloaderTest, ABrokenOffDownloadIsContinuedFromItsPartialFile) {
  downloader->start("small");
  http->receive(http->last(), 4096, small().bytes);
  http->breakOff(http->last(), 200, "\"v1\"");
  EXPECT_EQ(reports.back(),
            (Report{"small", 0, "Download interrupted: The network connection was lost. Click Download to continue.",
                    true, std::nullopt}));
  EXPECT_EQ(sizeOf(partial()), 4096) << "kept for the next attempt";

  downloader->start("small");
  EXPECT_EQ(task().request.resumeFrom, 4096);
  // The validator from the broken answer goes back with the resume request, so that the server can
  // tell whether its file is still the one the first 4096 bytes came from.
  EXPECT_EQ(task().request.validator, "\"v1\"");
  // The amount counts from the start of the file, with the 4096 bytes already kept included.
  http->receive(http->last(), small().bytes, small().bytes);
  http->finish(http->last(), 206);
  EXPECT_EQ(reports.back().fraction, 1.0);
  EXPECT_TRUE(QLWhisper::isDownloaded(small()));

  // The resume point was consumed by that attempt.
  fs::remove(QLWhisper::path(small()));
  downloader->start("small");
  EXPECT_EQ(task().request.resumeFrom, 0);
}

TEST_F(WhisperDownloaderTest, OnlyTheFileItselfIsWorthContinuing) {
  struct Case {
    const char* why;
    int status;
    std::int64_t received;
    std::function<void()> between;
  };
  // A resume needs a successful status, some bytes, and a partial file still as long as when the
  // transfer broke off. In the last case 100 bytes arrived but the file now holds 50, so the
  // download starts from 0.
  const std::vector<Case> cases{
      {"an error page broke off", 404, 100, [] {}},
      {"nothing arrived", 200, 0, [] {}},
      {"cancelled in between", 200, 100, [this] { downloader->cancel("small"); }},
      {"forgotten in between", 200, 100, [this] { downloader->forgetResume("small"); }},
      {"deleted in between", 200, 100, [] { QLWhisper::deleteModel("small"); }},
      {"the partial file changed", 200, 100, [this] { ScratchDataHome::sized(partial(), 50); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    downloader->start("small");
    if (c.received) http->receive(http->last(), c.received);
    http->breakOff(http->last(), c.status);
    c.between();
    downloader->start("small");
    EXPECT_EQ(task().request.resumeFrom, 0);
    http->breakOff(http->last(), 0);  // leaves nothing to continue
    EXPECT_FALSE(fs::exists(partial()));
  }
}

TEST_F(WhisperDownloaderTest, CancellingReportsDoneWithoutAMessageOnceTheTransferHasStopped) {
  downloader->start("small");
  http->receive(http->last(), small().bytes / 4, small().bytes);
  // The first quarter has already produced a progress report; clearing it leaves just the one
  // caused by the cancel.
  reports.clear();
  downloader->cancel("small");
  EXPECT_TRUE(task().cancelRequested);
  EXPECT_TRUE(downloader->progress("small")) << "still shown as running until the transfer has stopped";
  http->deliverCancels();
  // No error text together with done is how a listener tells a cancel from a failure.
  EXPECT_EQ(reports, (std::vector<Report>{{"small", 0, std::nullopt, true, std::nullopt}}));
  EXPECT_FALSE(fs::exists(partial()));

  downloader->cancel("small");  // nothing running: nothing to do, nothing reported
  http->deliverCancels();
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(WhisperDownloaderTest, AFileThatCannotBeMovedIntoPlaceIsReported) {
  // A directory with something in it stands at the model's path, so a file cannot be renamed onto
  // it, whatever the permissions.
  fs::create_directories(QLWhisper::path(small()) / "in-the-way");
  downloader->start("small");
  http->receive(http->last(), small().bytes, small().bytes);
  http->finish(http->last(), 200);
  ASSERT_TRUE(reports.back().error);
  EXPECT_EQ(reports.back().error->rfind("Could not save the model: ", 0), 0u) << *reports.back().error;
  EXPECT_TRUE(reports.back().done);
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(WhisperDownloaderTest, TheBaseAddressIsAPreferenceWithASafeDefault) {
  struct Case {
    std::optional<Json> stored;
    std::string address;
  };
  const std::string fallback = std::string(QLWhisper::kDefaultModelBase) + "ggml-small.bin";
  // A missing final slash is added, and the scheme is matched in either case. Another scheme, a
  // scheme without a host, a plain path, an empty string or a number all give the default.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, fallback},
           {Json("http://127.0.0.1:8080/models/"), "http://127.0.0.1:8080/models/ggml-small.bin"},
           {Json("HTTPS://mirror.example/whisper"), "HTTPS://mirror.example/whisper/ggml-small.bin"},
           {Json("ftp://mirror.example/"), fallback},
           {Json("https://"), fallback},
           {Json("/etc/"), fallback},
           {Json(""), fallback},
           {Json(42), fallback},
       }) {
    if (c.stored) {
      services.prefs->set(QLWhisper::kModelBaseKey, *c.stored);
    } else {
      services.prefs->remove(QLWhisper::kModelBaseKey);
    }
    EXPECT_EQ(Downloader::address(small()), c.address) << (c.stored ? c.stored->dump() : "unset");
  }
  // The fallback is built from the same constant the downloader uses, so the loop would accept any
  // change to it; this line pins the literal address.
  EXPECT_EQ(fallback, "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin");
}

}  // namespace
