/*
 * Runs tasks on whichever thread iterates GLib's default main context. Each task moves to the heap
 * and is attached to a one-shot source, which deletes it when the source goes away. Immediate,
 * delayed and blocking submission share that path, except that a blocking call from the context's
 * owner runs in place.
 */
#include <glib.h>

#include "platform/linux/linux_platform.h"

namespace linux_platform {
namespace {

class GlibMainQueue final : public dispatch::Queue {
 public:
  GlibMainQueue() : Queue("main") {}

  // Always a new source, never a direct call: async means later, even on the main thread.
  void async(dispatch::Task task) override { attach(g_idle_source_new(), std::move(task)); }

  void sync(dispatch::Task task) override {
    // Waiting on the owning thread would deadlock, as the queued task could then never run.
    if (g_main_context_is_owner(g_main_context_default())) {
      task();
      return;
    }
    GMutex mutex;
    GCond cond;
    bool done = false;
    g_mutex_init(&mutex);
    g_cond_init(&cond);
    // Capturing by reference works because this frame stays blocked until done is set.
    async([&] {
      task();
      g_mutex_lock(&mutex);
      done = true;
      g_cond_signal(&cond);
      g_mutex_unlock(&mutex);
    });
    g_mutex_lock(&mutex);
    while (!done) g_cond_wait(&cond, &mutex);
    g_mutex_unlock(&mutex);
    g_mutex_clear(&mutex);
    g_cond_clear(&cond);
  }

 protected:
  void scheduleAfter(double seconds, dispatch::Task task) override {
    // Rounds to the nearest millisecond: 0.0126 s gives 12.6 + 0.5 = 13.1, so 13.
    guint ms = seconds <= 0 ? 0 : static_cast<guint>(seconds * 1000.0 + 0.5);
    attach(g_timeout_source_new(ms), std::move(task));
  }

 private:
  static void attach(GSource* source, dispatch::Task task) {
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &GlibMainQueue::runOnce, new dispatch::Task(std::move(task)),
                          &GlibMainQueue::destroy);
    g_source_attach(source, g_main_context_default());
    // The context holds its own reference once attached.
    g_source_unref(source);
  }

  static gboolean runOnce(gpointer data) {
    (*static_cast<dispatch::Task*>(data))();
    return G_SOURCE_REMOVE;
  }
  static void destroy(gpointer data) { delete static_cast<dispatch::Task*>(data); }
};

}  // namespace

std::shared_ptr<dispatch::Queue> makeGlibMainQueue() { return std::make_shared<GlibMainQueue>(); }

}  // namespace linux_platform
