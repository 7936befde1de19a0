/*
 * Drives the global shortcuts through a fake desktop service and checks which actions run, and in
 * what order. A test calls apply() to register the shortcuts from the settings, presses or
 * releases them on the service, and runs the loop, because actions are delivered there and not
 * inside the service's call. Each action appends its name to one shared list, so the list shows
 * both missing and repeated actions. Between a press and its release a shortcut counts as held,
 * and further presses are taken for auto-repeat. suspend() forgets holds and registrations until
 * the next apply().
 */
#include "triggers/hotkeys.h"

#include <gtest/gtest.h>

#include "base/test_loop.h"
#include "fakes/fake_input.h"
#include "fakes/fake_services.h"
#include "triggers/desktop_settings.h"

namespace {

class HotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives the two key codes their letters, from which labels such as "Control+Alt+R" are made
    // for refused shortcuts.
    services.layout->characters = {{15, "r"}, {14, "e"}};
    platform::GlobalHotkeyService::setShared(service);
    hotkeys->recordDown = [this] { events.push_back("recordDown"); };
    hotkeys->recordUp = [this] { events.push_back("recordUp"); };
    hotkeys->editor = [this] { events.push_back("editor"); };
    hotkeys->toggle = [this] { events.push_back("toggle"); };
    hotkeys->live = [this] { events.push_back("live"); };
  }
  void TearDown() override { platform::GlobalHotkeyService::setShared(nullptr); }

  base::TestLoop loop;
  FakeServices services;
  std::shared_ptr<FakeHotkeyService> service = std::make_shared<FakeHotkeyService>();
  std::shared_ptr<Hotkeys> hotkeys = std::make_shared<Hotkeys>();
  std::vector<std::string> events;
};

TEST_F(HotkeysTest, AHeldShortcutGivesOnePressAndOneRelease) {
  ASSERT_TRUE(hotkeys->apply().empty());
  EXPECT_EQ(service->registered[Hotkeys::kRecordId], std::make_pair(15u, 0x1800u));
  for (int i = 0; i < 5; ++i) service->press(Hotkeys::kRecordId);  // auto-repeat while held
  EXPECT_TRUE(events.empty()) << "delivered on the main queue, not inside the desktop's dispatch";
  loop.runUntilIdle();
  service->release(Hotkeys::kRecordId);
  // No press came before this release, so it must neither run anything nor upset the press that
  // follows.
  service->release(Hotkeys::kEditorId);  // the editor shortcut runs nothing on release
  service->press(Hotkeys::kEditorId);
  service->release(Hotkeys::kEditorId);
  service->press(Hotkeys::kEditorId);
  service->press(99);  // an id nobody bound
  loop.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"recordDown", "recordUp", "editor", "editor"}));

  hotkeys->recordDown = nullptr;  // unset: the press is still noted
  service->press(Hotkeys::kRecordId);
  loop.runUntilIdle();
  hotkeys->recordDown = [this] { events.push_back("late"); };
  service->press(Hotkeys::kRecordId);
  loop.runUntilIdle();
  // The hold began with the press that had no action to run. Setting an action midway does not
  // make the repeat a new press, so "late" is not logged.
  EXPECT_EQ(events.back(), "editor") << "the second press is a repeat of the first";
}

