#pragma once
// The secure credential store for secrets (service keys, the OBS password).
// Items are found by an account name such as "speechKey.openai". When no
// store answers, every call fails; there is no clear-text fallback.
// Calls may block briefly; any thread.

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret, none when there is no item, or an error when the store failed.
  virtual Result<std::optional<std::string>> read(const std::string& account) = 0;
  // Creates or replaces the item.
  virtual Result<void> write(const std::string& account, const std::string& secret) = 0;
  // Deletes the item; deleting a missing item succeeds.
  virtual Result<void> remove(const std::string& account) = 0;

  // The store in use; one that always fails until the app installs the real one.
  static CredentialStore& shared();
  static void setShared(std::shared_ptr<CredentialStore> store);
};

// The non-empty secret stored under `account`, from the shared store. Older
// versions kept secrets in the preferences under the same name: one found
// there is moved into the store, and left where it is when the store cannot
// take it, so it is never lost.
std::optional<std::string> readSecret(const std::string& account);

}  // namespace platform
