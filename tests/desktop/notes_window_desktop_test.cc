// The notes window with the real WebKitGTK view and the built web interface,
// inside the test desktop: the page comes from qlapp, calls and events cross
// the bridge, scripts wait for the load, and a killed web process is
// replaced without losing what was sent meanwhile.
//
// The tests run inside a GtkApplication of their own (not the app's id, so a
// running Quillet is never disturbed) and pump the GLib main loop while they wait.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/dispatch.h"
#include "main_loop.h"
#include "platform/linux/linux_platform.h"
#include "ui/notes_window_controller.h"
#include "ui/web_resources.h"

namespace {

// Set in main before the application runs. The fixture builds its controllers on it, and the
// delegate terminates it when the tests are over. It only borrows the application, which main's
// local variable owns until after the run.
platform::Application* gApp = nullptr;

// The web processes started by this process (WebKit names them so).
std::vector<pid_t> webProcesses() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // /proc also lists entries such as "self" and "meminfo"; only names made wholly of digits are
    // processes.
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; its file then gives no line and it is
    // skipped.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself contain spaces or parentheses, so the
    // last ")" is the one that ends it. From "412 (WebKitWebProces) S 398" come the name
    // WebKitWebProces, the state S and the parent 398.
    auto close = line.rfind(')');
    auto open = line.find('(');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    // The kernel keeps 15 characters of a command name, which cuts the last "s" off
    // WebKitWebProcess. Zombies are left out because a killed child stays listed until it is
    // reaped.
    if (parent == ::getpid() && comm.rfind("WebKitWebProces", 0) == 0 && state != "Z") {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

// An HTTP server on 127.0.0.1 that answers every request with a small page
// and keeps the paths it was asked for.
class LoopbackPage {
 public:
  LoopbackPage() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname
    // reads back which. Runs side by side therefore cannot collide on a fixed port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback server";
      return;
    }
    port_ = ntohs(address.sin_port);
    // Started in the constructor's body, when every member exists: thread_ is declared ahead of
    // mutex_ and requests_, which serve uses. After a failed bind or listen no thread runs, which
    // is why the destructor asks joinable first.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackPage() {
    // The order matters: the thread must have left its loop before the listener is closed, or it
    // would poll a descriptor number that may already belong to something else.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy made under the lock, since the server thread may append while the caller is
  // still reading.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      // The 50 ms limit is what lets the loop look at stop_ again when nobody connects.
      if (::poll(&ready, 1, 50) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buffer[1024];
      // The head may arrive in pieces, so reading goes on until the blank line that ends it. Two
      // seconds of silence or a closed connection also end it, and whatever came so far is used.
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd in{client, POLLIN, 0};
        if (::poll(&in, 1, 2000) <= 0) break;
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      // The path lies between the first two spaces: "GET /after HTTP/1.1" gives "/after". A head
      // without two spaces is answered but not recorded.
      auto start = head.find(' ');
      auto end = start == std::string::npos ? start : head.find(' ', start + 1);
      if (end != std::string::npos) {
        std::lock_guard lock(mutex_);
        // Recorded before the reply is written, so a client that has its answer can rely on the
        // path being in requests().
        requests_.push_back(head.substr(start + 1, end - start - 1));
      }
      const std::string body = "<!doctype html><title>away</title>";
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
      [[maybe_unused]] auto written = ::write(client, reply.data(), reply.size());
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Each test gets a controller and web view of its own. SetUp creates them but does not wait for a
// page, so a test can act before the load and call show when it wants the page ready. Answers from
// the page arrive through the main loop, so the helpers turn callbacks into return values by
// pumping until the callback has run.
class NotesWindowDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto www = web_resources::webFolder(std::filesystem::read_symlink("/proc/self/exe"));
    ASSERT_TRUE(www) << "the built web interface (www_bundle) is missing";
    controller = NotesWindowController::create(
        *gApp,
        [this](const platform::WebViewConfiguration& configuration) {
          auto view = linux_platform::makeWebKitView(configuration);
          // Ownership goes to the caller with the return; the fixture keeps a plain pointer so
          // that tests can talk to the view directly.
          web = view.get();
          return view;
        },
        *www);
    controller->onLoaded = [this] { ++loads; };
  }
  void TearDown() override {
    // The pump gives whatever the controller's end leaves on the main loop time to run before the
    // next test builds its window.
    controller.reset();
    pumpUntil([] { return false; }, 0.2);
  }

  // A failed assertion in here leaves only this function: the test is marked as failed, but its
  // own body carries on.
  void show() {
    controller->show();
    ASSERT_TRUE(pumpUntil([this] { return loads > 0; }, 30)) << "the page did not finish loading";
    // The page's own start-up (notes from IndexedDB) ends after the load event.
    ASSERT_TRUE(pumpUntil([this] { return evaluate("!!(window.QLApp && QLApp.noteText)") == Json(true); }, 30));
  }

  // The result of `body` run as an async function in the page.
  std::optional<Json> call(const std::string& body, double seconds = 15) {
    // The outer optional says whether the callback has run, the inner one what it delivered. With
    // a single layer, an answer without a value would look like no answer and be waited for until
    // the time is up.
    std::optional<std::optional<Json>> result;
    web->callAsyncFunction(body, [&](std::optional<Json> value) { result = std::move(value); });
    if (!pumpUntil([&] { return result.has_value(); }, seconds)) return std::nullopt;
    return *result;
  }
  std::optional<Json> evaluate(const std::string& script) {
    std::optional<std::optional<Json>> result;
    web->evaluate(script, [&](std::optional<Json> value) { result = std::move(value); });
    if (!pumpUntil([&] { return result.has_value(); }, 15)) return std::nullopt;
    return *result;
  }
  std::string noteText(const std::string& id) {
    std::optional<std::string> text;
    controller->noteText(id, [&](const std::string& t) { text = t; });
    pumpUntil([&] { return text.has_value(); }, 15);
    // Differs from the empty text, which is what the controller answers for a page that has not
    // loaded.
    return text.value_or("(no answer)");
  }

  // The page keeps notes that arrive while it is still reading its store and
  // files them once it has: wait for that.
  std::string noteTextOnceStored(const std::string& id, const std::string& expected) {
    // Every round asks the page again, and noteText pumps the loop itself while it waits. The last
    // text is returned even when it never matched, so the caller's comparison shows what was there
    // instead.
    std::string text;
    pumpUntil([&] { return (text = noteText(id)) == expected; }, 20);
    return text;
  }

  std::shared_ptr<NotesWindowController> controller;
  platform::WebView* web = nullptr;
  // A count rather than a flag, so that a second load can be told from the first: 1 after show, 2
  // once a killed web process has been replaced.
  int loads = 0;
};

TEST_F(NotesWindowDesktopTest, ThePageComesFromQlappWithItsHeadersAndNothingOutsideTheFolder) {
  show();
  EXPECT_EQ(evaluate("location.href"), Json("qlapp://local/index.html"));
  // The expected platform word is "mac" although this runs on Linux. Joining the three answers
  // into one string lets a single comparison cover them.
  EXPECT_EQ(evaluate("window.QL_PLATFORM + ' ' + typeof QLApp.addNote + ' ' + Capacitor.isPluginAvailable('QlSpeech')"),
            Json("mac function true"));
  auto headers = call(R"(
    const r = await fetch('qlapp://local/index.html');
    return [r.status, r.headers.get('content-type'), r.headers.get('cache-control'), (await r.text()).length > 0];)");
  EXPECT_EQ(headers, (Json{200, "text/html; charset=utf-8", "no-cache", true}));
  // The URL parser resolves plain "../" before a request is made; with %2f the slashes are not
  // separators, so the dots survive into the request. A file that is merely missing must fail the
  // same way, with fetch rejecting.
  auto escaped = call(R"(
    const out = [];
    for (const path of ['%2e%2e/%2e%2e/%2e%2e/etc/passwd', '..%2f..%2f..%2fetc%2fpasswd', 'missing.css']) {
      try { await fetch('qlapp://local/' + path); out.push('served ' + path); } catch (e) { out.push('failed'); }
    }
    return out;)");
  EXPECT_EQ(escaped, (Json{"failed", "failed", "failed"}));
}

TEST_F(NotesWindowDesktopTest, CallsRoundTripAndAnUnknownMethodIsRejected) {
  show();
  auto mac = call("return await QLMac.get();");
  ASSERT_TRUE(mac && mac->is_object());
  // Counts the fields of the whole answer, so a field added to QLMac.get needs a new number here.
  EXPECT_EQ(mac->size(), 12u);
  EXPECT_EQ((*mac)["recordHotkey"]["keyCode"], 15);
  auto pasting = call("return (await QLMac.set({deliveryMethods: {kitty: 'type', xterm: 'paste'}})).deliveryMethods;");
  // Only kitty comes back: an entry set to "paste" does not appear in the answer.
  EXPECT_EQ(pasting, (Json{{"kitty", "type"}}));
  auto config = call("return await QlSpeech.getConfig();");
  ASSERT_TRUE(config && config->is_object());
  EXPECT_TRUE((*config)["whisperAvailable"].is_boolean());
  EXPECT_EQ((*config)["models"].size(), 3u);

  auto refused = call(R"(
    try { await QlSpeech.setKey({provider: 'azure', key: 'x'}); return 'resolved'; }
    catch (e) { return e; })");
  // The page returns the caught value itself, which shows that a rejection carries its code and
  // message as plain data.
  EXPECT_EQ(refused, (Json{{"code", "argument"}, {"message", "provider must be openai or gemini"}}));

  // The page's globals have no way to name an unknown method; post one as a page could.
  auto unknown = call(R"(
    return await new Promise((resolve) => {
      const original = window.__qlResolve;
      window.__qlResolve = (id, ok, data) => {
        if (id !== 4242) return original(id, ok, data);
        window.__qlResolve = original;
        resolve({ ok, data });
      };
      window.webkit.messageHandlers.ql.postMessage({ id: 4242, method: 'fly', args: {} });
    });)");
  // The replaced __qlResolve hands other ids to the original and puts it back once 4242 is
  // answered, so other calls keep working meanwhile.
  EXPECT_EQ(unknown, (Json{{"ok", false}, {"data", {{"code", "unimplemented"}, {"message", "Unknown method fly"}}}}));
}

TEST_F(NotesWindowDesktopTest, EventsReachEveryListenerInOrder) {
  show();
  ASSERT_TRUE(call(R"(
    window.__heard = [];
    await QlSpeech.addListener('partial', (d) => __heard.push('first ' + d.text));
    await QlSpeech.addListener('partial', () => { throw new Error('a listener fails'); });
    const later = await QlSpeech.addListener('partial', (d) => __heard.push('removed ' + d.text));
    await QlSpeech.addListener('partial', (d) => __heard.push('last ' + d.text));
    later.remove();
    return true;)"));
  // Characters that would end or break a script string if the text were pasted in unescaped;
  // U+2028 counted as a line end in older JavaScript.
  const std::string text = "quotes \" ' backslash \\ line\nbreak \u2028 end";
  controller->emit("partial", Json{{"text", text}});
  ASSERT_TRUE(pumpUntil([&] { return evaluate("__heard.length") == Json(2); }, 30));
  // The throwing listener sits between the two that are heard, so "last" proves that its error did
  // not stop the delivery.
  EXPECT_EQ(evaluate("__heard"), (Json{"first " + text, "last " + text}));
}

TEST_F(NotesWindowDesktopTest, ScriptsStartedBeforeTheLoadRunAfterIt) {
  const std::string id = controller->addNote("Upload", "written before the page was there");
  // Both scripts append to one list, so a swapped order or a script run twice would show in the
  // result.
  controller->run("window.__early = (window.__early || []).concat('one')");
  controller->run("window.__early = (window.__early || []).concat('two')");
  EXPECT_EQ(noteText(id), "") << "nothing is asked of a page that has not loaded";
  show();
  EXPECT_EQ(evaluate("window.__early"), (Json{"one", "two"}));
  EXPECT_EQ(noteTextOnceStored(id, "written before the page was there"), "written before the page was there");
}

TEST_F(NotesWindowDesktopTest, AKilledWebProcessIsReplacedAndPendingScriptsArrive) {
  show();
  auto processes = webProcesses();
  ASSERT_FALSE(processes.empty());
  for (pid_t pid : processes) ::kill(pid, SIGKILL);
  // Only when the controller has noticed the loss do the note and the script below fall into the
  // gap that this test is about.
  ASSERT_TRUE(pumpUntil([this] { return !controller->loaded(); }, 30)) << "the end of the web process went unnoticed";

  const std::string id = controller->addNote("Recording", "sent while the page was gone");
  controller->run("window.__afterCrash = 'delivered'");
  ASSERT_TRUE(pumpUntil([this] { return loads == 2; }, 30)) << "the page was not loaded again";
  // The same readiness check as in show, which cannot be used here: its wait for loads > 0 would
  // be over at once.
  ASSERT_TRUE(pumpUntil([this] { return evaluate("!!(window.QLApp && QLApp.noteText)") == Json(true); }, 30));
  EXPECT_EQ(evaluate("window.__afterCrash"), Json("delivered"));
  EXPECT_EQ(noteTextOnceStored(id, "sent while the page was gone"), "sent while the page was gone");
  auto mac = call("return await QLMac.get();");
  EXPECT_TRUE(mac && mac->is_object()) << "the bridge works in the new process";
}

TEST_F(NotesWindowDesktopTest, NavigationAwayAndNewWindowsAreRefused) {
  // A page on this machine: one the view would load at once if it let it.
  LoopbackPage away;
  show();
  std::vector<std::pair<std::string, platform::PolicyDecision>> decisions;
  // The capture copies the controller's own handler before the assignment replaces it. The wrapper
  // only records, so the decision is still the controller's.
  web->decidePolicy = [&, decide = web->decidePolicy](const platform::NavigationAction& action) {
    auto decision = decide(action);
    decisions.emplace_back(action.url.value_or(""), decision);
    return decision;
  };
  std::vector<std::string> newWindows;
  web->onNewWindowRequest = [&, forward = web->onNewWindowRequest](const platform::NavigationAction& action) {
    newWindows.push_back(action.url.value_or(""));
    forward(action);
  };
  // An empty result means that the view has not been asked about this address yet, which the wait
  // below tells apart from a refusal.
  auto decided = [&](const std::string& url) {
    for (const auto& [seen, decision] : decisions)
      if (seen == url) return std::optional(decision);
    return std::optional<platform::PolicyDecision>();
  };

  const std::string popup = away.url("/popup");
  EXPECT_EQ(call("return window.open('" + popup + "', '_blank') === null;"), Json(true)) << "a second window opened";
  EXPECT_EQ(newWindows, std::vector<std::string>{popup}) << "the view was not asked for a new window";

  const std::string there = away.url("/away");
  // Setting location.href only starts the navigation and the script returns at once, so the
  // decision has to be waited for separately.
  ASSERT_TRUE(call("location.href = '" + there + "'; return true;"));
  ASSERT_TRUE(pumpUntil([&] { return decided(there).has_value(); }, 10)) << "the navigation never reached the view";
  EXPECT_EQ(decided(there), platform::PolicyDecision::Cancel);

  // Nothing reached the page on this machine. A navigation let through
  // usually asks it before the page's own later request arrives; the answer
  // above is what decides, this catches a view that does not follow it.
  ASSERT_TRUE(call("new Image().src = '" + away.url("/after") + "'; return true;"));
  ASSERT_TRUE(pumpUntil([&] { return !away.requests().empty(); }, 10)) << "the page's own request never came";
  // The exact list also rules out "/popup" and "/away".
  EXPECT_EQ(away.requests(), std::vector<std::string>{"/after"});
  EXPECT_EQ(evaluate("location.href"), Json("qlapp://local/index.html"));
  EXPECT_EQ(loads, 1);
}

TEST_F(NotesWindowDesktopTest, WhileAShortcutIsRecordedTheMenuKeysStayQuietAndThePageGetsThem) {
  auto file = platform::MenuItem::make("File", "");
  file->submenu = {platform::MenuItem::make("Close Window", "closeWindow", "w")};
  platform::Menu menu{file};
  controller->window().setMenuBar(menu);
  show();
  // xdotool sends its keys to whichever window has the focus, so they must not be sent earlier.
  ASSERT_TRUE(pumpUntil([this] { return controller->window().hasFocus(); }, 10)) << "the window did not get the focus";
  // A listener that sees keys but leaves them unhandled, so they come back to the window.
  ASSERT_TRUE(call(R"(
    window.__keys = [];
    document.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key.length === 1) __keys.push('ctrl+' + e.key); }, true);
    await QLMac.captureHotkey(true);
    return true;)"));
  // The view hands the page one key at a time, the next only once the window
  // has dealt with the one before: when the page has Control+J, Control+W
  // has been everywhere it could go.
  ASSERT_EQ(std::system("xdotool key ctrl+w ctrl+j"), 0);
  ASSERT_TRUE(pumpUntil([&] { return evaluate("__keys.length") == Json(2); }, 10)) << "the page did not get the keys";
  EXPECT_TRUE(controller->window().isVisible()) << "Close Window answered while a shortcut was being recorded";

