// The services that deliver a dictation, on the real X server: the
// clipboard (with another application's data and with INCR-sized data),
// synthesised keys into a GTK text view, the front application and
// activation through openbox, the focused element's selection through
// AT-SPI, and speech output through PulseAudio.

#include <espeak-ng/speak_lib.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "app/paste.h"
#include "base/dispatch.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/speech_linux.h"
#include "triggers/shortcut.h"

#include "desktop/clipboard_test_support.h"
// Last: Xlib's macros (Status, Bool, None) clash with the names above.
#include <X11/XKBlib.h>
#include "desktop/typing_target.h"

namespace {

using ::testing::UnorderedElementsAre;
using Kind = platform::FocusedTextAnswer::Kind;

// ---- helpers --------------------------------------------------------------

using clipboard_test::Child;
using clipboard_test::itemsOf;
using clipboard_test::Output;
using clipboard_test::runServing;
using clipboard_test::stringOf;
using clipboard_test::writeFile;
using typing_text::readFile;

// Asks for `app` to come forward and runs the main loop until activation is over.
void activate(platform::Workspace& workspace, const platform::RunningApplication& app) {
  bool done = false;
  workspace.activate(app, [&done] { done = true; });
  EXPECT_FALSE(done) << "activation answered inside the call";
  EXPECT_TRUE(pumpUntil([&] { return done; }, 2)) << "activation never ended";
}

Output xclipOut(const std::string& target) {
  return runServing({"xclip", "-selection", "clipboard", "-o", "-t", target});
}

std::vector<KeySym> keyboardMapping(Display* display) {
  int minCode = 0, maxCode = 0, perCode = 0;
  XDisplayKeycodes(display, &minCode, &maxCode);
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  std::vector<KeySym> out(syms, syms + (maxCode - minCode + 1) * perCode);
  XFree(syms);
  return out;
}

// Switches the keyboard layout (setxkbmap arguments) and lets every client
// take in the new keymap.
void useLayout(const std::string& layout) {
  ASSERT_EQ(std::system(("setxkbmap " + layout).c_str()), 0) << layout;
  pump(0.5);
}

// Puts the US layout back when a test ends, however it ends.
struct UsLayoutAfterwards {
  ~UsLayoutAfterwards() { useLayout("us"); }
};

// What a hot-key service reports: (id, pressed) in order.
using HotkeyEvents = std::vector<std::pair<std::uint32_t, bool>>;

std::shared_ptr<platform::GlobalHotkeyService> recordingHotkeys(HotkeyEvents& events) {
  auto hotkeys = linux_platform::makeX11GlobalHotkeys();
  hotkeys->onEvent = [&events](std::uint32_t id, bool pressed) { events.emplace_back(id, pressed); };
  return hotkeys;
}

// The events of `xdotool` with these arguments, once they stop coming.
HotkeyEvents hotkeyEventsOf(HotkeyEvents& events, const std::string& xdotool) {
  events.clear();
  EXPECT_EQ(std::system(("xdotool " + xdotool).c_str()), 0) << xdotool;
  pumpUntil([&] { return events.size() >= 2; }, 3);
  pump(0.3);  // and nothing after them
  return events;
}

// ---- fixture --------------------------------------------------------------

class DeliveryServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    dispatch::setMainQueue(linux_platform::makeGlibMainQueue());
    pasteboard = linux_platform::makeX11Pasteboard();
    keyboard = linux_platform::makeXTestKeyboardEvents();
    workspace = linux_platform::makeX11Workspace();
    focusedText = linux_platform::makeAtspiFocusedText();
  }
  static void TearDownTestSuite() {
    keyboard.reset();
    workspace.reset();
    focusedText.reset();
  }

  void SetUp() override {
    gchar* dir = g_dir_make_tmp("delivery-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    g_free(dir);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // A text_target window in front, its text mirrored into `out`.
  std::unique_ptr<Child> startTarget(std::vector<std::string> options, const std::string& windowClass,
                                     const std::string& out = {}) {
    std::vector<std::string> argv{TEXT_TARGET, "--class", windowClass};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!out.empty()) argv.insert(argv.end(), {"--out", out});
    auto child = std::make_unique<Child>(argv);
    const bool front = pumpUntil(
        [&] {
          auto app = workspace->frontmostApplication();
          return app && app->windowClass == windowClass;
        },
        15);
    EXPECT_TRUE(front) << windowClass << " never came to the front";
    Display* display = XOpenDisplay(nullptr);
    const Window window = front ? workspace->frontmostApplication()->window : 0;
    EXPECT_TRUE(pumpUntil([&] { return typing_text::hasKeyboardFocus(display, window); }, 5)) << windowClass;
    XCloseDisplay(display);
    if (!out.empty()) {
      EXPECT_TRUE(pumpUntil([&] { return g_file_test(out.c_str(), G_FILE_TEST_EXISTS); }, 5));
    }
    return child;
  }

  // The clipboard lives as long as the process, like the app's.
  static inline std::shared_ptr<platform::Pasteboard> pasteboard;
  static inline std::shared_ptr<platform::KeyboardEvents> keyboard;
  static inline std::shared_ptr<platform::Workspace> workspace;
  static inline std::shared_ptr<platform::FocusedText> focusedText;
  std::string dir_;
};

