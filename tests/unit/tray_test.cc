/*
 * Drives the tray through fakes on virtual time and checks what reaches its page, the notes window
 * and the app. Clicks on the status item toggle the popover; the page then posts calls with an id
 * and a method, and an answer comes back as a script carrying the same id. Scripts pile up in the
 * fake web view until a test takes them, so a test has to empty that list before it looks for its
 * own. Effects land in two separate lists, one in the fake notes window and one filled by the
 * fixture's callbacks. The placement of the popover is checked at the end as plain arithmetic,
 * without the fixture.
 */
#include "ui/tray.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/test_loop.h"
#include "fakes/fake_application.h"
#include "fakes/fake_input.h"
#include "fakes/fake_notes_window.h"
#include "fakes/fake_services.h"
#include "fakes/fake_tray_platform.h"
#include "platform/modifiers.h"

namespace fs = std::filesystem;

namespace {

using Button = platform::StatusClick::Button;
// The guard before the call makes the script do nothing on a page that has not defined the
// function yet.
const std::string kUpdate = "window.__trayUpdate && __trayUpdate()";

// Builds a tray with every callback filled in, so that an unexpected one shows up in the log. The
// loop is declared first and therefore outlives the other members.
class TrayTest : public ::testing::Test {
 protected:
  TrayTest() {
    services.layout->characters = {{15, "r"}};
    platform::EventMonitors::setShared(monitors);
    fs::create_directories(www);
    std::ofstream(www / "tray.html") << "<p>tray</p>";
    notes->items = Json::array({{{"id", "Recording-1"}, {"title", "Milk"}}});
    tray = Tray::create(app, notes, menu, fakes.platform(), www);
    tray->openEditor = [this] { log.push_back("openEditor"); };
    tray->openSettings = [this] { log.push_back("openSettings"); };
    tray->pickFile = [this] { log.push_back("pickFile"); };
    tray->copyText = [this](const std::string& text) { log.push_back("copy " + text); };
    tray->transcribe = [this](const std::string& path) { log.push_back("transcribe " + path); };
    tray->jobs = [] { return Json::array({{{"id", "j1"}, {"name", "talk.m4a"}}}); };
  }
  ~TrayTest() override {
    // The tray goes first, while the shared monitors and the page folder it was given still exist.
    tray.reset();
    platform::EventMonitors::setShared(nullptr);
    fs::remove_all(www);
  }

  // A primary click toggles, so this must be called while the popover is closed. It throws away
  // the scripts that opening sends, leaving the list empty for the test.
  void open() {
    fakes.statusItem->click(Button::primary);
    ASSERT_TRUE(tray->isOpen());
    fakes.web->takeScripts();
  }
  // The page posts a call; returns the scripts it got back.
  std::vector<std::string> call(const Json& body) {
    // Returns just what is answered during the post itself; answers that wait for a timer or the
    // queue need the loop to run and a second takeScripts.
    fakes.web->post(body);
    return fakes.web->takeScripts();
  }

