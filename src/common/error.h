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
  // The error this one adds context to, if any: its kind stays visible through Error::As.
  virtual const ErrorDetail* Cause() const { return nullptr; }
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
  const ErrorDetail* detail() const { return detail_.get(); }

  // Answers "is it a T, or context added to one" and gives access to it; null otherwise.
  template <class T>
  T* As() const {
    for (const ErrorDetail* d = detail_.get(); d != nullptr; d = d->Cause()) {
      if (auto* found = dynamic_cast<const T*>(d)) return const_cast<T*>(found);
    }
    return nullptr;
  }

  // This error with `prefix` before its text; callers deciding on the kind still find it.
  Error Prefixed(std::string prefix) const;

 private:
  std::shared_ptr<ErrorDetail> detail_;
};

// Context put before another error's text.
class PrefixedError final : public ErrorDetail {
 public:
  PrefixedError(std::string prefix, Error cause)
      : prefix_(std::move(prefix)), cause_(std::move(cause)) {}
  std::string Text() const override { return prefix_ + cause_.Text(); }
  const ErrorDetail* Cause() const override { return cause_.detail(); }

 private:
  std::string prefix_;
  Error cause_;
};

inline Error Error::Prefixed(std::string prefix) const {
  return Error(std::make_shared<PrefixedError>(std::move(prefix), *this));
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace corvish