// ---- clipboard ----------------------------------------------------------------

TEST_F(DeliveryServicesTest, SnapshotAndRestoreKeepEveryTargetByteForByte) {
  // Noise does not compress: a PNG of about 6 MB, far beyond one X request (INCR).
  const std::string png = path("big.png");
  ASSERT_EQ(std::system(("convert -size 1600x1300 xc:gray +noise Random PNG24:'" + png + "'").c_str()), 0);
  const std::string image = readFile(png);
  ASSERT_GT(image.size(), 5'000'000u);
  const std::string text = "Grüße from the other application ✓\n";
  writeFile(path("text"), text);
  Child owner({CLIPBOARD_OWNER, "image/png=" + png, "text/plain;charset=utf-8=" + path("text")});
  ASSERT_EQ(owner.readLine(), "ready");

  const auto snapshot = itemsOf(*pasteboard);
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_THAT(snapshot[0], UnorderedElementsAre(platform::PasteboardEntry{"image/png", image},
                                                platform::PasteboardEntry{"text/plain;charset=utf-8", text}));
  // The selection's copy fallback reads it, then the paste reads it again.
  EXPECT_EQ(itemsOf(*pasteboard), snapshot) << "a second read right after the first";

  // Our text replaces it; then the snapshot comes back, served by us.
  pasteboard->setString("dictated words", platform::TextLifetime::transient);
  EXPECT_EQ(xclipOut("UTF8_STRING").bytes, "dictated words");
  pasteboard->clearContents();
  pasteboard->writeItems(snapshot);
  EXPECT_EQ(itemsOf(*pasteboard), snapshot);
  const Output restoredImage = xclipOut("image/png");
  EXPECT_TRUE(restoredImage.ok);
  EXPECT_TRUE(restoredImage.bytes == image) << "image came back with " << restoredImage.bytes.size() << " bytes";
  EXPECT_EQ(xclipOut("text/plain;charset=utf-8").bytes, text);
  const std::string targets = xclipOut("TARGETS").bytes;
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << "only what was restored: " << targets;
}

