// The text forms of Windows' proxy settings; plain text work, built and tested everywhere.
#include "common/text.h"
#include "http/system_proxy.h"

namespace corvish::http {
namespace {

// Splits a list at ';', space, tab, CR or LF. Runs of separators give empty pieces, which are
// dropped, so "  a:1  b:2 ;" yields a:1 and b:2.
std::vector<std::string_view> Entries(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    size_t end = list.find_first_of("; \t\r\n");
    std::string_view entry = list.substr(0, end);
    if (!entry.empty()) out.push_back(entry);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  }
  return out;
}

// '*' stands for any run of characters; everything else is itself (case already folded).
bool GlobMatches(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point: `star` is the last '*' seen, and `resume` is the
  // text position it has absorbed up to. On a mismatch, that star takes one more character.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::vector<std::string> ProxiesFromWindowsList(std::string_view list) {
  // The three buckets give the order: https= entries, then scheme-less ones, then socks=. Entries
  // for other schemes, such as http= or ftp=, and entries with an empty address are dropped.
  std::vector<std::string> https, plain, socks;
  for (std::string_view entry : Entries(list)) {
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      // "http://h:p" is accepted as well as "h:p".
      plain.push_back(entry.find("://") == std::string_view::npos ? "http://" + std::string(entry)
                                                                  : std::string(entry));
      continue;
    }
    std::string scheme = text::ToLower(entry.substr(0, eq));
    std::string_view address = entry.substr(eq + 1);
    if (address.empty()) continue;
    if (scheme == "https") https.push_back("http://" + std::string(address));
    if (scheme == "socks") socks.push_back("socks4://" + std::string(address));
  }
  for (auto* more : {&plain, &socks}) https.insert(https.end(), more->begin(), more->end());
  return https;
}

bool WindowsBypassMatches(std::string_view list, std::string_view host) {
  const std::string name = text::ToLower(host);
  for (std::string_view entry : Entries(list)) {
    std::string pattern = text::ToLower(entry);
    // "<local>" matches a host name with no dot, such as "intranet"; for any other host it is
    // skipped rather than tried as a pattern.
    if (pattern == "<local>") {
      if (name.find('.') == std::string::npos) return true;
      continue;
    }
    if (GlobMatches(pattern, name)) return true;
  }
  return false;
}

}  // namespace corvish::http
