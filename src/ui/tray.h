#pragma once
// The tray: the app's icon in the desktop's tray, showing the dictation state
// with a coloured dot, and the popover that opens beside it with the tray page
// (recent notes, running file jobs, drops of audio and video files).
//
// A primary click on the icon opens or closes the popover; a secondary click,
// or a primary one with Control held, pops up the status menu instead (hosts
// that show menus themselves get the same menu as a description). Hosts that
// open the menu on every click (GNOME's AppIndicator extension) reach the
// popover through the menu's first item, which calls open(). The
// popover and its web view are made on the first open. While it is open, a
// press elsewhere closes it 0.25 s later unless the press turns into a drag
// (a file being dragged towards it), and Escape closes it.
//
// The page talks to the tray through the "tray" message handler (the rows in
// tray_calls.h) and hears back through window.__trayResolve; the tray also
// runs window.__trayUpdate when the popover opens, when the job list changes
// and when a dictation is done, and window.__trayDrag while usable files are
// dragged over it. Main thread only; callbacks and delayed tasks hold the
// tray weakly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "base/json.h"
#include "platform/application.h"
#include "platform/event_monitors.h"
#include "platform/status_item.h"
#include "ui/local_scheme.h"
#include "ui/notes_window.h"
#include "ui/tray_calls.h"

class Tray final : public std::enable_shared_from_this<Tray> {
 public:
  // The dictation states the icon shows (the dictation controller's values).
  enum class State { normal = 0, processing = 1, done = 2 };

  static constexpr const char* kPageURL = "qlapp://local/tray.html";
  static constexpr const char* kOrigin = "qlapp://local/";
  static constexpr int kWidth = 340;
  static constexpr int kHeight = 420;
  static constexpr double kDoneSeconds = 3.0;
  static constexpr double kCloseDelay = 0.25;
  static constexpr double kDeleteAnswerDelay = 0.2;
  static constexpr platform::DotColor kProcessingDot{1.0, 0.8, 0.1};
  static constexpr platform::DotColor kDoneDot{0.25, 0.85, 0.4};

  // Makes the icon at once; the popover waits for the first open. `webFolder`
  // is the folder the qlapp scheme serves.
  static std::shared_ptr<Tray> create(platform::Application& app, std::weak_ptr<NotesWindow> notes,
                                      const platform::Menu& menu, platform::TrayPlatform platform,
                                      const std::filesystem::path& webFolder);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void setState(State state);
  void clicked(const platform::StatusClick& click);
  // Opens the popover beside `anchor`, or closes it when it is open.
  void toggle(platform::ScreenPoint anchor);
  // Opens the popover at the pointer (the status menu's item), or leaves it open.
  void open();
  void close();
  bool isOpen() const;
  // The file job list changed: the page asks for its items again.
  void jobsChanged();

  const platform::StatusIcon& icon() const { return icon_; }
  // The icon with a dot of `dot`, or the plain one.
  static platform::StatusIcon iconWith(std::optional<platform::DotColor> dot) { return {dot}; }

  // Set by the app delegate.
  std::function<void()> openEditor;
  std::function<void()> openSettings;
  // Puts text on the clipboard without pasting it.
  std::function<void(const std::string& text)> copyText;
  // The file jobs as the page lists them (an array of objects); empty by default.
  std::function<Json()> jobs;
  // Starts one file job for the file at `path`; by default only logs.
  std::function<void(const std::string& path)> transcribe;
  // Asks the user for files to transcribe ("Transcribe a file…" on the page).
  std::function<void()> pickFile;

  // Page calls, one per row of tray_calls.cc.
  void callItems(const TrayCall& call);
  void callCopy(const TrayCall& call);
  void callOpen(const TrayCall& call);
  void callEdit(const TrayCall& call);
  void callDelete(const TrayCall& call);
  void callEditor(const TrayCall& call);
  void callUpload(const TrayCall& call);
  void callSettings(const TrayCall& call);
  void callQuit(const TrayCall& call);
  void callLink(const TrayCall& call);

  // A message the page posted to the "tray" handler (public for the fuzz target).
  void handleMessage(const Json& body);
  // The files of a drag that the tray takes (audio and video), in order.
  static std::vector<std::string> usableFiles(const std::vector<std::string>& paths);

 private:
  Tray(platform::Application& app, std::weak_ptr<NotesWindow> notes, const platform::Menu& menu,
       platform::TrayPlatform platform, const std::filesystem::path& webFolder);
  void setUp();
  void makePopover();
  void show(platform::ScreenPoint anchor);
  void run(const std::string& script);
  void update();
  void resolve(std::int64_t id, const Json& result);
  void installMonitors();
  void removeMonitors();

  platform::Application& app_;
  std::weak_ptr<NotesWindow> notes_;
  const platform::Menu& menu_;
  platform::TrayPlatform platform_;
  LocalScheme scheme_;
  std::unique_ptr<platform::StatusItem> statusItem_;
  std::unique_ptr<platform::Popover> popover_;
  std::unique_ptr<platform::WebView> web_;
  platform::StatusIcon icon_;
  dispatch::DelayedSlot doneWork_;
  dispatch::DelayedSlot pendingClose_;
  std::vector<platform::EventMonitors::Handle> outside_;
};
