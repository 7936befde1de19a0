// Web views on WebKitGTK 4.1. Every view of the process shares one web
// context, whose website data (IndexedDB, localStorage) lives in
// $XDG_DATA_HOME/Quillet/WebKit and whose caches in $XDG_CACHE_HOME/Quillet/WebKit,
// so the pages' own storage survives restarts. A custom scheme is registered
// once per context and each request is answered by the handler of the view
// that made it, with a full response so that headers reach fetch().

#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "base/paths.h"
#include "platform/linux/gtk_widget_owner.h"
#include "platform/linux/linux_platform.h"

namespace linux_platform {
namespace {

// Page messages larger than this are not ours to read.
constexpr gsize kMaxMessageBytes = 16u << 20;

GQuark schemeErrorQuark() { return g_quark_from_static_string("quillet-scheme-error-quark"); }

// Gives no value for undefined, for something JSON cannot express such as a function, and for text
// that does not parse. A JavaScript null is different: it comes back as a JSON null.
std::optional<Json> toJson(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return std::nullopt;
  gchar* text = jsc_value_to_json(value, 0);
  if (!text) return std::nullopt;
  Json parsed = base::parseJson(text);
  g_free(text);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

class WebKitView;

// The web engine gives up memory it can do without (caches, JavaScript
// garbage) when a process's own memory crosses a third of its limit, and more
// at half. Its default limit is the machine's memory, which a notes editor
// never comes near, so what a page once took would stay with it. The editor's
// own memory is about 35 MB after start-up (the rest of its share is the
// engine's code) and the network process's about 11 MB: these limits put the
// first release just under those figures and the stronger one not far above.
constexpr unsigned kWebProcessMemoryLimitMB = 100;
// With these limits the web process first releases memory at about 33 MB and more strongly at 50
// MB, the network process at about 10.7 MB and 16 MB.
constexpr unsigned kNetworkProcessMemoryLimitMB = 32;
constexpr double kMemoryPollSeconds = 10;

// The caller frees the result; its receivers keep what they need, so that can happen right after
// handing it over.
WebKitMemoryPressureSettings* memoryPressureSettings(unsigned limitMB) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limitMB);
  webkit_memory_pressure_settings_set_poll_interval(settings, kMemoryPollSeconds);
  return settings;
}

// Applies to the network processes started after it; once is enough.
void limitNetworkProcessMemory() {
  // The static's initializer runs on the first call alone, so both contexts can call this without
  // applying the settings twice.
  static const bool done = [] {
    WebKitMemoryPressureSettings* settings = memoryPressureSettings(kNetworkProcessMemoryLimitMB);
    webkit_website_data_manager_set_memory_pressure_settings(settings);
    webkit_memory_pressure_settings_free(settings);
    return true;
  }();
  (void)done;
}

WebKitWebContext* makeContext(WebKitWebsiteDataManager* manager) {
  WebKitMemoryPressureSettings* settings = memoryPressureSettings(kWebProcessMemoryLimitMB);
  // Both properties can be set only while the object is being built, hence g_object_new. The
  // context takes its own reference to the manager, and the callers drop theirs afterwards.
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", settings, nullptr));
  webkit_memory_pressure_settings_free(settings);
  // Our pages are local and few: keep as little cached as a document viewer.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

// A web context of the process: persistent storage (or none), and the views
// that answer each registered scheme.
struct Context {
  // Never released: the two instances are function-local statics that serve the whole process.
  WebKitWebContext* context = nullptr;
  // Kept per context, so a scheme used by both persistent and ephemeral views is registered once
  // in each.
  std::set<std::string> schemes;
  // The pointers own nothing. A view enters itself in its constructor and leaves in its
  // destructor, so an entry found here is a living view.
  std::map<WebKitWebView*, WebKitView*> views;

  static Context& shared(bool persistent) { return persistent ? persistentContext() : ephemeralContext(); }

  static Context& persistentContext() {
    static Context instance = [] {
      Context c;
      const std::string data = (paths::dataHome() / "Quillet" / "WebKit").string();
      const std::string cache = (paths::cacheHome() / "Quillet" / "WebKit").string();
      // Comes before the manager and context exist, so that the network process they bring up
      // already has the limit.
      limitNetworkProcessMemory();
      WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
      c.context = makeContext(manager);
      g_object_unref(manager);
      return c;
    }();
    return instance;
  }

  static Context& ephemeralContext() {
    static Context instance = [] {
      Context c;
      limitNetworkProcessMemory();
      WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
      c.context = makeContext(manager);
      g_object_unref(manager);
      return c;
    }();
    return instance;
  }

  // Hands the address of this Context to WebKit for good, so it must be called on the instance
  // shared() returns, never on a copy.
  void registerScheme(const std::string& scheme);
};

// Wraps one WebKitWebView and turns its signals into the callbacks of platform::WebView. The
// signal handlers are static and get the object as a plain pointer, which is why the destructor
// disconnects them. Most callbacks are optional and are tested before use.
class WebKitView final : public platform::WebView, public GtkWidgetOwner {
 public:
  explicit WebKitView(platform::WebViewConfiguration configuration);
  ~WebKitView() override;
  WebKitView(const WebKitView&) = delete;
  WebKitView& operator=(const WebKitView&) = delete;

  GtkWidget* gtkWidget() const override { return GTK_WIDGET(view_); }

  void load(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }

  // WebKit has no address before the first load, which becomes an empty string.
  std::string url() const override {
    const gchar* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
  }

  void evaluate(const std::string& script, std::function<void(std::optional<Json>)> done) override {
    // The C interface carries a single pointer, so the function moves to the heap and the
    // completion deletes it after its one call. Without a function to call, no completion is
    // passed and the script's result is dropped.
    auto* callback = done ? new std::function<void(std::optional<Json>)>(std::move(done)) : nullptr;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        callback ? +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* done = static_cast<std::function<void(std::optional<Json>)>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // A script that throws and one that yields undefined look the same to the caller: no
          // value.
          std::optional<Json> json = error ? std::nullopt : toJson(value);
          if (error) g_error_free(error);
          if (value) g_object_unref(value);
          (*done)(std::move(json));
          delete done;
        } : nullptr,
        callback);
  }

