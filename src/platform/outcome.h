// Outcome: what a platform operation hands back.
//
// An operation that can fail returns an Outcome<T>: the value it made, or
// the error value (platform/error_values.h, error::...) that says why it
// failed. The caller reads the reason from the outcome itself, right where
// it holds it. Outcome<> carries no value, only success or the error.
//
//   Outcome<> SignMessage(...);            // declared [[nodiscard]]
//   if (Outcome<> signed_ = SignMessage(...); !signed_) {
//     return MapMessageError(signed_.error(), ...);
//   }
//
// A failure is made from its error value with Failure{value}, which turns
// into an Outcome of any type:
//
//   if (!key) return Failure{error::kNoKeyProperty};
//
// A failure keeps its value as given, kSuccess included (a platform layer
// that failed without a reason): whether an outcome failed is its own flag,
// never its error value.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace tallowmark::platform {

// Failure: the error value of a failed operation, on its way into an
// Outcome.
struct Failure {
  uint32_t error;
};

template <class T = void>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}       // NOLINT(google-explicit-constructor)
  Outcome(Failure failure) : error_(failure.error) {}  // NOLINT(google-explicit-constructor)

  // True for success.
  explicit operator bool() const { return value_.has_value(); }
  // error: the failure's error value; 0 (kSuccess) after success.
  uint32_t error() const { return error_; }
  // value: the value of a successful outcome (only then).
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  // The value reached as through a pointer (only after success).
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // value_or: the value after success, else `fallback`.
  T value_or(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  uint32_t error_ = 0;
};

template <>
class [[nodiscard]] Outcome<void> {
 public:
  Outcome() = default;
  Outcome(Failure failure)
      : failed_(true), error_(failure.error) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return !failed_; }
  uint32_t error() const { return error_; }

 private:
  bool failed_ = false;
  uint32_t error_ = 0;
};

}  // namespace tallowmark::platform
