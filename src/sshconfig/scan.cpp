#include "sshconfig/scan.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "common/system.h"
#include "local/atomic_file.h"
#include "local/home_dir.h"
#include "local/path.h"

namespace corvish::sshconfig {
namespace {

using system::FileId;

// An open file and what fstat said of it; closed when it goes.
struct OpenFile {
  explicit OpenFile(int fd) : fd(fd) {}
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  const int fd;
  struct stat st {};
};

Result<std::unique_ptr<OpenFile>> Open(const std::string& path) {
  // Non-blocking, so that a FIFO named by a hostile Include cannot stall the open.
  int fd = system::OpenToRead(path);
  if (fd < 0) {
    const int err = errno;
    std::string text = fmt::format("open {}: {}", path, std::strerror(err));
    if (err == ENOENT) return Fail(Error(std::make_shared<FileMissing>(std::move(text))));
    return Fail(std::move(text));
  }
  auto file = std::make_unique<OpenFile>(fd);
  if (::fstat(fd, &file->st) != 0) {
    return Fail(fmt::format("stat {}: {}", path, std::strerror(errno)));
  }
  return file;
}

// The whole text of an open regular file, refused when it is larger than a configuration.
Result<std::string> ReadBounded(const OpenFile& file, const std::string& path) {
  auto too_large = [&] {
    return Fail(fmt::format("{} is larger than {} MiB: not an ssh configuration", path,
                            kMaxSshConfigBytes >> 20));
  };
  if (!S_ISREG(file.st.st_mode)) return Fail(fmt::format("{} is not a regular file", path));
  if (static_cast<unsigned long long>(file.st.st_size) > kMaxSshConfigBytes) return too_large();
  auto text = local::ReadToEnd(file.fd, path, kMaxSshConfigBytes);
  if (!text && text.error().As<local::TooLarge>()) return too_large();  // it grew after the check
  return text;
}

Result<SshConfigText> Parse(const std::string& path, std::string_view text) {
  auto parsed = ParseSshConfig(text);
  if (!parsed) return Fail(path + ": " + parsed.error().Text());
  return parsed;
}

// The files one Include word names, as ssh finds them.
Result<std::vector<std::string>> IncludedFiles(const std::string& word) {
  std::string pattern;
  if (word.starts_with('~')) {
    auto expanded = local::TryExpandDir(word);
    if (!expanded) return Fail(expanded.error());
    pattern = *expanded;
  } else if (local::IsPathSeparator(word.empty() ? 0 : word[0])) {
    pattern = word;
  } else {
    auto home = local::HomeDir();
    if (!home) return Fail(home.error());
    pattern = *home + "/.ssh/" + word;
  }
  return system::FilesMatching(pattern);
}

class Walker {
 public:
  Walker(SshConfigScan& scan, const FileId& named) : scan_(scan), seen_{named} {}

  // `id` is one of the files seen already.
  void Visit(const std::string& path, const FileId& id, const SshConfigText& parsed, int depth) {
    chain_.push_back(id);
    size_t next_block = 0;
    auto blocks_before = [&](size_t line) {
      for (; next_block < parsed.blocks.size() && parsed.blocks[next_block].line < line;
           ++next_block) {
        scan_.blocks.push_back({path, parsed.blocks[next_block]});
      }
    };
    for (const SshInclude& include : parsed.includes) {
      blocks_before(include.line);
      if (include.open_quote) {
        Problem(fmt::format("{}:{}: Include with a quote left open", path, include.line));
      }
      for (const std::string& word : include.patterns) {
        VisitIncluded(fmt::format("{}:{}", path, include.line), word, depth + 1);
      }
    }
    blocks_before(SIZE_MAX);
    chain_.pop_back();
  }

 private:
  void VisitIncluded(const std::string& where, const std::string& word, int depth) {
    auto files = IncludedFiles(word);
    if (!files) {
      Problem(fmt::format("{}: Include {}: {}", where, word, files.error().Text()));
      return;
    }
    for (const std::string& file : *files) {
      if (depth > kMaxIncludeDepth) {
        Problem(fmt::format("{}: Include {}: nested more than {} levels deep", where, file,
                            kMaxIncludeDepth));
        return;
      }
      if (seen_.size() >= kMaxSshConfigFiles) {
        Problem(fmt::format("{}: Include {}: more than {} files in all; the rest are not read",
                            where, file, kMaxSshConfigFiles));
        return;
      }
      auto opened = Open(file);
      if (!opened) {
        Problem(fmt::format("{}: Include: {}", where, opened.error().Text()));
        continue;
      }
      if (S_ISDIR((*opened)->st.st_mode)) continue;  // ssh reads a directory as an empty file
      // Who the file is decides before it is read: a file named again and again (by one line
      // or many) is read once, and its trouble told once.
      const FileId id = system::IdOf((*opened)->fd);
      if (std::find(chain_.begin(), chain_.end(), id) != chain_.end()) {
        Problem(fmt::format("{}: Include {}: a loop, the file is already being read", where, file));
        continue;
      }
      // A file included twice would only repeat its stanzas.
      if (std::find(seen_.begin(), seen_.end(), id) != seen_.end()) continue;
      seen_.push_back(id);
      auto text = ReadBounded(**opened, file);
      opened->reset();  // a file of every depth open at once would be too many
      if (!text) {
        Problem(fmt::format("{}: Include: {}", where, text.error().Text()));
        continue;
      }
      auto parsed = Parse(file, *text);
      if (!parsed) {
        Problem(fmt::format("{}: Include: {}", where, parsed.error().Text()));
        continue;
      }
      Visit(file, id, *parsed, depth);
    }
  }

  void Problem(std::string text) { scan_.problems.push_back(std::move(text)); }

  SshConfigScan& scan_;
  std::vector<FileId> chain_;
  std::vector<FileId> seen_;
};

}  // namespace

Result<SshConfigScan> ScanSshConfig(const std::string& path) {
  auto file = Open(path);
  if (!file) return Fail(file.error());
  if (S_ISDIR((*file)->st.st_mode)) return Fail(path + " is a directory");
  const FileId id = system::IdOf((*file)->fd);
  auto text = ReadBounded(**file, path);
  if (!text) return Fail(text.error());
  file->reset();
  auto parsed = Parse(path, *text);
  if (!parsed) return Fail(parsed.error());
  SshConfigScan scan;
  scan.text = std::move(*text);
  scan.parsed = std::move(*parsed);
  Walker(scan, id).Visit(path, id, scan.parsed, 0);
  return scan;
}

}  // namespace corvish::sshconfig
