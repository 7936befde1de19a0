// The cloud speech and chat clients through libcurl against HTTP servers on
// 127.0.0.1: what the server receives, every kind of answer, a refused
// connection, a server that never answers, pieces sent one at a time.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <future>

#include "base/json.h"
#include "base/wav.h"
#include "cloud/cloud_service.h"
#include "cloud/cloud_speech.h"
#include "cloud/llm.h"
#include "fakes/fake_services.h"
#include "integration/test_http_server.h"
#include "platform/linux/http_client_curl.h"
#include "speech/speech_config.h"

namespace {

using namespace std::chrono_literals;

// The time-out hook, set before the first request reads it: a silent server
// costs a second and a half here, not two minutes.
const bool kShortTimeout = [] { return ::setenv("QUILLET_CLOUD_TIMEOUT", "1.5", 1) == 0; }();

// Turns a completion callback into a blocking call, so a test can ask for an answer and read it on
// the next line. One waiter serves one request: a promise takes a single value and gives out a
// single future. The callback keeps a pointer to the waiter, which therefore has to stay in place
// until the answer arrives.
template <class T>
struct Waiter {
  std::promise<Result<T>> promise;
  std::function<void(Result<T>)> completion() {
    return [this](Result<T> r) { promise.set_value(std::move(r)); };
  }
  Result<T> get() {
    auto future = promise.get_future();
    // Thirty seconds is far beyond the 1.5 second request time-out, so this failure means the
    // completion was not called at all; the test then fails with a readable text instead of
    // hanging.
    if (future.wait_for(30s) != std::future_status::ready) return Result<T>::failure("<no answer>");
    return future.get();
  }
};

// Folds both outcomes into one string to compare. The "text: " prefix keeps an error message from
// passing as a transcript with the same words.
std::string messageOf(const Result<std::string>& r) { return r ? "text: " + r.value() : r.error().message; }

class CloudServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, which would otherwise wait for the silent server
    // under the normal time-out.
    ASSERT_TRUE(kShortTimeout);
    platform::HttpClient::setShared(linux_platform::makeCurlHttpClient());
    // One address is built from an empty path and the other from a slash; the tests expect the
    // same clean request paths from both.
    services.prefs->set(QLSpeechConfig::kOpenAIAddressKey, server.url(""));
    services.prefs->set(QLSpeechConfig::kGeminiAddressKey, server.url("/"));
    services.secrets->items["speechKey.openai"] = "sk-loopback";
    services.secrets->items["speechKey.gemini"] = "AIza-loopback";
  }
  void TearDown() override { platform::HttpClient::setShared(nullptr); }

  // Status, body and content type are overwritten in `resource`; the caller passes one only for
  // its timing, such as a delay or no answer. Serving a path again replaces what it answered
  // before.
  void answer(const std::string& path, int status, std::string body, TestHttpServer::Resource resource = {}) {
    resource.status = status;
    resource.body = std::make_shared<const std::string>(std::move(body));
    resource.contentType = "application/json";
    server.serve(path, std::move(resource));
  }
  // Every sample is 0.25, so a test can rebuild the exact WAV bytes that were sent.
  Result<std::string> transcribe(const std::string& provider, std::size_t samples = 8000,
                                 std::vector<std::string> languages = {"en-US"}) {
    Waiter<std::string> waiter;
    QLCloudSpeech::transcribe(std::vector<float>(samples, 0.25f), provider, languages, waiter.completion());
    return waiter.get();
  }

  FakeServices services;
  TestHttpServer server;
  const std::string openAIPath = "/v1/audio/transcriptions";
  const std::string geminiPath = "/v1beta/models/gemini-flash-latest:generateContent";
};

TEST_F(CloudServicesTest, OpenAIReceivesTheMultipartRequest) {
  answer(openAIPath, 200, R"({"text":" Hello from the server. "})");
  EXPECT_EQ(messageOf(transcribe("openai")), "text: Hello from the server.");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("authorization"), "Bearer sk-loopback");
  const std::string type = r.header("content-type");
  // Fatal, because the boundary is cut out of this header next. It is taken from the request since
  // the test knows only its "ql-" prefix.
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=ql-", 0), 0u) << type;
  const std::string b = type.substr(type.find('=') + 1);
  const std::string d = "\r\nContent-Disposition: form-data; name=\"";
  // The whole body is compared, so field order, line breaks and the closing boundary all count.
  // The language "en-US" goes out as plain "en".
  EXPECT_EQ(r.body, "--" + b + d + "model\"\r\n\r\ngpt-4o-transcribe\r\n--" + b + d + "language\"\r\n\r\nen\r\n--" + b +
                        d + "file\"; filename=\"speech.wav\"\r\nContent-Type: audio/wav\r\n\r\n" +
                        base::wav(std::vector<float>(8000, 0.25f)) + "\r\n--" + b + "--\r\n");
}