  ASSERT_TRUE(call("await QLMac.captureHotkey(false); return true;"));
  ASSERT_EQ(std::system("xdotool key ctrl+w"), 0);
  EXPECT_TRUE(pumpUntil([&] { return !controller->window().isVisible(); }, 10))
      << "the menu's key equivalent is back once recording ends";
  // The page can still be asked after Close Window, because the window is only hidden and its view
  // lives on.
  EXPECT_EQ(evaluate("__keys"), (Json{"ctrl+w", "ctrl+j", "ctrl+w"})) << "the page still sees every key first";
}

class GtkTestApplication final : public platform::ApplicationDelegate {
 public:
  void applicationDidFinishLaunching() override {
    // All tests run inside this callback, so their pumping iterates the main context while the
    // application's own run call is still on the stack. Terminating afterwards is what lets run
    // return to main.
    status = RUN_ALL_TESTS();
    gApp->terminate();
  }
  bool applicationShouldHandleReopen(bool) override { return true; }
  platform::TerminateReply applicationShouldTerminate() override { return platform::TerminateReply::Now; }
  void applicationWillTerminate() override {}
  void menuWillOpen(const platform::Menu&) override {}
  bool perform(const std::string&) override { return false; }
  // Stays at failure if the application never gets as far as launching, so such a run cannot pass
  // for a success.
  int status = 1;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Storage and preferences of this run only.
  char scratch[] = "/tmp/quillet-notes-desktop-XXXXXX";
  if (!::mkdtemp(scratch)) return 2;
  // Set before the queue, the application and the controllers are made, so that none of them can
  // pick up the user's own folders. Each variable gets a folder named after itself below the
  // scratch folder.
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(var, (std::string(scratch) + "/" + var).c_str(), 1);
  }
  dispatch::setMainQueue(linux_platform::makeGlibMainQueue());
  auto app = linux_platform::makeGtkApplication("app.quillet.NotesWindowDesktopTest");
  gApp = app.get();
  GtkTestApplication delegate;
  app->setDelegate(&delegate);
  // Only the program name is passed on, so GTK does not try to interpret arguments meant for the
  // tests.
  char* args[] = {argv[0], nullptr};
  app->run(1, args);
  std::error_code ec;
  // With the error code a failed clean-up does not throw, and the exit status stays that of the
  // tests.
  std::filesystem::remove_all(scratch, ec);
  return delegate.status;
}
