#pragma once
// What the desktop tests of the clipboard share: reads that must answer from
// the main loop, and the other programs that own or read the clipboard.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "desktop/main_loop.h"
#include "platform/pasteboard.h"

namespace clipboard_test {

// Clipboard reads answer from the main loop; nothing else of the main queue
// may run inside the call that starts one.
template <class T, class Read>
T readFrom(Read read) {
  bool otherTaskRan = false;
  dispatch::main().async([&otherTaskRan] { otherTaskRan = true; });
  std::optional<T> result;
  read([&result](T value) { result = std::move(value); });
  EXPECT_FALSE(otherTaskRan) << "a main-queue task ran inside the clipboard read";
  EXPECT_FALSE(result.has_value()) << "answered inside the call";
  EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }, 10)) << "the read never answered";
  pumpUntil([&] { return otherTaskRan; }, 1);
  return result.value_or(T{});
}

inline std::vector<platform::PasteboardItem> itemsOf(platform::Pasteboard& pasteboard) {
  return readFrom<std::vector<platform::PasteboardItem>>([&](auto done) { pasteboard.readItems(std::move(done)); });
}

inline std::optional<std::string> stringOf(platform::Pasteboard& pasteboard) {
  return readFrom<std::optional<std::string>>([&](auto done) { pasteboard.readString(std::move(done)); });
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) << path;
}

// A program of the test desktop, stopped (by its PID) when the test ends.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<gchar*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                                  nullptr, &pid_, nullptr, &out_, nullptr, &error)) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
      g_error_free(error);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  void kill9() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The next line the program prints, "" when none comes in time.
  std::string readLine(double seconds = 10) {
    std::string line;
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    while (g_get_monotonic_time() < end) {
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, 20) > 0) {
        char c;
        if (read(out_, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
      }
    }
    return line;
  }

 private:
  GPid pid_ = -1;
  int out_ = -1;
};

struct Output {
  bool ok = false;
  std::string bytes;
};

// Runs a command to its end while our main loop keeps answering it.
inline Output runServing(const std::vector<std::string>& argv) {
  std::vector<const gchar*> args;
  for (const auto& arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);
  GSubprocess* process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
  if (!process) return {};
  struct State {
    bool done = false;
    GBytes* out = nullptr;
  } state;
  g_subprocess_communicate_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &s->out, nullptr, nullptr);
        s->done = true;
      },
      &state);
  pumpUntil([&] { return state.done; }, 20);
  Output output;
  if (state.out) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(state.out, &size));
    output.bytes.assign(data ? data : "", size);
    g_bytes_unref(state.out);
  }
  output.ok = state.done && g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
  g_object_unref(process);
  return output;
}

}  // namespace clipboard_test
