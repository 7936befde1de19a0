/*
 * Keeps one secret per account in the desktop's secret service through libsecret's blocking calls,
 * so the calling thread waits for the service. Each operation first checks for a session bus and
 * returns a plain error without one. Library errors become the program's own error type, which
 * also frees them.
 */
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "platform/linux/linux_platform.h"

namespace linux_platform {
namespace {

const SecretSchema* schema() {
  // Store, lookup and clear must share this schema, since items are matched by its name and the
  // account attribute. The entry with a null name ends the attribute list.
  static const SecretSchema s = {
      "app.quillet.Quillet.Credential",
      SECRET_SCHEMA_NONE,
      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

// Takes ownership of the error; the message is copied before the free. A null error gets the
// general sentence.
QLTranscribeError failure(GError* error) {
  QLTranscribeError e{error && error->message ? error->message : "The secure credential store failed."};
  if (error) g_error_free(error);
  return e;
}

class SecretServiceStore final : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>> read(const std::string& account) override {
    if (!sessionBusReachable()) return noBus();
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "account", account.c_str(), nullptr);
    if (error) return failure(error);
    // Nothing stored is a success holding an empty optional, so callers can tell it from a failed
    // lookup.
    if (!secret) return std::optional<std::string>{};
    std::optional<std::string> value{secret};
    secret_password_free(secret);
    return value;
  }

  Result<void> write(const std::string& account, const std::string& secret) override {
    if (!sessionBusReachable()) return noBus();
    GError* error = nullptr;
    std::string label = "Quillet: " + account;
    // Storing again for the same account replaces the item, because the attributes match. The
    // label is not used for lookup.
    if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                                    "account", account.c_str(), nullptr)) {
      return failure(error);
    }
    return {};
  }

  Result<void> remove(const std::string& account) override {
    if (!sessionBusReachable()) return noBus();
    GError* error = nullptr;
    // The return value is also false when nothing matched, so only the error decides and removing
    // an absent account succeeds.
    secret_password_clear_sync(schema(), nullptr, &error, "account", account.c_str(), nullptr);
    if (error) return failure(error);
    return {};
  }

 private:
  static QLTranscribeError noBus() { return {"No session bus, so no secure credential store, is available."}; }
};

}  // namespace

std::shared_ptr<platform::CredentialStore> makeSecretServiceStore() { return std::make_shared<SecretServiceStore>(); }

// Looks only for an address or a socket and does not connect, so a later call can still fail.
bool sessionBusReachable() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace linux_platform
