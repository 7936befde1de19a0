// Cloud transcription against a fake HTTP client: the WAV bytes, the pieces
// of a long recording, the two request shapes and every failure message.
#include "cloud/cloud_speech.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "base/wav.h"
#include "cloud/cloud_service.h"
#include "cloud_fixture.h"
#include "speech/speech_config.h"

namespace {

// Copies the bytes because the offset may not be aligned for a direct read. The value comes out in
// the machine's byte order, which matches WAV only on a little-endian machine, and the caller must
// leave four bytes after the offset.
std::uint32_t u32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
std::int16_t s16(const std::string& bytes, std::size_t at) {
  std::int16_t v = 0;
  std::memcpy(&v, bytes.data() + at, 2);
  return v;
}

// The WAV file inside an OpenAI request body.
std::string wavIn(const std::string& body) {
  // The audio ends at the last line break followed by two hyphens, which belongs to the closing
  // boundary. Searching from the back matters because sample bytes could contain the same
  // sequence. The part header must be present, as a failed search isn't checked.
  const std::string head = "Content-Type: audio/wav\r\n\r\n";
  auto from = body.find(head) + head.size();
  auto to = body.rfind("\r\n--");
  return body.substr(from, to - from);
}

TEST(WavTest, HeaderAndSamples) {
  // Values beyond 1 are clamped before scaling by 32767, so 1.5 gives 32767 and -1.5 gives -32767.
  // The fraction is cut off, not rounded: 0.5 gives 16383.5 and is stored as 16383, and -0.00001
  // becomes 0.
  const float samples[] = {1.5f, -1.5f, 0.5f, -0.00001f, 1.0f, -1.0f};
  const std::string wav = base::wav(samples);
  ASSERT_EQ(wav.size(), 44u + 12);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // Six samples of two bytes make 12 bytes of audio. This field counts the 36 header bytes that
  // follow it as well, so it holds 48, while the field at 40 holds the 12 alone.
  EXPECT_EQ(u32(wav, 4), 12u + 36);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  // The length is given because the text contains zero bytes; without it the string would end at
  // the first one.
  const std::string format("\x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0", 20);
  EXPECT_EQ(wav.substr(16, 20), format);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32(wav, 40), 12u);
  const std::int16_t expected[] = {32767, -32767, 16383, 0, 32767, -32767};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s16(wav, 44 + 2 * i), expected[i]) << "sample " << i;

  const float one[] = {0.25f};
  const std::string single = base::wav(one);
  EXPECT_EQ(u32(single, 4), 38u);
  EXPECT_EQ(u32(single, 40), 2u);
}

class CloudSpeechTest : public ::testing::Test, protected CloudFixture {
 protected:
  using Outcome = CloudFixture::Outcome<std::string>;
  // Only starts the call. Its result reaches outcome at once when no request is needed, otherwise
  // when the test answers through http. The completion points into outcome, so the results are
  // cleared between calls rather than the object replaced.
  void transcribe(std::size_t samples, const std::string& provider, std::vector<std::string> languages = {}) {
    QLCloudSpeech::transcribe(std::vector<float>(samples, 0.1f), provider, languages, outcome.completion());
  }
  Outcome outcome;
};

TEST_F(CloudSpeechTest, NoKeyOrTooLittleAudioAnswersAtOnceWithoutARequest) {
  // The key is checked before the length: 100 samples are too few to send, yet the answer is the
  // message about the missing key.
  transcribe(100, "gemini");
  EXPECT_EQ(outcome.message(), "No Gemini key yet (Settings > Speech).");
  outcome.results.clear();
  // A provider name that isn't known is handled as OpenAI.
  transcribe(100, "whatever");
  EXPECT_EQ(outcome.message(), "No OpenAI key yet (Settings > Speech).");

  setKey("openai", "sk-test");
  outcome.results.clear();
  // One sample below the minimum is a success with empty text, not a failure, and 8000 samples are
  // the first to cause a request.
  transcribe(7999, "openai");
  ASSERT_EQ(outcome.results.size(), 1u);
  EXPECT_EQ(outcome.results[0].value(), "");
  EXPECT_TRUE(http->calls.empty());

  transcribe(8000, "openai");
  EXPECT_EQ(http->calls.size(), 1u);
}

