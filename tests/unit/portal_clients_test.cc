// The Wayland portal clients against a fake portal on a private session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_credential_store.h"
#include "fakes/fake_pasteboard.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/portal.h"
#include "platform/modifiers.h"

namespace {

using linux_platform::portal::kBusName;
using linux_platform::portal::kObjectPath;

// Given to Portal::create and expected back in the Register call.
constexpr char kAppId[] = "app.quillet.Test";

// GDBus checks incoming calls against this description, so a call with an unknown method or the
// wrong argument types is rejected before it reaches the fake. A method the clients start to use
// has to be added here as well as in answer(). CreateSession exists in two interfaces, which is
// why recorded calls carry the interface name.
constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  </interface>
</node>)xml";

// Turns a unique bus name into a part of an object path, where dots are not allowed: ":1.42"
// becomes "1_42". The name must begin with a colon, since the first character is dropped
// unchecked.
std::string escapedSender(const char* sender) {
  std::string name = sender + 1;  // without ':'
  for (char& c : name) c = c == '.' ? '_' : c;
  return name;
}

// Gives the option as GVariant text without type prefixes, or "-" when it is absent. A string
// keeps its quotes, so token-1 is compared as 'token-1', while the number 1 is plain 1.
std::string option(GVariant* options, const char* key) {
  GVariant* value = g_variant_lookup_value(options, key, nullptr);
  if (!value) return "-";
  gchar* text = g_variant_print(value, FALSE);
  std::string out = text;
  g_free(text);
  g_variant_unref(value);
  return out;
}

// A portal that answers every request at once, as a desktop that was
// already granted (or refuses) would, and writes down what it was asked.
class FakePortal {
 public:
  // GlobalShortcuts
  guint32 bindCode = 0;
  // Separate from bindCode, so that a test can combine a non-zero code with a list of bound
  // shortcuts.
  bool bindListsShortcuts = true;
  // RemoteDesktop
  guint32 startCode = 0;
  // Handed out with a successful Start. The keyboard client is expected to keep it and send it
  // back on its next start.
  std::string nextRestoreToken = "token-1";

  std::vector<std::string> calls;            // "Interface.Method" in order, Register first
  // Keyed by "Interface.Method", except for the entry "shortcuts", which holds the list passed to
  // BindShortcuts.
  std::map<std::string, GVariant*> options;  // the options of the last call of each method
  // The key code and whether it was pressed, in order of arrival.
  std::vector<std::pair<int, bool>> keys;    // NotifyKeyboardKeycode
  int keysyms = 0;
  // The key is still recorded on arrival; only the reply is kept back.
  bool holdKeyReplies = false;  // key calls wait for answerHeldKey()
  std::deque<GDBusMethodInvocation*> heldKeyReplies;
  // The path of the latest GlobalShortcuts session, empty before CreateSession. The emit functions
  // put it into an object path argument, which may not be empty, so they need a session first.
  std::string shortcutSession;

