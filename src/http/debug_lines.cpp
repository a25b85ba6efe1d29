/*
 * DebugEnabled reads DEBUG once and caches whether any comma-separated entry is exactly zud;
 * DebugLine writes each line whole under one lock and flushes it at once.
 */
#include "http/debug_lines.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "common/env.h"

namespace corvish::http {

bool DebugEnabled() {
  static const bool on = [] {
    std::string list = env::Get("DEBUG");
    size_t start = 0;
    for (;;) {
      size_t comma = list.find(',', start);
      if (list.compare(start, comma - start, "zud") == 0 &&
          (comma == std::string::npos ? list.size() - start : comma - start) == 3)
        return true;
      if (comma == std::string::npos) return false;
      // A trailing comma leaves start at the end, which compare accepts as an empty entry.
      start = comma + 1;
    }
  }();
  return on;
}

void DebugLine(std::string_view line) {
  if (!DebugEnabled()) return;
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace corvish::http
