/*
 * Checks that AppendWhole leaves a file either fully appended or exactly as before. It lowers the
 * process's file-size limit so that a write fails part-way, which stands in for a full disk. Each
 * case opens a fresh file holding 14 bytes, appends 100001 bytes under its own limit, and then
 * compares the result with the expected file content and error text.
 */
#include "local/append.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <optional>

#include "common/system.h"
#include "tests/support/peers.h"

namespace corvish::local {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The process's file-size limit lowered to `bytes` while it lives: a write past it fails
// part-way, as on a full disk.
class FileSizeLimit {
 public:
  // The soft limit is lowered and the hard limit is kept, so the destructor can raise it again.
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  // Restores the saved limit before the next case, so later writes are not cut short.
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
};

TEST(AppendWhole, AllOfTheTextOrNoneOfIt) {
  // `before` is 14 bytes. So "room for a part" allows 114 bytes in all: the first write gets 100
  // bytes in, the next write fails, and those 100 bytes must be cut off.
  const std::string before = "Host existing\n", text = std::string(100000, 'x') + "\n";
  struct Case {
    const char* name;
    std::optional<rlim_t> limit;
    bool appended;
  } cases[] = {
      {"no limit", std::nullopt, true},
      {"room for exactly the text", before.size() + text.size(), true},
      {"room for a part", before.size() + 100, false},
      {"room for all but the last byte", before.size() + text.size() - 1, false},
      {"no room at all", before.size(), false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "config";
    WriteFile(path, before);
    auto file = OpenLocked(path, system::OpenToAppend);
    ASSERT_TRUE(file) << file.error().Text();
    Status appended;
    {
      // Scoped to the call alone, so ReadFile below runs after the limit has been restored.
      std::optional<FileSizeLimit> limit;
      if (c.limit) limit.emplace(*c.limit);
      appended = AppendWhole(std::move(*file), path, text, "entry");
    }
    if (c.appended) {
      EXPECT_TRUE(appended) << c.name << ": " << appended.error().Text();
      EXPECT_EQ(ReadFile(path), before + text) << c.name;
      continue;
    }
    ASSERT_FALSE(appended) << c.name;
    EXPECT_TRUE(appended.error().As<WriteFailed>()) << c.name;
    // "File too large" is the strerror text for EFBIG. No "; the file changed" suffix is expected,
    // because nothing else writes to the file.
    EXPECT_EQ(appended.error().Text(), "write " + path + ": File too large") << c.name;
    EXPECT_TRUE(ReadFile(path) == before) << c.name << ": the file is not as it was";
  }
}

}  // namespace
}  // namespace corvish::local
