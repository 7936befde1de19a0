/*
 * Hands the shared accessors the very objects its members hold, so a test arranges and inspects
 * through those members what the code under test reaches through the accessors. The setters act on
 * shared slots, so instances must not overlap: the end of either one sets the slots to null for
 * both.
 */
#pragma once
// Installs in-memory preferences and fake platform services for one test and
// restores the fallbacks afterwards.

#include <memory>

#include "base/preferences.h"
#include "fakes/fake_credential_store.h"
#include "fakes/fake_keyboard_layout.h"
#include "fakes/fake_system_services.h"
#include "platform/credential_store.h"
#include "platform/keyboard_layout.h"

struct FakeServices {
  FakeServices() {
    Preferences::setShared(prefs);
    platform::CredentialStore::setShared(secrets);
    platform::KeyboardLayout::setShared(layout);
    platform::LoginItem::setShared(login);
    platform::Accessibility::setShared(accessibility);
    platform::SystemSettings::setShared(settings);
  }
  ~FakeServices() {
    Preferences::setShared(nullptr);
    platform::CredentialStore::setShared(nullptr);
    platform::KeyboardLayout::setShared(nullptr);
    platform::LoginItem::setShared(nullptr);
    platform::Accessibility::setShared(nullptr);
    platform::SystemSettings::setShared(nullptr);
  }
  // A copy's destructor would clear the slots while the original still needs them.
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  // These initialisers run before the constructor body, so the pointers installed there are not
  // null.
  std::shared_ptr<Preferences> prefs = std::make_shared<Preferences>();
  std::shared_ptr<FakeCredentialStore> secrets = std::make_shared<FakeCredentialStore>();
  std::shared_ptr<FakeKeyboardLayout> layout = std::make_shared<FakeKeyboardLayout>();
  std::shared_ptr<FakeLoginItem> login = std::make_shared<FakeLoginItem>();
  std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
  std::shared_ptr<FakeSystemSettings> settings = std::make_shared<FakeSystemSettings>();
};
