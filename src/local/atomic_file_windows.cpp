#include <windows.h>
// after windows.h
#include <fmt/format.h>
#include <sddl.h>

#include <atomic>
#include <memory>
#include <vector>

#include "local/atomic_file.h"
#include "local/path.h"
#include "local/write_window.h"

namespace corvish::local {
namespace {

std::string SystemText(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n > 0 ? std::string(text, n) : fmt::format("system error {}", code);
  LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

std::unexpected<Error> SystemError(std::string_view op, const std::string& path, DWORD code) {
  return Fail(fmt::format("{} {}: {}", op, path, SystemText(code)));
}

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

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
  Handle owned_token(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    return GetLastError();
  }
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

}  // namespace

Result<std::string> ReadFileText(const std::string& path) {
  Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return SystemError("open", path, GetLastError());
  }
  std::string content;
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
      return SystemError("read", path, GetLastError());
    }
    if (n == 0) break;
    content.append(buf, n);
  }
  return content;
}

Status ReplaceFileAtomically(const std::string& path, std::string_view content, unsigned mode) {
  std::string_view base = BaseName(path);
  std::string dir = path.substr(0, path.size() - base.size());
  static std::atomic<unsigned> serial{0};
  std::string temp = fmt::format("{}.{}.tmp-{}-{}", dir, base, GetCurrentProcessId(), serial++);

  OwnerOnly owner_only;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  // Group or other bits asked for: the folder's inherited permissions, as any new file gets.
  if ((mode & 077) == 0) {
    if (DWORD failed = MakeOwnerOnly(owner_only)) return SystemError("chmod", path, failed);
    attributes.lpSecurityDescriptor = owner_only.descriptor;
  }
  // From its creation to its rename or removal the temporary file must not be left behind.
  WriteWindow window;
  Handle file(CreateFileA(temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return SystemError("open", path, GetLastError());
  }
  auto abandon = [&](std::string_view op, DWORD code) -> Status {
    file.reset();
    DeleteFileA(temp.c_str());
    return SystemError(op, path, code);
  };
  while (!content.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1 << 20));
    DWORD n = 0;
    if (!WriteFile(file.get(), content.data(), chunk, &n, nullptr)) {
      return abandon("write", GetLastError());
    }
    content.remove_prefix(n);
  }
  if (!FlushFileBuffers(file.get())) return abandon("sync", GetLastError());
  file.reset();
  // A plain rename refuses to replace a file that exists; this one replaces it in one step.
  if (!MoveFileExA(temp.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    DeleteFileA(temp.c_str());
    return SystemError("rename", path, code);
  }
  return {};
}

}  // namespace corvish::local
