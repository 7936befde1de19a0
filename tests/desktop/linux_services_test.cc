// The small Linux services on a real X server: key names through the current
// keyboard layout, the accessibility check, open at login, and the watched
// folders' events, entries and dates.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "base/paths.h"
#include "base/preferences.h"
#include "main_loop.h"
#include "platform/linux/linux_platform.h"
#include "triggers/desktop_settings.h"

namespace fs = std::filesystem;

namespace {

class LinuxServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  void SetUp() override {
    platform::KeyboardLayout::setShared(linux_platform::makeX11KeyboardLayout());
    Preferences::setShared(std::make_shared<Preferences>());
  }
  void TearDown() override { std::system("setxkbmap us"); }

  static void useLayout(const char* layout) {
    ASSERT_EQ(std::system((std::string("setxkbmap ") + layout).c_str()), 0);
    // GDK learns about the new keymap from the X server's notification.
    for (int i = 0; i < 50; ++i) {
      while (gtk_events_pending()) gtk_main_iteration();
      g_usleep(10000);
    }
  }
};

TEST_F(LinuxServicesTest, KeyNamesAreTheCharactersTheLayoutTypes) {
  struct Case {
    const char* layout;
    Shortcut spec;
    const char* label;
  };
  for (const auto& c : {
           Case{"us", DesktopSettings::defaultRecord, "Control+Alt+R"}, Case{"us", {41, 0x0100}, "Super+;"},
           Case{"us", {49, 0x1000}, "Control+Space"}, Case{"us", {53, 0x1000}, "Control+Key 53"},
           Case{"us dvorak", DesktopSettings::defaultRecord, "Control+Alt+R"},
           Case{"de", {16, 0x1000}, "Control+Y"},                 // y is where US has z
           Case{"de", {41, 0x0100}, "Super+;"},                   // with Shift on German keys
           Case{"-layout ru,us", {15, 0x1800}, "Control+Alt+R"},  // the Latin group has it
           Case{"ru", {15, 0x1800}, "Control+Alt+К"},             // no Latin at all: what the key prints
       }) {
    useLayout(c.layout);
    EXPECT_EQ(c.spec.label(), c.label) << c.layout;
  }
}

TEST_F(LinuxServicesTest, AnX11SessionIsTrustedForTyping) {
  EXPECT_TRUE(linux_platform::makeX11Accessibility()->isTrusted());
}

TEST_F(LinuxServicesTest, OpenAtLoginWritesAndRemovesTheAutostartEntry) {
  auto login = linux_platform::makeAutostartLoginItem("/opt/Quillet Test/quillet");
  fs::path entry = paths::configHome() / "autostart" / "app.quillet.Quillet.desktop";
  ASSERT_TRUE(login->disable());
  EXPECT_FALSE(login->isEnabled());
  ASSERT_TRUE(login->enable());
  EXPECT_TRUE(login->isEnabled());
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Exec=\"/opt/Quillet Test/quillet\"\n"), std::string::npos) << text;
  ASSERT_TRUE(login->disable());
  EXPECT_FALSE(fs::exists(entry));

  // A folder that cannot be written reports why.
  fs::remove_all(entry.parent_path());
  std::ofstream(entry.parent_path()) << "not a folder";
  auto failed = login->enable();
  EXPECT_FALSE(failed);
  EXPECT_FALSE(failed.error().message.empty());
  fs::remove(entry.parent_path());
}

TEST_F(LinuxServicesTest, FoldersReportChangesEntriesAndDates) {
  auto folders = linux_platform::makeLinuxFolders();
  const fs::path dir = fs::temp_directory_path() / ("quillet-folders-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_EQ(folders->watch((dir / "missing").string(), [] {}), nullptr);
  std::ofstream(dir / "not-a-folder.mp4") << "x";
  EXPECT_EQ(folders->watch((dir / "not-a-folder.mp4").string(), [] {}), nullptr);

  int changes = 0;
  auto watch = folders->watch(dir.string(), [&changes] { ++changes; });
  ASSERT_NE(watch, nullptr);
  std::ofstream(dir / ".hidden.mp4") << "x";
  std::ofstream(dir / "clip.mp4") << "video";
  EXPECT_TRUE(pumpUntil([&] { return changes > 0; }, 5)) << "no event for new files";
  auto entries = folders->list(dir.string());
  std::sort(entries.begin(), entries.end());  // directory order is the file system's
  EXPECT_EQ(entries, (std::vector<std::string>{(dir / "clip.mp4").string(), (dir / "not-a-folder.mp4").string()}));
  auto dates = folders->dates((dir / "clip.mp4").string());
  ASSERT_TRUE(dates.created && dates.modified);
  EXPECT_NEAR(*dates.modified, base::Clock::shared().now(), 10);
  EXPECT_LE(*dates.created, *dates.modified);
  EXPECT_FALSE(folders->dates((dir / "gone.mp4").string()).modified);

  // Once the handle is gone, nothing more is reported.
  watch.reset();
  const int seen = changes;
  std::ofstream(dir / "later.mp4") << "x";
  pump(0.3);
  EXPECT_EQ(changes, seen);
  fs::remove_all(dir);
}

}  // namespace
