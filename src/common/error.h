#pragma once
// Error values of the whole program. An Error is a cheap handle to a shared,
// polymorphic error object: copies share one object, so a kind that caches its text
// (the SDK error) computes it once for every holder.
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace corvish {

class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  virtual std::string Text() const = 0;
};

// The plain kind: a fixed text, as lower layers report it.
class PlainError final : public ErrorDetail {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

class Error {
 public:
  explicit Error(std::string text) : detail_(std::make_shared<PlainError>(std::move(text))) {}
  explicit Error(std::shared_ptr<ErrorDetail> detail) : detail_(std::move(detail)) {}

  std::string Text() const { return detail_->Text(); }

  // Answers "is it a T" and gives access to it; null otherwise.
  template <class T>
  T* As() const {
    return dynamic_cast<T*>(detail_.get());
  }

 private:
  std::shared_ptr<ErrorDetail> detail_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace corvish