TEST_F(HotkeysTest, EachReleaseReachesTheShortcutWhosePressItEnds) {
  // Two shortcuts on D: a release comes with whatever modifiers are still held.
  DesktopSettings::setRecordHotkey(Shortcut{2, 0x1800});
  DesktopSettings::setEditorHotkey(Shortcut{2, 0x1200});
  ASSERT_TRUE(hotkeys->apply().empty());
  // Both shortcuts use key 2 and differ in modifiers, but the release names just the key. It has
  // to be matched to the shortcut whose press is still open.
  for (int i = 0; i < 2; ++i) {
    service->pressKey(2, 0x1200);
    service->releaseKey(2);
  }
  loop.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"editor", "editor"})) << "the record shortcut saw none of them";

  service->pressKey(2, 0x1800);
  loop.runUntilIdle();
  EXPECT_TRUE(hotkeys->anyHeld());
  // However the hold ends, by letting go of the keyboard or by the two release reports after it,
  // one recordUp must come out.
  hotkeys->releaseKeyboard();
  EXPECT_EQ(service->keyboardReleases, 1);
  service->releaseKey(2);
  service->releaseKey(2);  // a second report of the same release
  service->pressKey(2, 0x1200);
  loop.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"editor", "editor", "recordDown", "recordUp", "editor"}));
  service->releaseKey(2);
  loop.runUntilIdle();
  EXPECT_FALSE(hotkeys->anyHeld());

  // Registered again while held (the settings changed): the hold still ends.
  events.clear();
  service->pressKey(2, 0x1800);
  // Registering again happens before the loop has delivered the press, yet the release must still
  // find the hold and the next press must count as new.
  ASSERT_TRUE(hotkeys->apply().empty());
  service->releaseKey(2);
  service->pressKey(2, 0x1800);
  loop.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"recordDown", "recordUp", "recordDown"}));
}

TEST_F(HotkeysTest, RefusedShortcutsAreReportedByLabelAndTheOthersStillWork) {
  service->takenBySomeoneElse = {{{14, 0x1800}, 10}};
  EXPECT_EQ(hotkeys->apply(), std::vector<std::string>{"Control+Alt+E"});
  service->press(Hotkeys::kRecordId);
  loop.runUntilIdle();
  EXPECT_EQ(events, std::vector<std::string>{"recordDown"});

  // The record shortcut was registered by the apply() before. Being refused now, it must lose that
  // registration as well, and the labels come with the record shortcut first.
  service->takenBySomeoneElse.push_back({{15, 0x1800}, 10});
  EXPECT_EQ(hotkeys->apply(), (std::vector<std::string>{"Control+Alt+R", "Control+Alt+E"}));
  EXPECT_TRUE(service->registered.empty()) << "a refused id keeps no registration";
}

TEST_F(HotkeysTest, TheDesktopBoundToggleAndLiveShortcutsActOncePerPressAndNotWhileSuspended) {
  hotkeys->apply();
  EXPECT_EQ(service->registered.size(), 2u) << "nothing to register for them";
  for (auto id : {platform::kToggleDictationHotkeyId, platform::kLiveModeHotkeyId}) {
    service->press(id);
    service->press(id);  // repeat while held
    service->release(id);
  }
  loop.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"toggle", "live"}));

  // These two have no registration that could be withdrawn, so a suspended object has to ignore
  // their presses itself.
  hotkeys->suspend();
  service->press(platform::kToggleDictationHotkeyId);
  loop.runUntilIdle();
  EXPECT_EQ(events.size(), 2u) << "suspended while a shortcut is being captured";
  hotkeys->apply();
  service->press(platform::kToggleDictationHotkeyId);
  loop.runUntilIdle();
  EXPECT_EQ(events.back(), "toggle");
}

TEST_F(HotkeysTest, SuspendDropsRegistrationsAndApplyRestoresThem) {
  hotkeys->apply();
  hotkeys->apply();
  EXPECT_EQ(service->registered.size(), 2u) << "one registration per id";
  service->press(Hotkeys::kRecordId);
  loop.runUntilIdle();
  // The record shortcut is held at this moment. Suspending forgets the hold without a recordUp,
  // which is why the next press gives a second recordDown instead of passing for a repeat.
  hotkeys->suspend();
  EXPECT_TRUE(service->registered.empty());
  hotkeys->apply();
  service->press(Hotkeys::kRecordId);  // a new hold after the suspension
  loop.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"recordDown", "recordDown"}));

  // A changed setting takes effect with the next apply(), which replaces the registration under
  // the same id.
  DesktopSettings::setRecordHotkey(Shortcut{49, 0x1100});
  hotkeys->apply();
  EXPECT_EQ(service->registered[Hotkeys::kRecordId], std::make_pair(49u, 0x1100u));
}

}  // namespace
