// The CLIPBOARD selection through GTK's clipboard. GTK answers requests from
// our own windows (the notes editor copies through it) without a round trip
// through the X server, which a plain Xlib client of ours could not do
// without deadlocking, and it moves large data by INCR both ways. A read is
// a chain of conversion requests whose answers arrive through the main loop
// (no nested loop: nothing else runs inside a call of ours); it gives up on
// an owner that does not answer a request within a second (GTK itself would
// wait 30). Ownership changes are counted from XFixes events read on a
// connection of our own, so the count is exact at the moment it is asked for.

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <functional>
#include <list>
#include <memory>
#include <set>

#include "base/dispatch.h"
#include "base/main_thread.h"
#include "platform/linux/clipboard_types.h"
#include "platform/linux/linux_platform.h"

namespace linux_platform {
namespace {

constexpr gint64 kOwnerAnswerMicros = 1'000'000;

class X11Pasteboard;

// What we serve while we own the selection; GTK hands it back to clearContents.
struct Contents {
  X11Pasteboard* owner;
  platform::PasteboardItem entries;
  bool text = false;  // made by setString: TEXT is answered as UTF8_STRING
  // Handed to a clipboard manager when we quit (GtkApplication's shutdown
  // stores such contents), so the text outlives us.
  bool storable = false;
};

// One conversion request, shared by GTK's answer and our timer: the first of
// the two finishes it, the later one finds it finished (GTK still calls back
// when the owner answers late or its own timeout fires).
struct Request {
  enum class Want { Targets, Bytes, Text } want = Want::Bytes;
  bool finished = false;
  guint timer = 0;
  std::vector<std::string> targets;
  std::optional<std::string> data;
  // Called once: answered false when the owner did not answer in time.
  std::function<void(bool answered, Request& request)> then;
};

// Runs the request's continuation on a later turn of the main loop: GTK
// tidies up a conversion only after its callback returns, and a new request
// for the same selection made inside that callback would fail.
void finish(const std::shared_ptr<Request>& request, bool answered) {
  if (request->finished) return;
  request->finished = true;
  if (request->timer) g_source_remove(request->timer);
  request->timer = 0;
  dispatch::main().async([request, answered] {
    auto then = std::move(request->then);
    then(answered, *request);
  });
}

// The targets of a read of every item, asked for one after another.
struct ItemsRead {
  std::vector<std::string> targets;
  std::size_t next = 0;
  platform::PasteboardItem item;
  std::function<void(std::vector<platform::PasteboardItem>)> done;
};

// Answers always arrive later from the main loop, also when they are known at once.
template <class T>
void answerLater(std::function<void(T)> done, T value) {
  dispatch::main().async([done = std::move(done), value = std::move(value)]() mutable { done(std::move(value)); });
}

class X11Pasteboard final : public platform::Pasteboard, public std::enable_shared_from_this<X11Pasteboard> {
 public:
  ~X11Pasteboard() override {
    // GTK may still ask for or clear what we own after we are gone.
    for (Contents* contents : live_) contents->owner = nullptr;
    if (watchSource_) g_source_remove(watchSource_);
    if (watch_) XCloseDisplay(watch_);
  }

  void readItems(std::function<void(std::vector<platform::PasteboardItem>)> done) override {
    DCHECK_ON_MAIN_THREAD();
    using Items = std::vector<platform::PasteboardItem>;
    if (!connect()) return answerLater(std::move(done), Items{});
    if (Contents* own = ownedContents()) {
      return answerLater(std::move(done), own->entries.empty() ? Items{} : Items{own->entries});
    }
    auto read = std::make_shared<ItemsRead>();
    read->done = std::move(done);
    fetch("TARGETS", Request::Want::Targets, [self = weak_from_this(), read](bool answered, Request& listing) {
      auto pasteboard = self.lock();
      if (!answered || !pasteboard) return answerLater(std::move(read->done), Items{});
      std::set<std::string> seen;
      for (auto& target : listing.targets) {
        if (!isClipboardMetaType(target) && seen.insert(target).second) read->targets.push_back(std::move(target));
      }
      pasteboard->fetchNext(read);
    });
  }

  void clearContents() override {
    DCHECK_ON_MAIN_THREAD();
    own(new Contents{this, {}, false, false});
  }

  void setString(const std::string& text, platform::TextLifetime lifetime) override {
    DCHECK_ON_MAIN_THREAD();
    const bool kept = lifetime == platform::TextLifetime::kept;
    own(new Contents{this, clipboardTextEntries(text, lifetime), true, kept});
  }

  void writeItems(const std::vector<platform::PasteboardItem>& items) override {
    DCHECK_ON_MAIN_THREAD();
    own(new Contents{this, oneClipboardItem(items), false, false});
  }