// Text only carried by a paste is marked for clipboard managers to skip; text
// copied for the user is offered like any copy.
TEST_F(DeliveryServicesTest, SetStringOffersTheTextTypesAndMarksOnlyTransientText) {
  using platform::TextLifetime;
  struct Case {
    std::string text;
    std::optional<std::string> latin1;  // STRING, offered only when the text fits
    TextLifetime lifetime;
  };
  for (const Case& c : {Case{"café au lait", std::string("caf\xe9 au lait"), TextLifetime::transient},
                        Case{"Grüße ✓ текст 😀", std::nullopt, TextLifetime::transient},
                        Case{"café au lait", std::string("caf\xe9 au lait"), TextLifetime::kept},
                        Case{"Grüße ✓ текст 😀", std::nullopt, TextLifetime::kept}}) {
    const bool kept = c.lifetime == TextLifetime::kept;
    SCOPED_TRACE(c.text + (kept ? " (kept)" : " (transient)"));
    pasteboard->setString(c.text, c.lifetime);
    EXPECT_EQ(xclipOut("UTF8_STRING").bytes, c.text);
    EXPECT_EQ(xclipOut("text/plain;charset=utf-8").bytes, c.text);
    const Output hint = xclipOut("x-kde-passwordManagerHint");
    if (kept) {
      EXPECT_FALSE(hint.ok) << "copied text marked secret";
    } else {
      EXPECT_EQ(hint.bytes, "secret");
    }
    const Output latin1 = xclipOut("STRING");
    if (c.latin1) {
      EXPECT_EQ(latin1.bytes, *c.latin1);
    } else {
      EXPECT_FALSE(latin1.ok) << "STRING offered for " << c.text;
    }
    EXPECT_EQ(stringOf(*pasteboard), c.text);
  }
}

TEST_F(DeliveryServicesTest, ChangeCountGrowsOncePerWriteAndPerOtherApplicationsCopy) {
  const auto start = pasteboard->changeCount();
  pasteboard->setString("ours", platform::TextLifetime::kept);
  EXPECT_EQ(pasteboard->changeCount(), start + 1);
  pasteboard->clearContents();
  pump(0.3);  // the server's notes about our own writes arrive and are not counted again
  EXPECT_EQ(pasteboard->changeCount(), start + 2);

  ASSERT_EQ(std::system("printf 'theirs' | xclip -selection clipboard -i"), 0);
  ASSERT_TRUE(pumpUntil([&] { return pasteboard->changeCount() == start + 3; }, 5))
      << "count " << pasteboard->changeCount() - start;
  EXPECT_EQ(stringOf(*pasteboard), "theirs") << "our own old contents must not answer";
  pump(0.3);
  EXPECT_EQ(pasteboard->changeCount(), start + 3);

  pasteboard->setString("ours again", platform::TextLifetime::transient);
  pump(0.3);
  EXPECT_EQ(pasteboard->changeCount(), start + 4) << "xclip leaving after losing the clipboard changes nothing";
  EXPECT_EQ(stringOf(*pasteboard), "ours again");
}

TEST_F(DeliveryServicesTest, EmptyClipboardsGiveEmptySnapshots) {
  pasteboard->clearContents();
  EXPECT_TRUE(itemsOf(*pasteboard).empty());
  EXPECT_EQ(stringOf(*pasteboard), std::nullopt);

  // An owner that quits leaves no owner at all; that is a change too.
  writeFile(path("text"), "short-lived");
  Child owner({CLIPBOARD_OWNER, "UTF8_STRING=" + path("text")});
  ASSERT_EQ(owner.readLine(), "ready");
  ASSERT_EQ(stringOf(*pasteboard), "short-lived");
  const auto before = pasteboard->changeCount();
  owner.kill9();
  EXPECT_TRUE(pumpUntil([&] { return pasteboard->changeCount() == before + 1; }, 5));
  EXPECT_TRUE(itemsOf(*pasteboard).empty());

  // An owner that never answers is given up on (after a second), not waited
  // for as GTK would (thirty): the read answers within readFrom's wait.
  Child frozen({CLIPBOARD_OWNER, "--hang", "UTF8_STRING=" + path("text")});
  ASSERT_EQ(frozen.readLine(), "ready");
  EXPECT_TRUE(itemsOf(*pasteboard).empty());
}

// ---- keys ---------------------------------------------------------------------

