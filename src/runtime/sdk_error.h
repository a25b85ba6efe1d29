#pragma once
// SDKError: the error kind of the cloud API stack (configuration checks, 4xx/5xx answers).
// Held through corvish::Error, so every holder shares one record and its cached text;
// `err.As<SDKError>()` tells whether an error is one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "runtime/value.h"

namespace corvish::runtime {

// Error() shows at most this many bytes of Code, Message and Data each.
inline constexpr std::size_t kMaxShownFieldBytes = 16 << 10;

class SDKError final : public ErrorDetail {
 public:
  std::optional<std::string> Code;
  std::optional<std::int64_t> StatusCode;
  std::optional<std::string> Message;
  std::optional<std::string> Data;  // JSON text of the detail value
  std::optional<std::string> Stack;

  // Replaces the text completely; Error() returns `msg` verbatim from now on.
  void SetErrMsg(std::string msg) { errMsg_ = std::move(msg); }
  // The five-line "SDKError:\n   StatusCode: ..." text, fixed by the first call.
  std::string Error() const;
  std::string Text() const override { return Error(); }

 private:
  mutable std::optional<std::string> errMsg_;
};

// Builds an SDKError from the keys code, message, data (a decoded error body) and statusCode.
// Never fails: entries of unexpected kinds are ignored. Strings are moved out of `obj`.
corvish::Error NewSDKError(Map obj);

}  // namespace corvish::runtime
