// The clipboard of Wayland apps through the compositor's data-control
// protocol (ext-data-control-v1, or the wlroots one before it, which KWin and
// the wlroots desktops offer). Unlike an ordinary Wayland client, a
// data-control client reads and sets the clipboard without the keyboard
// focus, which our windows on Xwayland never have while the user dictates
// into a Wayland window (and KWin hands the Wayland clipboard to Xwayland
// only while an X11 window has it). A connection of our own to the
// compositor, served from the main loop; contents move through pipes that
// are read and written without blocking, so a slow or stuck peer never
// holds the main thread.

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <utility>

#include "base/dispatch.h"
#include "base/main_thread.h"
#include "platform/linux/clipboard_types.h"
#include "platform/linux/linux_platform.h"

namespace linux_platform {
namespace {

// A peer that sends nothing for this long is done: keep what it gave.
constexpr gint64 kPeerSilenceMicros = 1'000'000;

// The wire description of the protocol. The ext and wlr families differ
// only in their names (and in the version the wlr device's primary-selection
// messages came with), so one table serves both. Built in place: the tables
// point into each other.
struct Protocol {
  std::string managerName, deviceName, sourceName, offerName;
  wl_interface manager{}, device{}, source{}, offer{};
  const wl_interface* noTypes[2] = {nullptr, nullptr};
  const wl_interface* newSource[1] = {&source};
  const wl_interface* newDeviceForSeat[2] = {&device, &wl_seat_interface};
  const wl_interface* sourceArgument[1] = {&source};
  const wl_interface* newOffer[1] = {&offer};
  const wl_interface* offerArgument[1] = {&offer};
  wl_message managerRequests[3];
  wl_message deviceRequests[3];
  wl_message deviceEvents[4];
  wl_message sourceRequests[2] = {{"offer", "s", noTypes}, {"destroy", "", noTypes}};
  wl_message sourceEvents[2] = {{"send", "sh", noTypes}, {"cancelled", "", noTypes}};
  wl_message offerRequests[2] = {{"receive", "sh", noTypes}, {"destroy", "", noTypes}};
  wl_message offerEvents[1] = {{"offer", "s", noTypes}};

  Protocol(const std::string& prefix, int version, const char* primarySignature)
      : managerName(prefix + "_manager_v1"),
        deviceName(prefix + "_device_v1"),
        sourceName(prefix + "_source_v1"),
        offerName(prefix + "_offer_v1"),
        managerRequests{{"create_data_source", "n", newSource},
                        {"get_data_device", "no", newDeviceForSeat},
                        {"destroy", "", noTypes}},
        deviceRequests{{"set_selection", "?o", sourceArgument},
                       {"destroy", "", noTypes},
                       {"set_primary_selection", primarySignature, sourceArgument}},
        deviceEvents{{"data_offer", "n", newOffer},
                     {"selection", "?o", offerArgument},
                     {"finished", "", noTypes},
                     {"primary_selection", primarySignature, offerArgument}} {
    manager = {managerName.c_str(), version, 3, managerRequests, 0, nullptr};
    device = {deviceName.c_str(), version, 3, deviceRequests, 4, deviceEvents};
    source = {sourceName.c_str(), 1, 2, sourceRequests, 2, sourceEvents};
    offer = {offerName.c_str(), 1, 2, offerRequests, 1, offerEvents};
  }
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;
};

// Request opcodes, the same in both families.
enum : std::uint32_t { kCreateDataSource = 0, kGetDataDevice = 1, kManagerDestroy = 2 };
enum : std::uint32_t { kSetSelection = 0, kDeviceDestroy = 1 };
enum : std::uint32_t { kSourceOffer = 0, kSourceDestroy = 1 };
enum : std::uint32_t { kOfferReceive = 0, kOfferDestroy = 1 };

// The standard family first; the wlr one is bound at version 1, which has
// everything we use.
const Protocol& extProtocol() {
  static const Protocol protocol("ext_data_control", 1, "?o");
  return protocol;
}
const Protocol& wlrProtocol() {
  static const Protocol protocol("zwlr_data_control", 2, "2?o");
  return protocol;
}

// What a compositor's globals offer us.
struct Globals {
  const Protocol* protocol = nullptr;
  std::uint32_t manager = 0;
  std::uint32_t seat = 0;
  bool hasSeat = false;
};

void onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t) {
  auto& globals = *static_cast<Globals*>(data);
  const std::string offered = interface;
  if (offered == extProtocol().managerName) {
    globals = {&extProtocol(), name, globals.seat, globals.hasSeat};
  } else if (offered == wlrProtocol().managerName && globals.protocol != &extProtocol()) {
    globals = {&wlrProtocol(), name, globals.seat, globals.hasSeat};
  } else if (offered == "wl_seat" && !globals.hasSeat) {
    globals.seat = name;
    globals.hasSeat = true;
  }
}
void onGlobalRemoved(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemoved};

constexpr auto kReadable = static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP);
constexpr auto kWritable = static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP);