TEST_F(CloudServicesTest, GeminiReceivesTheJsonRequestWithTheKeyInAHeader) {
  // The two parts are joined with nothing between them: the space in "Guten Tag." comes from the
  // first part.
  answer(geminiPath, 200, R"({"candidates":[{"content":{"parts":[{"text":"Guten "},{"text":"Tag."}]}}]})");
  EXPECT_EQ(messageOf(transcribe("gemini", 8000, {"de-DE"})), "text: Guten Tag.");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, geminiPath) << "no key in the address";
  EXPECT_EQ(requests[0].header("x-goog-api-key"), "AIza-loopback");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  const Json body = base::parseJson(requests[0].body);
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"],
            "Transcribe this audio exactly as spoken, in the language it is spoken in. The speaker talks in German. "
            "Return ONLY the transcribed text, with punctuation, and nothing else. If there is no speech, return "
            "nothing.");
  EXPECT_EQ(body["generationConfig"], Json({{"temperature", 0}}));
}

TEST_F(CloudServicesTest, FailuresAsTheUserReadsThem) {
  struct Case {
    std::string provider;
    int status;
    std::string body;
    std::string message;
  };
  // Rejected keys and used-up quotas get fixed sentences, whatever the server wrote. Other
  // statuses show the number, followed by the server's message if the body is JSON that has one;
  // the HTML page adds nothing.
  const std::vector<Case> cases = {
      {"openai", 401, R"({"error":{"message":"Incorrect API key provided"}})", "OpenAI rejected the key."},
      {"gemini", 400, R"({"error":{"message":"API key not valid. Please pass a valid API key."}})",
       "Gemini rejected the key."},
      {"gemini", 429, R"({"error":{"message":"Quota exceeded"}})",
       "Gemini says the key is over its limit or out of credit."},
      {"openai", 500, "<html>Internal error</html>", "OpenAI failed (HTTP 500)."},
      {"openai", 503, R"({"error":{"message":"Overloaded"}})", "OpenAI failed (HTTP 503): Overloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    answer(c.provider == "gemini" ? geminiPath : openAIPath, c.status, c.body);
    EXPECT_EQ(messageOf(transcribe(c.provider)), c.message);
  }
}

TEST_F(CloudServicesTest, ARefusedConnectionAndASilentServer) {
  // A port nobody listens on: bound, never listening.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the system picks a free one, which getsockname then reads back. The
  // socket is held open until the request is over, so that no other process can take the port and
  // answer.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  services.prefs->set(QLSpeechConfig::kOpenAIAddressKey, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  EXPECT_EQ(messageOf(transcribe("openai")), "OpenAI could not be reached: Could not connect to the server.");
  ::close(fd);

  TestHttpServer::Resource silent;
  silent.neverAnswer = true;
  answer(geminiPath, 200, "", silent);
  EXPECT_EQ(messageOf(transcribe("gemini")), "Gemini could not be reached: The request timed out.");
}

TEST_F(CloudServicesTest, APieceIsSentOnlyAfterTheOneBeforeWasAnswered) {
  TestHttpServer::Resource slow;
  slow.answerDelay = 200ms;
  answer(openAIPath, 200, R"({"text":"part"})", slow);
  // One sample more than a piece holds is the smallest input that needs two requests. Both get the
  // answer "part", joined by a space.
  EXPECT_EQ(messageOf(transcribe("openai", QLCloudSpeech::kPieceSamples + 1)), "text: part part");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Had both pieces been sent at once, the second would have arrived during the 200 ms delay,
  // before the first was answered.
  EXPECT_GE(requests[1].arrived, requests[0].answered);
}

TEST_F(CloudServicesTest, PromptAnswersAndKeyChecks) {
  // The model's answer is itself wrapped in quotation marks, which are expected to be gone from
  // the result.
  answer("/v1/chat/completions", 200, R"({"choices":[{"message":{"content":"\"The cat.\""}}]})");
  Waiter<std::string> waiter;
  LLM::process("teh cat", "fix it", waiter.completion());
  EXPECT_EQ(messageOf(waiter.get()), "text: The cat.");
  const Json sent = base::parseJson(server.requests().back().body);
  EXPECT_EQ(sent["messages"][1]["content"], "Text: \"teh cat\"\nInstruction: fix it");
  EXPECT_EQ(sent["temperature"], 0.3);

  answer("/v1/models", 200, R"({"data":[]})");
  Waiter<void> works;
  // The key to check is passed in and differs from the stored "sk-loopback", so the header below
  // shows which of the two was used.
  QLCloudService::checkKey("openai", "sk-good", works.completion());
  EXPECT_TRUE(works.get().ok());
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-good");
  EXPECT_EQ(server.requests().back().method, "GET");

  answer("/v1beta/models", 400, R"({"error":{"message":"API key not valid."}})");
  Waiter<void> refused;
  QLCloudService::checkKey("gemini", "bad", refused.completion());
  auto result = refused.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Gemini rejected the key.");
}

}  // namespace
