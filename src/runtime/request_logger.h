#pragma once
// The template-based request logger: a request fills placeholders such as "{method}" and
// "{code}" in a field map, and PrintLog substitutes them into the line template.
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvish::runtime {

using LogFields = std::map<std::string, std::string>;

// The 17 placeholders a request can fill, in order.
inline constexpr std::array<std::string_view, 17> kLoggerParam = {
    "{time}",   "{start_time}",  "{ts}",       "{channel}",     "{pid}",      "{host}",
    "{method}", "{uri}",         "{version}",  "{target}",      "{hostname}", "{code}",
    "{error}",  "{req_headers}", "{res_body}", "{res_headers}", "{cost}"};

// Sets every placeholder to "" so unfilled ones vanish from the line.
void InitLogMsg(LogFields& fields);

class Logger {
 public:
  using Sink = std::function<void(const std::string& line)>;  // receives finished lines
  Logger(Sink sink, std::string format_template, bool open = true)
      : sink_(std::move(sink)), format_template_(std::move(format_template)), is_open_(open) {}

  // Fills {error} (when err is given), {time}, {ts} and {channel}, substitutes every entry of
  // `fields` into the template, keeps the line and writes it when the logger is open.
  void PrintLog(LogFields& fields, const std::optional<Error>& err = std::nullopt);
  const std::string& LastLogMsg() const { return last_log_msg_; }

 private:
  Sink sink_;
  std::string format_template_;
  bool is_open_;
  std::string last_log_msg_;
};

// A sink writing `prefix`, the line and a line feed to `out`.
Logger::Sink WriteTo(std::FILE* out, std::string prefix = "");

}  // namespace corvish::runtime