  // Unlike evaluate(), the text is the body of an async function: it can use await and return, and
  // the result arrives once its promise has settled. A completion is installed even when done is
  // empty, so the emptiness is tested inside it, before the call.
  void callAsyncFunction(const std::string& body, std::function<void(std::optional<Json>)> done) override {
    auto* callback = new std::function<void(std::optional<Json>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* done = static_cast<std::function<void(std::optional<Json>)>*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          std::optional<Json> json = error ? std::nullopt : toJson(value);
          if (error) g_error_free(error);
          if (value) g_object_unref(value);
          if (*done) (*done)(std::move(json));
          delete done;
        },
        callback);
  }

  void executeEditingCommand(const std::string& command) override {
    webkit_web_view_execute_editing_command(view_, command.c_str());
  }

  // Called by the context for a request this view made.
  void answer(WebKitURISchemeRequest* request) const;

 private:
  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  // Drags that carry files (text/uri-list) are ours while onFilesDropped is
  // set; the handlers run before WebKit's own and stop them, so the page never
  // sees such a drag (the editor would read the file in as text).
  bool carriesFiles(GdkDragContext* context) const;
  static gboolean onDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self);
  static gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self);
  static void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                 guint time, gpointer self);

  platform::WebViewConfiguration configuration_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Carries a failure from onLoadFailed to the "finished" event that follows it; the next start
  // clears it.
  bool loadFailed_ = false;
  // Set between our own request for the dropped files and the arrival of the data, to tell it from
  // data WebKit asked for itself.
  bool fileDropPending_ = false;
};

