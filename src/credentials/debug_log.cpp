#include "credentials/debug_log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "common/env.h"

namespace corvish::credentials {

namespace {

bool ChannelOn() {
  static const bool on = DebugListHas(env::Get("DEBUG"), "credential");
  return on;
}

std::mutex sink_mu;
std::function<void(std::string_view)> sink;

}  // namespace

bool DebugListHas(std::string_view list, std::string_view channel) {
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    if (list.substr(start, comma - start) == channel) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

void debugLog(std::string_view line) {
  {
    std::lock_guard<std::mutex> lock(sink_mu);
    if (sink) {
      sink(line);
      return;
    }
  }
  if (!ChannelOn()) return;
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void SetDebugSinkForTesting(std::function<void(std::string_view)> s) {
  std::lock_guard<std::mutex> lock(sink_mu);
  sink = std::move(s);
}

}  // namespace corvish::credentials
