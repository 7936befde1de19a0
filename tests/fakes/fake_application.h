/*
 * Stands in for the windowing layer in memory: calls from the app change plain public fields that
 * a test reads, and a few methods play the user or the desktop by calling back into the app. The
 * application object makes windows and gives them away, keeping only a raw pointer to the newest.
 * Menus, content views and the delegate are also held by address, so they must outlive their use
 * here.
 */
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/application.h"

class FakeWindow final : public platform::Window {
 public:
  void show() override {
    visible = true;
    focused = true;
  }
  void hide() override {
    visible = false;
    focused = false;
  }
  bool isVisible() const override { return visible; }
  bool hasFocus() const override { return focused; }
  void setMenuBar(const platform::Menu& menu) override { menuBar = &menu; }
  void setContentView(platform::WebView& view) override { content = &view; }
  void setMinimumSize(int width, int height) override { minimumSize = {width, height}; }
  void setDarkAppearance() override { dark = true; }
  platform::WindowFrame frame() const override { return currentFrame; }
  void setFrame(const platform::WindowFrame& f) override { currentFrame = f; }
  void center() override { ++centred; }
  void setKeyboardShortcutsEnabled(bool enabled) override { shortcutsEnabled = enabled; }

  // The user moves or resizes the window.
  void userMoves(const platform::WindowFrame& f) {
    // Stored before the callback, so a handler that calls frame() gets the new value. setFrame()
    // changes the same field without notifying.
    currentFrame = f;
    if (onFrameChange) onFrameChange();
  }
  // The user clicks the close button: the window hides, then its owner hears of it.
  void userCloses() {
    hide();
    if (onClose) onClose();
  }

  bool visible = false;
  bool focused = false;
  const platform::Menu* menuBar = nullptr;
  platform::WebView* content = nullptr;
  std::pair<int, int> minimumSize{0, 0};
  bool dark = false;
  platform::WindowFrame currentFrame{0, 0, 980, 760};
  int centred = 0;
  bool shortcutsEnabled = true;
};

// Records what the app asks of the application object.
class FakeApplication final : public platform::Application {
 public:
  void setDelegate(platform::ApplicationDelegate* d) override { delegate = d; }
  int run(int, char**) override { return 0; }
  std::unique_ptr<platform::Window> makeWindow(const std::string& title, int, int) override {
    windowTitles.push_back(title);
    auto window = std::make_unique<FakeWindow>();
    // The caller owns the window, so this pointer is valid only while the caller keeps it;
    // hasVisibleWindows() reads through it.
    lastWindow = window.get();
    return window;
  }
  void setMainMenu(const platform::Menu& menu) override { mainMenu = &menu; }
  void setStatusMenu(const platform::Menu& menu) override { statusMenu = &menu; }
  void popUpStatusMenu(int x, int y) override {
    // The delegate hears first, while the menu can still be updated; the position is recorded even
    // when no delegate or menu is set.
    if (delegate && statusMenu) delegate->menuWillOpen(*statusMenu);
    statusMenuPopUps.emplace_back(x, y);
  }
  void statusMenuWillOpen() override {
    if (delegate && statusMenu) delegate->menuWillOpen(*statusMenu);
  }
  void performMenuAction(const std::string& action) override {
    // "quit" ends in terminate() with or without a delegate; other actions go to the delegate, or
    // are dropped when there is none.
    if (action == "quit") {
      terminate();
    } else if (delegate) {
      delegate->perform(action);
    }
  }
  void exposeAction(const std::string& action) override { exposedActions.push_back(action); }
  void bringToFront() override {
    active = true;
    ++activations;
  }
  void hide() override {
    active = false;
    ++hides;
  }
  bool isActive() const override { return active; }
  // Looks at the newest window only: with a first window shown and a second one made but still
  // hidden, this is false.
  bool hasVisibleWindows() const override { return lastWindow && lastWindow->visible; }
  // Only counts the request and returns, so the test process keeps running.
  void terminate() override { ++terminateRequests; }
  void answerQuitRequest(bool quit) override { replies.push_back(quit); }
  void runAlert(const std::string& message, const std::string& informative) override {
    alerts.emplace_back(message, informative);
  }

  platform::ApplicationDelegate* delegate = nullptr;
  std::vector<std::string> exposedActions;
  std::vector<std::string> windowTitles;
  FakeWindow* lastWindow = nullptr;
  const platform::Menu* mainMenu = nullptr;
  const platform::Menu* statusMenu = nullptr;
  bool active = false;
  int activations = 0;
  int hides = 0;
  int terminateRequests = 0;
  std::vector<bool> replies;
  std::vector<std::pair<int, int>> statusMenuPopUps;
  std::vector<std::pair<std::string, std::string>> alerts;
};
