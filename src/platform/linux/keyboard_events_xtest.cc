// Synthesised keys through XTest on a connection of our own. Text is typed
// as key presses: printable ASCII through the keys of the current layout,
// everything else through spare keycodes (keycodes without symbols) that get
// the character's keysym on a one-level key (the same character whatever
// modifiers are held).
//
// A client turns a key press into a character only when it reads the press,
// and it reloads the keymap lazily, so a spare may get a new character only
// once the client has read every press of its old one. The client that has
// the focus tells us so by answering a _NET_WM_PING: it answers only after
// reading everything sent to it before. Remapping also makes every client
// (the window manager too) reload its keymap, at some 50 ms each for
// openbox, so the spares keep their characters between calls, the
// characters a text needs next are mapped together in one XKB change,
// spares give way least used first, and they are emptied once typing is
// over and its last presses have been read. Nothing here waits for that
// answer: a text that needs a spare still unread stops there, and the
// caller gives the rest again a moment later from the main loop.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/main_thread.h"
#include "platform/linux/layout_keys.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_modifiers.h"

namespace linux_platform {
namespace {

// How long a busy client may take to read what was typed before we stop
// waiting for its answer to a ping.
constexpr gint64 kPingAnswerMicros = 1'500'000;
// A client that does not answer pings gets this long to read a spare's last
// press before the spare changes.
constexpr gint64 kRemapGapMicros = 50'000;
constexpr guint kRestorePollMs = 20;

constexpr char32_t kReplacement = 0xFFFD;

std::u32string codePoints(const std::u16string& units) {
  std::u32string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.push_back(kReplacement);  // half a pair is not a character
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

KeySym keysymFor(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;  // Latin-1 keysyms are the code points
  return 0x01000000 + c;
}

class XTestKeyboardEvents final : public platform::KeyboardEvents {
 public:
  ~XTestKeyboardEvents() override {
    if (!display_) return;
    cancelRestore();
    restoreSpares();
    XCloseDisplay(display_);
  }

  std::uint64_t modifierFlags() override {
    DCHECK_ON_MAIN_THREAD();
    if (!open()) return 0;
    return flagsFromXMask(pointerMask());
  }

  bool postKey(std::uint16_t keyCode, std::uint64_t flags) override {
    DCHECK_ON_MAIN_THREAD();
    if (!open()) return false;
    const auto key = layoutKeyForStoredKey(display_, keyCode);
    if (!key) return false;
    // A key only another group has (Latin under "ru,us"): that group is locked
    // around the press, on this connection, so the server keeps the order and
    // the window sees the Latin keysym.
    XkbStateRec state{};
    const bool lockGroup = key->otherGroup && XkbGetState(display_, XkbUseCoreKbd, &state) == Success;
    if (lockGroup) XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(key->group));
    const unsigned chord = xMaskForChord(flags);
    const unsigned held = pointerMask();
    std::vector<KeyCode> pressed;
    auto hold = [&](unsigned mask, KeySym sym, KeySym alternative) {
      if (!(chord & mask) || (held & mask)) return;  // a key the user holds stays theirs
      KeyCode code = XKeysymToKeycode(display_, sym);
      if (!code) code = XKeysymToKeycode(display_, alternative);
      if (!code) return;
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      pressed.push_back(code);
    };
    hold(ControlMask, XK_Control_L, XK_Control_R);
    hold(Mod1Mask, XK_Alt_L, XK_Meta_L);
    hold(ShiftMask, XK_Shift_L, XK_Shift_R);
    // The chord carries exactly its own modifiers: one the user still holds
    // (Alt of a held Ctrl+Alt+R during a copy) is let go first, or the window
    // would see Ctrl+Alt+C. It is not pressed again afterwards: that would
    // show the window a lone Alt tap when the user lets go, which opens menus.
    const unsigned unwanted = held & kXChordMasks & ~chord;
    if (unwanted) releaseModifierKeys(unwanted);
    tap(key->keycode);
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    if (lockGroup) XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(state.locked_group));
    XFlush(display_);
    return true;
  }

