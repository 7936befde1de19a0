#pragma once
// The application object: event loop, menus, activation and the quit
// handshake. The app's logic lives in an ApplicationDelegate; the platform
// calls it on the main thread.

#include <functional>
#include <memory>
#include <string>

#include "platform/menu.h"
#include "platform/web_view.h"

namespace platform {

enum class TerminateReply { Cancel = 0, Now = 1, Later = 2 };

// Where a window is: the top-left corner of its frame on the screen and the
// size of its content.
struct WindowFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowFrame&) const = default;
};

// A top-level window. Main thread.
class Window {
 public:
  virtual ~Window() = default;
  // Shows the window and gives it the keyboard focus.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool isVisible() const = 0;
  // Whether it has the keyboard focus.
  virtual bool hasFocus() const = 0;
  // Puts the main menu bar into this window (desktops without a global menu bar).
  virtual void setMenuBar(const Menu& menu) = 0;
  // Makes `view` the window's content, below the menu bar; `view` must live as long as the window.
  virtual void setContentView(WebView& view) = 0;
  virtual void setMinimumSize(int width, int height) = 0;
  // Dark window decorations and a black background behind the content.
  virtual void setDarkAppearance() = 0;
  virtual WindowFrame frame() const = 0;
  virtual void setFrame(const WindowFrame& frame) = 0;
  // Centres the window on the screen.
  virtual void center() = 0;
  // false: every key goes to the content first and only to it (menu key
  // equivalents and mnemonics stay quiet), e.g. while the page records a shortcut.
  virtual void setKeyboardShortcutsEnabled(bool enabled) = 0;
  // Called when the user closes the window; the window is hidden, never destroyed.
  std::function<void()> onClose;
  // Called after the user moved or resized the window.
  std::function<void()> onFrameChange;
  // Undo, cut, copy, paste... ("copy") while this window has the focus; true when handled.
  std::function<bool(const std::string& action)> onEditingCommand;
};

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching() = 0;
  virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
  virtual TerminateReply applicationShouldTerminate() = 0;
  virtual void applicationWillTerminate() = 0;
  virtual void menuWillOpen(const Menu& menu) = 0;
  // Menu actions that reach the delegate; false when it has none of that name.
  virtual bool perform(const std::string& action) = 0;
};

class Application {
 public:
  virtual ~Application() = default;
  virtual void setDelegate(ApplicationDelegate* delegate) = 0;
  // Runs the event loop until the app terminates; returns the exit status.
  virtual int run(int argc, char** argv) = 0;

  virtual std::unique_ptr<Window> makeWindow(const std::string& title, int width, int height) = 0;
  virtual void setMainMenu(const Menu& menu) = 0;
  // Prepares `menu` to be shown by the tray; the delegate hears menuWillOpen before it appears.
  virtual void setStatusMenu(const Menu& menu) = 0;
  // Pops the status menu up at (x, y) in desktop coordinates, e.g. for a right
  // click on the tray icon.
  virtual void popUpStatusMenu(int x, int y) = 0;
  // For a status menu that another process shows (the tray host's own copy):
  // tells the delegate it opens, and runs the action of one of its items.
  virtual void statusMenuWillOpen() = 0;
  virtual void performMenuAction(const std::string& action) = 0;
  // Lets another process of this user (the command line of a second start)
  // run the delegate's `action` in this running instance.
  virtual void exposeAction(const std::string& action) = 0;

  // Raises the app's visible windows above the others, onto the user's workspace.
  virtual void bringToFront() = 0;
  virtual void hide() = 0;
  virtual bool isActive() const = 0;
  virtual bool hasVisibleWindows() const = 0;
  // Starts the quit handshake (applicationShouldTerminate).
  virtual void terminate() = 0;
  // Settles a quit the delegate put off (TerminateReply::Later): quits when
  // `quit`, otherwise the app keeps running.
  virtual void answerQuitRequest(bool quit) = 0;
  // A warning dialog, modal for the app's windows. Returns at once; the
  // dialog closes itself when dismissed.
  virtual void runAlert(const std::string& message, const std::string& informative) = 0;
};

}  // namespace platform
