#pragma once
// An embedded web view showing one of our pages: it serves a custom URL
// scheme through a handler, injects a user script at document start (main
// frame only), receives the page's script messages on one named channel,
// evaluates scripts with a result, and lets its owner decide every
// navigation. Created and used on the main thread; every callback runs there.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"

namespace platform {

// The answer to one request of the custom scheme: a full HTTP response, or
// a failure with an error code (the handler's own, e.g. -1100 for a file
// that does not exist).
struct SchemeReply {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
  std::optional<int> errorCode;  // set: the request fails with this code

  bool failed() const { return errorCode.has_value(); }
};

enum class NavigationType { LinkActivated, Other };

struct NavigationAction {
  std::optional<std::string> url;  // none: the request carries no URL
  NavigationType type = NavigationType::Other;
};

enum class PolicyDecision { Allow, Cancel };

struct WebViewConfiguration {
  // Requests of `scheme` ("qlapp") are answered by `schemeHandler` with the full URL.
  std::string scheme;
  std::function<SchemeReply(const std::string& url)> schemeHandler;
  // Injected into the main frame at document start of every page.
  std::string userScript;
  // window.webkit.messageHandlers.<messageHandler>.postMessage(...) reaches onScriptMessage.
  std::string messageHandler;
  // The page's own storage (IndexedDB, localStorage) survives restarts.
  bool persistentStorage = true;
};

class WebView {
 public:
  virtual ~WebView() = default;

  virtual void load(const std::string& url) = 0;
  // The address of the page shown (or being loaded), "" before the first load.
  virtual std::string url() const = 0;
  // Evaluates `script` in the main frame; `done` (may be unset) receives the
  // result as JSON, or none when the script threw or its value has no JSON form.
  virtual void evaluate(const std::string& script, std::function<void(std::optional<Json>)> done) = 0;
  // Runs `body` as the body of an async function in the main frame; `done`
  // (may be unset) receives the value it returns once its promise settles,
  // as evaluate() does.
  virtual void callAsyncFunction(const std::string& body, std::function<void(std::optional<Json>)> done) = 0;
  // Runs an editing command of the page ("Copy", "Paste", "SelectAll"...).
  virtual void executeEditingCommand(const std::string& command) = 0;

  // The body of a message posted to the configured channel, as JSON; a body
  // that has no JSON form arrives as a discarded value.
  std::function<void(const Json& body)> onScriptMessage;
  // The main frame finished loading.
  std::function<void()> onLoadFinished;
  // The web content process ended (crashed, killed, out of memory).
  std::function<void()> onWebProcessTerminated;
  // Asked for every navigation of every frame; unset allows everything.
  std::function<PolicyDecision(const NavigationAction& action)> decidePolicy;
  // Files dragged in from another application (a file manager), as local
  // paths; returns whether it took them. While set, such drags never reach
  // the page.
  std::function<bool(const std::vector<std::string>& paths)> onFilesDropped;
  // The page asked for a new window (window.open, target=_blank); it is never created.
  std::function<void(const NavigationAction& action)> onNewWindowRequest;
};

using WebViewFactory = std::function<std::unique_ptr<WebView>(const WebViewConfiguration& configuration)>;

}  // namespace platform
