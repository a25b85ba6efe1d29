/*
 * Debug channels read the DEBUG value through a lookup hook and send each line through a print
 * hook. Both hooks can be replaced and live in function-local statics, so each exists from its
 * first use.
 */
#include "runtime/debug.h"

#include <cstdio>

#include "common/env.h"
#include "common/redact.h"

namespace corvish::runtime::debug {
namespace {

std::function<std::optional<std::string>(const std::string&)>& GetEnvHook() {
  static std::function<std::optional<std::string>(const std::string&)> hook = env::Lookup;
  return hook;
}

std::function<void(const std::string&)>& PrintHook() {
  static std::function<void(const std::string&)> hook = [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  return hook;
}

}  // namespace

// Redaction runs before the hook, so a replaced print hook also receives masked text.
void Channel::Print(const std::string& line) { PrintHook()(redact::Apply(line)); }

bool ChannelListed(std::string_view debug_value, std::string_view flag) {
  for (;;) {
    auto comma = debug_value.find(',');
    // Compares the piece before the next comma. For "x,,zud" the pieces are "x", "" and "zud", so
    // the third one matches.
    if (debug_value.substr(0, comma) == flag) return true;
    if (comma == std::string_view::npos) return false;
    debug_value.remove_prefix(comma + 1);
  }
}

Channel Init(std::string_view flag) {
  auto value = GetEnvHook()("DEBUG");
  return Channel(value && ChannelListed(*value, flag));
}

void SetGetEnvHook(std::function<std::optional<std::string>(const std::string&)> hook) {
  GetEnvHook() = std::move(hook);
}

void SetPrintHook(std::function<void(const std::string&)> hook) { PrintHook() = std::move(hook); }

}  // namespace corvish::runtime::debug
