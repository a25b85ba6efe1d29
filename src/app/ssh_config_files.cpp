/*
 * Reads an ssh configuration with a size bound, parses it, and follows its Include lines,
 * gathering the blocks of every file reached into one scan. ReadBounded does every read, and Parse
 * adds the file's path to any parse error. Walker recurses through Visit and VisitIncluded,
 * appending blocks to the scan in the order ssh meets them. An include that cannot be read, loops,
 * nests too deep or goes past the file cap is recorded as a text problem instead of failing. Only
 * a failure on the named file itself makes ScanSshConfig fail.
 */
#include "app/ssh_config_files.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/system.h"
#include "local/home_dir.h"
#include "local/path.h"

namespace corvish::app {
namespace {

using system::FileId;

struct FileText {
  std::string text;
  // Identifies the opened file itself, so loops and repeats are caught even when two different
  // paths reach the same file.
  FileId id{};
  bool is_directory = false;
};

// Returns the file's text, or a failure naming the path. A directory comes back empty and flagged
// is_directory, so each caller decides whether to skip it or refuse it.
Result<FileText> ReadBounded(const std::string& path) {
  // Non-blocking, so that a FIFO named by a hostile Include cannot stall the open.
  int fd = system::OpenToRead(path);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  FileText out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved before close, so the message shows the fstat error and not one from close.
    int err = errno;
    ::close(fd);
    return Fail(fmt::format("stat {}: {}", path, std::strerror(err)));
  }
  // The id is taken before the directory check, so a directory gets one too.
  out.id = system::IdOf(fd);
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    out.is_directory = true;
    return out;
  }
  auto too_large = [&] {
    return Fail(fmt::format("{} is larger than {} MiB: not an ssh configuration", path,
                            kMaxSshConfigBytes >> 20));
  };
  // FIFOs, devices and sockets are refused here, so only a file with a known size reaches the read
  // loop.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(fmt::format("{} is not a regular file", path));
  }
  // The size from fstat is checked first, so a file that is already too large is refused without
  // reading any of it.
  if (static_cast<unsigned long long>(st.st_size) > kMaxSshConfigBytes) {
    ::close(fd);
    return too_large();
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried rather than reported as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Fail(fmt::format("read {}: {}", path, std::strerror(err)));
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<size_t>(n));
    if (out.text.size() > kMaxSshConfigBytes) {  // it grew after the check
      ::close(fd);
      return too_large();
    }
  }
  ::close(fd);
  return out;
}

// Puts the path in front of a parse error, so the message says which of the included files was at
// fault.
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

// Walks the Include tree depth first. chain_ holds the ids of the files being read right now, from
// the top file down, to catch loops. seen_ holds every file read so far, to cap the count and skip
// repeats.
class Walker {
 public:
  explicit Walker(SshConfigScan& scan) : scan_(scan) {}

  // `depth` is this file's own depth: 0 for the named file, and one more for each level of
  // Include.
  void Visit(const std::string& path, const FileId& id, const SshConfigText& parsed, int depth) {
    chain_.push_back(id);
    seen_.push_back(id);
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
    // After the last Include, every remaining block of this file is emitted.
    blocks_before(SIZE_MAX);
    // Only chain_ is popped: the file stays in seen_, so a later Include of the same file skips it
    // instead of reading it again.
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
      // Checked for each matched file, so a word that matches nothing never reports depth. The
      // return also drops the rest of this word's files.
      if (depth > kMaxIncludeDepth) {
        Problem(fmt::format("{}: Include {}: nested more than {} levels deep", where, file,
                            kMaxIncludeDepth));
        return;
      }
      // seen_ also holds the top-level file, so the cap counts it too.
      if (seen_.size() >= kMaxSshConfigFiles) {
        Problem(fmt::format("{}: Include {}: more than {} files in all; the rest are not read",
                            where, file, kMaxSshConfigFiles));
        return;
      }
      auto read = ReadBounded(file);
      if (!read) {
        Problem(fmt::format("{}: Include: {}", where, read.error().Text()));
        continue;
      }
      if (read->is_directory) continue;  // ssh reads a directory as an empty file
      // Checked before seen_: a file on chain_ is always in seen_ as well, so this order reports a
      // loop instead of skipping it silently.
      if (std::find(chain_.begin(), chain_.end(), read->id) != chain_.end()) {
        Problem(fmt::format("{}: Include {}: a loop, the file is already being read", where, file));
        continue;
      }
      // A file included twice would only repeat its stanzas.
      if (std::find(seen_.begin(), seen_.end(), read->id) != seen_.end()) continue;
      auto parsed = Parse(file, read->text);
      if (!parsed) {
        Problem(fmt::format("{}: Include: {}", where, parsed.error().Text()));
        continue;
      }
      // The recursion passes this same depth; Visit adds one for the includes inside that file.
      Visit(file, read->id, *parsed, depth);
    }
  }

  void Problem(std::string text) { scan_.problems.push_back(std::move(text)); }

  SshConfigScan& scan_;
  std::vector<FileId> chain_;
  std::vector<FileId> seen_;
};

}  // namespace

// Reads one file with the same bounds, without parsing it or following its Includes.
Result<std::string> ReadSshConfigFile(const std::string& path) {
  auto read = ReadBounded(path);
  if (!read) return Fail(read.error());
  if (read->is_directory) return Fail(path + " is a directory");
  return std::move(read->text);
}

// scan.text and scan.parsed belong to the named file alone, while scan.blocks covers every file
// reached, this one included.
Result<SshConfigScan> ScanSshConfig(const std::string& path) {
  auto read = ReadBounded(path);
  if (!read) return Fail(read.error());
  if (read->is_directory) return Fail(path + " is a directory");
  auto parsed = Parse(path, read->text);
  if (!parsed) return Fail(parsed.error());
  SshConfigScan scan;
  scan.text = std::move(read->text);
  scan.parsed = std::move(*parsed);
  Walker(scan).Visit(path, read->id, scan.parsed, 0);
  return scan;
}

}  // namespace corvish::app
