/*
 * Checks how the speech settings are read, cleaned up and stored, and what the settings page gets
 * to see of them. Plain choices such as engine, languages and model live in the preferences, and
 * the tests write odd values there directly to see what the readers make of them. Cloud keys live
 * in the credential store, with the preferences only as the place an older key may still be found.
 * The fixture's fake services stand behind both, so a test can make the store unavailable or let
 * its writes fail. The snapshot test comes last and brings these values together in one reply.
 */
#include "speech/speech_config.h"

#include <gtest/gtest.h>

#include "fakes/fake_services.h"
#include "speech/engine_id.h"
#include "whisper/whisper_models.h"

namespace {

class SpeechConfigTest : public ::testing::Test {
 protected:
  FakeServices services;
  // Refers to the object services holds, so it must be declared after services.
  Preferences& prefs = *services.prefs;
};

TEST(SpeechEngineIdTest, EachEngineHasItsStoredIdBothWaysAndOtherIdsNameNone) {
  struct Case {
    SpeechEngine engine;
    std::string_view id;
    std::optional<std::string> cloudProvider;
  };
  // The built-in engine is stored as "apple", so the id cannot be derived from the enumerator's
  // name. Only the two cloud engines have a provider.
  for (const auto& c : std::vector<Case>{{SpeechEngine::builtin, "apple", std::nullopt},
                                         {SpeechEngine::whisper, "whisper", std::nullopt},
                                         {SpeechEngine::openai, "openai", "openai"},
                                         {SpeechEngine::gemini, "gemini", "gemini"}}) {
    EXPECT_EQ(idOf(c.engine), c.id);
    EXPECT_EQ(speechEngineFromId(c.id), c.engine) << c.id;
    EXPECT_EQ(cloudProvider(c.engine), c.cloudProvider) << c.id;
  }
  // "builtin" is only the command line's name for "apple".
  for (std::string_view other : {"", "builtin", "Apple", "whisper ", "siri"}) {
    // Ids match exactly: a capital letter or a trailing space is enough to name no engine.
    EXPECT_EQ(speechEngineFromId(other), std::nullopt) << "\"" << other << "\"";
  }
}

TEST_F(SpeechConfigTest, EngineReadsOnlyKnownIdentifiersAndStoresTheId) {
  struct Case {
    std::optional<Json> stored;
    SpeechEngine reads;
  };
  // A missing value, an id in the wrong case and a number all read as the built-in engine, so a
  // damaged preference does not leave the app without one.
  for (const auto& c : std::vector<Case>{{std::nullopt, SpeechEngine::builtin},
                                         {Json("Apple"), SpeechEngine::builtin},
                                         {Json("gemini"), SpeechEngine::gemini},
                                         {Json(3), SpeechEngine::builtin}}) {
    // The cases share one store, so the missing value has to be produced by removing the key.
    if (c.stored)
      prefs.set("speechEngine", *c.stored);
    else
      prefs.remove("speechEngine");
    EXPECT_EQ(QLSpeechConfig::engine(), c.reads) << (c.stored ? c.stored->dump() : "missing");
  }
  QLSpeechConfig::setEngine(SpeechEngine::builtin);
  EXPECT_EQ(prefs.string("speechEngine"), "apple");
  QLSpeechConfig::setEngine(SpeechEngine::whisper);
  EXPECT_EQ(prefs.string("speechEngine"), "whisper");
  EXPECT_FALSE(QLSpeechConfig::isBatch(SpeechEngine::builtin));
  EXPECT_TRUE(QLSpeechConfig::isBatch(SpeechEngine::openai));
}

TEST_F(SpeechConfigTest, LocalesFallBackToTheOlderKeyAndAreCappedAndDeduplicated) {
  EXPECT_TRUE(QLSpeechConfig::locales().empty());
  prefs.set("speechLocale", "fr-FR");
  EXPECT_EQ(QLSpeechConfig::locales(), std::vector<std::string>{"fr-FR"});
  // Written past setLocales, which shows that reading has its own limit of three. It also shows
  // that the list wins over the older key, still set at this point.
  prefs.set("speechLocales", Json::array({"a", "b", "c", "d", "e"}));
  EXPECT_EQ(QLSpeechConfig::locales(), (std::vector<std::string>{"a", "b", "c"}));

  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> stored;
  };
  // Duplicates are found without regard to case and the first spelling stays: "EN-us" is dropped
  // after "en-US", the empty entry is skipped and "de-DE" follows. Of five different ones the
  // first three are kept.
  for (const auto& c : std::vector<Case>{
           {{"en-US", "EN-us", "", "de-DE"}, {"en-US", "de-DE"}},
           {{"en-US", "de-DE", "fr-FR", "tr-TR", "it-IT"}, {"en-US", "de-DE", "fr-FR"}},
           {{"", ""}, {}},
           {{"TR-tr", "tr-TR", "İt-IT"}, {"TR-tr", "İt-IT"}},
       }) {
    QLSpeechConfig::setLocales(c.given);
    EXPECT_EQ(prefs.strings("speechLocales"), c.stored);
    EXPECT_FALSE(prefs.contains("speechLocale")) << "the older key goes on every write";
  }
}