  std::size_t postUnicode(const std::u16string& units) override {
    DCHECK_ON_MAIN_THREAD();
    if (!open()) return units.size();
    cancelRestore();
    readEvents();
    findSpares();
    reader_ = focusedClient();
    // Shift, Caps Lock or a third-level key held would change what a layout
    // key types; a spare types the same on every level.
    const unsigned mask = pointerMask();
    const bool layoutKeys = (mask & (ShiftMask | LockMask | Mod5Mask)) == 0;
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    // What each character takes: a layout key, or a keysym for a spare.
    std::vector<Step> steps;
    const std::u32string text = codePoints(units);
    std::size_t unit = 0;  // where text[i] starts in `units`
    for (std::size_t i = 0; i<text.size(); unit += text[i]> 0xFFFF ? 2 : 1, ++i) {
      const char32_t c = text[i];
      if (c == '\r' || c == '\n') {
        steps.push_back({XKeysymToKeycode(display_, XK_Return), false, NoSymbol, unit});
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
          ++i;
          ++unit;
        }
      } else if (c == '\t') {
        steps.push_back({XKeysymToKeycode(display_, XK_Tab), false, NoSymbol, unit});
      } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        continue;  // other control characters type nothing
      } else if (auto key = layoutKeys ? layoutKey(c, state.group) : std::nullopt) {
        key->unit = unit;
        steps.push_back(*key);
      } else {
        steps.push_back({0, false, keysymFor(c), unit});
      }
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      if (step.sym == NoSymbol) {
        press(step.code, step.shifted);
        continue;
      }
      Spare* spare = cached(step.sym);
      if (!spare) {
        bool unread = false;
        spare = mapAhead(steps, i, unread);
        if (unread) {
          // Asked now, the answer comes while the caller waits.
          if (confirmed_ < uses_) ping();
          XFlush(display_);
          return step.unit;
        }
      }
      if (!spare) continue;  // no spare at all: the character is skipped
      press(spare->code, false);
      spare->lastUse = ++uses_;
      spare->lastUseMicros = g_get_monotonic_time();
      ++frequency_[step.sym];
    }
    // Asked now, the answer is usually in before the next text needs a spare.
    if (confirmed_ < uses_) ping();
    XFlush(display_);
    return units.size();
  }

  void finishTyping() override {
    DCHECK_ON_MAIN_THREAD();
    if (!display_ || restoreTimer_) return;
    if (std::none_of(spares_.begin(), spares_.end(), [](const Spare& s) { return s.sym != NoSymbol; })) return;
    if (confirmed_ < uses_) ping();
    restoreDeadline_ = g_get_monotonic_time() + (reader_ ? kPingAnswerMicros : kRemapGapMicros);
    restoreTimer_ = g_timeout_add(kRestorePollMs, &XTestKeyboardEvents::onRestoreTick, this);
  }

 private:
  struct Step {
    KeyCode code;  // a layout key (or Return, Tab)
    bool shifted;
    KeySym sym;            // otherwise the keysym a spare types
    std::size_t unit = 0;  // where its character starts in the UTF-16 text
  };
  struct Spare {
    KeyCode code;
    KeySym sym = NoSymbol;
    std::uint64_t lastUse = 0;  // order of use, for least recently used
    gint64 lastUseMicros = 0;   // when its last press was sent
  };

  bool open() {
    if (display_) return true;
    if (failed_) return false;
    display_ = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!display_ || !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
      g_printerr("Quillet: no XTest on the X display; keys cannot be synthesised\n");
      if (display_) XCloseDisplay(display_);
      display_ = nullptr;
      failed_ = true;
      return false;
    }
    // Presses go through even while another client holds a server grab.
    XTestGrabControl(display_, True);
    wmProtocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    netWmPing_ = XInternAtom(display_, "_NET_WM_PING", False);
    // Answers to pings are sent to the root window.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    return true;
  }

  unsigned pointerMask() {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return mask;
  }

  // Sends the release of every key down now that sets a modifier in `mask`.
  void releaseModifierKeys(unsigned mask) {
    char down[32] = {};
    XQueryKeymap(display_, down);
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) return;
    for (int modifier = 0; modifier < 8; ++modifier) {
      if (!(mask & (1u << modifier))) continue;
      for (int k = 0; k < map->max_keypermod; ++k) {
        const KeyCode code = map->modifiermap[modifier * map->max_keypermod + k];
        if (code && (down[code / 8] & (1 << (code % 8)))) XTestFakeKeyEvent(display_, code, False, CurrentTime);
      }
    }
    XFreeModifiermap(map);
  }

  void tap(KeyCode code) {
    if (!code) return;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
  }

  // Keeps Xlib's copy of the keymap current (layout switches, our remaps)
  // and takes in the answers to our pings.
  void readEvents() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
      } else if (event.type == ClientMessage && event.xclient.message_type == wmProtocols_ &&
                 static_cast<Atom>(event.xclient.data.l[0]) == netWmPing_) {
        answered(event.xclient.data.l[1]);
      }
    }
  }

  // The top-level window of the client that gets our key presses, if it
  // answers pings.
  Window focusedClient() {
    X11ErrorTrap trap(display_);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    const Window root = DefaultRootWindow(display_);
    for (Window window = focus; window != None && window != PointerRoot && window != root;) {
      Atom* protocols = nullptr;
      int count = 0;
      if (XGetWMProtocols(display_, window, &protocols, &count)) {
        const bool pings = std::find(protocols, protocols + count, netWmPing_) != protocols + count;
        if (protocols) XFree(protocols);
        return pings && window != silent_ ? window : None;
      }
      Window rootReturn = None, parent = None;
      Window* children = nullptr;
      unsigned childCount = 0;
      if (!XQueryTree(display_, window, &rootReturn, &parent, &children, &childCount)) break;
      if (children) XFree(children);
      window = parent;
    }
    return None;
  }

  void ping() {
    if (!reader_) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = reader_;
    event.xclient.message_type = wmProtocols_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(netWmPing_);
    event.xclient.data.l[1] = ++lastPing_;
    event.xclient.data.l[2] = static_cast<long>(reader_);
    {
      X11ErrorTrap trap(display_);
      XSendEvent(display_, reader_, False, NoEventMask, &event);
    }
    pings_.push_back({lastPing_, uses_});
  }

  void answered(long id) {
    while (!pings_.empty() && pings_.front().id <= id) {
      confirmed_ = std::max(confirmed_, pings_.front().uses);
      pings_.pop_front();
    }
  }

  // The key of the current layout that types `c`, unless it is one of our spares.
  std::optional<Step> layoutKey(char32_t c, int group) {
    const auto key = layoutKeyForCharacter(display_, c, group);
    if (!key || isSpare(key->keycode)) return std::nullopt;
    return Step{key->keycode, key->shifted, NoSymbol};
  }

  void press(KeyCode code, bool shifted) {
    const KeyCode shift = shifted ? XKeysymToKeycode(display_, XK_Shift_L) : 0;
    if (shift) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
    tap(code);
    if (shift) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
  }

  bool isSpare(KeyCode code) const {
    return std::any_of(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.code == code; });
  }

  // Keycodes with no symbols and no modifier role, found once.
  void findSpares() {
    if (sparesFound_) return;
    sparesFound_ = true;
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display_, &minCode, &maxCode);
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (!syms) return;
    std::set<KeyCode> modifiers;
    if (XModifierKeymap* map = XGetModifierMapping(display_)) {
      for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        if (map->modifiermap[i]) modifiers.insert(map->modifiermap[i]);
      }
      XFreeModifiermap(map);
    }
    for (int code = minCode; code <= maxCode; ++code) {
      const KeySym* row = syms + static_cast<std::ptrdiff_t>(code - minCode) * perCode;
      const bool empty = std::all_of(row, row + perCode, [](KeySym s) { return s == NoSymbol; });
      if (empty && !modifiers.count(static_cast<KeyCode>(code))) spares_.push_back({static_cast<KeyCode>(code)});
    }
    XFree(syms);
    if (spares_.empty())
      g_printerr("Quillet: the keyboard map has no free keycodes; only layout characters can be typed\n");
  }

  Spare* cached(KeySym sym) {
    for (Spare& spare : spares_) {
      if (spare.sym == sym) return &spare;
    }
    return nullptr;
  }

  // Gives the character of steps[from] a spare, together with the next
  // characters that have none, in one change of the keymap (each change
  // costs every client a reload). Spares needed by those steps keep theirs.
  // `unread` tells that a spare to be changed still has a press the client
  // has not read: nothing changes, and the caller tries again later.
  Spare* mapAhead(const std::vector<Step>& steps, std::size_t from, bool& unread) {
    std::vector<KeySym> wanted;
    std::set<KeyCode> kept;
    for (std::size_t i = from; i < steps.size() && wanted.size() + kept.size() < spares_.size(); ++i) {
      const KeySym sym = steps[i].sym;
      if (sym == NoSymbol) continue;
      if (Spare* spare = cached(sym)) {
        kept.insert(spare->code);
      } else if (std::find(wanted.begin(), wanted.end(), sym) == wanted.end()) {
        wanted.push_back(sym);
      }
    }
    // Empty spares first, then the characters this text has used least, then the oldest.
    std::vector<Spare*> free;
    for (Spare& spare : spares_) {
      if (!kept.count(spare.code)) free.push_back(&spare);
    }
    auto order = [this](const Spare* a, const Spare* b) {
      const bool aEmpty = a->sym == NoSymbol, bEmpty = b->sym == NoSymbol;
      if (aEmpty != bEmpty) return aEmpty;
      const int aCount = frequency_[a->sym], bCount = frequency_[b->sym];
      if (aCount != bCount) return aCount < bCount;
      return a->lastUse < b->lastUse;
    };
    std::sort(free.begin(), free.end(), order);
    const std::size_t count = std::min(wanted.size(), free.size());
    if (count == 0) return nullptr;
    std::vector<std::pair<Spare*, KeySym>> changes;
    for (std::size_t i = 0; i < count; ++i) {
      if (free[i]->sym != NoSymbol && !hasBeenRead(*free[i])) {
        unread = true;
        return nullptr;
      }
      changes.emplace_back(free[i], wanted[i]);
    }
    unreadSince_ = 0;
    if (!remap(changes)) return nullptr;
    return changes.front().first;
  }

  // Whether the client has read the spare's last press with the symbol it
  // had then. A client that leaves a ping unanswered for 1.5 s is asked no
  // more; without an answer a spare may change 50 ms after its last press.
  bool hasBeenRead(const Spare& spare) {
    readEvents();
    if (confirmed_ >= spare.lastUse) return true;
    const gint64 now = g_get_monotonic_time();
    if (reader_) {
      if (pings_.empty() || pings_.back().uses < spare.lastUse) ping();
      if (!unreadSince_) unreadSince_ = now;
      if (now - unreadSince_ < kPingAnswerMicros) return false;
      silent_ = reader_;  // it does not answer: stop asking it
      reader_ = None;
    }
    XSync(display_, False);
    return now - spare.lastUseMicros >= kRemapGapMicros;
  }

  // One keymap change through XKB: each spare gets its keysym on a single
  // level (so Shift and Caps Lock do not matter), or no symbols at all. The
  // keys between them are sent back as they are.
  bool remap(const std::vector<std::pair<Spare*, KeySym>>& changes) {
    XkbDescPtr keyboard = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!keyboard) return false;
    XkbMapChangesRec changed{};
    KeyCode first = 255, last = 0;
    bool ok = true;
    for (const auto& [spare, sym] : changes) {
      first = std::min(first, spare->code);
      last = std::max(last, spare->code);
      int types[XkbNumKbdGroups] = {XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex};
      const int groups = sym == NoSymbol ? 0 : 1;
      if (XkbChangeTypesOfKey(keyboard, spare->code, groups, XkbGroup1Mask, types, &changed) != Success) {
        ok = false;
        continue;
      }
      if (groups) XkbKeySymsPtr(keyboard, spare->code)[0] = sym;
      spare->sym = sym;
    }
    changed.changed = XkbKeySymsMask;
    changed.first_key_sym = first;
    changed.num_key_syms = static_cast<unsigned char>(last - first + 1);
    ok = XkbChangeMap(display_, keyboard, &changed) && ok;
    XkbFreeKeyboard(keyboard, 0, True);
    return ok;
  }

  // The spares are emptied once the client has read every press.
  static gboolean onRestoreTick(gpointer data) {
    auto* self = static_cast<XTestKeyboardEvents*>(data);
    self->readEvents();
    if (self->confirmed_ < self->uses_ && g_get_monotonic_time() < self->restoreDeadline_) return G_SOURCE_CONTINUE;
    self->restoreTimer_ = 0;
    self->restoreSpares();
    return G_SOURCE_REMOVE;
  }

  void cancelRestore() {
    if (restoreTimer_) g_source_remove(restoreTimer_);
    restoreTimer_ = 0;
  }

  void restoreSpares() {
    std::vector<std::pair<Spare*, KeySym>> changes;
    for (Spare& spare : spares_) {
      if (spare.sym != NoSymbol) changes.emplace_back(&spare, NoSymbol);
    }
    frequency_.clear();
    if (changes.empty()) return;
    remap(changes);
    XSync(display_, False);
  }

  Display* display_ = nullptr;
  bool failed_ = false;
  bool sparesFound_ = false;
  std::vector<Spare> spares_;
  std::uint64_t uses_ = 0;
  std::map<KeySym, int> frequency_;  // how often this text used each spare character
  Atom wmProtocols_ = None;
  Atom netWmPing_ = None;
  Window reader_ = None;  // the client reading our presses, when it answers pings
  Window silent_ = None;  // a client that left a ping unanswered
  struct Ping {
    long id;
    std::uint64_t uses;  // the presses sent before it
  };
  std::deque<Ping> pings_;
  long lastPing_ = 0;
  std::uint64_t confirmed_ = 0;  // presses the client has read
  guint restoreTimer_ = 0;
  gint64 restoreDeadline_ = 0;
  gint64 unreadSince_ = 0;  // since when typing waits for the client to read a spare
};

}  // namespace

std::shared_ptr<platform::KeyboardEvents> makeXTestKeyboardEvents() { return std::make_shared<XTestKeyboardEvents>(); }

}  // namespace linux_platform
