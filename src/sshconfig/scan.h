#pragma once
// An ssh configuration file and the files it Includes, read with limits: the files may be
// hostile (loops, huge or binary files, devices), and reading them must still end quickly.
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "sshconfig/reader.h"

namespace corvish::sshconfig {

// Larger files are refused: an ssh configuration is a few kilobytes.
inline constexpr size_t kMaxSshConfigBytes = 4 << 20;
// ssh's own limit on nested Includes.
inline constexpr int kMaxIncludeDepth = 16;
// Files read in one scan, all Includes together.
inline constexpr size_t kMaxSshConfigFiles = 256;

struct FoundBlock {
  std::string file;
  SshBlock block;
};

struct SshConfigScan {
  std::string text;                   // of the named file
  SshConfigText parsed;               // of the named file
  std::vector<FoundBlock> blocks;     // every file's, in the order ssh reads them
  std::vector<std::string> problems;  // included files that could not be read, loops, limits
};

// The named file does not exist: no configuration yet, so no host was added to it.
class FileMissing final : public ErrorDetail {
 public:
  explicit FileMissing(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

// Reads `path` and, depth first where they appear, the files its Include lines name:
// relative names are taken in ~/.ssh as ssh does, and globs are expanded. Each file is read
// once, however often it is named. Fails only when `path` itself cannot be read (missing, a
// directory, not a regular file, too large) or parsed; trouble with an included file is a
// problem and the file is skipped. A missing `path` is a FileMissing error.
Result<SshConfigScan> ScanSshConfig(const std::string& path);

}  // namespace corvish::sshconfig