  void readString(std::function<void(std::optional<std::string>)> done) override {
    DCHECK_ON_MAIN_THREAD();
    if (!connect()) return answerLater(std::move(done), std::optional<std::string>());
    if (Contents* own = ownedContents()) return answerLater(std::move(done), clipboardText(own->entries));
    fetchText(0, std::move(done));
  }

  std::int64_t changeCount() override {
    DCHECK_ON_MAIN_THREAD();
    if (connect() && watch_) {
      // Everything the server did before this round trip has been reported.
      XSync(watch_, False);
      drainWatch();
    }
    return count_;
  }

  // Called by GTK when our contents are replaced or another client takes over.
  void forget(Contents* contents) {
    live_.remove(contents);
    if (current_ == contents) current_ = nullptr;
  }

 private:
  static constexpr std::array<const char*, 3> kTextTargets = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"};

  // The data of read->targets[read->next] and the ones after it.
  void fetchNext(const std::shared_ptr<ItemsRead>& read) {
    if (read->next >= read->targets.size()) {
      std::vector<platform::PasteboardItem> items;
      if (!read->item.empty()) items.push_back(std::move(read->item));
      return answerLater(std::move(read->done), std::move(items));
    }
    const std::string& target = read->targets[read->next++];
    fetch(target, Request::Want::Bytes, [self = weak_from_this(), read, target](bool answered, Request& request) {
      auto pasteboard = self.lock();
      // An owner that hangs would hang on the rest too: keep what came so far.
      if (!answered || !pasteboard) read->next = read->targets.size();
      if (answered && request.data) read->item.push_back({target, std::move(*request.data)});
      if (pasteboard) {
        pasteboard->fetchNext(read);
      } else {
        answerLater(std::move(read->done), std::vector<platform::PasteboardItem>{});
      }
    });
  }

  // The text in the first of kTextTargets, from `index` on, that the owner has.
  void fetchText(std::size_t index, std::function<void(std::optional<std::string>)> done) {
    if (index >= kTextTargets.size()) return answerLater(std::move(done), std::optional<std::string>());
    fetch(kTextTargets[index], Request::Want::Text,
          [self = weak_from_this(), index, done = std::move(done)](bool answered, Request& request) mutable {
            auto pasteboard = self.lock();
            if (!answered || request.data || !pasteboard) return answerLater(std::move(done), std::move(request.data));
            pasteboard->fetchText(index + 1, std::move(done));
          });
  }

  bool connect() {
    if (clipboard_) return true;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    display_ = display;
    clipboard_ = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    openWatch(GDK_DISPLAY_XDISPLAY(display));
    return true;
  }

