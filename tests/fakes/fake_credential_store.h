#pragma once
#include <map>
#include <string>

#include "base/main_thread.h"
#include "platform/credential_store.h"

// An in-memory secret store that can be switched to fail like a desktop
// without a Secret Service.
class FakeCredentialStore final : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>> read(const std::string& account) override {
    if (base::onMainThread()) ++mainThreadReads;  // a keyring would block the main thread
    if (unavailable) return failure();
    auto it = items.find(account);
    if (it == items.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Result<void> write(const std::string& account, const std::string& secret) override {
    if (unavailable || failWrites) return failure();
    items[account] = secret;
    return {};
  }
  Result<void> remove(const std::string& account) override {
    if (unavailable) return failure();
    items.erase(account);
    return {};
  }

  std::map<std::string, std::string> items;
  bool unavailable = false;
  bool failWrites = false;
  int mainThreadReads = 0;

 private:
  static QLTranscribeError failure() { return {"The name org.freedesktop.secrets was not provided"}; }
};
