#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "local/file_facts.h"

namespace corvish::local {
namespace {

constexpr int kRead = 4, kWrite = 2;  // _access's modes

int AccessError(const std::string& path, int how) {
  return _access(path.c_str(), how) == 0 ? 0 : errno;
}

}  // namespace

FileFacts FactsOf(const std::string& path) {
  FileFacts facts;
  struct _stat64 st {};
  if (_stat64(path.c_str(), &st) != 0) {
    facts.error = facts.read_error = facts.write_error = errno;
    return facts;
  }
  facts.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  facts.read_error = AccessError(path, kRead);
  facts.write_error = AccessError(path, kWrite);
  return facts;
}

FileFacts FactsOfOpen(int fd) {
  FileFacts facts;
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0) {
    facts.error = facts.read_error = facts.write_error = errno;
    return facts;
  }
  facts.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return facts;
}

bool OnlyUserMayWrite(const FileFacts& facts) { return facts.exists(); }

}  // namespace corvish::local
