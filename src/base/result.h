#pragma once
// Failures are values: every asynchronous piece of work completes exactly once
// with either a result or a QLTranscribeError carrying a user-facing sentence.

#include <string>
#include <utility>
#include <variant>

struct QLTranscribeError {
  std::string message;
  bool operator==(const QLTranscribeError&) const = default;
};

template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(QLTranscribeError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)
  static Result failure(std::string message) { return Result(QLTranscribeError{std::move(message)}); }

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
  static Result failure(std::string message) { return Result(QLTranscribeError{std::move(message)}); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const QLTranscribeError& error() const { return error_; }

 private:
  QLTranscribeError error_;
  bool ok_ = true;
};
