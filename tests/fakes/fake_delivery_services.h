#pragma once
// Installs the fakes that text delivery and selection capture talk to (the
// clipboard, synthesised keys, the front application, the focused text, PRIMARY and
// speech output) for one test and restores the fallbacks afterwards.

#include <memory>

#include "fakes/fake_focused_text.h"
#include "fakes/fake_keyboard_events.h"
#include "fakes/fake_pasteboard.h"
#include "fakes/fake_workspace.h"

struct FakeDeliveryServices {
  FakeDeliveryServices() {
    platform::Pasteboard::setShared(pasteboard);
    platform::KeyboardEvents::setShared(keys);
    platform::Workspace::setShared(workspace);
    platform::FocusedText::setShared(focused);
    platform::PrimarySelection::setShared(primary);
    platform::SpeechSynthesizer::setShared(synthesizer);
  }
  ~FakeDeliveryServices() {
    platform::Pasteboard::setShared(nullptr);
    platform::KeyboardEvents::setShared(nullptr);
    platform::Workspace::setShared(nullptr);
    platform::FocusedText::setShared(nullptr);
    platform::PrimarySelection::setShared(nullptr);
    platform::SpeechSynthesizer::setShared(nullptr);
  }
  FakeDeliveryServices(const FakeDeliveryServices&) = delete;
  FakeDeliveryServices& operator=(const FakeDeliveryServices&) = delete;

  std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
  std::shared_ptr<FakeKeyboardEvents> keys = std::make_shared<FakeKeyboardEvents>();
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<FakeFocusedText> focused = std::make_shared<FakeFocusedText>();
  std::shared_ptr<FakePrimarySelection> primary = std::make_shared<FakePrimarySelection>();
  std::shared_ptr<FakeSpeechSynthesizer> synthesizer = std::make_shared<FakeSpeechSynthesizer>();
};