  void openWatch(Display* gdkDisplay) {
    watch_ = XOpenDisplay(DisplayString(gdkDisplay));
    int eventBase = 0, errorBase = 0;
    if (!watch_ || !XFixesQueryExtension(watch_, &eventBase, &errorBase)) {
      g_printerr("Quillet: no XFixes on this display; clipboard changes by other applications go unnoticed\n");
      if (watch_) XCloseDisplay(watch_);
      watch_ = nullptr;
      return;
    }
    selectionNotify_ = eventBase + XFixesSelectionNotify;
    clipboardAtom_ = XInternAtom(watch_, "CLIPBOARD", False);
    XFixesSelectSelectionInput(watch_, DefaultRootWindow(watch_), clipboardAtom_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(watch_, False);
    watchSource_ = g_unix_fd_add(ConnectionNumber(watch_), G_IO_IN, &X11Pasteboard::onWatch, this);
  }

  static gboolean onWatch(gint, GIOCondition, gpointer data) {
    static_cast<X11Pasteboard*>(data)->drainWatch();
    return G_SOURCE_CONTINUE;
  }

  void drainWatch() {
    while (XPending(watch_) > 0) {
      XEvent event;
      XNextEvent(watch_, &event);
      if (event.type != selectionNotify_) continue;
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      // Our own writes were counted when we made them. The notes editor owns
      // the clipboard through the same GTK window, so only as many events as
      // we wrote are ours.
      if (notify.subtype == XFixesSetSelectionOwnerNotify && ownWindow_ && notify.owner == ownWindow_ &&
          pendingOwnWrites_ > 0) {
        --pendingOwnWrites_;
        continue;
      }
      ++count_;
    }
  }

  // Our contents while we still hold the selection. GTK learns that we lost it
  // only when the main loop runs; the server knows now.
  Contents* ownedContents() {
    if (!current_) return nullptr;
    if (watch_ && ownWindow_ && XGetSelectionOwner(watch_, clipboardAtom_) != ownWindow_) return nullptr;
    return current_;
  }

  void own(Contents* contents) {
    live_.push_back(contents);
    if (!connect()) {
      forget(contents);
      delete contents;
      return;
    }
    std::vector<GtkTargetEntry> targets;
    for (std::size_t i = 0; i < contents->entries.size(); ++i) {
      targets.push_back({const_cast<gchar*>(contents->entries[i].type.c_str()), 0, static_cast<guint>(i)});
    }
    static GtkTargetEntry none{};
    const bool owned = gtk_clipboard_set_with_data(clipboard_, targets.empty() ? &none : targets.data(),
                                                   static_cast<guint>(targets.size()), &X11Pasteboard::get,
                                                   &X11Pasteboard::clear, contents);
    if (!owned) {
      // GTK may or may not have cleared it already.
      if (std::find(live_.begin(), live_.end(), contents) != live_.end()) {
        forget(contents);
        delete contents;
      }
      g_printerr("Quillet: could not take the clipboard\n");
      return;
    }
    current_ = contents;
    if (contents->storable) gtk_clipboard_set_can_store(clipboard_, nullptr, 0);  // every target
    if (!ownWindow_) {
      if (GdkWindow* window = gdk_selection_owner_get_for_display(display_, GDK_SELECTION_CLIPBOARD)) {
        ownWindow_ = GDK_WINDOW_XID(window);
      }
    }
    ++count_;
    if (watch_) ++pendingOwnWrites_;
  }

  static void get(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer data) {
    auto* contents = static_cast<Contents*>(data);
    if (index >= contents->entries.size()) return;
    const auto& entry = contents->entries[index];
    const bool asUtf8 = contents->text && entry.type == "TEXT";
    gtk_selection_data_set(selection, gdk_atom_intern(asUtf8 ? "UTF8_STRING" : entry.type.c_str(), FALSE), 8,
                           reinterpret_cast<const guchar*>(entry.data.data()), static_cast<gint>(entry.data.size()));
  }

  static void clear(GtkClipboard*, gpointer data) {
    auto* contents = static_cast<Contents*>(data);
    if (contents->owner) contents->owner->forget(contents);
    delete contents;
  }

  static void received(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
    std::unique_ptr<std::shared_ptr<Request>> held(static_cast<std::shared_ptr<Request>*>(data));
    auto request = *held;
    if (request->finished) return;  // answered after we gave up
    if (selection && gtk_selection_data_get_length(selection) >= 0) take(*request, selection);
    finish(request, true);
  }

  // What the owner sent, in the form the request wants.
  static void take(Request& request, GtkSelectionData* selection) {
    switch (request.want) {
      case Request::Want::Targets: {
        GdkAtom* atoms = nullptr;
        gint count = 0;
        if (gtk_selection_data_get_targets(selection, &atoms, &count)) {
          for (gint i = 0; i < count; ++i) {
            gchar* name = gdk_atom_name(atoms[i]);
            request.targets.emplace_back(name);
            g_free(name);
          }
          g_free(atoms);
        }
        break;
      }
      case Request::Want::Bytes:
        // Only byte data can be served back as it came.
        if (gtk_selection_data_get_format(selection) == 8) {
          request.data.emplace(reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)),
                               static_cast<std::size_t>(gtk_selection_data_get_length(selection)));
        }
        break;
      case Request::Want::Text:
        if (guchar* text = gtk_selection_data_get_text(selection)) {
          request.data.emplace(reinterpret_cast<const char*>(text));
          g_free(text);
        }
        break;
    }
  }

  // Asks the owner for `target`; `then` runs once, later from the main loop,
  // with answered false when a second passed without an answer.
  void fetch(const std::string& target, Request::Want want, std::function<void(bool, Request&)> then) {
    auto request = std::make_shared<Request>();
    request->want = want;
    request->then = std::move(then);
    request->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(kOwnerAnswerMicros / 1000),
        [](gpointer data) -> gboolean {
          auto request = *static_cast<std::shared_ptr<Request>*>(data);
          request->timer = 0;
          finish(request, false);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Request>(request),
        [](gpointer data) { delete static_cast<std::shared_ptr<Request>*>(data); });
    gtk_clipboard_request_contents(clipboard_, gdk_atom_intern(target.c_str(), FALSE), &X11Pasteboard::received,
                                   new std::shared_ptr<Request>(request));
  }

  GdkDisplay* display_ = nullptr;
  GtkClipboard* clipboard_ = nullptr;
  Display* watch_ = nullptr;
  guint watchSource_ = 0;
  int selectionNotify_ = 0;
  Atom clipboardAtom_ = None;
  Window ownWindow_ = None;
  std::list<Contents*> live_;
  Contents* current_ = nullptr;
  std::int64_t count_ = 0;
  int pendingOwnWrites_ = 0;
};

}  // namespace

std::shared_ptr<platform::Pasteboard> makeX11Pasteboard() { return std::make_shared<X11Pasteboard>(); }

}  // namespace linux_platform
