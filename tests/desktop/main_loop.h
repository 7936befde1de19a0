#pragma once
// Waiting in the desktop tests and benchmarks while the GLib main loop runs
// (it serves our windows, the clipboard and the dispatch main queue).

#include <glib.h>

#include <chrono>
#include <functional>

// Runs the main loop until `done` holds or `seconds` pass; true when it held.
// A short wake-up timer lets `done` watch things no main-loop event reports
// (files written by other processes).
inline bool pumpUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const guint wake = g_timeout_add(
      2, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(wake);
  return held;
}

inline void pump(double seconds) {
  pumpUntil([] { return false; }, seconds);
}