void Context::registerScheme(const std::string& scheme) {
  // A second view with the same scheme stops here and relies on the first registration, which
  // finds the right view for each request through the map.
  if (scheme.empty() || !schemes.insert(scheme).second) return;
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) {
        auto& views = static_cast<Context*>(self)->views;
        auto it = views.find(webkit_uri_scheme_request_get_web_view(request));
        if (it != views.end()) {
          it->second->answer(request);
          return;
        }
        // Reached when the view has already left the map or the request belongs to none. It is
        // still finished, with an error, so that the page's load does not hang.
        GError* error = g_error_new_literal(schemeErrorQuark(), -1100, "The requested file does not exist.");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
      },
      this, nullptr);
  // A secure origin whose fetch() and storage work like those of a web site.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebKitView::WebKitView(platform::WebViewConfiguration configuration) : configuration_(std::move(configuration)) {
  Context& shared = Context::shared(configuration_.persistentStorage);
  // The scheme is registered before the view exists, so its first load can already use it.
  shared.registerScheme(configuration_.scheme);

  content_ = webkit_user_content_manager_new();
  if (!configuration_.userScript.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(configuration_.userScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
  if (!configuration_.messageHandler.empty()) {
    // The handler's name is the signal's detail, so messages to other names do not arrive here.
    // The signal is connected before the name is registered, so no message can come in between.
    const std::string signal = "script-message-received::" + configuration_.messageHandler;
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(onMessage), this);
    webkit_user_content_manager_register_script_message_handler(content_, configuration_.messageHandler.c_str());
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  // Covers windows that scripts open without a user's action; the other requests for a window end
  // in onCreate, which refuses them.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  // The context and content manager are fixed at construction and cannot be changed later, so
  // everything above has to be ready by now.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared.context, "user-content-manager",
                                       content_, "settings", settings, nullptr));
  g_object_unref(settings);
  // A new widget has a floating reference that its first container would take. Sinking it makes
  // the reference ours, so the view outlives being removed from a container and lasts until the
  // destructor.
  g_object_ref_sink(view_);
  shared.views[view_] = this;

  // Black behind the page, also while it loads.
  GdkRGBA black{0, 0, 0, 1};
  webkit_web_view_set_background_color(view_, &black);

  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(onDragMotion), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(onDragDrop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDragDataReceived), this);
}

// Looks only at the formats the drag offers, which are known while it is still moving; the paths
// themselves come after the drop. Without onFilesDropped the answer is no and WebKit handles the
// drag.
bool WebKitView::carriesFiles(GdkDragContext* context) const {
  if (!onFilesDropped) return false;
  GdkAtom uriList = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uriList) return true;
  }
  return false;
}

