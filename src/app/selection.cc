/*
 * Finds the selected text by up to three routes, each tried only when the one before could not
 * tell: an accessibility query, the PRIMARY selection, then a copy chord whose effect is polled
 * for on the clipboard. A definite empty answer ends the search; an unknown one passes the
 * completion on by move. The query runs on a background queue and its answer returns to the main
 * queue, where the later routes start. The copy route keeps its progress in a shared CopyPoll,
 * since it spans many timer ticks.
 */
#include "app/selection.h"

#include <array>
#include <memory>
#include <string_view>

#include "app/paste.h"
#include "base/dispatch.h"
#include "base/main_thread.h"
#include "base/text.h"
#include "platform/focused_text.h"
#include "platform/global_hotkeys.h"
#include "platform/keyboard_events.h"
#include "platform/pasteboard.h"
#include "platform/primary_selection.h"
#include "platform/system_services.h"
#include "triggers/delivery_methods.h"

namespace Selection {
namespace {

constexpr double kQueryTimeout = 0.5;
constexpr double kPollInterval = 0.02;
// With 0.02 s between polls, the 25th unchanged one gives up the answer and the 75th ends the
// polling.
constexpr double kGiveUpAnswer = 0.5;  // the user is already speaking
constexpr double kStopPolling = 1.5;   // a later copy still gets its clipboard restored

struct AXAnswer {
  enum class Kind { Text, Empty, Unknown } kind = Kind::Unknown;
  std::string text;
};

AXAnswer viaAccessibility(int pid) {
  const auto answer = platform::FocusedText::shared().selection(pid, kQueryTimeout);
  using Kind = platform::FocusedTextAnswer::Kind;
  switch (answer.kind) {
    case Kind::SelectedText:
      // Blank text counts as no selection; other text is returned untrimmed, with its spaces and
      // line breaks.
      if (!text::trimmed(answer.text).empty()) return {AXAnswer::Kind::Text, answer.text};
      return {AXAnswer::Kind::Empty, {}};
    case Kind::SelectedRange:
      // A range longer than zero proves that something is selected but not what, so the answer
      // stays Unknown and the next route is tried.
      if (answer.rangeLength == 0) return {AXAnswer::Kind::Empty, {}};
      return {};
    case Kind::Failed:
      return {};
  }
  return {};
}

// A single line followed by one line break is what those editors copy for
// an empty selection.
bool isOneCopiedLine(const std::string& text) {
  // "foo\n" and a lone "\n" match; "foo" and "a\nb\n" do not.
  if (text.empty() || text.back() != '\n') return false;
  return std::string_view(text).substr(0, text.size() - 1).find('\n') == std::string_view::npos;
}

struct CopyPoll {
  std::optional<platform::RunningApplication> app;
  std::function<void(std::string)> completion;
  Paste::Snapshot snapshot;
  std::int64_t changeCount = 0;
  double elapsed = 0;
  bool answered = false;

