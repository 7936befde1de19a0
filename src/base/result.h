#pragma once
// Failures are values: every asynchronous piece of work completes exactly once
// with either a result or a QLTranscribeError carrying a user-facing sentence
// and, where a caller may act on it, what kind of failure it was.

#include <string>
#include <utility>
#include <variant>

// Most failures are `other`. The rest may pass: the service could not be
// reached, was over its rate limit or failing on its side (HTTP 5xx), or had
// no key or refused the one it got (until the user sets another).
enum class FailureKind { other, unreachable, rateLimited, serviceFailing, noKey, keyRefused };

struct QLTranscribeError {
  std::string message;
  FailureKind kind = FailureKind::other;
  // Whether the same work may succeed later without any change to its input.
  bool passing() const { return kind != FailureKind::other; }
  bool operator==(const QLTranscribeError&) const = default;
};

template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(QLTranscribeError error)
      : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)
  static Result failure(std::string message, FailureKind kind = FailureKind::other) {
    return Result(QLTranscribeError{std::move(message), kind});
  }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const QLTranscribeError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, QLTranscribeError> state_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(QLTranscribeError error) : error_(std::move(error)), ok_(false) {}  // NOLINT(google-explicit-constructor)
  static Result failure(std::string message, FailureKind kind = FailureKind::other) {
    return Result(QLTranscribeError{std::move(message), kind});
  }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const QLTranscribeError& error() const { return error_; }

 private:
  QLTranscribeError error_;
  bool ok_ = true;
};
