#pragma once
// The application's lifecycle owner: builds the menus, creates the notes
// window and the other long-lived components at launch, wires them together,
// answers reopen and quit, and re-applies the desktop settings whenever they
// change. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dictation.h"
#include "base/dispatch.h"
#include "base/notification_center.h"
#include "platform/application.h"
#include "triggers/control_taps.h"
#include "ui/notes_window.h"
#include "ui/tray.h"

class AppDelegate final : public platform::ApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
 public:
  using NotesFactory = std::function<std::shared_ptr<NotesWindow>(platform::Application&)>;
  // Makes the tray for the notes window and the status menu; unset: the app runs without one.
  using TrayFactory = std::function<std::shared_ptr<Tray>(platform::Application&, std::weak_ptr<NotesWindow>,
                                                          const platform::Menu& statusMenu)>;

  AppDelegate(platform::Application& app, NotesFactory makeNotes, TrayFactory makeTray = nullptr);
  ~AppDelegate() override;

  void applicationDidFinishLaunching() override;
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
  platform::TerminateReply applicationShouldTerminate() override;
  void applicationWillTerminate() override;
  void menuWillOpen(const platform::Menu& menu) override;
  bool perform(const std::string& action) override;

  // The editor shortcut: hides the editor and the app when the editor is in
  // front, shows it otherwise.
  void toggleEditor();

  const platform::Menu& mainMenu() const { return mainMenu_; }
  const platform::Menu& statusMenu() const { return statusMenu_; }
  NotesWindow* notes() const { return notes_.get(); }
  // The notes window for the components that add notes (file jobs, the video
  // watcher, the tray); they hold it weakly. Empty before launch finishes.
  std::weak_ptr<NotesWindow> notesWindow() const { return notes_; }
  ControlTaps& taps() const { return *taps_; }
  // The dictation controller; null before launch finishes.
  Dictation* dictation() const { return dictation_.get(); }
  // The tray; null before launch finishes or without a tray factory.
  Tray* tray() const { return tray_.get(); }
  // The message for shortcuts another application holds, e.g. "Control+Alt+R
  // is taken by another app. Choose another shortcut in Settings."
  static std::string shortcutsTakenMessage(const std::vector<std::string>& labels);

 private:
  void buildMainMenu();
  void buildStatusMenu();
  void applySettings();
  // The status menu's two hints name the keys that dictate and show the editor.
  void showShortcutHints();
  void showNotes();
  void toggleLogin();
  void openAccessibility();
  void connectShortcuts();
  void connectTray();
  // A damaged preferences file was set aside: tell the user once per file.
  void tellAboutDamagedPreferences();

  platform::Application& app_;
  NotesFactory makeNotes_;
  TrayFactory makeTray_;
  std::shared_ptr<NotesWindow> notes_;
  std::shared_ptr<Dictation> dictation_;
  std::shared_ptr<Tray> tray_;
  std::shared_ptr<ControlTaps> taps_ = std::make_shared<ControlTaps>();
  platform::Menu mainMenu_;
  platform::Menu statusMenu_;
  std::shared_ptr<platform::MenuItem> loginItem_;
  std::shared_ptr<platform::MenuItem> accessItem_;
  std::shared_ptr<platform::MenuItem> hintItem_;
  std::shared_ptr<platform::MenuItem> hint2Item_;
  NotificationCenter::Token settingsObserver_ = 0;
  NotificationCenter::Token speechObserver_ = 0;
  NotificationCenter::Token preferencesObserver_ = 0;
  std::string toldAboutDamagedFile_;
  dispatch::DelayedSlot flushDeadline_;
  bool terminateAnswered_ = true;
};
