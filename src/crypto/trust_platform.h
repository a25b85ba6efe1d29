#pragma once
// Internal to the trust store: what it asks the operating system (trust_platform_posix.cpp,
// trust_platform_windows.cpp).
#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvish::crypto::platform {

// What tells one state of a file from another without reading it.
struct FileState {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;  // 0 where the system has no such number
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool regular = true;  // false for a folder, a FIFO or a device

  bool operator==(const FileState&) const = default;
};

std::optional<FileState> StateOf(const std::string& file);

// An environment variable that may choose trusted roots: none in a set-user-ID program, as
// OpenSSL itself does.
const char* RootsVariable(const char* name);

// Adds the roots the system keeps outside any file (the Windows certificate store) to
// `store`; false when there are none such, and the OpenSSL default paths are the system's.
bool AddSystemRoots(X509_STORE* store);

}  // namespace corvish::crypto::platform