  void answer(std::string text) {
    // Later calls are dropped: poll() keeps calling this after the give-up time, and a late copy
    // arrives here too.
    if (answered) return;
    answered = true;
    completion(std::move(text));
  }
};

void poll(const std::shared_ptr<CopyPoll>& state) {
  auto& pasteboard = platform::Pasteboard::shared();
  if (pasteboard.changeCount() == state->changeCount) {
    // Elapsed time is a sum of intervals, which rounding can leave just short of a limit, hence
    // the 1e-9 below.
    state->elapsed += kPollInterval;
    if (state->elapsed >= kGiveUpAnswer - 1e-9) state->answer("");
    if (state->elapsed < kStopPolling - 1e-9) dispatch::main().asyncAfter(kPollInterval, [state] { poll(state); });
    return;
  }
  pasteboard.readString([state](std::optional<std::string> copied) {
    std::string text = std::move(copied).value_or("");
    // The copied text is already in hand, so the clipboard can be put back, even when the answer
    // was given long before.
    Paste::restore(platform::Pasteboard::shared(), state->snapshot);
    if (copiesLineWhenEmpty(state->app) && isOneCopiedLine(text)) text.clear();
    state->answer(std::move(text));
  });
}

void viaCopy(const std::optional<platform::RunningApplication>& app, std::function<void(std::string)> completion) {
  // Terminals and Emacs have no chord that only copies (Ctrl+C interrupts or prefixes).
  const auto chord = DeliveryMethods::copyChord(Paste::methodFor(app));
  if (!chord) {
    completion("");
    return;
  }
  auto state = std::make_shared<CopyPoll>();
  state->app = app;
  state->completion = std::move(completion);
  Paste::snapshot(platform::Pasteboard::shared(), [state, chord = *chord](Paste::Snapshot snapshot) {
    state->snapshot = std::move(snapshot);
    // Read before the chord is pressed: a count taken afterwards might already include the copy,
    // and poll() would wait for a change that had passed.
    state->changeCount = platform::Pasteboard::shared().changeCount();
    // While the record shortcut is held its key grab would catch the chord.
    platform::GlobalHotkeyService::shared().releaseKeyboard();
    Keys::press(chord);
    poll(state);
  });
}

// What the application last selected, when it owns PRIMARY: read without a
// key press, so nothing reaches the application at all.
void viaPrimary(const platform::RunningApplication& app, std::function<void(std::string)> completion) {
  platform::PrimarySelection::shared().read(
      app, kQueryTimeout, [app, completion = std::move(completion)](std::optional<std::string> text) mutable {
        // No value means PRIMARY gave no answer and the copy route follows; a blank value is an
        // answer and ends with "".
        if (!text) {
          viaCopy(app, std::move(completion));
        } else {
          completion(text::trimmed(*text).empty() ? std::string() : std::move(*text));
        }
      });
}

}  // namespace

bool copiesLineWhenEmpty(const std::optional<platform::RunningApplication>& app) {
  if (!app || app->windowClass.empty()) return false;
  const std::string_view id = app->windowClass;
  // macOS identifiers first, then the window classes of the same editors on Linux.
  static constexpr std::array<std::string_view, 4> prefixes = {"com.microsoft.VSCode", "com.jetbrains.",
                                                               "com.todesktop.", "jetbrains-"};
  static constexpr std::array<std::string_view, 12> names = {
      "com.vscodium", "dev.zed.Zed", "com.sublimetext.4", "Code",        "code", "code-oss", "VSCodium", "Cursor",
      "Zed",          "zed",         "sublime_text",      "Sublime_text"};
  // Prefixes cover whole families, so "jetbrains-idea" matches; the names below must match exactly
  // and in case, so "Codeblocks" does not match "Code".
  for (auto prefix : prefixes)
    if (id.starts_with(prefix)) return true;
  for (auto name : names)
    if (id == name) return true;
  return false;
}

void capture(const std::optional<platform::RunningApplication>& app, std::function<void(std::string)> completion) {
  DCHECK_ON_MAIN_THREAD();
  // The empty optional must be ruled out before isCurrentProcess() dereferences it; the steps
  // below rely on that too.
  if (!platform::Accessibility::shared().isTrusted() || !app || platform::Workspace::shared().isCurrentProcess(*app)) {
    completion("");
    return;
  }
  dispatch::global(dispatch::Qos::UserInitiated).async([app, completion = std::move(completion)]() mutable {
    AXAnswer answer = viaAccessibility(app->processIdentifier);
    dispatch::main().async([app, answer = std::move(answer), completion = std::move(completion)]() mutable {
      switch (answer.kind) {
        case AXAnswer::Kind::Text:
          completion(answer.text);
          break;
        case AXAnswer::Kind::Empty:
          completion("");
          break;
        case AXAnswer::Kind::Unknown:
          viaPrimary(*app, std::move(completion));
          break;
      }
    });
  });
}

}  // namespace Selection
