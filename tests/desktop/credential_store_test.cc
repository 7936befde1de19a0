// Service keys and the OBS password through the real Secret Service of the
// test desktop, and what happens on a desktop that has none.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/paths.h"
#include "base/preferences.h"
#include "platform/linux/linux_platform.h"
#include "speech/speech_config.h"
#include "triggers/desktop_settings.h"

namespace {

// What another program (secret-tool) finds in the keyring for an account.
std::string keyringLookup(const std::string& account) {
  std::string command = "secret-tool lookup account " + account + " 2>/dev/null";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  std::string out;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

std::string preferencesText() {
  std::ifstream in(paths::preferencesFile());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::CredentialStore::setShared(linux_platform::makeSecretServiceStore());
    Preferences::setShared(std::make_shared<Preferences>(paths::preferencesFile()));
  }
  void TearDown() override {
    QLSpeechConfig::setKey("openai", "");
    DesktopSettings::setObsPassword("");
    Preferences::shared().remove("speechKey.gemini");
  }
};

TEST_F(CredentialStoreTest, KeysAndObsPasswordLiveInTheKeyring) {
  ASSERT_TRUE(QLSpeechConfig::setKey("openai", "  sk-desktop-test-1234567 \n"));
  EXPECT_EQ(QLSpeechConfig::key("openai"), "sk-desktop-test-1234567");
  EXPECT_EQ(QLSpeechConfig::keyHint("openai"), "sk-…4567");
  EXPECT_EQ(keyringLookup("speechKey.openai"), "sk-desktop-test-1234567");

  DesktopSettings::setObsPassword("obs-secret");
  EXPECT_EQ(DesktopSettings::obsPassword(), "obs-secret");
  EXPECT_EQ(keyringLookup("obsPassword"), "obs-secret");

  // A key left in the preferences by an older version moves into the keyring.
  Preferences::shared().set("speechKey.gemini", "AIza-moved-over");
  EXPECT_EQ(QLSpeechConfig::key("gemini"), "AIza-moved-over");
  EXPECT_EQ(keyringLookup("speechKey.gemini"), "AIza-moved-over");
  QLSpeechConfig::setKey("gemini", "");

  std::string prefs = preferencesText();
  EXPECT_EQ(prefs.find("sk-desktop"), std::string::npos);
  EXPECT_EQ(prefs.find("obs-secret"), std::string::npos);
  EXPECT_EQ(prefs.find("AIza"), std::string::npos);

  ASSERT_TRUE(QLSpeechConfig::setKey("openai", " "));
  DesktopSettings::setObsPassword("");
  EXPECT_EQ(QLSpeechConfig::key("openai"), std::nullopt);
  EXPECT_EQ(DesktopSettings::obsPassword(), "");
  EXPECT_EQ(keyringLookup("speechKey.openai"), "");
  EXPECT_EQ(keyringLookup("obsPassword"), "");
}

// Run with a session bus on which no Secret Service is offered.
TEST_F(CredentialStoreTest, WithoutSecretServiceNothingIsStoredAnywhere) {
  if (!std::getenv("QUILLET_EXPECT_NO_SECRET_SERVICE")) GTEST_SKIP() << "needs a bus without a Secret Service";
  EXPECT_FALSE(QLSpeechConfig::setKey("openai", "sk-nowhere-to-go-123"));
  EXPECT_EQ(QLSpeechConfig::key("openai"), std::nullopt);
  EXPECT_EQ(QLSpeechConfig::keyHint("openai"), "");
  DesktopSettings::setObsPassword("obs-nowhere");
  EXPECT_EQ(DesktopSettings::obsPassword(), "");
  std::string prefs = preferencesText();
  EXPECT_EQ(prefs.find("sk-nowhere"), std::string::npos);
  EXPECT_EQ(prefs.find("obs-nowhere"), std::string::npos);
}

}  // namespace