// TRUE claims this spot as a drop target and shows the copy cursor; FALSE passes the drag on to
// WebKit's own handler.
gboolean WebKitView::onDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  if (!static_cast<WebKitView*>(self)->carriesFiles(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean WebKitView::onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  auto* view = static_cast<WebKitView*>(self);
  if (!view->carriesFiles(context)) return FALSE;
  // Set before the data is asked for, so it is in place however soon the answer comes.
  view->fileDropPending_ = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void WebKitView::onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                    guint, guint time, gpointer self) {
  auto* view = static_cast<WebKitView*>(self);
  if (!view->fileDropPending_) return;
  // Cleared at once so that the next data, which may be WebKit's, is judged afresh.
  view->fileDropPending_ = false;
  // Keeps WebKit's own handler for the same signal from treating the data as a drop into the page.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const std::vector<std::string> paths = droppedLocalPaths(data);
  // A drop without local paths is refused without asking the app. The callback is tested again
  // because it may have been taken away since the drop.
  bool accepted = !paths.empty() && view->onFilesDropped && view->onFilesDropped(paths);
  // Every drop we claimed has to be finished, accepted or not, or the source would keep waiting.
  // The FALSE tells the source not to delete the files.
  gtk_drag_finish(context, accepted, FALSE, time);
}

WebKitView::~WebKitView() {
  // Leaves the map first, so a request that comes in during teardown gets an error instead of
  // reaching a half-destroyed object.
  Context::shared(configuration_.persistentStorage).views.erase(view_);
  // The handlers go before the widget is destroyed, since destroying it can emit signals. The two
  // unrefs match the references taken in the constructor.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  gtk_widget_destroy(GTK_WIDGET(view_));
  g_object_unref(view_);
  g_object_unref(content_);
}

// Finishes the request exactly once on each path: with an error when there is no handler or the
// handler reports failure, else with status, headers and body. The handler's reply is complete
// when it returns; nothing is streamed.
void WebKitView::answer(WebKitURISchemeRequest* request) const {
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  platform::SchemeReply reply;
  if (uri && configuration_.schemeHandler) {
    reply = configuration_.schemeHandler(uri);
  } else {
    reply.errorCode = -1100;
  }
  if (reply.failed()) {
    GError* error = g_error_new_literal(schemeErrorQuark(), *reply.errorCode, "The requested file does not exist.");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(reply.body.size());
  // Copies the body, because WebKit reads the stream after this function has returned and reply is
  // gone.
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // WebKit takes the page's type from a property of the response, so this header is set there as
    // well as in the list. Header names ignore case, so "content-type" matches too.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the response hold what they still need; these are our own references.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void WebKitView::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* view = static_cast<WebKitView*>(self);
  if (!view->onScriptMessage) return;
  // Borrowed from the result, unlike the values in evaluate(), so it is not released here.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = value ? jsc_value_to_json(value, 0) : nullptr;
  // The body stays discarded when the message has no JSON form, exceeds the limit or does not
  // parse. The callback is still called, so it has to test for that. A message of exactly
  // 16,777,216 bytes is accepted.
  Json body = Json::value_t::discarded;
  if (text && std::strlen(text) <= kMaxMessageBytes) body = base::parseJson(text);
  g_free(text);
  view->onScriptMessage(body);
}

void WebKitView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* view = static_cast<WebKitView*>(self);
  if (event == WEBKIT_LOAD_STARTED) view->loadFailed_ = false;
  // A load that failed also ends with "finished"; only a page that is really there counts.
  if (event == WEBKIT_LOAD_FINISHED && !view->loadFailed_ && view->onLoadFinished) view->onLoadFinished();
}

gboolean WebKitView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
  static_cast<WebKitView*>(self)->loadFailed_ = true;
  // FALSE lets WebKit go on with its own handling of the failure.
  return FALSE;
}

void WebKitView::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  auto* view = static_cast<WebKitView*>(self);
  if (view->onWebProcessTerminated) view->onWebProcessTerminated();
}

// Shared by onDecidePolicy and onCreate. A missing action, request or address leaves the fields at
// their defaults, and anything but a clicked link keeps the default type.
platform::NavigationAction navigationAction(WebKitNavigationAction* action) {
  platform::NavigationAction out;
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && *uri) out.url = uri;
  if (action && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    out.type = platform::NavigationType::LinkActivated;
  }
  return out;
}

gboolean WebKitView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  auto* view = static_cast<WebKitView*>(self);
  // Also guards the cast below: these two types carry a navigation decision, a response decision
  // is another class.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's own handling
  }
  if (!view->decidePolicy) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  auto action = navigationAction(webkit_navigation_policy_decision_get_navigation_action(navigation));
  // The app answers at once, so the decision is made here and TRUE tells WebKit not to make its
  // own. Anything but Allow stops the navigation.
  if (view->decidePolicy(action) == platform::PolicyDecision::Allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* WebKitView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* view = static_cast<WebKitView*>(self);
  // The app learns the address and can open it in its own way, such as in the user's browser.
  if (view->onNewWindowRequest) view->onNewWindowRequest(navigationAction(action));
  return nullptr;  // never a second window
}

}  // namespace

std::unique_ptr<platform::WebView> makeWebKitView(const platform::WebViewConfiguration& configuration) {
  return std::make_unique<WebKitView>(configuration);
}

}  // namespace linux_platform
