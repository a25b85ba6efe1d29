#pragma once
// The leveled logger: one logfmt line per entry on standard error,
//   time="2024-05-01T10:00:00+02:00" level=info msg="..."
// Lines from several threads never interleave; registered secrets never show in them
// (common/redact.h). Fatal writes its line and ends the process with status 1 at once.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace corvish::log {

enum class Level { kFatal, kError, kWarning, kInfo };

// The logfmt value rule: bare when every byte is a letter, digit or one of "-./@^+_",
// otherwise quoted with backslash escapes (\x hh for other control bytes and invalid UTF-8).
std::string FormatValue(std::string_view value);

// The whole line, line feed included; `utc_offset_seconds` is the local zone's offset.
std::string FormatLine(Level level, std::string_view msg,
                       std::chrono::system_clock::time_point when, long utc_offset_seconds);

void Write(Level level, std::string_view msg);
inline void Info(std::string_view msg) { Write(Level::kInfo, msg); }
inline void Warning(std::string_view msg) { Write(Level::kWarning, msg); }
inline void Error(std::string_view msg) { Write(Level::kError, msg); }
[[noreturn]] void Fatal(std::string_view msg);

// Tests redirect the lines; the default is stderr.
void SetOutput(std::FILE* out);

}  // namespace corvish::log
