#pragma once
// The system's texts for Windows error codes, for the _windows.cpp files of this folder.
#include <windows.h>
// after windows.h
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace corvish::local {

inline std::string SystemText(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n > 0 ? std::string(text, n) : fmt::format("system error {}", code);
  LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

// "<op> <path>: <the system's text>"
inline std::unexpected<Error> SystemError(std::string_view op, const std::string& path,
                                          DWORD code) {
  return Fail(fmt::format("{} {}: {}", op, path, SystemText(code)));
}

}  // namespace corvish::local
