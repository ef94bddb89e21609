// SecretText: a secret typed or read by the user (a token's PIN, a
// password), wiped from memory when it goes away.
//
// The value is moved, never copied, so only one buffer ever holds it. It is
// not printable on purpose: there is no stream operator.
#pragma once

#include <cstring>  // explicit_bzero
#include <string>
#include <string_view>
#include <utility>

namespace tallowmark::ui {

class SecretText {
 public:
  SecretText() = default;
  // Takes over `value`; the caller's string is left empty.
  explicit SecretText(std::string&& value) : value_(std::move(value)) { value.clear(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept : value_(std::move(other.value_)) { other.Wipe(); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      Wipe();
      value_ = std::move(other.value_);
      other.Wipe();
    }
    return *this;
  }
  ~SecretText() { Wipe(); }

  std::string_view view() const { return value_; }
  bool empty() const { return value_.empty(); }

  // Wipe overwrites the value (and the whole reserved buffer) and empties it.
  void Wipe() {
    value_.resize(value_.capacity());
    // A wipe the compiler may not drop as a dead store.
    explicit_bzero(value_.data(), value_.size());
    value_.clear();
  }

 private:
  std::string value_;
};

}  // namespace tallowmark::ui
