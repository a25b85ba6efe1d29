/*
 * Fills FileFacts on POSIX: stat or fstat give type, owner and mode, and for a name access() adds
 * the read and write checks. A failed stat copies its errno into all three error fields, so a
 * missing name is also unreadable and unwritable for the same reason.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "local/file_facts.h"

namespace corvish::local {
namespace {

int AccessError(const std::string& path, int how) {
  return ::access(path.c_str(), how) == 0 ? 0 : errno;
}

// What a stat call that returned `result` told of the file.
FileFacts FromStat(int result, const struct stat& st) {
  FileFacts facts;
  if (result != 0) {
    // errno is read straight after the failed stat, before any other call can change it.
    facts.error = facts.read_error = facts.write_error = errno;
    return facts;
  }
  facts.regular = S_ISREG(st.st_mode);
  facts.owner = static_cast<std::uint32_t>(st.st_uid);
  facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return facts;
}

}  // namespace

FileFacts FactsOf(const std::string& path) {
  struct stat st {};
  FileFacts facts = FromStat(::stat(path.c_str(), &st), st);
  if (!facts.exists()) return facts;
  facts.read_error = AccessError(path, R_OK);
  facts.write_error = AccessError(path, W_OK);
  return facts;
}

FileFacts FactsOfOpen(int fd) {
  struct stat st {};
  return FromStat(::fstat(fd, &st), st);
}

bool OnlyUserMayWrite(const FileFacts& facts) {
  // 022 is the group and other write bits: a 0644 file owned by the effective user passes, a 0664
  // one does not.
  return facts.exists() && facts.owner == ::geteuid() && (facts.mode & 022) == 0;
}

}  // namespace corvish::local
