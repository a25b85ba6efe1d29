#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "local/file_facts.h"

namespace corvish::local {
namespace {

int AccessError(const std::string& path, int how) {
  return ::access(path.c_str(), how) == 0 ? 0 : errno;
}

}  // namespace

FileFacts FactsOf(const std::string& path) {
  FileFacts facts;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    facts.error = facts.read_error = facts.write_error = errno;
    return facts;
  }
  facts.regular = S_ISREG(st.st_mode);
  facts.owner = static_cast<std::uint32_t>(st.st_uid);
  facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  facts.read_error = AccessError(path, R_OK);
  facts.write_error = AccessError(path, W_OK);
  return facts;
}

FileFacts FactsOfOpen(int fd) {
  FileFacts facts;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    facts.error = facts.read_error = facts.write_error = errno;
    return facts;
  }
  facts.regular = S_ISREG(st.st_mode);
  facts.owner = static_cast<std::uint32_t>(st.st_uid);
  facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return facts;
}

bool OnlyUserMayWrite(const FileFacts& facts) {
  return facts.exists() && facts.owner == ::geteuid() && (facts.mode & 022) == 0;
}

}  // namespace corvish::local
