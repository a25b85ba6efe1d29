#include "app/suggested_word.h"

#include "app/platform.h"

namespace corvish::app {
namespace {

bool IsPlain(std::string_view word) {
  return !word.empty() && word.find_first_not_of(
                              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                              "._-/:=+,@%") == std::string_view::npos;
}

// Each `quote` written twice (PowerShell) or as '\'' (a POSIX shell) is `doubled`.
std::string SingleQuoted(std::string_view word, std::string_view doubled) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string(doubled) : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string PosixShellWord(std::string_view word) {
  return IsPlain(word) ? std::string(word) : SingleQuoted(word, "'\\''");
}

std::string WindowsConsoleWord(std::string_view word) {
  if (IsPlain(word)) return std::string(word);
  if (word.find_first_of("\"$`") != std::string_view::npos) return SingleQuoted(word, "''");
  // The program's parser reads backslashes before the closing quote as escaping it.
  std::size_t last = word.find_last_not_of('\\');
  std::size_t trailing = last == std::string_view::npos ? word.size() : word.size() - last - 1;
  return "\"" + std::string(word) + std::string(trailing, '\\') + "\"";
}

std::string SuggestedWord(std::string_view word) {
  return ConsoleIsPosixShell() ? PosixShellWord(word) : WindowsConsoleWord(word);
}

}  // namespace corvish::app