  base::TestLoop loop;
  FakeServices services;
  FakeApplication app;
  std::shared_ptr<FakeEventMonitors> monitors = std::make_shared<FakeEventMonitors>();
  std::shared_ptr<FakeNotesWindow> notes = std::make_shared<FakeNotesWindow>(app);
  FakeTrayPlatform fakes;
  platform::Menu menu;
  // The process id keeps test processes that run side by side out of each other's folder.
  fs::path www = fs::temp_directory_path() / ("quillet-tray-test-" + std::to_string(::getpid()));
  std::shared_ptr<Tray> tray;
  std::vector<std::string> log;
};

// The JSON text goes into the script unquoted, as a JavaScript value: answer(2, "true") gives
// window.__trayResolve(2, true).
std::string answer(int id, const std::string& json) {
  return "window.__trayResolve(" + std::to_string(id) + ", " + json + ")";
}

// One row per method with its immediate answer, its effects and whether the popover stays open.
// Method names are case-sensitive: "Items" is unknown and gets false, so the page is not left
// waiting. Two rows expect no immediate script: delete answers later and quit not at all.
TEST_F(TrayTest, EveryMethodAnswersAsItsRowSays) {
  struct Case {
    Json body;
    std::vector<std::string> scripts;  // at once
    std::vector<std::string> effects;  // notes calls, then the tray's callbacks
    bool staysOpen;
  };
  const Json items = {{"items", notes->items},
                      {"jobs", Json::array({{{"id", "j1"}, {"name", "talk.m4a"}}})},
                      {"hotkey", "Control+Alt+R"},
                      {"version", "0.1"}};
  notes->text = "Buy milk";
  const std::vector<Case> cases = {
      {{{"id", 1}, {"method", "items"}}, {answer(1, items.dump())}, {}, true},
      {{{"id", 2}, {"method", "copy"}, {"args", {{"id", "Recording-1"}}}},
       {answer(2, "true")},
       {"noteText Recording-1", "copy Buy milk"},
       true},
      {{{"id", 3}, {"method", "open"}, {"args", {{"id", "Recording-1"}}}},
       {answer(3, "true")},
       {"openNote Recording-1"},
       false},
      {{{"id", 4}, {"method", "edit"}, {"args", {{"id", "Recording-1"}}}},
       {answer(4, "true")},
       {"openNote Recording-1"},
       true},
      {{{"id", 5}, {"method", "delete"}, {"args", {{"id", "Recording-1"}}}}, {}, {"deleteNote Recording-1"}, true},
      {{{"id", 6}, {"method", "editor"}}, {answer(6, "true")}, {"openEditor"}, false},
      {{{"id", 7}, {"method", "settings"}}, {answer(7, "true")}, {"openSettings"}, false},
      // The answer comes before the file chooser, which waits for the main queue.
      {{{"id", 8}, {"method", "upload"}}, {answer(8, "true")}, {}, false},
      {{{"id", 9}, {"method", "quit"}}, {}, {}, true},
      {{{"id", 10}, {"method", "link"}, {"args", {{"url", "https://example.org/help"}}}},
       {answer(10, "true")},
       {},
       true},
      {{{"id", 11}, {"method", "link"}, {"args", {{"url", "http://example.org/"}}}}, {answer(11, "true")}, {}, true},
      {{{"id", 12}, {"method", "Items"}}, {answer(12, "false")}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    // Rows that close the popover would leave the next one without an open page. The lists are
    // cleared after this, so reopening adds nothing to the row's result.
    if (!tray->isOpen()) open();
    notes->calls.clear();
    log.clear();
    EXPECT_EQ(call(c.body), c.scripts);
    // The two lists are joined, notes first, so the order within each is checked but not the order
    // between them.
    std::vector<std::string> effects = notes->calls;
    effects.insert(effects.end(), log.begin(), log.end());
    EXPECT_EQ(effects, c.effects);
    EXPECT_EQ(tray->isOpen(), c.staysOpen);
    // Runs what the call left in the queue, such as upload's file chooser, so that it lands before
    // the next row clears the log.
    loop.runUntilIdle();
  }
  // Both links were answered with true, but just the https one was opened.
  EXPECT_EQ(services.settings->urls, std::vector<std::string>{"https://example.org/help"});
  EXPECT_EQ(app.terminateRequests, 1);
}

TEST_F(TrayTest, DelayedAndQueuedAnswers) {
  open();
  EXPECT_TRUE(call({{"id", 5}, {"method", "delete"}, {"args", {{"id", "n"}}}}).empty());
  // Brackets the delay of the delete answer: nothing at 0.19 s, there at 0.21 s.
  loop.advance(0.19);
  EXPECT_TRUE(fakes.web->takeScripts().empty());
  loop.advance(0.02);
  EXPECT_EQ(fakes.web->takeScripts(), std::vector<std::string>{answer(5, "true")});

  call({{"id", 8}, {"method", "upload"}});
  EXPECT_TRUE(log.empty());
  loop.runUntilIdle();
  EXPECT_EQ(log, std::vector<std::string>{"pickFile"});
}

TEST_F(TrayTest, MessagesOfTheWrongShapeOrFromElsewhereAreDropped) {
  open();
  // In order: no object, an array, an id that is a string, a fractional id, no method, a method
  // that is a number, and 2^64 - 1 as an id, too large for a signed integer. None gets an answer,
  // not even false.
  const std::vector<Json> bodies = {
      Json("items"),
      Json::array({1, "items"}),
      {{"id", "1"}, {"method", "items"}},
      {{"id", 1.5}, {"method", "items"}},
      {{"id", 1}},
      {{"id", 1}, {"method", 7}},
      {{"id", 18446744073709551615ULL}, {"method", "items"}},
  };
  for (const auto& body : bodies) EXPECT_TRUE(call(body).empty()) << body.dump();

  // Arguments that are not an object count as none: the note id is "".
  call({{"id", 1}, {"method", "edit"}, {"args", "Recording-1"}});
  // The blank at the end is the separator before an empty note id.
  EXPECT_EQ(notes->calls, std::vector<std::string>{"openNote "});

  // The same call is well formed, but the web view no longer shows the tray's own page, so it is
  // dropped.
  fakes.web->current = "about:blank";
  EXPECT_TRUE(call({{"id", 2}, {"method", "items"}}).empty());
}

TEST_F(TrayTest, WithoutTheNotesWindowItemsAndCopyGetNoAnswer) {
  open();
  // The editor page has not loaded: no items, but the jobs and the rest are real.
  notes->items = Json::array();
  auto scripts = call({{"id", 1}, {"method", "items"}});
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find(R"("items":[],"jobs":[{"id":"j1")"), std::string::npos) << scripts[0];

  // Dropping the test's pointer is enough to make the window go away, since the tray does not keep
  // it alive. Items and copy need something from it and stay silent; edit is still answered.
  notes.reset();
  EXPECT_TRUE(call({{"id", 2}, {"method", "items"}}).empty());
  EXPECT_TRUE(call({{"id", 3}, {"method", "copy"}, {"args", {{"id", "x"}}}}).empty());
  EXPECT_EQ(call({{"id", 4}, {"method", "edit"}, {"args", {{"id", "x"}}}}),
            std::vector<std::string>{answer(4, "true")});
  EXPECT_TRUE(log.empty());
}

TEST_F(TrayTest, DoneShowsTheGreenDotForThreeSecondsUnlessAnotherStateComes) {
  open();
  const platform::StatusIcon plain{}, amber{Tray::kProcessingDot}, green{Tray::kDoneDot};
  tray->setState(Tray::State::done);
  EXPECT_EQ(fakes.statusItem->icons.back(), green);
  EXPECT_EQ(fakes.web->takeScripts(), std::vector<std::string>{kUpdate});
  loop.advance(2.9);
  EXPECT_EQ(fakes.statusItem->icons.back(), green);
  loop.advance(0.2);
  EXPECT_EQ(fakes.statusItem->icons.back(), plain);

  // The green dot's timer would run out 3 s after this. Processing comes after 1 s and the clock
  // then runs well past that point, so amber staying shows that an old timer does not clear a
  // newer state.
  tray->setState(Tray::State::done);
  loop.advance(1);
  tray->setState(Tray::State::processing);
  loop.advance(5);
  EXPECT_EQ(fakes.statusItem->icons.back(), amber);
  tray->setState(Tray::State::normal);
  EXPECT_EQ(fakes.statusItem->icons.back(), plain);
}

TEST_F(TrayTest, SecondaryOrControlClickShowsTheMenuAndNeverThePopover) {
  fakes.statusItem->click(Button::secondary);
  fakes.statusItem->click(Button::primary, platform::kControlFlag);
  // Control with the primary button counts as a secondary click, and both menus open at the status
  // item's position.
  EXPECT_EQ(app.statusMenuPopUps, (std::vector<std::pair<int, int>>{{600, 10}, {600, 10}}));
  EXPECT_EQ(fakes.popoversMade, 0);

  fakes.statusItem->click(Button::primary);
  EXPECT_TRUE(tray->isOpen());
  EXPECT_EQ(fakes.popover->anchors, (std::vector<platform::ScreenPoint>{{600, 10}}));
  EXPECT_EQ(fakes.web->loads, std::vector<std::string>{"qlapp://local/tray.html"});
  EXPECT_EQ(fakes.web->configuration.messageHandler, "tray");
  EXPECT_EQ(fakes.web->takeScripts(), std::vector<std::string>{kUpdate});
  fakes.statusItem->click(Button::primary);
  EXPECT_FALSE(tray->isOpen());
  fakes.statusItem->click(Button::primary);
  EXPECT_TRUE(tray->isOpen());
  // Closing and reopening uses the same popover again instead of making a second one.
  EXPECT_EQ(fakes.popoversMade, 1);
  EXPECT_EQ(app.statusMenuPopUps.size(), 2u);
}

TEST_F(TrayTest, APressElsewhereClosesAfterAQuarterSecondUnlessItBecomesADrag) {
  open();
  monitors->send(platform::kLeftMouseDownMask);
  // The close is delayed by a quarter of a second: still open at 0.2 s, closed at 0.3 s.
  loop.advance(0.2);
  EXPECT_TRUE(tray->isOpen());
  loop.advance(0.1);
  EXPECT_FALSE(tray->isOpen());
  // Closing also removes the event monitors, so presses elsewhere are no longer watched.
  EXPECT_TRUE(monitors->monitors.empty());

  open();
  monitors->send(platform::kRightMouseDownMask);
  // A drag within the delay calls off the close, which keeps the popover there as a target for
  // files being dragged to it.
  monitors->send(platform::kLeftMouseDraggedMask);
  loop.advance(1);
  EXPECT_TRUE(tray->isOpen());

  // Presses inside the popover are no click elsewhere.
  fakes.popover->pointerInside = true;
  monitors->send(platform::kLeftMouseDownMask);
  loop.advance(1);
  EXPECT_TRUE(tray->isOpen());

  EXPECT_TRUE(fakes.popover->pressEscape());
  EXPECT_FALSE(tray->isOpen());
  // Once closed, the popover no longer takes the key.
  EXPECT_FALSE(fakes.popover->pressEscape());
}

TEST_F(TrayTest, DropsOfAudioAndVideoStartOneJobEachAndOthersAreRefused) {
  open();
  auto& popover = *fakes.popover;
  EXPECT_FALSE(popover.onDragEnter({"/home/u/notes.txt", "/home/u/archive"}));
  EXPECT_TRUE(fakes.web->takeScripts().empty());
  EXPECT_FALSE(popover.onDrop({"/home/u/notes.txt"}));
  EXPECT_TRUE(log.empty());
  fakes.web->takeScripts();

  // One usable file is enough for the drag to be accepted; the rest are left out at the drop. The
  // extension is matched without regard to case, and ".mp3" is a hidden file's whole name, not an
  // extension.
  const std::vector<std::string> drag = {"/home/u/notes.txt", "/home/u/Talk.M4A", "/home/u/clip.mkv", "/home/u/.mp3"};
  EXPECT_TRUE(popover.onDragEnter(drag));
  EXPECT_EQ(fakes.web->takeScripts(), std::vector<std::string>{"window.__trayDrag && __trayDrag(true)"});
  EXPECT_TRUE(popover.onDrop(drag));
  EXPECT_EQ(fakes.web->takeScripts(), std::vector<std::string>{"window.__trayDrag && __trayDrag(false)"});
  EXPECT_EQ(log, (std::vector<std::string>{"transcribe /home/u/Talk.M4A", "transcribe /home/u/clip.mkv"}));
}

// The popover is 340 × 420. Centred on x = 600 it starts at 600 - 170 = 430. At x = 1270 that
// would be 1100 and run off the screen, so it is moved back to 1280 - 340 = 940. Above an anchor
// at y = 790 it starts at 366 and ends at 786, 4 short of the anchor.
TEST(PopoverOriginTest, BesideTheAnchorAndWholeOnTheScreen) {
  const platform::ScreenRect area{0, 30, 1280, 770};
  struct Case {
    platform::ScreenPoint anchor, origin;
  };
  for (const auto& c : std::vector<Case>{{{600, 15}, {430, 30}},    // top panel: below it, centred
                                         {{1270, 15}, {940, 30}},   // at the right edge: kept whole
                                         {{600, 790}, {430, 366}},  // bottom panel: above
                                         {{10, 790}, {0, 366}}}) {  // bottom left corner
    EXPECT_EQ(platform::popoverOrigin(c.anchor, area, 340, 420), c.origin) << c.anchor.x << "," << c.anchor.y;
  }
}

}  // namespace
