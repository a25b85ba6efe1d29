#pragma once
// Debug channels switched on by the DEBUG environment variable ("DEBUG=zud,credential"):
// a channel is on when one comma-separated piece equals its name exactly. Lines go to
// standard output; callers mask credential values before printing, and registered secrets
// (common/redact.h) never show whatever the line quotes.
#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvish::runtime::debug {

class Channel {
 public:
  Channel() = default;  // off
  explicit Channel(bool on) : on_(on) {}
  bool enabled() const { return on_; }
  // Formats and prints one line when the channel is on.
  template <class... A>
  void operator()(fmt::format_string<A...> format, A&&... args) const {
    if (on_) Print(fmt::format(format, std::forward<A>(args)...));
  }

 private:
  static void Print(const std::string& line);
  bool on_ = false;
};

// Reads DEBUG once (through the environment hook) and answers the channel `flag`.
Channel Init(std::string_view flag);

// True when the comma-separated `debug_value` holds `flag` as one whole piece.
bool ChannelListed(std::string_view debug_value, std::string_view flag);

// Seams for tests: where DEBUG is read from, and where lines go (default: stdout + "\n").
void SetGetEnvHook(std::function<std::optional<std::string>(const std::string&)> hook);
void SetPrintHook(std::function<void(const std::string&)> hook);

}  // namespace corvish::runtime::debug
