// Synthesised keys on a Wayland session, through the RemoteDesktop portal
// with a keyboard device only. The desktop asks the user once: the portal's
// restore token (persist mode 2) is kept in the credential store like a
// secret and given back at the next start, so the consent is not asked
// again. Keys are evdev codes; what a key types is up to the desktop's
// layout, which we read from Xwayland's copy of it (the app's own windows
// are on Xwayland). Keys posted while the session starts wait for it.
//
// GNOME drops the first key of a new session: a Shift press and release
// goes first. Keysyms outside the layout are dropped too, and the keymap
// cannot be changed as on X11, so characters that no layout key types (the
// same rule as on X11) go through the clipboard and the paste chord; the
// clipboard is put back once typing is over.
//
// The desktop does not tell a client without the focus which modifiers are
// held: modifierFlags() says none, so a chord carries exactly what it is
// given and cannot let go of modifiers the user still holds.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <deque>
#include <utility>

#include "base/dispatch.h"
#include "base/main_thread.h"
#include "platform/linux/layout_keys.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/portal.h"
#include "platform/linux/shortcut_keycodes.h"
#include "platform/pasteboard.h"

namespace linux_platform {
namespace {

constexpr const char* kInterface = portal::kRemoteDesktop;
using portal::kRestoreTokenAccount;
constexpr guint32 kKeyboardDevice = 1;
constexpr guint32 kPersistUntilRevoked = 2;
// evdev codes of the modifiers and keys we press ourselves.
constexpr int kLeftCtrl = 29, kLeftShift = 42, kLeftAlt = 56, kReturn = 28, kTab = 15, kV = 47;
// After a paste, the target must read the clipboard before more keys come.
constexpr gint64 kPasteReadMicros = 300'000;
constexpr double kClipboardRestoreDelay = 1.5;

std::u32string codePoints(const std::u16string& units, std::vector<std::size_t>& starts) {
  std::u32string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    starts.push_back(i);
    char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
  }
  starts.push_back(units.size());
  return out;
}

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    gchar buffer[6];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
  }
  return out;
}