TEST_F(CloudSpeechTest, LongRecordingsGoInPiecesOneAfterTheOther) {
  setKey("openai", "sk-test");
  // Exactly the size of one piece, so there must be one request and no empty second one.
  transcribe(4'800'000, "openai");
  http->answer(200, R"({"text":"whole"})");
  EXPECT_EQ(http->calls.size(), 1u);
  EXPECT_EQ(outcome.results.back().value(), "whole");

  // 9,600,001 samples make two full pieces and a third with the one sample left over.
  transcribe(4'800'001 + 4'800'000, "openai");
  ASSERT_EQ(http->waiting(), 1u) << "the next piece waits for the answer to the one before";
  http->answer(200, R"({"text":" Hello "})");
  ASSERT_EQ(http->waiting(), 1u);
  http->answer(200, R"({"text":""})");
  ASSERT_EQ(http->waiting(), 1u);
  const std::string last = wavIn(http->calls.back().request.body);
  // Two bytes are one sample. The minimum of 8000 samples therefore applies to the whole recording
  // and not to its pieces, or the end would be lost.
  EXPECT_EQ(u32(last, 40), 2u) << "the last piece carries one sample";
  http->answer(200, R"({"text":"world."})");
  ASSERT_EQ(outcome.results.size(), 2u);
  // Each piece's text is trimmed, the empty one is left out and the rest are joined with one
  // space, so no double space marks the silent piece.
  EXPECT_EQ(outcome.results.back().value(), "Hello world.");

  // A failed piece ends the call; later pieces are not sent.
  transcribe(4'800'001, "openai");
  http->answer(429, "{}");
  EXPECT_EQ(http->waiting(), 0u);
  EXPECT_EQ(outcome.results.back().error().message, "OpenAI says the key is over its limit or out of credit.");
  // Three calls have given three results: a failed piece completes its call once, with the error
  // alone.
  EXPECT_EQ(outcome.results.size(), 3u);
}

TEST_F(CloudSpeechTest, OpenAIMultipartBodyAndHeaders) {
  setKey("openai", "sk-secret");
  struct Case {
    std::vector<std::string> languages;
    std::string field;  // the language or prompt part, "" for none
  };
  // Two regions of one language reduce to a single language code, while different languages can
  // only be described in a prompt. The strings start in the middle of a part header, because the
  // text put before them ends inside the open quote of the name.
  const std::vector<Case> cases = {
      {{"en-US", "en-GB"}, "language\"\r\n\r\nen"},
      {{"en-US", "de-DE"}, "prompt\"\r\n\r\nThe speaker talks in English or German."},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // Cleared so that call 0 is this round's request.
    http->calls.clear();
    transcribe(8000, "openai", c.languages);
    ASSERT_EQ(http->calls.size(), 1u);
    const auto& request = http->calls[0].request;
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://api.openai.com/v1/audio/transcriptions");
    EXPECT_EQ(request.timeout, 120);
    EXPECT_EQ(header(0, "Authorization"), "Bearer sk-secret");
    const std::string type = header(0, "Content-Type");
    const std::string prefix = "multipart/form-data; boundary=ql-";
    ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
    // The boundary is new for each request, so it is read from the header and used to build the
    // expected body. That also proves header and body agree on it.
    const std::string uuid = type.substr(prefix.size());
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid, text::uppercased(uuid));
    const std::string b = "ql-" + uuid;
    const std::string disposition = "\r\nContent-Disposition: form-data; name=\"";
    std::string expected = "--" + b + disposition + "model\"\r\n\r\ngpt-4o-transcribe\r\n";
    if (!c.field.empty()) expected += "--" + b + disposition + c.field + "\r\n";
    expected += "--" + b + disposition + "file\"; filename=\"speech.wav\"\r\nContent-Type: audio/wav\r\n\r\n" +
                base::wav(std::vector<float>(8000, 0.1f)) + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(request.body, expected);
  }
}

TEST_F(CloudSpeechTest, GeminiJsonBody) {
  setKey("gemini", "AIza-secret");
  const std::string first = "Transcribe this audio exactly as spoken, in the language it is spoken in.";
  const std::string last =
      " Return ONLY the transcribed text, with punctuation, and nothing else. If there is no speech, return nothing.";
  struct Case {
    std::vector<std::string> languages;
    std::string instruction;
  };
  // de-DE and de-AT are named once, as German, before French is added.
  const std::vector<Case> cases = {
      {{}, first + last},
      {{"de-DE", "de-AT", "fr"}, first + " The speaker talks in German or French." + last},
  };
  for (const auto& c : cases) {
    http->calls.clear();
    transcribe(8000, "gemini", c.languages);
    ASSERT_EQ(http->calls.size(), 1u);
    const auto& request = http->calls[0].request;
    EXPECT_EQ(request.url,
              "https://generativelanguage.googleapis.com/v1beta/models/gemini-flash-latest:generateContent");
    EXPECT_EQ(header(0, "x-goog-api-key"), "AIza-secret");
    EXPECT_EQ(header(0, "Content-Type"), "application/json");
    EXPECT_EQ(request.url.find("key="), std::string::npos) << "the key never goes into the address";
    const Json expected = {
        {"contents",
         {{{"parts",
            {{{"text", c.instruction}},
             {{"inline_data",
               {{"mime_type", "audio/wav"},
                {"data", crypto::base64Encode(base::wav(std::vector<float>(8000, 0.1f)))}}}}}}}}},
        {"generationConfig", {{"temperature", 0}}},
    };
    const Json sent = Json::parse(request.body);
    // Parsed values are compared, so the order of keys in the request doesn't matter.
    EXPECT_EQ(sent, expected);
    // Needed on its own, because the comparison above treats 0 and 0.0 as equal.
    EXPECT_TRUE(sent["generationConfig"]["temperature"].is_number_integer());
  }
}