// Hands events of `proxy` to the functions of `listener`, in event order.
template <class Listener>
void listen(wl_proxy* proxy, const Listener& listener, void* data) {
  wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}

// Writes to a pipe whose reader is gone fail with EPIPE instead of ending
// the process with SIGPIPE (the signal is held for this thread meanwhile).
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t written = ::write(fd, data, size);
  const int error = errno;
  if (written < 0 && error == EPIPE && !alreadyPending) {
    const timespec now{};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return written;
}

template <class T>
void answerLater(std::function<void(T)> done, T value) {
  dispatch::main().async([done = std::move(done), value = std::move(value)]() mutable { done(std::move(value)); });
}

class DataControlPasteboard;

// What another client offers: announced by data_offer, its types by offer.
struct Offer {
  wl_proxy* proxy = nullptr;
  std::vector<std::string> types;
};

// What we offer while it is the selection.
struct Source {
  DataControlPasteboard* owner = nullptr;
  wl_proxy* proxy = nullptr;
  platform::PasteboardItem entries;
};

// Contents served to a reader through the pipe it gave us.
struct Write {
  DataControlPasteboard* owner = nullptr;
  int fd = -1;
  std::string data;
  std::size_t written = 0;
  guint watch = 0;
};

// One read of several types from the selection's owner, all at once, each
// through its own pipe.
struct Read {
  struct Transfer {
    std::string type;
    int fd = -1;
    std::string data;
    bool complete = false;
    guint watch = 0;
  };
  DataControlPasteboard* owner = nullptr;
  std::vector<Transfer> transfers;
  gint64 lastProgress = 0;
  guint timer = 0;
  std::function<void(platform::PasteboardItem)> done;
};

struct ReadyTransfer {
  Read* read;
  std::size_t index;
};

class DataControlPasteboard final : public platform::Pasteboard {
 public:
  DataControlPasteboard(wl_display* display, const Globals& globals) : display_(display), protocol_(*globals.protocol) {
    registry_ = wl_display_get_registry(display_);
    manager_ = static_cast<wl_proxy*>(wl_registry_bind(registry_, globals.manager, &protocol_.manager, 1));
    seat_ = static_cast<wl_proxy*>(wl_registry_bind(registry_, globals.seat, &wl_seat_interface, 1));
    device_ = wl_proxy_marshal_flags(manager_, kGetDataDevice, &protocol_.device, 1, 0, nullptr, seat_);
    listen(device_, kDeviceListener, this);
    // The device announces the current selection at once.
    wl_display_roundtrip(display_);
    watch_ = g_unix_fd_add(wl_display_get_fd(display_), kReadable, &DataControlPasteboard::onEvents, this);
  }