  explicit FakePortal(const std::string& address) {
    // A connection of its own gives the fake a unique name apart from the client's, so the two
    // talk over the bus as separate processes would.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&FakePortal::onCall, nullptr, nullptr, {}};
    for (GDBusInterfaceInfo** interface = node->interfaces; *interface; ++interface) {
      // The objects are registered before the bus name is requested, so whoever finds the name
      // also finds its methods.
      g_dbus_connection_register_object(bus_, kObjectPath, *interface, &vtable, this, nullptr, nullptr);
    }
    g_dbus_node_info_unref(node);
    // The call blocks until the bus has answered, so the request for the name is settled before a
    // test creates its client.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kBusName, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }

  // Calls still waiting are answered first, while the connection is open, so that no caller is
  // left without a reply.
  ~FakePortal() {
    while (!heldKeyReplies.empty()) answerHeldKey();
    for (auto& [name, value] : options) g_variant_unref(value);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  // Returns a borrowed pointer, or null if the method was never called. A later call of the same
  // method replaces the value behind it.
  GVariant* lastOptions(const std::string& method) const {
    auto it = options.find(method);
    return it == options.end() ? nullptr : it->second;
  }

  // Sends one shortcut signal for the current session, with a zero timestamp and no options. The
  // flush puts it on the bus before the function returns, so a following settle() is sure to cover
  // it.
  void emitShortcut(const char* signal, const char* shortcutId) {
    g_dbus_connection_emit_signal(
        bus_, nullptr, kObjectPath, "org.freedesktop.portal.GlobalShortcuts", signal,
        g_variant_new("(ost@a{sv})", shortcutSession.c_str(), shortcutId, guint64{0}, g_variant_new("a{sv}", nullptr)),
        nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  // Answers the oldest waiting call and does nothing when there is none. These methods return no
  // values, hence the null result.
  void answerHeldKey() {
    if (heldKeyReplies.empty()) return;
    g_dbus_method_invocation_return_value(heldKeyReplies.front(), nullptr);
    heldKeyReplies.pop_front();
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  // The user gave the shortcut SHORTCUT_ID the trigger TRIGGER in the desktop's settings.
  void emitShortcutsChanged(const char* shortcutId, const char* trigger) {
    // The list names just this one shortcut, so it also tells the client that the others are no
    // longer bound. The inner angle brackets wrap the trigger in a variant, as a{sv} requires.
    g_dbus_connection_emit_signal(bus_, nullptr, kObjectPath, "org.freedesktop.portal.GlobalShortcuts",
                                  "ShortcutsChanged",
                                  g_variant_new_parsed("(%o, [(%s, {'trigger_description': <%s>})])",
                                                       shortcutSession.c_str(), shortcutId, trigger),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  // GDBus calls this in the main context where the objects were registered. The fake therefore
  // runs on the test's own thread while the main loop is iterated, and its fields need no lock.
  static void onCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar* interface,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<FakePortal*>(data)->answer(bus, sender, interface, method, parameters, invocation);
  }

  // Replaces what was kept under this name, so tests see the latest call.
  void keep(const std::string& name, GVariant* value) {
    if (options.count(name)) g_variant_unref(options[name]);
    options[name] = g_variant_ref_sink(value);
  }

  // Records the call and then answers in one of two ways. Register and the key notifications get a
  // plain reply. The others follow the portal's request pattern: the reply carries only a request
  // path, and the outcome comes later as a Response signal on that path. A method without a branch
  // of its own, such as SelectDevices, succeeds with empty results.
  void answer(GDBusConnection* bus, const gchar* sender, const std::string& interface, const std::string& method,
              GVariant* parameters, GDBusMethodInvocation* invocation) {
    // Keeps what follows the last dot: "org.freedesktop.portal.GlobalShortcuts" becomes
    // "GlobalShortcuts".
    const std::string shortInterface = interface.substr(interface.rfind('.') + 1);
    calls.push_back(shortInterface + "." + method);
    if (method == "Register") {
      const char* appId = nullptr;
      g_variant_get(parameters, "(&s@a{sv})", &appId, nullptr);
      // The app identifier becomes part of the record, so one comparison checks both the call and
      // its argument.
      calls.back() += std::string(" ") + appId;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (method == "NotifyKeyboardKeycode" || method == "NotifyKeyboardKeysym") {
      gint32 code = 0;
      guint32 state = 0;
      g_variant_get(parameters, "(&o@a{sv}iu)", nullptr, nullptr, &code, &state);
      // State 1 is a press; any other value is recorded as a release.
      if (method == "NotifyKeyboardKeycode") keys.emplace_back(code, state == 1);
      if (method == "NotifyKeyboardKeysym") ++keysyms;
      // Recorded above before being held, so a test can see that a key has arrived while the
      // client is still waiting for its reply.
      if (holdKeyReplies) {
        heldKeyReplies.push_back(invocation);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    // The request's options are the last argument.
    GVariant* requestOptions = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    keep(shortInterface + "." + method, g_variant_ref(requestOptions));
    const char* handleToken = "none";
    g_variant_lookup(requestOptions, "handle_token", "&s", &handleToken);
    // The path follows from the caller's name and its token, so a client can subscribe to it
    // before making the call. Sender ":1.5" with token "t" gives a path ending in
    // "/request/1_5/t".
    const std::string request = std::string(kObjectPath) + "/request/" + escapedSender(sender) + "/" + handleToken;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    guint32 code = 0;
    if (method == "CreateSession") {
      const char* sessionToken = "none";
      g_variant_lookup(requestOptions, "session_handle_token", "&s", &sessionToken);
      const std::string session = std::string(kObjectPath) + "/session/" + escapedSender(sender) + "/" + sessionToken;
      // The keyboard client also creates sessions; those must not replace the one that shortcut
      // signals refer to.
      if (shortInterface == "GlobalShortcuts") shortcutSession = session;
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    } else if (method == "BindShortcuts") {
      // Argument 1 is the shortcut list, which lies outside the options and is therefore kept
      // separately.
      keep("shortcuts", g_variant_get_child_value(parameters, 1));
      code = bindCode;
      if (bindListsShortcuts) {
        GVariantBuilder bound;
        g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
        // Lists dictate alone, whatever was asked for. The editor, toggle and live shortcuts are
        // never reported as bound here.
        g_variant_builder_add_parsed(&bound, "('dictate', {'trigger_description': <'Press Ctrl+Shift+Space'>})");
        g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
      }
    } else if (method == "Start") {
      code = startCode;
      // A refused Start returns no token, so the client has nothing to keep.
      if (code == 0) {
        g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(1));
        g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(nextRestoreToken.c_str()));
      }
    }
    g_variant_unref(requestOptions);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    // Sent after the method reply on the same connection, so the client receives them in that
    // order. The signal is addressed to the caller alone and follows at once, which leaves no time
    // to subscribe after reading the reply.
    g_dbus_connection_emit_signal(bus, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", code, &results), nullptr);
  }

  GDBusConnection* bus_ = nullptr;
};

// A US layout for the characters the tests type: a to z, and A with Shift.
linux_platform::PortalKeyMap usKeys() {
  linux_platform::PortalKeyMap keys;
  keys.storedKey = [](std::uint32_t storedKey) -> std::optional<unsigned> {
    return storedKey == 9 ? std::optional<unsigned>(47) : std::nullopt;  // V
  };
  // Characters without a key here, such as é, have to take the client's clipboard route.
  keys.character = [](char32_t c) -> std::optional<linux_platform::EvdevKey> {
    if (c == 'a') return linux_platform::EvdevKey{30, false};
    if (c == 'A') return linux_platform::EvdevKey{30, true};
    return std::nullopt;
  };
  return keys;
}

class PortalClients : public ::testing::Test {
 protected:
  // The main queue and the private bus are set up once for the suite. Each test then opens its own
  // connections to that bus.
  static void SetUpTestSuite() {
    dispatch::setMainQueue(linux_platform::makeGlibMainQueue());
    testBus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(testBus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(testBus_);
    g_object_unref(testBus_);
  }

  // The fake comes first so that its name is on the bus before the client side exists. The
  // credential store and the clipboard are new for each test, so no restore token carries over
  // from another one.
  void SetUp() override {
    const std::string address = g_test_dbus_get_bus_address(testBus_);
    fake_ = std::make_unique<FakePortal>(address);
    client_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    portal_ = linux_platform::portal::Portal::create(client_, kAppId);
    store_ = std::make_shared<FakeCredentialStore>();
    platform::CredentialStore::setShared(store_);
    pasteboard_ = std::make_shared<FakePasteboard>();
    platform::Pasteboard::setShared(pasteboard_);
  }

  // The portal is dropped before the connection it was given. By the time settle() runs, fake_ is
  // null, so it skips the ping, does not touch the released client_, and only drains the main
  // loop.
  void TearDown() override {
    portal_.reset();
    g_dbus_connection_close_sync(client_, nullptr, nullptr);
    g_object_unref(client_);
    fake_.reset();
    settle();
  }

  // Runs the main loop until `done` holds; fails the test with `what` after 10 s.
  bool waitFor(const std::function<bool()>& done, const std::string& what) {
    // The clock counts microseconds, so this is 10 s from now.
    const gint64 deadline = g_get_monotonic_time() + 10'000'000;
    while (!done()) {
      if (g_get_monotonic_time() > deadline) {
        ADD_FAILURE() << "timed out waiting for " << what;
        return false;
      }
      // Does not block, so the deadline is checked even when no event arrives. The short sleep
      // keeps the loop from using a whole processor. A time-out marks the test as failed but does
      // not end it, so callers carry on unless they check the result.
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return true;
  }

  // Everything the fake has sent so far has reached the client's handlers.
  void settle() {
    if (fake_ && client_ && !g_dbus_connection_is_closed(client_)) {
      // D-Bus keeps the order of messages between two connections, so once the ping is answered,
      // everything the fake sent earlier has arrived. GDBus answers Ping itself, off the main
      // loop; otherwise this blocking call would wait for a fake that lives on the same thread.
      GVariant* reply = g_dbus_connection_call_sync(client_, kBusName, kObjectPath, "org.freedesktop.DBus.Peer", "Ping",
                                                    nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
    // The signals that have arrived are only queued for the main loop. Their handlers run here.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Counts exact matches, so a Register call is found only with the app identifier after it.
  size_t callCount(const std::string& call) const {
    return static_cast<size_t>(std::count(fake_->calls.begin(), fake_->calls.end(), call));
  }

  static GTestDBus* testBus_;
  std::unique_ptr<FakePortal> fake_;
  GDBusConnection* client_ = nullptr;
  std::shared_ptr<linux_platform::portal::Portal> portal_;
  std::shared_ptr<FakeCredentialStore> store_;
  std::shared_ptr<FakePasteboard> pasteboard_;
};

GTestDBus* PortalClients::testBus_ = nullptr;

TEST_F(PortalClients, ShortcutsAreBoundWhenTheDesktopSaysSo) {
  struct Case {
    const char* name;
    guint32 code;
    bool listed;
    const char* trigger;  // what boundTrigger then says
  };
  // The list decides when the code is 2: with the shortcuts listed they count as bound, without
  // them boundTrigger is empty.
  const Case cases[] = {
      {"granted", 0, true, "Press Ctrl+Shift+Space"},
      {"GNOME 48's 2 with the shortcuts listed", 2, true, "Press Ctrl+Shift+Space"},
      {"2 with nothing listed", 2, false, ""},
      {"declined", 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same fake serves every row, so the record is emptied for the count of one BindShortcuts
    // below to belong to this row.
    fake_->calls.clear();
    fake_->bindCode = c.code;
    fake_->bindListsShortcuts = c.listed;
    auto hotkeys = linux_platform::makePortalGlobalHotkeys(portal_);
    // The 0 comes back before the desktop has answered, so it says nothing about the binding. That
    // shows later in boundTrigger.
    EXPECT_EQ(hotkeys->registerHotkey(1, 49, kShortcutControl | kShortcutShift), 0);
    waitFor([&] { return callCount("GlobalShortcuts.BindShortcuts") == 1; }, "BindShortcuts");
    // BindShortcuts is recorded before its Response goes out, so the wait alone would read
    // boundTrigger too early.
    settle();
    EXPECT_EQ(hotkeys->boundTrigger(1), c.trigger);
  }
}

TEST_F(PortalClients, ATriggerReboundInTheDesktopsSettingsIsWhatTheAppThenNames) {
  auto hotkeys = linux_platform::makePortalGlobalHotkeys(portal_);
  int changes = 0;
  // Set before registering, so that the first binding is counted too: it is change 1 and the
  // rebinding is change 2.
  hotkeys->onBoundTriggersChanged = [&] { ++changes; };
  hotkeys->registerHotkey(1, 49, kShortcutControl | kShortcutShift);
  waitFor([&] { return changes == 1; }, "the first binding");
  EXPECT_EQ(hotkeys->boundTrigger(1), "Press Ctrl+Shift+Space");
  fake_->emitShortcutsChanged("dictate", "Press Super+D");
  waitFor([&] { return changes == 2; }, "the rebinding");
  EXPECT_EQ(hotkeys->boundTrigger(1), "Press Super+D");
  EXPECT_EQ(hotkeys->boundTrigger(2), "") << "the editor is not in the new list";
}

TEST_F(PortalClients, ShortcutsRegisterTheAppFirstAndListTheShortcutsInTheSession) {
  auto hotkeys = linux_platform::makePortalGlobalHotkeys(portal_);
  hotkeys->registerHotkey(1, 49, kShortcutControl | kShortcutShift);
  // Both hotkeys are registered before the main loop runs, and a single BindShortcuts must carry
  // them both.
  hotkeys->registerHotkey(2, 14, kShortcutControl | kShortcutAlt);  // E
  waitFor([&] { return callCount("GlobalShortcuts.BindShortcuts") == 1; }, "BindShortcuts");
  ASSERT_FALSE(fake_->calls.empty());
  EXPECT_EQ(fake_->calls.front(), std::string("Registry.Register ") + kAppId);
  // Hotkeys 1 and 2 become dictate and editor, with the keys given above as preferred triggers.
  // Toggle and live are listed although nothing registered them, and without a preferred trigger,
  // so the choice of keys is left to the user.
  const std::string expected =
      "[('dictate', {'description': <'Dictate (hold to talk)'>, 'preferred_trigger': <'CTRL+SHIFT+space'>}), "
      "('editor', {'description': <'Open the editor'>, 'preferred_trigger': <'CTRL+ALT+e'>}), "
      "('toggle', {'description': <'Start or stop dictation'>}), "
      "('live', {'description': <'Live mode on or off'>})]";
  // KDE 5.27 registers only what CreateSession lists; KDE keeps shortcuts with a fixed session token.
  GVariant* create = fake_->lastOptions("GlobalShortcuts.CreateSession");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(option(create, "shortcuts"), expected);
  EXPECT_EQ(option(create, "session_handle_token"), "'quillet_shortcuts'");
  ASSERT_NE(fake_->lastOptions("shortcuts"), nullptr);
  gchar* bound = g_variant_print(fake_->lastOptions("shortcuts"), FALSE);
  EXPECT_EQ(std::string(bound), expected);
  g_free(bound);
}

TEST_F(PortalClients, AHeldShortcutIsOnePressAndOneRelease) {
  auto hotkeys = linux_platform::makePortalGlobalHotkeys(portal_);
  std::vector<std::pair<std::uint32_t, bool>> events;
  hotkeys->onEvent = [&](std::uint32_t id, bool pressed) { events.emplace_back(id, pressed); };
  hotkeys->registerHotkey(1, 49, kShortcutControl | kShortcutShift);
  waitFor([&] { return callCount("GlobalShortcuts.BindShortcuts") == 1; }, "BindShortcuts");
  // Lets the binding finish before signals are sent for the session.
  settle();
  // Repeated Activated signals stand for a key held down. Only the first may count as a press, and
  // the Deactivated gives the single release.
  for (const char* signal : {"Activated", "Activated", "Activated", "Deactivated"})
    fake_->emitShortcut(signal, "dictate");
  // Nothing in this test registered live, yet it must arrive under its own fixed identifier. It is
  // not released, so the expected list ends with a press.
  fake_->emitShortcut("Activated", "live");  // offered for the user to bind
  settle();
  const std::vector<std::pair<std::uint32_t, bool>> expected{
      {1, true}, {1, false}, {platform::kLiveModeHotkeyId, true}};
  EXPECT_EQ(events, expected);
}

// The key events of one chord: modifiers down in order, the key down and up, then the modifiers up
// in reverse. chord({42}, 30) gives 42 down, 30 down, 30 up, 42 up.
std::vector<std::pair<int, bool>> chord(std::vector<int> modifiers, int key) {
  std::vector<std::pair<int, bool>> keys;
  for (int m : modifiers) keys.emplace_back(m, true);
  keys.emplace_back(key, true);
  keys.emplace_back(key, false);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) keys.emplace_back(*it, false);
  return keys;
}

// One Shift press and release, expected once at the start of a session and not before each chord.
const std::vector<std::pair<int, bool>> kShiftPrime{{42, true}, {42, false}};

TEST_F(PortalClients, TheKeyboardIsAskedForOnceAndItsConsentKept) {
  const auto pasteChord = chord({29}, 47);
  struct Start {
    const char* name;
    const char* restoreTokenSent;
  };
  // The dash is what option() returns for an absent option. The second start must send the token
  // that the first one left in the credential store.
  const Start starts[] = {{"first start: the desktop asks", "-"}, {"next start: the kept consent", "'token-1'"}};
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    fake_->calls.clear();
    fake_->keys.clear();
    auto keyboard = linux_platform::makePortalKeyboardEvents(portal_, usKeys());
    // Accepted although the session is not open yet: the key waits until the desktop has agreed.
    EXPECT_TRUE(keyboard->postKey(9, platform::kCommandFlag));
    // Two events for the Shift and four for the chord, six in all. Waiting for at least that many
    // leaves any extra event to the exact comparison below.
    waitFor([&] { return fake_->keys.size() >= kShiftPrime.size() + pasteChord.size(); }, "the paste chord");
    GVariant* select = fake_->lastOptions("RemoteDesktop.SelectDevices");
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(option(select, "types"), "1");
    EXPECT_EQ(option(select, "persist_mode"), "2");
    EXPECT_EQ(option(select, "restore_token"), start.restoreTokenSent);
    EXPECT_EQ(fake_->calls.front(), std::string("Registry.Register ") + kAppId);
    // GNOME loses the first key of a session: a Shift goes first.
    auto expected = kShiftPrime;
    expected.insert(expected.end(), pasteChord.begin(), pasteChord.end());
    EXPECT_EQ(fake_->keys, expected);
    waitFor([&] { return store_->items.count("remoteDesktop.restoreToken") > 0; }, "the kept restore token");
    EXPECT_EQ(linux_platform::portalKeyboardFailure(*keyboard), "");
    // The new portal has to register the app again, which the check on the first call relies on,
    // since the record is cleared for each start.
    portal_ = linux_platform::portal::Portal::create(client_, kAppId);  // as after a restart
  }
}

TEST_F(PortalClients, EachKeyGoesOutOnceThePortalHasAnsweredTheOneBefore) {
  // Set before the keyboard exists, so that even the first Shift event is held.
  fake_->holdKeyReplies = true;
  auto keyboard = linux_platform::makePortalKeyboardEvents(portal_, usKeys());
  keyboard->postKey(9, platform::kCommandFlag);
  auto expected = kShiftPrime;
  const auto pasteChord = chord({29}, 47);
  expected.insert(expected.end(), pasteChord.begin(), pasteChord.end());
  // Each round expects exactly one more key. settle() gives a key sent too early the chance to
  // arrive and be noticed, and only then is the held one answered, which lets the next go out.
  for (std::size_t sent = 1; sent <= expected.size(); ++sent) {
    waitFor([&] { return fake_->keys.size() == sent; }, "the next key");
    settle();
    ASSERT_EQ(fake_->keys.size(), sent) << "a key went out before the portal answered the one before it";
    fake_->answerHeldKey();
  }
  EXPECT_EQ(fake_->keys, expected);
}

TEST_F(PortalClients, ARefusedKeyboardSaysSoAndSendsNothing) {
  fake_->startCode = 1;
  auto keyboard = linux_platform::makePortalKeyboardEvents(portal_, usKeys());
  keyboard->postKey(9, platform::kCommandFlag);
  // The refusal arrives through the main loop, after postKey has returned, so the test waits for
  // the failure text.
  waitFor([&] { return !linux_platform::portalKeyboardFailure(*keyboard).empty(); }, "the failure");
  EXPECT_EQ(
      linux_platform::portalKeyboardFailure(*keyboard),
      "Keys cannot be sent to other applications: the desktop refused access to the keyboard (the user declined)");
  // Once access is refused, further keys are turned down at once instead of being queued.
  EXPECT_FALSE(keyboard->postKey(9, platform::kCommandFlag));
  settle();
  EXPECT_TRUE(fake_->keys.empty());
  EXPECT_TRUE(store_->items.empty());
}

TEST_F(PortalClients, TextOutsideTheLayoutIsPastedAndTheClipboardPutBack) {
  // Two formats, so the final check shows that the whole clipboard item comes back and not just
  // its plain text.
  pasteboard_->copyFromOtherApp({{{"text/html", "<b>mine</b>"}, {"text/plain;charset=utf-8", "mine"}}});
  const auto before = pasteboard_->contents;
  auto keyboard = linux_platform::makePortalKeyboardEvents(portal_, usKeys());
  // Seven UTF-16 units: the emoji takes two, and the three characters outside the layout stand
  // together between letters that have keys.
  std::u16string rest = u"aA\u00e9\u20ac\U0001F600a";
  waitFor(
      [&] {
        // postUnicode returns how many units it took from the front, which may be fewer than
        // offered. The rest is offered again after the main loop has had a turn.
        rest.erase(0, keyboard->postUnicode(rest));
        return rest.empty();
      },
      "the text to be taken");
  // The three characters go onto the clipboard together for a single paste. They are still there
  // once all the text is taken, because the old contents return only later.
  EXPECT_EQ(pasteboard_->string(), "\u00e9\u20ac\U0001F600");
  keyboard->finishTyping();
  std::vector<std::pair<int, bool>> expected = kShiftPrime;
  // In order: a, Shift with a, the paste chord, and a again. With the opening Shift that makes 2 +
  // 2 + 4 + 4 + 2 = 14 events, so the last letter must not overtake the paste.
  for (const auto& part : {chord({}, 30), chord({42}, 30), chord({29}, 47), chord({}, 30)}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  waitFor([&] { return fake_->keys.size() >= expected.size(); }, "every key");
  settle();
  EXPECT_EQ(fake_->keys, expected);
  // Characters without a key must go through the clipboard and not be sent as keysyms.
  EXPECT_EQ(fake_->keysyms, 0);
  waitFor([&] { return pasteboard_->contents == before; }, "the clipboard to be put back");
}

}  // namespace
