/*
 * Runs the preferences store against real files: values must outlive the instance that wrote them,
 * hold up under concurrent readers and writers, and start empty when the file cannot be used. A
 * fixture gives each test its own folder, and the tests check what the store returns, the raw
 * bytes on disk, or both. A second instance on the same path stands in for a later run or another
 * process.
 */
#include "base/preferences.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class PreferencesFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // folders. Clearing first removes what an interrupted run with the same id left behind.
    folder = fs::temp_directory_path() / ("quillet-prefs-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    file = folder / "preferences.json";
  }
  void TearDown() override { fs::remove_all(folder); }

  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<fs::path> filesInFolder() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
    return out;
  }

  fs::path folder;
  fs::path file;
};

TEST_F(PreferencesFileTest, ValuesSurviveANewInstanceAndTypedReadsRejectOtherTypes) {
  {
    Preferences prefs(file);
    prefs.set("speechEngine", "whisper");
    prefs.set("controlTaps", false);
    prefs.set("speechLocales", Json::array({"en-US", "de-DE"}));
    prefs.set("mixed", Json::array({"a", 1}));
    prefs.set("gone", 1);
    prefs.remove("gone");
  }
  Preferences again(file);
  EXPECT_EQ(again.string("speechEngine"), "whisper");
  EXPECT_EQ(again.boolean("controlTaps"), false);
  EXPECT_EQ(again.strings("speechLocales"), (std::vector<std::string>{"en-US", "de-DE"}));
  // One element that is not a string makes strings() return nothing for the whole array.
  EXPECT_FALSE(again.strings("mixed").has_value());
  EXPECT_FALSE(again.string("controlTaps").has_value());
  EXPECT_FALSE(again.contains("gone"));
}

TEST_F(PreferencesFileTest, WritesAreAtomicForReadersAndLeaveNoTemporaryFiles) {
  Preferences prefs(file);
  // Must come before the reader starts: from here on each complete version of the file holds seed,
  // so a missing, empty or cut-off file counts as torn.
  prefs.set("seed", 0);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      Json parsed = base::parseJson(slurp(file));
      if (parsed.is_discarded() || !parsed.contains("seed")) ++torn;
    }
  });
  // The size gives the reader a real chance to catch a file that is rewritten in place.
  std::string big(64 * 1024, 'x');
  for (int i = 0; i < 200; ++i) prefs.set("blob", big + std::to_string(i));
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "a reader saw a half-written file";
  for (const auto& name : filesInFolder()) {
    EXPECT_EQ(name.string().find(".tmp"), std::string::npos) << name;
  }
}

TEST_F(PreferencesFileTest, DamagedFileIsKeptAsideAndReadsAsEmpty) {
  const std::string damaged = "{\"speechEngine\": \"whisper\", trunc";
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // Preferences opens it.
  std::ofstream(file) << damaged;
  Preferences prefs(file);
  EXPECT_FALSE(prefs.contains("speechEngine"));
  auto aside = prefs.damagedCopy();
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(slurp(*aside), damaged) << "the damaged file must be kept byte for byte";

  prefs.set("speechEngine", "gemini");
  EXPECT_EQ(slurp(*aside), damaged);
  EXPECT_EQ(Preferences(file).string("speechEngine"), "gemini");
}

TEST_F(PreferencesFileTest, FileNestedTooDeeplyIsKeptAsideLikeADamagedOne) {
  // Valid JSON, 20 KB, 10,000 levels: read in full it would overflow the stack
  // on every read, and its indented rewrite would grow with the square of the depth.
  const std::string deep = R"({"a":)" + std::string(9999, '[') + std::string(9999, ']') + "}";
  std::ofstream(file) << deep;
  Preferences prefs(file);
  EXPECT_FALSE(prefs.contains("a"));
  auto aside = prefs.damagedCopy();
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(slurp(*aside), deep);

  prefs.set("speechEngine", "gemini");
  // The exact text shows that nothing of the nested value is carried over, and pins the two-space
  // indent and final newline.
  EXPECT_EQ(slurp(file), "{\n  \"speechEngine\": \"gemini\"\n}\n");
}

TEST_F(PreferencesFileTest, ConcurrentWritersFromThreadsAndInstancesLoseNothing) {
  Preferences first(file);
  Preferences second(file);  // e.g. another process on the same file
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      // Threads 0 and 2 share one instance, 1 and 3 the other, so writes compete both within an
      // instance and between two. Keys never repeat, so a write based on a stale copy shows up as
      // a missing key.
      Preferences& target = t % 2 ? second : first;
      for (int i = 0; i < 25; ++i) target.set("k" + std::to_string(t) + "-" + std::to_string(i), i);
    });
  }
  for (auto& w : writers) w.join();
  Preferences reader(file);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) {
      auto v = reader.value("k" + std::to_string(t) + "-" + std::to_string(i));
      ASSERT_TRUE(v.has_value()) << t << "/" << i;
      EXPECT_EQ(*v, i);
    }
  }
  // Each instance sees the other's writes without being recreated.
  EXPECT_TRUE(first.contains("k1-24"));
  EXPECT_TRUE(second.contains("k0-24"));
}

}  // namespace