class PortalKeyboardEvents final : public platform::KeyboardEvents,
                                   public std::enable_shared_from_this<PortalKeyboardEvents> {
 public:
  PortalKeyboardEvents(std::shared_ptr<portal::Portal> portal, PortalKeyMap keys)
      : portal_(std::move(portal)), keys_(std::move(keys)) {}

  ~PortalKeyboardEvents() override {
    if (session_.empty()) return;
    g_dbus_connection_call(portal_->bus(), portal::kBusName, session_.c_str(), "org.freedesktop.portal.Session",
                           "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  void start() {
    DCHECK_ON_MAIN_THREAD();
    if (state_ != State::idle) return;
    state_ = State::starting;
    std::weak_ptr<PortalKeyboardEvents> weak = weak_from_this();
    // The store may block: it is read off the main thread.
    dispatch::secrets().async([weak] {
      auto token = platform::CredentialStore::shared().read(kRestoreTokenAccount);
      std::string restoreToken = token && token.value() ? *token.value() : std::string();
      dispatch::main().async(
          dispatch::weakly(weak, [restoreToken](PortalKeyboardEvents& self) { self.createSession(restoreToken); }));
    });
  }

  // What the portal answered when it could not start; empty otherwise.
  const std::string& failure() const { return failure_; }

  std::uint64_t modifierFlags() override { return 0; }

  bool postKey(std::uint16_t keyCode, std::uint64_t flags) override {
    DCHECK_ON_MAIN_THREAD();
    start();
    if (state_ == State::failed) return false;
    const auto code = keys_.storedKey(keyCode);
    if (!code) return false;
    std::vector<int> modifiers;
    if (flags & (platform::kCommandFlag | platform::kControlFlag)) modifiers.push_back(kLeftCtrl);
    if (flags & platform::kAltFlag) modifiers.push_back(kLeftAlt);
    if (flags & platform::kShiftFlag) modifiers.push_back(kLeftShift);
    for (int modifier : modifiers) send(modifier, true);
    send(static_cast<int>(*code), true);
    send(static_cast<int>(*code), false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) send(*it, false);
    return true;
  }

  std::size_t postUnicode(const std::u16string& units) override {
    DCHECK_ON_MAIN_THREAD();
    start();
    if (state_ == State::failed) return units.size();  // nothing can be typed: skipped
    if (state_ != State::ready || savingClipboard_ || pasteGoingOut_ || g_get_monotonic_time() < pasteReadUntil_) {
      return 0;
    }
    std::vector<std::size_t> starts;
    const std::u32string text = codePoints(units, starts);
    std::size_t i = 0;
    for (; i < text.size() && byKey(text[i]); ++i) {
      const char32_t c = text[i];
      if (c == '\r' || c == '\n') {
        tap(kReturn, false);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else if (c == '\t') {
        tap(kTab, false);
      } else if (auto key = c >= 0x20 ? keys_.character(c) : std::nullopt) {
        tap(static_cast<int>(key->code), key->shifted);
      }  // other control characters type nothing
    }
    if (i == text.size() || i > 0) return starts[i];
    // The text starts with characters no key of the layout types: they are
    // pasted together, the clipboard saved first.
    std::size_t end = i;
    while (end < text.size() && !byKey(text[end])) ++end;
    if (!savedClipboard_) {
      saveClipboard();
      return 0;
    }
    auto& pasteboard = platform::Pasteboard::shared();
    pasteboard.clearContents();
    pasteboard.setString(utf8(text.substr(0, end)), platform::TextLifetime::transient);
    ours_ = pasteboard.changeCount();
    postKey(9, platform::kCommandFlag);  // Ctrl+V (stored key 9 is V)
    pasteGoingOut_ = true;               // the target's time to read it counts from when the chord went out
    return starts[end];
  }

  void finishTyping() override {
    DCHECK_ON_MAIN_THREAD();
    if (!savedClipboard_) return;
    auto saved = std::move(*savedClipboard_);
    savedClipboard_.reset();
    const std::int64_t ours = ours_;
    dispatch::main().asyncAfter(kClipboardRestoreDelay, [saved = std::move(saved), ours] {
      auto& pasteboard = platform::Pasteboard::shared();
      if (pasteboard.changeCount() != ours) return;  // someone copied meanwhile: theirs stays
      pasteboard.clearContents();
      if (!saved.empty()) pasteboard.writeItems(saved);
    });
  }

 private:
  enum class State { idle, starting, ready, failed };

  // Whether `c` is typed as keys (control characters as Return, Tab or
  // nothing), not pasted.
  bool byKey(char32_t c) const { return c < 0x20 || (c >= 0x7F && c < 0xA0) || keys_.character(c).has_value(); }

  void saveClipboard() {
    savingClipboard_ = true;
    std::weak_ptr<PortalKeyboardEvents> weak = weak_from_this();
    platform::Pasteboard::shared().readItems([weak](std::vector<platform::PasteboardItem> items) {
      auto self = weak.lock();
      if (!self) return;
      self->savingClipboard_ = false;
      self->savedClipboard_ = std::move(items);
    });
  }

  void createSession(const std::string& restoreToken) {
    std::weak_ptr<PortalKeyboardEvents> weak = weak_from_this();
    const std::string sessionToken = portal_->token("keys");
    portal_->request(
        kInterface, "CreateSession",
        [sessionToken](const std::string& handleToken) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handleToken.c_str()));
          g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken.c_str()));
          return g_variant_new("(a{sv})", &options);
        },
        [weak, restoreToken](portal::Response response) {
          auto self = weak.lock();
          if (!self) return;
          self->session_ = response.string("session_handle");
          if (response.code != 0 || self->session_.empty()) return self->fail("no session", response);
          self->selectKeyboard(restoreToken);
        });
  }

  void selectKeyboard(const std::string& restoreToken) {
    std::weak_ptr<PortalKeyboardEvents> weak = weak_from_this();
    const std::string session = session_;
    portal_->request(
        kInterface, "SelectDevices",
        [session, restoreToken](const std::string& handleToken) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handleToken.c_str()));
          g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
          g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
          if (!restoreToken.empty()) {
            g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restoreToken.c_str()));
          }
          return g_variant_new("(oa{sv})", session.c_str(), &options);
        },
        [weak, restoreToken](portal::Response response) {
          auto self = weak.lock();
          if (!self) return;
          if (response.code != 0) return self->fail("no keyboard", response);
          self->startSession(restoreToken);
        });
  }

  void startSession(const std::string& restoreToken) {
    std::weak_ptr<PortalKeyboardEvents> weak = weak_from_this();
    const std::string session = session_;
    portal_->request(
        kInterface, "Start",
        [session](const std::string& handleToken) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handleToken.c_str()));
          return g_variant_new("(osa{sv})", session.c_str(), "", &options);
        },
        [weak, restoreToken](portal::Response response) {
          auto self = weak.lock();
          if (!self) return;
          guint32 devices = 0;
          g_variant_lookup(response.results, "devices", "u", &devices);
          if (response.code != 0) return self->fail("the desktop refused access to the keyboard", response);
          if (!(devices & kKeyboardDevice)) return self->fail("the desktop gave no keyboard", response);
          const std::string newToken = response.string("restore_token");
          if (!newToken.empty() && newToken != restoreToken) {
            dispatch::secrets().async([newToken] {
              if (!platform::CredentialStore::shared().write(kRestoreTokenAccount, newToken)) {
                g_printerr("Quillet: the remote keyboard consent could not be kept; it will be asked again\n");
              }
            });
          }
          self->ready();
        });
  }

  void fail(const char* what, const portal::Response& response) {
    state_ = State::failed;
    queued_.clear();
    failure_ = std::string("Keys cannot be sent to other applications: ") + what + " (" +
               (response.code < 0    ? response.error
                : response.code == 1 ? std::string("the user declined")
                                     : "response " + std::to_string(response.code)) +
               ")";
    g_printerr("Quillet: %s\n", failure_.c_str());
  }

  void ready() {
    state_ = State::ready;
    // GNOME loses the first key of a session.
    notify(kLeftShift, true);
    notify(kLeftShift, false);
    for (auto [code, down] : std::exchange(queued_, {})) notify(code, down);
  }

  void tap(int code, bool shifted) {
    if (shifted) send(kLeftShift, true);
    send(code, true);
    send(code, false);
    if (shifted) send(kLeftShift, false);
  }

  void send(int code, bool down) {
    if (state_ == State::ready) {
      notify(code, down);
    } else {
      queued_.emplace_back(code, down);
    }
  }

  // One key event at a time, each once the portal has answered the one
  // before: the portal may handle calls on several threads, and a release
  // that overtakes its press leaves the key held down (KDE then repeats it).
  void notify(int code, bool down) {
    outgoing_.emplace_back(code, down);
    if (!sending_) sendNext();
  }

  void sendNext() {
    if (outgoing_.empty()) {
      sending_ = false;
      if (std::exchange(pasteGoingOut_, false)) pasteReadUntil_ = g_get_monotonic_time() + kPasteReadMicros;
      return;
    }
    sending_ = true;
    const auto [code, down] = outgoing_.front();
    outgoing_.pop_front();
    GVariant* parameters = g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr, code, down ? 1u : 0u);
    std::weak_ptr<PortalKeyboardEvents> weak = weak_from_this();
    portal_->call(kInterface, "NotifyKeyboardKeycode", parameters, [weak](GVariant*, const std::string& error) {
      auto self = weak.lock();
      if (!self) return;
      if (!error.empty() && !self->keyErrorSaid_) {
        self->keyErrorSaid_ = true;
        g_printerr("Quillet: the desktop did not take a synthesised key: %s\n", error.c_str());
      }
      self->sendNext();
    });
  }

  std::shared_ptr<portal::Portal> portal_;
  PortalKeyMap keys_;
  State state_ = State::idle;
  std::string session_;
  std::string failure_;
  std::vector<std::pair<int, bool>> queued_;   // keys posted while the session starts
  std::deque<std::pair<int, bool>> outgoing_;  // keys waiting for the one in flight
  bool sending_ = false;
  bool pasteGoingOut_ = false;  // a paste chord is still among the keys going out
  bool keyErrorSaid_ = false;
  bool savingClipboard_ = false;
  std::optional<std::vector<platform::PasteboardItem>> savedClipboard_;
  std::int64_t ours_ = 0;
  gint64 pasteReadUntil_ = 0;
};

}  // namespace

