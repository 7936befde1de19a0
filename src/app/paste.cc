#include "app/paste.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "base/dispatch.h"
#include "base/main_thread.h"
#include "platform/keyboard_events.h"

namespace {

constexpr double kRestoreDelay = 1.5;
constexpr double kModifierPoll = 0.05;
constexpr double kModifierWaitLimit = 1.5;
constexpr std::size_t kChunkUnits = 20;
constexpr double kChunkGap = 0.003;    // between the chunks of one text
constexpr double kReaderWait = 0.005;  // before trying again when the application is still reading

}  // namespace

namespace Paste {

void snapshot(platform::Pasteboard& pasteboard, std::function<void(Snapshot)> done) {
  pasteboard.readItems(std::move(done));
}

void restore(platform::Pasteboard& pasteboard, const Snapshot& snapshot) {
  pasteboard.clearContents();
  if (snapshot.empty()) return;  // it was empty before and is empty again
  pasteboard.writeItems(snapshot);
}

void copyOnly(const std::string& text) {
  DCHECK_ON_MAIN_THREAD();
  auto& pasteboard = platform::Pasteboard::shared();
  pasteboard.clearContents();
  pasteboard.setString(text, platform::TextLifetime::kept);
}

DeliveryMethod methodFor(const std::optional<platform::RunningApplication>& app) {
  auto target = app ? app : platform::Workspace::shared().frontmostApplication();
  return target ? DeliveryMethods::forApplication(*target) : DeliveryMethod::ctrlV;
}

namespace {

// Brings `app` forward unless it is already in front, then runs `then`.
void bringForward(const std::optional<platform::RunningApplication>& app, std::function<void()> then) {
  auto& workspace = platform::Workspace::shared();
  if (app && workspace.frontmostApplication() != app) {
    workspace.activate(*app, std::move(then));
  } else {
    then();
  }
}

}  // namespace

void type(const std::string& text, const std::optional<platform::RunningApplication>& app) {
  DCHECK_ON_MAIN_THREAD();
  const auto chord = DeliveryMethods::pasteChord(methodFor(app));
  if (!chord) {
    // Terminals that paste only PRIMARY: the text is typed, the clipboard untouched.
    bringForward(app, [text] { whenModifiersUp([text] { Keys::type(text); }); });
    return;
  }
  snapshot(platform::Pasteboard::shared(), [text, app, chord = *chord](Snapshot saved) {
    auto& pasteboard = platform::Pasteboard::shared();
    pasteboard.clearContents();
    pasteboard.setString(text, platform::TextLifetime::transient);
    const std::int64_t ours = pasteboard.changeCount();
    bringForward(app, [saved = std::move(saved), ours, chord]() mutable {
      whenModifiersUp([saved = std::move(saved), ours, chord] {
        Keys::press(chord);
        dispatch::main().asyncAfter(kRestoreDelay, [saved, ours] {
          auto& pasteboard = platform::Pasteboard::shared();
          // Someone copied meanwhile (the user or the target): their copy stays.
          if (pasteboard.changeCount() == ours) restore(pasteboard, saved);
        });
      });
    });
  });
}

void whenModifiersUp(std::function<void()> action, double waited) {
  DCHECK_ON_MAIN_THREAD();
  const std::uint64_t flags = platform::KeyboardEvents::shared().modifierFlags();
  if ((flags & platform::kModifierFlags) == 0 || waited >= kModifierWaitLimit) {
    dispatch::main().asyncAfter(kModifierPoll, std::move(action));
    return;
  }
  dispatch::main().asyncAfter(kModifierPoll, [action = std::move(action), waited]() mutable {
    whenModifiersUp(std::move(action), waited + kModifierPoll);
  });
}

}  // namespace Paste

namespace Keys {

void press(std::uint16_t keyCode, std::uint64_t flags) {
  DCHECK_ON_MAIN_THREAD();
  platform::KeyboardEvents::shared().postKey(keyCode, flags);
}
void press(const KeyChord& chord) { press(chord.keyCode, chord.flags); }

std::vector<std::u16string> chunks(const std::string& text) {
  const icu::UnicodeString units = icu::UnicodeString::fromUTF8(text);
  const std::u16string all(units.getBuffer(), static_cast<std::size_t>(units.length()));
  std::vector<std::u16string> result;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = std::min(start + kChunkUnits, all.size());
    // Never end a chunk between the two halves of a surrogate pair.
    if (end < all.size() && (all[end - 1] & 0xFC00) == 0xD800) --end;
    result.push_back(all.substr(start, end - start));
    start = end;
  }
  return result;
}

namespace {

// One text being typed. The pending step's task owns it, so a text whose
// main loop is gone is dropped with it.
struct Typing {
  std::vector<std::u16string> chunks;
  std::size_t next = 0;
  std::function<void()> done;
  bool finished = false;
  std::shared_ptr<Typing> following;  // the text given while this one was typed
};

std::weak_ptr<Typing>& lastTyping() {
  static std::weak_ptr<Typing> last;
  return last;
}

void step(const std::shared_ptr<Typing>& typing) {
  auto& events = platform::KeyboardEvents::shared();
  if (typing->next < typing->chunks.size()) {
    std::u16string& chunk = typing->chunks[typing->next];
    const std::size_t taken = std::min(events.postUnicode(chunk), chunk.size());
    if (taken < chunk.size()) {
      // The application is still reading earlier presses: the rest follows.
      chunk.erase(0, taken);
      dispatch::main().asyncAfter(kReaderWait, [typing] { step(typing); });
      return;
    }
    if (++typing->next < typing->chunks.size()) {
      dispatch::main().asyncAfter(kChunkGap, [typing] { step(typing); });
      return;
    }
  }
  typing->finished = true;
  events.finishTyping();
  if (typing->done) typing->done();
  if (auto following = std::move(typing->following)) step(following);
}

}  // namespace

void type(const std::string& text, std::function<void()> done) {
  DCHECK_ON_MAIN_THREAD();
  auto typing = std::make_shared<Typing>();
  typing->chunks = chunks(text);
  typing->done = std::move(done);
  auto previous = lastTyping().lock();
  lastTyping() = typing;
  if (previous && !previous->finished) {
    previous->following = typing;
  } else {
    step(typing);
  }
}

}  // namespace Keys
