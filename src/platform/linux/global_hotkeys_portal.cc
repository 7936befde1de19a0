// System-wide shortcuts on a Wayland session, through the GlobalShortcuts
// portal. The desktop, not the app, owns the keys: the stored shortcut is
// only the preferred trigger, the user confirms or changes it in the
// desktop's dialog, and the trigger the desktop gave is kept for display.
//
// Changes are gathered and bound together from the main loop: a session
// with a fixed token (KDE keeps a shortcut with the token that registered
// it) lists the shortcuts both in CreateSession (KDE 5.27 registers only
// those) and in BindShortcuts. GNOME 48 answers BindShortcuts with 2 even
// when it bound them; the shortcuts in its results tell.
//
// Activated repeats while a key is held; only the first counts as a press,
// and Deactivated is the release.

#include <X11/Xlib.h>

#include <map>
#include <set>
#include <vector>

#include "base/main_thread.h"
#include "platform/linux/layout_keys.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/portal.h"
#include "platform/modifiers.h"

namespace linux_platform {
namespace {

constexpr const char* kInterface = portal::kGlobalShortcuts;
constexpr char kSessionToken[] = "quillet_shortcuts";

struct ShortcutName {
  std::uint32_t id;
  const char* portalId;
  const char* description;
  bool alwaysOffered;  // no stored key: the user binds it in the desktop's settings
};

// The ids are the app's hot-key ids (triggers/hotkeys.h).
constexpr ShortcutName kShortcuts[] = {
    {1, "dictate", "Dictate (hold to talk)", false},
    {2, "editor", "Open the editor", false},
    {platform::kToggleDictationHotkeyId, "toggle", "Start or stop dictation", true},
    {platform::kLiveModeHotkeyId, "live", "Live mode on or off", true},
};

const ShortcutName* shortcutNamed(std::uint32_t id) {
  for (const auto& shortcut : kShortcuts) {
    if (shortcut.id == id) return &shortcut;
  }
  return nullptr;
}

const ShortcutName* shortcutNamed(const std::string& portalId) {
  for (const auto& shortcut : kShortcuts) {
    if (portalId == shortcut.portalId) return &shortcut;
  }
  return nullptr;
}

class PortalGlobalHotkeys final : public platform::GlobalHotkeyService,
                                  public std::enable_shared_from_this<PortalGlobalHotkeys> {
 public:
  explicit PortalGlobalHotkeys(std::shared_ptr<portal::Portal> portal) : portal_(std::move(portal)) {}

  ~PortalGlobalHotkeys() override {
    portal_->unsubscribe(signals_);
    if (bindIdle_) g_source_remove(bindIdle_);
    closeSession();
  }

  int registerHotkey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override {
    DCHECK_ON_MAIN_THREAD();
    if (!shortcutNamed(id)) return -2;
    const std::string trigger = portalTrigger(keyCode, modifiers);
    preferred_[id] = trigger;
    scheduleBind();
    return 0;
  }

  void unregisterHotkey(std::uint32_t id) override {
    DCHECK_ON_MAIN_THREAD();
    if (preferred_.erase(id)) scheduleBind();
  }

  // No key grab: synthesised keys reach the focused window anyway.
  void releaseKeyboard() override {}

  std::string boundTrigger(std::uint32_t id) const override {
    auto it = bound_.find(id);
    return it == bound_.end() ? std::string() : it->second;
  }
  bool desktopBindsShortcuts() const override { return true; }

 private:
  void scheduleBind() {
    if (!signals_) {
      std::weak_ptr<PortalGlobalHotkeys> weak = weak_from_this();
      signals_ = portal_->subscribe(kInterface, [weak](const std::string& signal, GVariant* parameters) {
        if (auto self = weak.lock()) self->onSignal(signal, parameters);
      });
    }
    if (!bindIdle_) bindIdle_ = g_idle_add(&PortalGlobalHotkeys::onBindIdle, this);
  }

  static gboolean onBindIdle(gpointer data) {
    auto* self = static_cast<PortalGlobalHotkeys*>(data);
    self->bindIdle_ = 0;
    self->bind();
    return G_SOURCE_REMOVE;
  }

  GVariant* shortcutList() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& shortcut : kShortcuts) {
      auto preferred = preferred_.find(shortcut.id);
      if (preferred == preferred_.end() && !shortcut.alwaysOffered) continue;
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "description", g_variant_new_string(shortcut.description));
      if (preferred != preferred_.end() && !preferred->second.empty()) {
        g_variant_builder_add(&options, "{sv}", "preferred_trigger", g_variant_new_string(preferred->second.c_str()));
      }
      g_variant_builder_add(&list, "(s@a{sv})", shortcut.portalId, g_variant_builder_end(&options));
    }
    return g_variant_builder_end(&list);
  }

  // A new session for every change of the list: a session binds once.
  void bind() {
    closeSession();
    held_.clear();
    const unsigned generation = ++generation_;
    GVariant* shortcuts = g_variant_ref_sink(shortcutList());
    std::weak_ptr<PortalGlobalHotkeys> weak = weak_from_this();
    portal_->request(
        kInterface, "CreateSession",
        [shortcuts](const std::string& handleToken) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handleToken.c_str()));
          g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
          g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts);
          return g_variant_new("(a{sv})", &options);
        },
        [weak, generation, shortcuts](portal::Response response) {
          auto self = weak.lock();
          if (self && generation == self->generation_) self->sessionCreated(response, shortcuts);
          g_variant_unref(shortcuts);
        });
  }

  void sessionCreated(const portal::Response& response, GVariant* shortcuts) {
    session_ = response.string("session_handle");
    if (response.code != 0 || session_.empty()) {
      g_printerr("Quillet: the desktop's shortcut portal made no session (%s)\n", failure(response).c_str());
      return;
    }
    const unsigned generation = generation_;
    std::weak_ptr<PortalGlobalHotkeys> weak = weak_from_this();
    const std::string session = session_;
    GVariant* list = g_variant_ref(shortcuts);
    portal_->request(
        kInterface, "BindShortcuts",
        [session, list](const std::string& handleToken) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handleToken.c_str()));
          GVariant* parameters = g_variant_new("(o@a(sa{sv})sa{sv})", session.c_str(), list, "", &options);
          g_variant_unref(list);
          return parameters;
        },
        [weak, generation](portal::Response response) {
          auto self = weak.lock();
          if (self && generation == self->generation_) self->shortcutsBound(response);
        });
  }

  // Our shortcuts in a list of the portal's (a(sa{sv})), with the desktop's words for their triggers.
  static std::map<std::uint32_t, std::string> triggersIn(GVariant* list) {
    std::map<std::uint32_t, std::string> bound;
    GVariantIter shortcuts;
    g_variant_iter_init(&shortcuts, list);
    const char* portalId = nullptr;
    GVariant* options = nullptr;
    while (g_variant_iter_loop(&shortcuts, "(&s@a{sv})", &portalId, &options)) {
      const ShortcutName* shortcut = shortcutNamed(portalId);
      const char* trigger = nullptr;
      if (!shortcut) continue;
      bound[shortcut->id] = g_variant_lookup(options, "trigger_description", "&s", &trigger) && trigger ? trigger : "";
    }
    return bound;
  }

  void setBound(std::map<std::uint32_t, std::string> bound) {
    if (bound == bound_) return;
    bound_ = std::move(bound);
    if (onBoundTriggersChanged) onBoundTriggersChanged();
  }

  void shortcutsBound(const portal::Response& response) {
    std::map<std::uint32_t, std::string> bound;
    if (GVariant* shortcuts = g_variant_lookup_value(response.results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
      bound = triggersIn(shortcuts);
      g_variant_unref(shortcuts);
    }
    // 2 with the shortcuts listed is how GNOME 48 says it bound them.
    if (response.code == 0 || (response.code == 2 && !bound.empty())) {
      setBound(std::move(bound));
      return;
    }
    setBound({});
    g_printerr("Quillet: the desktop did not bind the shortcuts (%s)\n", failure(response).c_str());
  }

  static std::string failure(const portal::Response& response) {
    if (response.code < 0) return response.error;
    return response.code == 1 ? "the user declined" : "response " + std::to_string(response.code);
  }

  void closeSession() {
    if (session_.empty()) return;
    g_dbus_connection_call(portal_->bus(), portal::kBusName, session_.c_str(), "org.freedesktop.portal.Session",
                           "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    session_.clear();
  }

  void onSignal(const std::string& signal, GVariant* parameters) {
    if (signal == "ShortcutsChanged") {  // the user rebound one in the desktop's settings
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
      const char* session = nullptr;
      GVariant* shortcuts = nullptr;
      g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
      if (session_ == session) setBound(triggersIn(shortcuts));
      g_variant_unref(shortcuts);
      return;
    }
    if (signal != "Activated" && signal != "Deactivated") return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* portalId = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &portalId, nullptr, nullptr);
    const ShortcutName* shortcut = shortcutNamed(portalId);
    if (!shortcut || session_ != session) return;
    const bool pressed = signal == "Activated";
    // Activated repeats while the key is held.
    const bool changed = pressed ? held_.insert(shortcut->id).second : held_.erase(shortcut->id) > 0;
    if (changed && onEvent) onEvent(shortcut->id, pressed);
  }

  std::shared_ptr<portal::Portal> portal_;
  std::map<std::uint32_t, std::string> preferred_;  // id -> preferred trigger
  std::map<std::uint32_t, std::string> bound_;      // id -> the desktop's description of its trigger
  std::set<std::uint32_t> held_;
  std::string session_;
  unsigned generation_ = 0;  // answers for an older list are dropped
  guint bindIdle_ = 0;
  guint signals_ = 0;
};

}  // namespace

std::string portalTrigger(std::uint32_t keyCode, std::uint32_t modifiers) {
  const KeySym sym = usKeysymForStoredKey(keyCode);
  const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
  if (!name) return {};
  std::string trigger;
  if (modifiers & kShortcutControl) trigger += "CTRL+";
  if (modifiers & kShortcutAlt) trigger += "ALT+";
  if (modifiers & kShortcutShift) trigger += "SHIFT+";
  if (modifiers & kShortcutSuper) trigger += "LOGO+";
  return trigger + name;
}

std::shared_ptr<platform::GlobalHotkeyService> makePortalGlobalHotkeys(std::shared_ptr<portal::Portal> portal) {
  return std::make_shared<PortalGlobalHotkeys>(std::move(portal));
}

}  // namespace linux_platform
