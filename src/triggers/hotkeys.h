#pragma once
// The two configurable global shortcuts (record and editor): registered with
// the desktop's hot-key service, delivered as callbacks on the main queue,
// one press per hold however long the key is held. Also the toggle and live
// shortcuts, which have no stored key: a desktop that lets the user bind
// shortcuts itself (the portal on Wayland) offers them. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "triggers/shortcut.h"

class Hotkeys : public std::enable_shared_from_this<Hotkeys> {
 public:
  static constexpr std::uint32_t kRecordId = 1;
  static constexpr std::uint32_t kEditorId = 2;

  struct Binding {
    std::function<void()> pressed;
    std::function<void()> released;  // may be empty
  };

  static Hotkeys& shared();

  // (Re)registers both shortcuts from the settings; returns the labels of the
  // ones the desktop refused, record first. Ends a suspension.
  std::vector<std::string> apply();
  // Registers one shortcut under `id`, replacing that id's registration.
  bool set(std::uint32_t id, const Shortcut& spec, std::function<void()> pressed, std::function<void()> released);
  // Drops every registration so the keys reach the focused window.
  void suspend();
  // Whether a shortcut is held right now.
  bool anyHeld() const { return !down_.empty(); }
  // Ends the key grab of a held shortcut, so keys we synthesise (a copy
  // chord) reach the focused window instead of us; its release still comes.
  void releaseKeyboard();

  // Read when an event arrives, so they may be assigned at any time.
  std::function<void()> recordDown;
  std::function<void()> recordUp;
  std::function<void()> editor;
  std::function<void()> toggle;  // start or stop a dictation, like a double tap of Control
  std::function<void()> live;    // live mode on or off, like a triple tap

 private:
  std::function<void()> callbackCaller(std::function<void()> Hotkeys::*callback);
  void deliver(std::uint32_t id, bool pressed);

  std::set<std::uint32_t> refs_;
  std::map<std::uint32_t, Binding> bindings_;
  std::set<std::uint32_t> down_;
};
