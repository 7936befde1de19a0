/*
 * Turns recorded samples into text by sending them as WAV pieces to Gemini or OpenAI. transcribe
 * checks the key and the length, then hands everything to a Pieces object, whose sendNext cuts a
 * piece, lets sendPiece build and send the request in the provider's format, and calls itself
 * again from the reply. The texts gather in order and are joined after the last piece, while the
 * first failure ends the run. The state of a run lives in its Pieces object, which the pending
 * callback keeps alive.
 */
#include "cloud/cloud_speech.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/crypto.h"
#include "base/text.h"
#include "base/wav.h"
#include "cloud/cloud_service.h"
#include "speech/speech_config.h"
#include "whisper/whisper_transcriber.h"

namespace QLCloudSpeech {
namespace {

// One form field as multipart/form-data wants it: the boundary line starts with two extra dashes,
// and a blank line parts the header from the value.
std::string textField(const std::string& boundary, const std::string& name, const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

using Done = std::function<void(Result<std::string>)>;

void sendPiece(const std::string& provider, const std::string& key, const std::vector<std::string>& languages,
               std::string audio, Done done) {
  QLCloudService::Request request;
  request.provider = provider;
  request.key = key;
  request.timeout = QLCloudService::timeout(kRequestTimeout);
  if (QLCloudService::isGemini(provider)) {
    std::string instruction = "Transcribe this audio exactly as spoken, in the language it is spoken in.";
    if (!languages.empty()) instruction += " The speaker talks in " + names(languages) + ".";
    instruction +=
        " Return ONLY the transcribed text, with punctuation, and nothing else. If there is no speech, "
        "return nothing.";
    const Json body = {
        {"contents",
         Json::array(
             {{{"parts", Json::array({{{"text", instruction}},
                                      {{"inline_data",
                                        {{"mime_type", "audio/wav"}, {"data", crypto::base64Encode(audio)}}}}})}}})},
        {"generationConfig", {{"temperature", 0}}},
    };
    request.path = std::string("/v1beta/models/") + geminiModel + ":generateContent";
    request.contentType = "application/json";
    // By default dump throws on bytes that are not UTF-8; the replace handler puts a replacement
    // character there instead.
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    // A fresh UUID for each request makes it practically impossible for the boundary to occur
    // within the audio bytes.
    const std::string boundary = "ql-" + crypto::makeUUID();
    std::string body = textField(boundary, "model", openAIModel);
    // The language field is sent only when there is exactly one code. Several codes become a
    // sentence in the prompt field instead, and with none the request has no language hint at all.
    const auto codes = QLWhisper::languageCodes(languages);
    if (codes.size() == 1) {
      body += textField(boundary, "language", codes.front());
    } else if (codes.size() > 1) {
      body += textField(boundary, "prompt", "The speaker talks in " + names(languages) + ".");
    }
    body += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"speech.wav\"\r\nContent-Type: "
            "audio/wav\r\n\r\n";
    // The WAV bytes go in raw, zero bytes included, which std::string holds by length. The closing
    // boundary after them needs its two trailing dashes to end the form.
    body += audio;
    body += "\r\n--" + boundary + "--\r\n";
    request.path = "/v1/audio/transcriptions";
    request.contentType = "multipart/form-data; boundary=" + boundary;
    request.body = std::move(body);
  }
  QLCloudService::send(std::move(request), [provider, done = std::move(done)](const QLCloudService::Answer& answer) {
    if (auto failure = QLCloudService::speechFailure(provider, answer)) {
      done(Result<std::string>(*failure));
      return;
    }
    const bool gemini = QLCloudService::isGemini(provider);
    // A 200 answer without usable text arrives here as "", a success with empty text and not a
    // failure.
    done(text::trimmed(gemini ? geminiText(answer.object) : openAIText(answer.object)));
  });
}

// The pieces of one recording, sent strictly one after the other.
struct Pieces : std::enable_shared_from_this<Pieces> {
  std::vector<float> samples;
  std::string provider;
  std::string key;
  std::vector<std::string> languages;
  Done completion;
  std::size_t next = 0;
  std::vector<std::string> texts;

  void sendNext() {
    // With 10,000,000 samples the calls start at 0, 4,800,000 and 9,600,000, and the last piece
    // holds 400,000.
    const std::size_t from = next;
    const std::size_t count = std::min(kPieceSamples, samples.size() - from);
    // Moved on before the request goes out, because the callback compares it with the sample count
    // to decide whether a piece remains.
    next = from + count;
    // The callback's copy of this pointer is what keeps the object alive once transcribe has
    // returned; capturing a bare this would leave it dangling.
    auto self = shared_from_this();
    sendPiece(provider, key, languages, base::wav(std::span<const float>(samples).subspan(from, count)),
              [self](Result<std::string> piece) {
                // A failed piece ends the run: the texts gathered so far are dropped, and no
                // further request is sent.
                if (!piece) {
                  self->completion(std::move(piece));
                  return;
                }
                // Silent pieces are left out, so the join below puts no double blanks between the
                // others.
                if (!piece.value().empty()) self->texts.push_back(std::move(piece.value()));
                if (self->next < self->samples.size()) {
                  self->sendNext();
                  return;
                }
                std::string joined;
                for (const auto& text : self->texts) joined += (joined.empty() ? "" : " ") + text;
                self->completion(text::trimmed(joined));
              });
  }
};

}  // namespace

std::string names(const std::vector<std::string>& languages) {
  std::vector<std::string> seen;
  for (const auto& identifier : languages) {
    std::string code;
    // Takes the first non-empty part between dashes: "en-US" gives "en", and "-en" also gives
    // "en", as the empty part before the dash is skipped.
    for (std::size_t start = 0; start <= identifier.size();) {
      const std::size_t dash = std::min(identifier.find('-', start), identifier.size());
      if (dash > start) {
        code = identifier.substr(start, dash - start);
        break;
      }
      start = dash + 1;
    }
    icu::UnicodeString display;
    icu::Locale(code.c_str()).getDisplayLanguage(icu::Locale("en_US"), display);
    std::string name;
    display.toUTF8String(name);
    if (name.empty()) name = code;
    // Repeats are found by display name, not by code, so "en-US", "en-GB" and "de-DE" give
    // "English or German". The linear search also keeps the order of first mention.
    if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(name);
  }
  std::string joined;
  for (const auto& name : seen) joined += (joined.empty() ? "" : " or ") + name;
  return joined;
}

std::string openAIText(const Json& answer) {
  auto text = answer.is_object() ? answer.find("text") : answer.end();
  // The type is tested again before text is used, since for a non-object it is merely the end
  // iterator and must not be dereferenced.
  return answer.is_object() && text != answer.end() && text->is_string() ? text->get<std::string>() : "";
}

std::string geminiText(const Json& answer) {
  if (!answer.is_object()) return "";
  auto candidates = answer.find("candidates");
  if (candidates == answer.end() || !candidates->is_array() || candidates->empty()) return "";
  // Only the first candidate is read. Each level is checked for presence and type before the next
  // is entered, so an unexpected shape gives "" and does not throw.
  const Json& first = candidates->front();
  if (!first.is_object()) return "";
  auto content = first.find("content");
  if (content == first.end() || !content->is_object()) return "";
  auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array()) return "";
  std::string joined;
  for (const auto& part : *parts) {
    if (!part.is_object()) continue;
    auto text = part.find("text");
    // Text parts are joined with nothing between them, and parts without a text string are
    // skipped.
    if (text != part.end() && text->is_string()) joined += text->get<std::string>();
  }
  return joined;
}

void transcribe(std::vector<float> samples, const std::string& provider, const std::vector<std::string>& languages,
                std::function<void(Result<std::string>)> completion) {
  // The key is looked up before the length is tested, so a recording that is too short still
  // reports a missing key. Any provider other than "gemini" uses the key stored under "openai".
  auto key = QLSpeechConfig::key(QLCloudService::isGemini(provider) ? "gemini" : "openai");
  if (!key) {
    completion(Result<std::string>(QLCloudService::noKeyFailure(provider)));
    return;
  }
  // The test is on the whole recording: 7,999 samples succeed with empty text, 8,000 are sent.
  if (samples.size() < kMinimumSamples) {
    completion(std::string());
    return;
  }
  // Must be owned by a shared_ptr, because sendNext calls shared_from_this, which throws
  // std::bad_weak_ptr otherwise.
  auto pieces = std::make_shared<Pieces>();
  pieces->samples = std::move(samples);
  pieces->provider = provider;
  pieces->key = std::move(*key);
  pieces->languages = languages;
  pieces->completion = std::move(completion);
  pieces->sendNext();
}

}  // namespace QLCloudSpeech
