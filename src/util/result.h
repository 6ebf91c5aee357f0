#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kelvara {

// An error is a message and, when it wraps another error, that cause. Copies share one
// immutable representation, so a sentinel error made once (auth's "no credentials found")
// can be recognised by identity with Is() after any number of wraps.
class Error {
 public:
  static Error New(std::string message);
  // `message` is the whole text of the new error; it normally embeds cause.message().
  static Error Wrap(std::string message, const Error& cause);

  const std::string& message() const { return rep_->message; }
  std::optional<Error> cause() const;
  // True when this error or any error in its cause chain is `target` itself.
  bool Is(const Error& target) const;

 private:
  struct Rep {
    std::string message;
    std::shared_ptr<const Rep> cause;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// Success, or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only valid when !ok().
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// A value of type T, or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  Result(Status status) : v_(std::in_place_index<1>, status.error()) {}  // NOLINT: !ok() only

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only valid when !ok().
  const Error& error() const { return std::get<1>(v_); }
  Status status() const { return ok() ? Status() : Status(error()); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace kelvara