TEST_F(SpeechConfigTest, WhisperModelReadsAsDefaultUnlessTheCatalogueKnowsIt) {
  EXPECT_EQ(QLSpeechConfig::whisperModel(), "small");
  QLSpeechConfig::setWhisperModel("turbo");
  EXPECT_EQ(QLSpeechConfig::whisperModel(), "turbo");
  QLSpeechConfig::setWhisperModel("large-v2");  // no longer offered
  EXPECT_EQ(QLSpeechConfig::whisperModel(), "small");
  EXPECT_EQ(prefs.string("speechWhisperModel"), "large-v2") << "an unknown model is read as default, not rewritten";
  // The catalogue looks names up by exact case, so "Small" is not "small".
  EXPECT_EQ(QLWhisper::model("Small"), nullptr);
}

TEST_F(SpeechConfigTest, KeysAreTrimmedAndHintedByUserPerceivedCharacters) {
  struct Case {
    std::string entered;
    std::optional<std::string> stored;
    std::string hint;
  };
  // Up to eight characters the hint is just "set", since showing seven of them would give nearly
  // the whole key away. From nine on it is the first three and the last four: "sk-123456" gives
  // "sk-…3456". A flag counts as one character though it is two code points, so the rows with x
  // and with xy fall on either side of that limit.
  for (const auto& c : std::vector<Case>{
           {"  sk-12345\n", "sk-12345", "set"},
           {"sk-123456", "sk-123456", "sk-…3456"},
           {"sk-proj-abcdefghij", "sk-proj-abcdefghij", "sk-…ghij"},
           {"🇹🇷🇹🇷🇹🇷x🇩🇪🇩🇪🇩🇪é", "🇹🇷🇹🇷🇹🇷x🇩🇪🇩🇪🇩🇪é", "set"},  // 8 characters, 59 bytes
           {"🇹🇷🇹🇷🇹🇷xy🇩🇪🇩🇪🇩🇪é", "🇹🇷🇹🇷🇹🇷xy🇩🇪🇩🇪🇩🇪é", "🇹🇷🇹🇷🇹🇷…🇩🇪🇩🇪🇩🇪é"},
           {" \t\n ", std::nullopt, ""},
       }) {
    EXPECT_TRUE(QLSpeechConfig::setKey("openai", c.entered));
    EXPECT_EQ(QLSpeechConfig::key("openai"), c.stored) << c.entered;
    EXPECT_EQ(QLSpeechConfig::keyHint("openai"), c.hint) << c.entered;
    EXPECT_FALSE(prefs.contains("speechKey.openai"));
  }
  // The last case was only white space, which counts as clearing the key: setKey succeeds and the
  // stored item is gone.
  EXPECT_FALSE(services.secrets->items.count("speechKey.openai"));
}