  ~DataControlPasteboard() override {
    for (auto& read : reads_) stop(*read);
    for (auto& write : writes_) {
      if (write->watch) g_source_remove(write->watch);
      ::close(write->fd);
    }
    if (watch_) g_source_remove(watch_);
    if (!broken_) {
      for (auto& [proxy, offer] : offers_) destroy(proxy, kOfferDestroy);
      for (auto& source : sources_) destroy(source->proxy, kSourceDestroy);
      destroy(device_, kDeviceDestroy);
      destroy(manager_, kManagerDestroy);
      wl_display_flush(display_);
    }
    wl_proxy_destroy(seat_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
  }

  void readItems(std::function<void(std::vector<platform::PasteboardItem>)> done) override {
    DCHECK_ON_MAIN_THREAD();
    using Items = std::vector<platform::PasteboardItem>;
    sync();  // another client may have taken the clipboard from us
    if (current_) return answerLater(std::move(done), current_->entries.empty() ? Items{} : Items{current_->entries});
    if (!selection_) return answerLater(std::move(done), Items{});
    std::vector<std::string> types;
    for (const auto& type : selection_->types) {
      if (!isClipboardMetaType(type) && std::find(types.begin(), types.end(), type) == types.end()) {
        types.push_back(type);
      }
    }
    receive(types, [done = std::move(done)](platform::PasteboardItem item) mutable {
      done(item.empty() ? Items{} : Items{std::move(item)});
    });
  }

  void clearContents() override {
    DCHECK_ON_MAIN_THREAD();
    if (broken_) return;
    current_ = nullptr;
    wl_proxy_marshal_flags(device_, kSetSelection, nullptr, 1, 0, nullptr);
    wl_display_flush(display_);
    ++count_;
    emptyEchoDue_ = true;
  }

  void setString(const std::string& text, platform::TextLifetime lifetime) override {
    DCHECK_ON_MAIN_THREAD();
    auto entries = clipboardTextEntries(text, lifetime);
    // Wayland's own name for text, which some toolkits ask for first.
    entries.push_back({"text/plain", text});
    own(std::move(entries));
  }

  void writeItems(const std::vector<platform::PasteboardItem>& items) override {
    DCHECK_ON_MAIN_THREAD();
    own(oneClipboardItem(items));
  }

  void readString(std::function<void(std::optional<std::string>)> done) override {
    DCHECK_ON_MAIN_THREAD();
    sync();
    if (current_) return answerLater(std::move(done), clipboardText(current_->entries));
    if (!selection_) return answerLater(std::move(done), std::optional<std::string>());
    const auto& offered = selection_->types;
    for (const char* type : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"}) {
      if (std::find(offered.begin(), offered.end(), type) == offered.end()) continue;
      return receive({type}, [done = std::move(done)](platform::PasteboardItem item) { done(clipboardText(item)); });
    }
    answerLater(std::move(done), std::optional<std::string>());
  }

  std::int64_t changeCount() override {
    DCHECK_ON_MAIN_THREAD();
    sync();
    return count_;
  }

 private:
  // Offers `entries` as the selection; an empty list clears it.
  void own(platform::PasteboardItem entries) {
    if (entries.empty()) return clearContents();
    if (broken_) return;
    auto source = std::make_unique<Source>();
    source->owner = this;
    source->entries = std::move(entries);
    source->proxy = wl_proxy_marshal_flags(manager_, kCreateDataSource, &protocol_.source, 1, 0, nullptr);
    listen(source->proxy, kSourceListener, source.get());
    for (const auto& entry : source->entries) {
      wl_proxy_marshal_flags(source->proxy, kSourceOffer, nullptr, 1, 0, entry.type.c_str());
    }
    wl_proxy_marshal_flags(device_, kSetSelection, nullptr, 1, 0, source->proxy);
    wl_display_flush(display_);
    current_ = source.get();
    sources_.push_back(std::move(source));
    ++count_;
  }

  // Reads `types` from the selection; `done` gets those that came whole.
  void receive(const std::vector<std::string>& types, std::function<void(platform::PasteboardItem)> done) {
    auto read = std::make_unique<Read>();
    read->owner = this;
    read->done = std::move(done);
    read->lastProgress = g_get_monotonic_time();
    for (const auto& type : types) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) break;
      // The request carries a duplicate of the write end.
      wl_proxy_marshal_flags(selection_->proxy, kOfferReceive, nullptr, 1, 0, type.c_str(), fds[1]);
      ::close(fds[1]);
      read->transfers.push_back({type, fds[0], {}, false, 0});
    }
    wl_display_flush(display_);
    for (std::size_t i = 0; i < read->transfers.size(); ++i) {
      read->transfers[i].watch = g_unix_fd_add_full(
          G_PRIORITY_DEFAULT, read->transfers[i].fd, kReadable, &DataControlPasteboard::onReadable,
          new ReadyTransfer{read.get(), i}, [](gpointer data) { delete static_cast<ReadyTransfer*>(data); });
    }
    read->timer =
        g_timeout_add(static_cast<guint>(kPeerSilenceMicros / 4000), &DataControlPasteboard::onReadTimer, read.get());
    reads_.push_back(std::move(read));
    if (reads_.back()->transfers.empty()) finish(*reads_.back());
  }

  static gboolean onReadable(gint fd, GIOCondition, gpointer data) {
    auto [read, index] = *static_cast<ReadyTransfer*>(data);
    auto& transfer = read->transfers[index];
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        transfer.data.append(buffer, static_cast<std::size_t>(n));
        read->lastProgress = g_get_monotonic_time();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
      transfer.complete = n == 0;  // end of file; an error drops the type
      break;
    }
    transfer.watch = 0;
    ::close(transfer.fd);
    transfer.fd = -1;
    const bool allDone = std::all_of(read->transfers.begin(), read->transfers.end(), [](auto& t) { return t.fd < 0; });
    if (allDone) read->owner->finish(*read);
    return G_SOURCE_REMOVE;
  }

  static gboolean onReadTimer(gpointer data) {
    auto* read = static_cast<Read*>(data);
    if (g_get_monotonic_time() - read->lastProgress < kPeerSilenceMicros) return G_SOURCE_CONTINUE;
    read->timer = 0;
    read->owner->finish(*read);
    return G_SOURCE_REMOVE;
  }

  // Answers with the types that came whole, in the order offered.
  void finish(Read& read) {
    platform::PasteboardItem item;
    for (auto& transfer : read.transfers) {
      if (transfer.complete) item.push_back({transfer.type, std::move(transfer.data)});
    }
    answerLater(std::move(read.done), std::move(item));
    stop(read);
    reads_.remove_if([&](const auto& held) { return held.get() == &read; });
  }

  static void stop(Read& read) {
    for (auto& transfer : read.transfers) {
      if (transfer.watch) g_source_remove(transfer.watch);
      if (transfer.fd >= 0) ::close(transfer.fd);
      transfer.watch = 0;
      transfer.fd = -1;
    }
    if (read.timer) g_source_remove(read.timer);
    read.timer = 0;
  }

  static gboolean onEvents(gint fd, GIOCondition condition, gpointer data) {
    auto* self = static_cast<DataControlPasteboard*>(data);
    if (!(condition & (G_IO_ERR | G_IO_HUP)) && self->dispatchWithoutWaiting(fd)) return G_SOURCE_CONTINUE;
    self->watch_ = 0;
    self->lose();
    return G_SOURCE_REMOVE;
  }

  // Reads what the compositor sent, if anything (a round trip may have read
  // it already), and handles it; false when the connection is gone.
  bool dispatchWithoutWaiting(int fd) {
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) return false;
    }
    wl_display_flush(display_);
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) > 0) {
      if (wl_display_read_events(display_) < 0 && errno != EAGAIN) return false;
    } else {
      wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) return false;
    wl_display_flush(display_);
    return wl_display_get_error(display_) == 0;
  }

  // Handles everything the compositor did before now.
  void sync() {
    if (!broken_ && wl_display_roundtrip(display_) < 0) lose();
  }

  void lose() {
    if (broken_) return;
    broken_ = true;
    g_printerr(
        "Quillet: lost the connection to the Wayland compositor; the clipboard of Wayland apps is out of reach\n");
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    selection_ = nullptr;
    current_ = nullptr;
  }

  static void destroy(wl_proxy* proxy, std::uint32_t opcode) {
    wl_proxy_marshal_flags(proxy, opcode, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
  }

  // The device's events.
  static void onDataOffer(void* data, wl_proxy*, wl_proxy* proxy) {
    auto* self = static_cast<DataControlPasteboard*>(data);
    auto offer = std::make_unique<Offer>();
    offer->proxy = proxy;
    listen(proxy, kOfferListener, offer.get());
    self->offers_[proxy] = std::move(offer);
  }

  static void onSelection(void* data, wl_proxy*, wl_proxy* proxy) {
    auto* self = static_cast<DataControlPasteboard*>(data);
    if (self->selection_ && self->selection_->proxy != proxy) self->dropOffer(self->selection_->proxy);
    auto found = self->offers_.find(proxy);
    self->selection_ = found == self->offers_.end() ? nullptr : found->second.get();
    // The compositor also tells us of our own writes, counted when made.
    const bool ownEcho = self->selection_ ? self->current_ && self->offersExactly(*self->selection_, *self->current_)
                                          : std::exchange(self->emptyEchoDue_, false);
    if (!ownEcho) ++self->count_;
  }

  static void onFinished(void* data, wl_proxy*) { static_cast<DataControlPasteboard*>(data)->lose(); }

  // Only the clipboard is ours to serve; the primary selection's offers go.
  static void onPrimarySelection(void* data, wl_proxy*, wl_proxy* proxy) {
    if (proxy) static_cast<DataControlPasteboard*>(data)->dropOffer(proxy);
  }

  static void onOfferType(void* data, wl_proxy*, const char* type) {
    static_cast<Offer*>(data)->types.emplace_back(type);
  }

  // A source's events.
  static void onSend(void* data, wl_proxy*, const char* type, std::int32_t fd) {
    auto* source = static_cast<Source*>(data);
    source->owner->serve(*source, type, fd);
  }

  static void onCancelled(void* data, wl_proxy*) {
    auto* source = static_cast<Source*>(data);
    source->owner->cancel(source);
  }

  bool offersExactly(const Offer& offer, const Source& source) const {
    if (offer.types.size() != source.entries.size()) return false;
    for (std::size_t i = 0; i < offer.types.size(); ++i) {
      if (std::find_if(source.entries.begin(), source.entries.end(),
                       [&](const auto& e) { return e.type == offer.types[i]; }) == source.entries.end()) {
        return false;
      }
    }
    return true;
  }

  void dropOffer(wl_proxy* proxy) {
    auto found = offers_.find(proxy);
    if (found == offers_.end()) return;
    if (selection_ == found->second.get()) selection_ = nullptr;
    destroy(proxy, kOfferDestroy);
    offers_.erase(found);
  }

  void cancel(Source* source) {
    if (current_ == source) current_ = nullptr;
    destroy(source->proxy, kSourceDestroy);
    sources_.remove_if([&](const auto& held) { return held.get() == source; });
  }

  void serve(const Source& source, const char* type, int fd) {
    auto entry =
        std::find_if(source.entries.begin(), source.entries.end(), [&](const auto& e) { return e.type == type; });
    if (entry == source.entries.end()) {
      ::close(fd);
      return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto write = std::make_unique<Write>();
    write->owner = this;
    write->fd = fd;
    write->data = entry->data;
    if (!pump(*write)) return endWrite(*write);
    write->watch = g_unix_fd_add(fd, kWritable, &DataControlPasteboard::onWritable, write.get());
    writes_.push_back(std::move(write));
  }

  // Writes what the pipe takes now; false once there is nothing more to do.
  static bool pump(Write& write) {
    while (write.written < write.data.size()) {
      ssize_t n = writeWithoutSigpipe(write.fd, write.data.data() + write.written, write.data.size() - write.written);
      if (n > 0) {
        write.written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && errno == EAGAIN;  // a reader that left (EPIPE) ends it
    }
    return false;
  }

  static gboolean onWritable(gint, GIOCondition condition, gpointer data) {
    auto* write = static_cast<Write*>(data);
    if (!(condition & (G_IO_ERR | G_IO_HUP)) && pump(*write)) return G_SOURCE_CONTINUE;
    write->watch = 0;
    write->owner->endWrite(*write);
    return G_SOURCE_REMOVE;
  }

  void endWrite(Write& write) {
    if (write.watch) g_source_remove(write.watch);
    write.watch = 0;
    if (write.fd >= 0) ::close(write.fd);
    write.fd = -1;
    writes_.remove_if([&](const auto& held) { return held.get() == &write; });
  }

  static constexpr struct {
    void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
    void (*selection)(void*, wl_proxy*, wl_proxy*);
    void (*finished)(void*, wl_proxy*);
    void (*primarySelection)(void*, wl_proxy*, wl_proxy*);
  } kDeviceListener = {onDataOffer, onSelection, onFinished, onPrimarySelection};
  static constexpr struct {
    void (*send)(void*, wl_proxy*, const char*, std::int32_t);
    void (*cancelled)(void*, wl_proxy*);
  } kSourceListener = {onSend, onCancelled};
  static constexpr struct { void (*offer)(void*, wl_proxy*, const char*); } kOfferListener = {onOfferType};

  wl_display* display_;
  const Protocol& protocol_;
  wl_registry* registry_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* seat_ = nullptr;
  wl_proxy* device_ = nullptr;
  guint watch_ = 0;
  bool broken_ = false;
  std::map<wl_proxy*, std::unique_ptr<Offer>> offers_;
  Offer* selection_ = nullptr;  // another client's selection, null when empty or ours
  std::list<std::unique_ptr<Source>> sources_;
  Source* current_ = nullptr;  // ours while it is the selection
  std::list<std::unique_ptr<Read>> reads_;
  std::list<std::unique_ptr<Write>> writes_;
  std::int64_t count_ = 0;
  bool emptyEchoDue_ = false;
};

// The compositor's data-control globals, or none.
Globals findGlobals(wl_display* display) {
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  return globals;
}

}  // namespace

std::shared_ptr<platform::Pasteboard> makeDataControlPasteboard() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  const Globals globals = findGlobals(display);
  if (!globals.protocol || !globals.hasSeat) {
    wl_display_disconnect(display);
    return nullptr;
  }
  return std::make_shared<DataControlPasteboard>(display, globals);
}

std::string waylandDataControlProtocol() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return {};
  const Globals globals = findGlobals(display);
  wl_display_disconnect(display);
  return globals.protocol && globals.hasSeat ? globals.protocol->managerName : std::string();
}

}  // namespace linux_platform
