/*
 * Finds the user's home folder from environment variables, expands a leading tilde against it, and
 * builds the default config paths inside it. HomeDir keeps FindHomeDir's first success, and
 * TryExpandDir and the path getters all go through HomeDir.
 */
#include "local/home_dir.h"

#include <cstdio>
#include <optional>

#include "common/env.h"
#include "common/logger.h"
#include "local/path.h"

namespace corvish::local {

Result<std::string> FindHomeDir() {
  if (std::string home = env::Get("HOME"); !home.empty()) return home;
  if (std::string profile = env::Get("USERPROFILE"); !profile.empty()) return profile;
  std::string drive = env::Get("HOMEDRIVE");
  std::string path = env::Get("HOMEPATH");
  if (!drive.empty() && !path.empty()) return drive + path;
  return Fail("HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
}

Result<std::string> HomeDir() {
  // Only successes are stored, so after a failure the next call looks again.
  static std::optional<std::string> cached;
  if (cached) return *cached;
  auto home = FindHomeDir();
  if (home) cached = *home;
  return home;
}

Result<std::string> TryExpandDir(std::string_view origin_path) {
  // Only a leading tilde counts; "a~/x" comes back unchanged.
  if (origin_path.empty() || origin_path[0] != '~') return std::string(origin_path);
  if (origin_path.size() > 1 && origin_path[1] != '/' && origin_path[1] != '\\') {
    return Fail("cannot expand user-specific home dir");
  }
  auto home = HomeDir();
  if (!home) return home;
  // substr(1) keeps the separator, and JoinPath cleans the result: home "/h" with "~//a/./b/../c"
  // gives "/h/a/c", and "~" gives the cleaned home.
  return JoinPath(*home, origin_path.substr(1));
}

std::string ExpandDir(std::string_view origin_path) {
  auto expanded = TryExpandDir(origin_path);
  if (!expanded) log::Fatal(expanded.error().Text());
  return *expanded;
}

namespace {

std::string InHome(std::string_view rest) {
  auto home = HomeDir();
  if (!home) log::Fatal(home.error().Text());
  std::fprintf(stdout, "Home Directory: %s\n", home->c_str());
  std::fflush(stdout);
  // Joined as is: no cleaning, so the text is exactly home + "/" + rest.
  return *home + "/" + std::string(rest);
}

}  // namespace

std::string GetDefaultConfigFilePath() { return InHome(".corvishconfig"); }
std::string GetDefaultSshConfigFilePath() { return InHome(".ssh/config"); }

}  // namespace corvish::local
