#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>
#include <sddl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "local/new_file.h"
#include "local/windows_error.h"

namespace corvish::local {
namespace {

// "Only the user running this program may use the file": the Windows form of mode 0600. The
// list is protected, so nothing is inherited from the folder.
struct OwnerOnly {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~OwnerOnly() { LocalFree(descriptor); }
};

// The system's error code of the step that failed; ERROR_SUCCESS when `out` is made.
DWORD MakeOwnerOnly(OwnerOnly& out) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  bool got = size != 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  DWORD code = got ? ERROR_SUCCESS : GetLastError();
  CloseHandle(token);
  if (!got) return code;
  char* sid = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {
    return GetLastError();
  }
  std::string sddl = fmt::format("D:P(A;;FA;;;{})", sid);
  LocalFree(sid);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                            &out.descriptor, nullptr)) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A rename with POSIX semantics replaces a file that is open (shared for deleting), as the
// file a writer locked is; older systems refuse it, and MoveFileEx does what it can.
bool RenameOpenFile(HANDLE file, const std::string& target) {
  int wide = MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, nullptr, 0);
  if (wide <= 0) return false;
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + wide * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>((wide - 1) * sizeof(WCHAR));
  MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, info->FileName, wide);
  // FileRenameInfoEx, which MinGW declares only for later versions than the one built for.
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  return SetFileInformationByHandle(file, kRenameInfoEx, info, static_cast<DWORD>(buf.size()));
}

}  // namespace

struct NewFile::Parts {
  std::string path;    // as the caller named it, for the messages
  std::string target;  // the file it replaces
  int fd = -1;
  std::string name;
  bool published = false;

  ~Parts() {
    if (fd >= 0) _close(fd);
    if (!published && !name.empty()) DeleteFileA(name.c_str());
  }
};

NewFile::NewFile(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
NewFile::NewFile(NewFile&& other) noexcept = default;
NewFile& NewFile::operator=(NewFile&& other) noexcept = default;
NewFile::~NewFile() = default;

int NewFile::fd() const { return parts_->fd; }

int NewFile::Release() { return std::exchange(parts_->fd, -1); }

Result<FileState> StateOf(int fd) {
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0) return Fail(std::strerror(errno));
  return FileState{static_cast<unsigned>(st.st_mode) & 0777u, -1, -1};
}

std::string FinalTarget(const std::string& path) { return path; }

bool OthersMayWrite(int) { return false; }

Result<NewFile> NewFile::Create(const std::string& path, const FileState& state) {
  auto parts = std::make_unique<Parts>();
  parts->path = path;
  parts->target = FinalTarget(path);
  OwnerOnly owner_only;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  // Group or other bits asked for: the folder's inherited permissions, as any new file gets.
  if ((state.mode & 077) == 0) {
    if (DWORD failed = MakeOwnerOnly(owner_only)) return SystemError("chmod", path, failed);
    attributes.lpSecurityDescriptor = owner_only.descriptor;
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int tries = 0; file == INVALID_HANDLE_VALUE; ++tries) {
    parts->name = TempNameFor(parts->target);
    // Shared for deleting only: it can be renamed while open, and nobody else reads it.
    file = CreateFileA(parts->name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                       FILE_SHARE_DELETE, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS || tries == 100) {
        parts->name.clear();
        return SystemError("open", path, code);
      }
    }
  }
  parts->fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
  if (parts->fd < 0) {
    CloseHandle(file);
    DeleteFileA(parts->name.c_str());
    parts->name.clear();
    return Fail(fmt::format("open {}: out of file descriptors", path));
  }
  return NewFile(std::move(parts));
}

Status NewFile::Sync() {
  if (!FlushFileBuffers(HandleOf(parts_->fd))) {
    return SystemError("sync", parts_->path, GetLastError());
  }
  return {};
}

Status NewFile::Publish() {
  Parts& p = *parts_;
  if (!RenameOpenFile(HandleOf(p.fd), p.target) &&
      !MoveFileExA(p.name.c_str(), p.target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return SystemError("rename", p.path, GetLastError());
  }
  p.published = true;
  return {};
}

}  // namespace corvish::local
