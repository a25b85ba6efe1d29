/*
 * Fills FileFacts on Windows: _stat64 and _fstat64 give file type and permission bits but no
 * owner, which stays 0, and _access adds read and write checks for a name. With no owner to
 * compare, OnlyUserMayWrite holds for any existing file.
 */
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "local/file_facts.h"

namespace corvish::local {
namespace {

// _access takes 4 to test reading and 2 to test writing, the same values as POSIX R_OK and W_OK.
constexpr int kRead = 4, kWrite = 2;  // _access's modes

int AccessError(const std::string& path, int how) {
  return _access(path.c_str(), how) == 0 ? 0 : errno;
}

// What a stat call that returned `result` told of the file; Windows names no owner.
FileFacts FromStat(int result, const struct _stat64& st) {
  FileFacts facts;
  if (result != 0) {
    facts.error = facts.read_error = facts.write_error = errno;
    return facts;
  }
  facts.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return facts;
}

}  // namespace

FileFacts FactsOf(const std::string& path) {
  struct _stat64 st {};
  FileFacts facts = FromStat(_stat64(path.c_str(), &st), st);
  if (!facts.exists()) return facts;
  facts.read_error = AccessError(path, kRead);
  facts.write_error = AccessError(path, kWrite);
  return facts;
}

FileFacts FactsOfOpen(int fd) {
  struct _stat64 st {};
  return FromStat(_fstat64(fd, &st), st);
}

bool OnlyUserMayWrite(const FileFacts& facts) { return facts.exists(); }

}  // namespace corvish::local