PortalKeyMap xwaylandKeyMap() {
  // Xwayland keeps the desktop's keymap; without it, keys go by position.
  auto display = std::shared_ptr<Display>(XOpenDisplay(nullptr), [](Display* d) {
    if (d) XCloseDisplay(d);
  });
  PortalKeyMap map;
  map.storedKey = [display](std::uint32_t storedKey) -> std::optional<unsigned> {
    if (display) {
      auto key = layoutKeyForStoredKey(display.get(), storedKey);
      if (key && !key->otherGroup) return key->keycode - 8u;
    }
    return evdevCodeForStoredKey(storedKey);
  };
  map.character = [display](char32_t c) -> std::optional<EvdevKey> {
    if (!display) return std::nullopt;
    XkbStateRec state{};
    XkbGetState(display.get(), XkbUseCoreKbd, &state);
    auto key = layoutKeyForCharacter(display.get(), c, state.group);
    if (!key) return std::nullopt;
    return EvdevKey{key->keycode - 8u, key->shifted};
  };
  return map;
}

std::shared_ptr<platform::KeyboardEvents> makePortalKeyboardEvents(std::shared_ptr<portal::Portal> portal,
                                                                   PortalKeyMap keys) {
  // The session starts at the first key: a second launch that only hands
  // over to the running instance asks nothing.
  return std::make_shared<PortalKeyboardEvents>(std::move(portal), std::move(keys));
}

std::string portalKeyboardFailure(platform::KeyboardEvents& events) {
  auto* portalEvents = dynamic_cast<PortalKeyboardEvents*>(&events);
  return portalEvents ? portalEvents->failure() : std::string();
}

}  // namespace linux_platform