TEST_F(DeliveryServicesTest, ModifierFlagsFollowTheHeldKeys) {
  struct Case {
    const char* keys;
    std::uint64_t flags;
  };
  for (const Case& c :
       {Case{"shift", platform::kShiftFlag}, Case{"ctrl", platform::kControlFlag}, Case{"alt", platform::kAltFlag},
        Case{"super", platform::kCommandFlag}, Case{"ctrl alt", platform::kControlFlag | platform::kAltFlag}}) {
    ASSERT_EQ(std::system((std::string("xdotool keydown ") + c.keys).c_str()), 0);
    EXPECT_EQ(keyboard->modifierFlags(), c.flags) << c.keys;
    ASSERT_EQ(std::system((std::string("xdotool keyup ") + c.keys).c_str()), 0);
    EXPECT_EQ(keyboard->modifierFlags(), 0u) << c.keys;
  }
}

TEST_F(DeliveryServicesTest, CommandVPastesAndLeavesTheUsersModifiersAlone) {
  const std::string out = path("out");
  auto target = startTarget({}, "QuilletPasteTarget", out);
  pasteboard->setString("pasted ✓ text", platform::TextLifetime::transient);
  ASSERT_TRUE(keyboard->postKey(9, platform::kCommandFlag));
  EXPECT_TRUE(pumpUntil([&] { return readFile(out) == "pasted ✓ text"; }, 5)) << readFile(out);

  // The user still holds Control: it pastes again, and Control stays down.
  ASSERT_EQ(std::system("xdotool keydown ctrl"), 0);
  ASSERT_TRUE(keyboard->postKey(9, platform::kCommandFlag));
  EXPECT_TRUE(pumpUntil([&] { return readFile(out) == "pasted ✓ textpasted ✓ text"; }, 5)) << readFile(out);
  EXPECT_EQ(keyboard->modifierFlags(), platform::kControlFlag);
  ASSERT_EQ(std::system("xdotool keyup ctrl"), 0);
  EXPECT_EQ(keyboard->modifierFlags(), 0u);
  EXPECT_FALSE(keyboard->postKey(0xFFFF, 0)) << "a key code with no key";
}

TEST_F(DeliveryServicesTest, ControlVPastesOnEveryLayout) {
  const UsLayoutAfterwards restore;
  const std::string out = path("out"), keys = path("keys");
  auto target = startTarget({"--keys", keys}, "QuilletLayoutTarget", out);
  std::string expected;
  // Dvorak types v elsewhere; German moves other letters; Russian has Latin only in its second group.
  for (const char* layout : {"us dvorak", "de", "-layout ru,us"}) {
    useLayout(layout);
    pasteboard->setString(std::string("[") + layout + "]", platform::TextLifetime::transient);
    expected += std::string("[") + layout + "]";
    g_remove(keys.c_str());
    ASSERT_TRUE(keyboard->postKey(9, platform::kCommandFlag)) << layout;
    EXPECT_TRUE(pumpUntil([&] { return readFile(out) == expected; }, 5)) << layout << ": " << readFile(out);
    // GTK would find Control+V in another group by itself; many programs look only at the group of the event.
    EXPECT_EQ(readFile(keys), "Control_L\nv\n") << layout;
  }
  XkbStateRec state{};
  Display* display = XOpenDisplay(nullptr);
  XkbGetState(display, XkbUseCoreKbd, &state);
  XCloseDisplay(display);
  EXPECT_EQ(state.locked_group, 0) << "the Russian group is locked again after the paste";
}

