/*
 * Lexical path handling on the separator the system reports. CleanPath normalises a path without
 * touching the file system, JoinPath joins two paths with one separator and cleans the result, and
 * BaseName takes the last element.
 */
#include "local/path.h"

#include "common/system.h"

namespace corvish::local {

char PathSeparator() { return system::PathSeparator(); }

bool IsPathSeparator(char c) { return system::IsPathSeparator(c); }

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const char sep = PathSeparator();
  const bool rooted = IsPathSeparator(path[0]);
  const size_t n = path.size();
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] can no longer be undone by ".."
  if (rooted) {
    out += sep;
    r = dotdot = 1;
  }
  auto at_end = [&](size_t i) { return i == n || IsPathSeparator(path[i]); };
  while (r < n) {
    if (IsPathSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && at_end(r + 1)) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && at_end(r + 2)) {
      r += 2;
      if (out.size() > dotdot) {
        // Back up to the separator before the last element (or to dotdot).
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != sep) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += sep;
        out += "..";
        dotdot = out.size();
      }
    } else {
      // No separator goes before the first element or right after the root "/".
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += sep;
      for (; r < n && !IsPathSeparator(path[r]); ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Two empty parts give "", while CleanPath would give ".".
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += PathSeparator();
  joined += b;
  return CleanPath(joined);
}

std::string_view BaseName(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !IsPathSeparator(path[i - 1])) --i;
  return path.substr(i);
}

}  // namespace corvish::local
