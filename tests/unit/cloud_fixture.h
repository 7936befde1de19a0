#pragma once
// Keys in a fake keyring and a fake HTTP client whose requests the test
// answers: what the cloud clients need to run without a network.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_services.h"
#include "platform/http_client.h"

struct CloudFixture {
  CloudFixture() { platform::HttpClient::setShared(http); }
  ~CloudFixture() { platform::HttpClient::setShared(nullptr); }

  void setKey(const std::string& provider, const std::string& key) {
    services.secrets->items["speechKey." + provider] = key;
  }
  std::string header(std::size_t call, const std::string& name) const {
    for (const auto& [n, v] : http->calls.at(call).request.headers)
      if (n == name) return v;
    return "";
  }

  // A completion that keeps what it was given, so the test can check it came once.
  template <class T>
  struct Outcome {
    std::vector<Result<T>> results;
    std::function<void(Result<T>)> completion() {
      return [this](Result<T> r) { results.push_back(std::move(r)); };
    }
    std::string message() const { return results.size() == 1 && !results[0] ? results[0].error().message : "<none>"; }
  };

  FakeServices services;
  std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
};