TEST_F(DeliveryServicesTest, TypedUnicodeArrivesExactlyAndTheKeymapIsRestored) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto keymapBefore = keyboardMapping(display);
  const std::string out = path("out");
  auto target = startTarget({}, "QuilletTypingTarget", out);

  // Typed from the main loop a chunk at a time; the call itself returns at once.
  platform::KeyboardEvents::setShared(keyboard);
  const std::string expected = typing_text::utf8(typing_text::mixed());
  bool typed = false;
  Keys::type(expected, [&typed] { typed = true; });
  EXPECT_FALSE(typed);
  EXPECT_TRUE(pumpUntil([&] { return typed; }, 20)) << "typing never finished";
  EXPECT_TRUE(pumpUntil([&] { return readFile(out).size() >= expected.size(); }, 20));
  pump(0.3);
  EXPECT_EQ(readFile(out), expected);

  // A second text right after, given straight to the port (which never
  // waits: what it cannot type yet is given again from the main loop), is
  // still exact.
  const std::u16string again = u"Ещё раз: 日本語 😀 é\n";
  std::u16string rest = again;
  EXPECT_TRUE(pumpUntil(
      [&] {
        rest.erase(0, keyboard->postUnicode(rest));
        return rest.empty();
      },
      5));
  EXPECT_TRUE(pumpUntil([&] { return readFile(out) == expected + typing_text::utf8(again); }, 5)) << readFile(out);

  EXPECT_NE(keyboardMapping(display), keymapBefore) << "spare keys hold characters while typing";
  keyboard->finishTyping();
  EXPECT_TRUE(pumpUntil([&] { return keyboardMapping(display) == keymapBefore; }, 3));
  platform::KeyboardEvents::setShared(nullptr);
  EXPECT_TRUE(typing_text::waitForWindowManager(display)) << "the window manager is still busy with the keymap";
  XCloseDisplay(display);
}

// ---- global shortcuts -----------------------------------------------------------

TEST_F(DeliveryServicesTest, AShortcutIsTheKeyThatTypesItsLetterWhateverTheLayout) {
  const UsLayoutAfterwards restore;
  platform::KeyboardLayout::setShared(linux_platform::makeX11KeyboardLayout());
  struct Case {
    const char* registeredUnder;
    const char* pressedUnder;
  };
  for (const Case& c : {Case{"us dvorak", "us dvorak"}, Case{"us", "us dvorak"}, Case{"us dvorak", "us"}}) {
    SCOPED_TRACE(std::string(c.registeredUnder) + " -> " + c.pressedUnder);
    useLayout(c.registeredUnder);
    HotkeyEvents events;
    auto hotkeys = recordingHotkeys(events);
    ASSERT_EQ(hotkeys->registerHotkey(1, 15, 0x1800), 0);
    useLayout(c.pressedUnder);
    EXPECT_EQ((Shortcut{15, 0x1800}).label(), "Control+Alt+R");
    // xdotool presses the key that types r on the layout in use.
    EXPECT_EQ(hotkeyEventsOf(events, "keydown ctrl+alt+r sleep 0.3 keyup r keyup ctrl+alt"),
              (HotkeyEvents{{1, true}, {1, false}}));
  }
  platform::KeyboardLayout::setShared(nullptr);
}

TEST_F(DeliveryServicesTest, TwoShortcutsOnOneKeyEachGetTheirOwnRelease) {
  HotkeyEvents events;
  auto hotkeys = recordingHotkeys(events);
  ASSERT_EQ(hotkeys->registerHotkey(1, 2, 0x1800), 0);  // Control+Alt+D
  ASSERT_EQ(hotkeys->registerHotkey(2, 2, 0x1200), 0);  // Control+Shift+D
  for (const auto& [keys, id] :
       {std::pair{"ctrl+shift+d", 2u}, std::pair{"ctrl+alt+d", 1u}, std::pair{"ctrl+shift+d", 2u}}) {
    EXPECT_EQ(hotkeyEventsOf(events, std::string("key ") + keys), (HotkeyEvents{{id, true}, {id, false}})) << keys;
  }
}

