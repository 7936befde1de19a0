#pragma once
// The desktop's clipboard. Main thread only.
// Reading another application's contents takes a round trip to it, so reads
// answer later through the main loop; nothing waits for the owner inside a
// call, and no other main-queue task runs inside one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One (type, bytes) pair of a pasteboard item, e.g. {"image/png", <bytes>}.
struct PasteboardEntry {
  std::string type;
  std::string data;
  bool operator==(const PasteboardEntry&) const = default;
};
// An item's types in the order the pasteboard reports them.
using PasteboardItem = std::vector<PasteboardEntry>;

// How long text we put on the pasteboard is meant to stay there.
enum class TextLifetime {
  // Copied for the user (a transcript, a note, an answer to paste by hand):
  // offered like any copied text, so clipboard managers keep it.
  kept,
  // Only the vehicle of a paste of ours, replaced by the user's contents
  // moments later: marked so that clipboard managers leave it out.
  transient,
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Calls `done` once on the main thread, never inside the call, with every
  // item and every type that has data; empty when the pasteboard is empty.
  // An owner that stops answering ends the read with what it gave so far.
  virtual void readItems(std::function<void(std::vector<PasteboardItem>)> done) = 0;
  virtual void clearContents() = 0;
  // Puts `text` (UTF-8) on the pasteboard as plain text.
  virtual void setString(const std::string& text, TextLifetime lifetime) = 0;
  // Puts the items on the pasteboard in one write, in order.
  virtual void writeItems(const std::vector<PasteboardItem>& items) = 0;
  // Calls `done` once on the main thread, never inside the call, with the
  // plain-text contents, if any.
  virtual void readString(std::function<void(std::optional<std::string>)> done) = 0;
  // Grows whenever the contents change, through us or another application.
  virtual std::int64_t changeCount() = 0;

  static Pasteboard& shared();
  static void setShared(std::shared_ptr<Pasteboard> pasteboard);
};

}  // namespace platform
