/*
 * Makes and recognises the temporary name a new file takes beside the one it replaces: a dot, the
 * target's base name, ".tmp-" and six random characters from 62 letters and digits. For example,
 * "/a/cfg" gives "/a/.cfg.tmp-Q3x9Za".
 */
#include "local/new_file.h"

#include <random>

#include "local/path.h"

namespace corvish::local {
namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::string_view kTempLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTempLetterCount = 6;

}  // namespace

std::string TempNameFor(const std::string& target) {
  std::string_view base = BaseName(target);
  // The folder part keeps its trailing separator; a bare "cfg" has an empty folder part and gives
  // ".cfg.tmp-…".
  std::string name = target.substr(0, target.size() - base.size()) + "." + std::string(base) +
                     std::string(kTempMark);
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, kTempLetters.size() - 1);
  for (size_t i = 0; i < kTempLetterCount; ++i) name += kTempLetters[pick(random)];
  return name;
}

bool IsTempNameFor(std::string_view name, std::string_view target_base) {
  // Length comes first: for base "cfg" only 1 + 3 + 5 + 6 = 15 characters can match, so after the
  // three prefixes exactly six remain.
  if (name.size() != 1 + target_base.size() + kTempMark.size() + kTempLetterCount ||
      !name.starts_with('.')) {
    return false;
  }
  name.remove_prefix(1);
  if (!name.starts_with(target_base)) return false;
  name.remove_prefix(target_base.size());
  if (!name.starts_with(kTempMark)) return false;
  name.remove_prefix(kTempMark.size());
  return name.find_first_not_of(kTempLetters) == std::string_view::npos;
}

}  // namespace corvish::local