TEST_F(CloudSpeechTest, AnswersBecomeTextOrOneMessage) {
  setKey("openai", "sk");
  setKey("gemini", "g");
  const std::string longMessage(200, 'x');
  struct Case {
    std::string provider;
    int status;
    std::string body;
    std::optional<std::string> transport;
    std::string expected;  // the text, or the message for failures
    bool ok;
  };
  // A 200 answer with no usable text counts as success with an empty result. Gemini's parts are
  // joined without a space and those without text skipped, so "Hal" and "lo" give Hallo. A 400 is
  // reported as a rejected key when its message speaks of the API key; otherwise the service's
  // message is quoted, cut to 140 characters. Without a readable message only the status is given.
  const std::vector<Case> cases = {
      {"openai", 200, R"({"text":"  Hi there.\n"})", {}, "Hi there.", true},
      {"openai", 200, R"({"other":1})", {}, "", true},
      {"openai", 200, "not json", {}, "", true},
      {"gemini",
       200,
       R"({"candidates":[{"content":{"parts":[{"text":"Hal"},{"x":1},{"text":"lo"}]}}]})",
       {},
       "Hallo",
       true},
      {"gemini", 200, R"({"candidates":[]})", {}, "", true},
      {"openai", 0, "", "Could not connect to the server.",
       "OpenAI could not be reached: Could not connect to the server.", false},
      {"openai", 401, "{}", {}, "OpenAI rejected the key.", false},
      {"gemini", 403, "{}", {}, "Gemini rejected the key.", false},
      {"gemini", 400, R"({"error":{"message":"API Key not valid."}})", {}, "Gemini rejected the key.", false},
      {"gemini",
       400,
       R"({"error":{"message":")" + longMessage + R"("}})",
       {},
       "Gemini failed (HTTP 400): " + longMessage.substr(0, 140),
       false},
      {"gemini", 429, "{}", {}, "Gemini says the key is over its limit or out of credit.", false},
      {"openai", 500, "<html>oops</html>", {}, "OpenAI failed (HTTP 500).", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + std::to_string(c.status) + " " + c.body);
    outcome.results.clear();
    transcribe(8000, c.provider);
    http->answer(c.status, c.body, c.transport);
    ASSERT_EQ(outcome.results.size(), 1u);
    ASSERT_EQ(outcome.results[0].ok(), c.ok);
    EXPECT_EQ(c.ok ? outcome.results[0].value() : outcome.results[0].error().message, c.expected);
  }
}

TEST_F(CloudSpeechTest, ServiceAddressesAndWhereAKeyMayGo) {
  setKey("openai", "sk");
  struct Case {
    std::string stored;
    std::string url;  // "" when the key must not be sent
  };
  const std::vector<Case> cases = {
      {"", "https://api.openai.com/v1/audio/transcriptions"},
      {"ftp://example.com", "https://api.openai.com/v1/audio/transcriptions"},
      {"https://", "https://api.openai.com/v1/audio/transcriptions"},
      {"https://proxy.example.com/openai/", "https://proxy.example.com/openai/v1/audio/transcriptions"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/audio/transcriptions"},
      {"http://localhost:1/", "http://localhost:1/v1/audio/transcriptions"},
      {"http://[::1]:9", "http://[::1]:9/v1/audio/transcriptions"},
      {"http://proxy.example.com", ""},
      {"http://127.0.0.1@evil.example.com", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The address is changed between calls on the same objects, so it has to be read anew for each
    // transcription.
    services.prefs->set(QLSpeechConfig::kOpenAIAddressKey, c.stored);
    http->calls.clear();
    outcome.results.clear();
    transcribe(8000, "openai");
    if (c.url.empty()) {
      // The refusal must come before any request is made, because a request would already carry
      // the key.
      EXPECT_TRUE(http->calls.empty());
      EXPECT_EQ(outcome.message(),
                "OpenAI could not be reached: Keys are sent only over https, or to a server on this computer.");
    } else {
      ASSERT_EQ(http->calls.size(), 1u);
      EXPECT_EQ(http->calls[0].request.url, c.url);
    }
  }
}

}  // namespace
