/*
 * Builds request log lines by plain text substitution. InitLogMsg blanks every known placeholder,
 * the request fills some of them, and PrintLog adds the time fields, replaces each key of the map
 * in the template, keeps the result and passes it to the sink.
 */
#include "runtime/request_logger.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace corvish::runtime {
namespace {

// Nothing sets the channel name; "{channel}" is therefore empty.
const std::string kLogChannel;

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // An empty search text would match at every position forever.
  if (from.empty()) return;
  // Advancing past the inserted text keeps a replacement that contains the search text from being
  // scanned again.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

void InitLogMsg(LogFields& fields) {
  for (auto p : kLoggerParam) fields[std::string(p)] = "";
}

void Logger::PrintLog(LogFields& fields, const std::optional<Error>& err) {
  if (err) fields["{error}"] = err->Text();
  const std::time_t now = std::time(nullptr);
  std::tm local{}, utc{};
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  // {time} is local time without a zone, and {ts} is the same moment in UTC with a trailing Z.
  fields["{time}"] =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  fields["{ts}"] = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900,
                               utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  fields["{channel}"] = kLogChannel;
  std::string line = format_template_;
  // Substitution follows the map's sorted key order, not kLoggerParam order. Placeholders whose
  // keys are missing from `fields` stay literally in the line.
  for (const auto& [key, value] : fields) ReplaceAll(line, key, value);
  last_log_msg_ = line;
  if (is_open_ && sink_) sink_(line);
}

Logger::Sink WriteTo(std::FILE* out, std::string prefix) {
  return [out, prefix = std::move(prefix)](const std::string& line) {
    std::string text = prefix + line + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
  };
}

}  // namespace corvish::runtime
