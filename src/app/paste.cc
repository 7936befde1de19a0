#include "app/paste.h"

#include <unicode/unistr.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/dispatch.h"
#include "platform/keyboard_events.h"

namespace {

constexpr double kRestoreDelay = 1.5;
constexpr double kModifierPoll = 0.05;
constexpr double kModifierWaitLimit = 1.5;
constexpr std::uint64_t kAnyModifier = 0x1E0000;  // Shift, Control, Option, Command
constexpr std::size_t kChunkUnits = 20;

}  // namespace

namespace Paste {

Snapshot snapshot(platform::Pasteboard& pasteboard) { return pasteboard.items(); }

void restore(platform::Pasteboard& pasteboard, const Snapshot& snapshot) {
  pasteboard.clearContents();
  if (snapshot.empty()) return;  // it was empty before and is empty again
  pasteboard.writeItems(snapshot);
}

void copyOnly(const std::string& text) {
  auto& pasteboard = platform::Pasteboard::general();
  pasteboard.clearContents();
  pasteboard.setString(text);
}

DeliveryMethod methodFor(const std::optional<platform::RunningApplication>& app) {
  auto target = app ? app : platform::Workspace::shared().frontmostApplication();
  return DeliveryMethods::forWindowClass(target ? target->bundleIdentifier : std::string());
}

void type(const std::string& text, const std::optional<platform::RunningApplication>& app) {
  auto& workspace = platform::Workspace::shared();
  const auto chord = DeliveryMethods::pasteChord(methodFor(app));
  if (!chord) {
    // Terminals that paste only PRIMARY: the text is typed, the clipboard untouched.
    if (app && workspace.frontmostApplication() != app) workspace.activate(*app);
    whenModifiersUp([text] { Keys::type(text); });
    return;
  }
  auto& pasteboard = platform::Pasteboard::general();
  auto saved = std::make_shared<Snapshot>(snapshot(pasteboard));
  pasteboard.clearContents();
  pasteboard.setString(text);
  const std::int64_t ours = pasteboard.changeCount();

  if (app && workspace.frontmostApplication() != app) workspace.activate(*app);

  whenModifiersUp([saved, ours, chord = *chord] {
    Keys::press(chord);
    dispatch::main().asyncAfter(kRestoreDelay, [saved, ours] {
      auto& pasteboard = platform::Pasteboard::general();
      // Someone copied meanwhile (the user or the target): their copy stays.
      if (pasteboard.changeCount() == ours) restore(pasteboard, *saved);
    });
  });
}

void whenModifiersUp(std::function<void()> action, double waited) {
  const std::uint64_t flags = platform::KeyboardEvents::shared().modifierFlags();
  if ((flags & kAnyModifier) == 0 || waited >= kModifierWaitLimit) {
    dispatch::main().asyncAfter(kModifierPoll, std::move(action));
    return;
  }
  dispatch::main().asyncAfter(kModifierPoll, [action = std::move(action), waited]() mutable {
    whenModifiersUp(std::move(action), waited + kModifierPoll);
  });
}

}  // namespace Paste

namespace Keys {

void press(std::uint16_t keyCode, std::uint64_t flags) { platform::KeyboardEvents::shared().postKey(keyCode, flags); }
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

void type(const std::string& text) {
  auto& events = platform::KeyboardEvents::shared();
  for (const auto& chunk : chunks(text)) {
    events.postUnicode(chunk);  // a chunk that cannot be posted is skipped
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  events.finishTyping();
}

}  // namespace Keys