TEST_F(DeliveryServicesTest, AHeldShortcutLetsGoOfTheKeyboardAndItsReleaseStillComesOnce) {
  const std::string out = path("out");
  auto target = startTarget({}, "QuilletGrabTarget", out);
  HotkeyEvents events;
  auto hotkeys = recordingHotkeys(events);
  ASSERT_EQ(hotkeys->registerHotkey(1, 15, 0x1800), 0);
  Display* other = XOpenDisplay(nullptr);
  auto keyboardFree = [&] {
    const int status = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    return status == GrabSuccess;
  };

  auto releases = [&] { return std::count(events.begin(), events.end(), std::pair{1u, false}); };

  ASSERT_EQ(std::system("xdotool keydown ctrl+alt+r"), 0);
  ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }, 3));
  EXPECT_FALSE(keyboardFree()) << "a held shortcut's grab takes every key";
  hotkeys->releaseKeyboard();
  EXPECT_TRUE(keyboardFree());  // checked before the key starts repeating
  pump(1);                      // repeats take the grab again for a moment
  EXPECT_TRUE(pumpUntil(keyboardFree, 0.5)) << "a repeat kept the grab";
  EXPECT_EQ(releases(), 0) << "still held";
  // The release goes to the focused window now; it is read from raw input.
  ASSERT_EQ(std::system("xdotool keyup r keyup ctrl+alt"), 0);
  pumpUntil([&] { return releases() > 0; }, 3);
  pump(0.3);
  EXPECT_EQ(releases(), 1);
  EXPECT_EQ(events.back(), (std::pair{1u, false}));
  EXPECT_TRUE(keyboardFree());

  // The next hold is grabbed as before.
  EXPECT_EQ(hotkeyEventsOf(events, "key ctrl+alt+r"), (HotkeyEvents{{1, true}, {1, false}}));
  EXPECT_EQ(readFile(out), "") << "no key of the shortcut reached the window";
  XCloseDisplay(other);
}

// ---- the front application --------------------------------------------------

TEST_F(DeliveryServicesTest, FrontApplicationAndActivation) {
  auto first = startTarget({}, "QuilletFirst");
  const auto firstApp = workspace->frontmostApplication();
  ASSERT_TRUE(firstApp);
  EXPECT_EQ(firstApp->processIdentifier, first->pid());
  EXPECT_NE(firstApp->window, 0u);
  EXPECT_FALSE(workspace->isCurrentProcess(*firstApp));

  auto second = startTarget({}, "QuilletSecond");
  ASSERT_EQ(workspace->frontmostApplication()->processIdentifier, second->pid());
  activate(*workspace, *firstApp);
  EXPECT_EQ(workspace->frontmostApplication(), firstApp) << "activate waits until the window manager has done it";

  EXPECT_TRUE(workspace->isCurrentProcess({1, static_cast<int>(getpid()), "quillet"}));
  EXPECT_FALSE(workspace->isCurrentProcess({1, 0, ""}));

  // A process runs a terminal while it holds a pseudo-terminal master.
  EXPECT_FALSE(workspace->runsTerminal(*firstApp)) << "a text window is no terminal";
  const platform::RunningApplication ourselves{1, static_cast<int>(getpid()), "Renamed"};
  EXPECT_FALSE(workspace->runsTerminal(ourselves));
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  EXPECT_TRUE(workspace->runsTerminal(ourselves));
  close(master);
  EXPECT_FALSE(workspace->runsTerminal(ourselves));
  EXPECT_FALSE(workspace->runsTerminal({1, 0, "Renamed"})) << "an unknown process";
}

// ---- the focused element's selection ------------------------------------------

