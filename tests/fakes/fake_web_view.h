#pragma once
// A web view played by the test: it records the pages loaded and every
// script evaluated, and the test finishes loads, posts messages, answers
// evaluations and ends the web process as the real view would.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_view.h"

class FakeWebView final : public platform::WebView {
 public:
  explicit FakeWebView(platform::WebViewConfiguration configuration) : configuration(std::move(configuration)) {}

  void load(const std::string& address) override {
    loads.push_back(address);
    current = address;
  }
  std::string url() const override { return current; }
  void evaluate(const std::string& script, std::function<void(std::optional<Json>)> done) override {
    scripts.push_back(script);
    if (done) waiting.push_back({script, std::move(done)});
  }
  void callAsyncFunction(const std::string& body, std::function<void(std::optional<Json>)> done) override {
    evaluate("async:" + body, std::move(done));
  }
  void executeEditingCommand(const std::string& command) override { editingCommands.push_back(command); }

  void finishLoad() {
    if (onLoadFinished) onLoadFinished();
  }
  void post(const Json& body) {
    if (onScriptMessage) onScriptMessage(body);
  }
  void crash() {
    if (onWebProcessTerminated) onWebProcessTerminated();
  }
  platform::PolicyDecision navigate(std::optional<std::string> address,
                                    platform::NavigationType type = platform::NavigationType::Other) {
    if (!decidePolicy) return platform::PolicyDecision::Allow;
    return decidePolicy({std::move(address), type});
  }
  // Answers the oldest evaluation that waits for its result.
  void answer(std::optional<Json> result) {
    auto next = std::move(waiting.front());
    waiting.pop_front();
    next.done(std::move(result));
  }
  // Scripts evaluated since the last call.
  std::vector<std::string> takeScripts() {
    std::vector<std::string> out;
    out.swap(scripts);
    return out;
  }

  struct Evaluation {
    std::string script;
    std::function<void(std::optional<Json>)> done;
  };

  platform::WebViewConfiguration configuration;
  std::vector<std::string> loads;
  std::string current;
  std::vector<std::string> scripts;
  std::deque<Evaluation> waiting;
  std::vector<std::string> editingCommands;
};
