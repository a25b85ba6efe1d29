/*
 * Formats and writes logfmt log lines. Write redacts the message, asks the system layer for the
 * local UTC offset and builds the line with FormatLine. It then writes the line with one fwrite
 * under a mutex and flushes it, so lines from several threads stay whole. SetOutput swaps the
 * destination under the same mutex, and null means stderr. Fatal writes its line, then exits at
 * once.
 */
#include "common/logger.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "common/redact.h"
#include "common/system.h"
#include "common/text.h"

namespace corvish::log {
namespace {

// Guards g_out and each fwrite, so one thread's line is never split by another's.
std::mutex g_mutex;
std::FILE* g_out = nullptr;

constexpr std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kFatal:
      return "fatal";
    case Level::kError:
      return "error";
    case Level::kWarning:
      return "warning";
    case Level::kInfo:
      return "info";
  }
  // Reached only for a value outside the enumerators.
  return "info";
}

bool IsBare(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '@' || c == '^' || c == '+' || c == '_';
}

}  // namespace

std::string FormatValue(std::string_view value) {
  bool bare = true;
  // There is no early exit, so an empty value stays bare and is written as nothing.
  for (unsigned char c : value) bare = bare && IsBare(c);
  if (bare) return std::string(value);
  return text::Quote(value);
}

std::string FormatLine(Level level, std::string_view msg,
                       std::chrono::system_clock::time_point when, long utc_offset_seconds) {
  // Shifting the instant by the offset and formatting it with gmtime_r gives local wall time
  // without using the process time zone. For example, 08:00 UTC with +7200 becomes 10:00.
  std::time_t t =
      std::chrono::system_clock::to_time_t(when + std::chrono::seconds(utc_offset_seconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string zone = "Z";
  if (utc_offset_seconds != 0) {
    // An offset of -19800 s gives off 19800, which is 5 hours and 30 minutes, so the zone reads
    // "-05:30".
    long off = utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds;
    zone = fmt::format("{}{:02}:{:02}", utc_offset_seconds < 0 ? '-' : '+', off / 3600,
                       off % 3600 / 60);
  }
  std::string time = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
  // The time always contains ':' and is therefore always quoted.
  std::string line = fmt::format("time={} level={}", FormatValue(time), LevelName(level));
  if (!msg.empty()) line += fmt::format(" msg={}", FormatValue(msg));
  line += '\n';
  return line;
}

void SetOutput(std::FILE* out) {
  std::lock_guard lock(g_mutex);
  g_out = out;
}

void Write(Level level, std::string_view msg) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  long utc_offset = 0;
  system::LocalTime(t, &utc_offset);
  // A message may quote what a peer sent, and a peer may echo a secret.
  std::string line = FormatLine(level, redact::Apply(msg), now, utc_offset);
  std::lock_guard lock(g_mutex);
  // The output is chosen under the lock, so a concurrent SetOutput cannot swap the file in the
  // middle of a write.
  std::FILE* out = g_out ? g_out : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void Fatal(std::string_view msg) {
  Write(Level::kFatal, msg);
  // The other thread may be mid-relay: end at once, without running destructors.
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors. The fflush(nullptr) before it is what
  // pushes buffered streams out.
  std::_Exit(1);
}

}  // namespace corvish::log