TEST_F(SpeechConfigTest, KeyFoundInThePreferencesMovesIntoTheCredentialStore) {
  prefs.set("speechKey.gemini", "AIza-legacy-key");
  // Reading does the move: the key is returned, written to the credential store and taken out of
  // the preferences. The second read below finds it in the store.
  EXPECT_EQ(QLSpeechConfig::key("gemini"), "AIza-legacy-key");
  EXPECT_FALSE(prefs.contains("speechKey.gemini"));
  EXPECT_EQ(services.secrets->items["speechKey.gemini"], "AIza-legacy-key");
  EXPECT_EQ(QLSpeechConfig::key("gemini"), "AIza-legacy-key");
}

TEST_F(SpeechConfigTest, WithoutACredentialStoreKeysStayUnsetAndNeverReachThePreferences) {
  services.secrets->unavailable = true;
  // The result must be checked by the caller: false means the key was not kept anywhere, as the
  // preferences are no substitute.
  EXPECT_FALSE(QLSpeechConfig::setKey("openai", "sk-secret-value"));
  EXPECT_EQ(QLSpeechConfig::key("openai"), std::nullopt);
  EXPECT_EQ(QLSpeechConfig::keyHint("openai"), "");
  EXPECT_FALSE(prefs.contains("speechKey.openai"));

  // An older key in the preferences is still used, and kept until the store can take it.
  prefs.set("speechKey.gemini", "AIza-legacy-key");
  EXPECT_EQ(QLSpeechConfig::key("gemini"), "AIza-legacy-key");
  EXPECT_TRUE(prefs.contains("speechKey.gemini"));
}

TEST_F(SpeechConfigTest, AFailedWriteLeavesNoOlderKeyInUse) {
  QLSpeechConfig::setKey("openai", "sk-old-key-123");
  services.secrets->failWrites = true;
  EXPECT_FALSE(QLSpeechConfig::setKey("openai", "sk-new-key-456"));
  // The old key had been stored successfully, yet it no longer answers. After a failed setKey
  // there is no key, rather than one the user meant to replace.
  EXPECT_EQ(QLSpeechConfig::key("openai"), std::nullopt);
}

TEST_F(SpeechConfigTest, SnapshotHasExactlyItsSevenEntriesAndNeverAKey) {
  QLSpeechConfig::setKey("gemini", "AIzaSyExampleKey1234");
  QLSpeechConfig::setLocales({"en-US"});
  Json snap = QLSpeechConfig::snapshot();
  EXPECT_EQ(snap.size(), 7u);
  EXPECT_EQ(snap["engine"], "apple");
  // Depends on whether an engine was stored, not on which one: engine reads "apple" both here and
  // after setEngine below.
  EXPECT_EQ(snap["engineChosen"], false) << "the default, not a choice";
  EXPECT_EQ(snap["recommendedModel"], QLWhisper::recommendedModel());
  EXPECT_EQ(snap["locales"], Json::array({"en-US"}));
  EXPECT_EQ(snap["whisperModel"], "small");
  EXPECT_EQ(snap["keys"], (Json{{"openai", ""}, {"gemini", "AIz…1234"}}));
  ASSERT_EQ(snap["models"].size(), 3u);
  EXPECT_EQ(snap["models"][1], (Json{{"key", "small"},
                                     {"label", "Small"},
                                     {"note", "488 MB. Clearly better across languages, still quick."},
                                     {"bytes", 487601967},
                                     {"downloaded", false}}));
  // Looks for the middle of the key, which the hint "AIz…1234" leaves out, anywhere in the
  // snapshot.
  EXPECT_EQ(snap.dump().find("ExampleKey"), std::string::npos);

  QLSpeechConfig::setEngine(SpeechEngine::builtin);
  EXPECT_EQ(QLSpeechConfig::snapshot()["engineChosen"], true) << "picked on purpose, even the default";
}

}  // namespace