TEST_F(DeliveryServicesTest, SelectedTextOfTheFocusedElement) {
  struct Case {
    std::vector<std::string> options;
    std::string selected;
  };
  for (const Case& c : {Case{{"--text", "alpha beta gamma", "--select"}, "alpha beta gamma"},
                        Case{{"--text", "nothing selected here"}, ""},
                        Case{{"--text", "Ünïcödé ✓ выбор", "--select"}, "Ünïcödé ✓ выбор"}}) {
    auto target = startTarget(c.options, "QuilletSelectionTarget");
    // The application registers with the accessibility bus shortly after it starts.
    platform::FocusedTextAnswer answer;
    pumpUntil(
        [&] {
          answer = focusedText->selection(target->pid(), 0.5);
          return answer.kind != Kind::Failed;
        },
        15);
    EXPECT_EQ(answer.kind, Kind::SelectedText) << c.options[1];
    EXPECT_EQ(answer.text, c.selected);
    // The app asks from a background queue.
    auto fromThread = std::async(std::launch::async, [&] { return focusedText->selection(target->pid(), 0.5); });
    EXPECT_EQ(fromThread.get().text, c.selected);
  }
  EXPECT_EQ(focusedText->selection(0, 0.5).kind, Kind::Failed);
  EXPECT_EQ(focusedText->selection(999'999, 0.5).kind, Kind::Failed) << "no application has that process";
  Child plain({"sleep", "30"});
  EXPECT_EQ(focusedText->selection(plain.pid(), 0.5).kind, Kind::Failed) << "a process without accessibility";
}

TEST_F(DeliveryServicesTest, PrimaryIsReadFromTheFrontApplicationOnlyWhenSelectedSinceItBecameActive) {
  auto primary = linux_platform::makeX11PrimarySelection();
  auto read = [&](const platform::RunningApplication& app) {
    std::optional<std::optional<std::string>> result;
    primary->read(app, 0.5, [&](std::optional<std::string> text) { result = std::move(text); });
    EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }, 2)) << "read never answered";
    return result.value_or(std::nullopt);
  };
  auto selectAll = [] { ASSERT_EQ(std::system("xdotool key --delay 50 ctrl+Home ctrl+a"), 0); };
  const std::optional<std::string> selected("make -j8 all");

  auto owner = startTarget({"--text", "make -j8 all"}, "QuilletPrimaryOwner");
  const auto ownerApp = workspace->frontmostApplication();
  ASSERT_TRUE(ownerApp);
  selectAll();
  EXPECT_TRUE(pumpUntil([&] { return read(*ownerApp) == selected; }, 3)) << "a selection made in the front window";

  auto other = startTarget({"--text", "nothing selected"}, "QuilletPrimaryOther");
  const auto otherApp = workspace->frontmostApplication();
  ASSERT_TRUE(otherApp);
  EXPECT_EQ(read(*otherApp), std::nullopt) << "PRIMARY belongs to another application";
  activate(*workspace, *ownerApp);
  EXPECT_EQ(read(*ownerApp), std::nullopt) << "selected before the user left the window and came back";
  selectAll();
  EXPECT_TRUE(pumpUntil([&] { return read(*ownerApp) == selected; }, 3)) << "selected again since";
  EXPECT_EQ(read({0, 0, ""}), std::nullopt);
}

// ---- speech output --------------------------------------------------------------

TEST_F(DeliveryServicesTest, SpeechPlaysThroughTheSoundServerAndStops) {
  auto synthesizer = linux_platform::makeEspeakSynthesizer();
  // speak hands the sentence to espeak-ng's audio thread and returns while
  // it is still being read.
  synthesizer->speak(
      "This sentence is long enough to still be playing when the test looks for it, and it goes on for a good "
      "while after that, so that only stopping it ends it before the test is done.");
  EXPECT_EQ(espeak_IsPlaying(), 1) << "speak waited for the end of the sentence";
  const bool playing = pumpUntil(
      [] {
        gchar* out = nullptr;
        g_spawn_command_line_sync("pactl list short sink-inputs", &out, nullptr, nullptr, nullptr);
        const bool any = out && *out;
        g_free(out);
        return any;
      },
      10);
  EXPECT_TRUE(playing) << "no playback stream reached PulseAudio";
  synthesizer->stopSpeaking();
  EXPECT_TRUE(pumpUntil([] { return espeak_IsPlaying() == 0; }, 5)) << "still reading after stopSpeaking";
  synthesizer->stopSpeaking();  // stopping twice is harmless
  synthesizer->speak("");
}

}  // namespace
