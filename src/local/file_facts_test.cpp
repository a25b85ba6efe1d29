/*
 * Checks FactsOf on a private file, a read-only one, a setuid one, a folder, a link, a missing
 * name and a name below a regular file, comparing each field with what the mode bits and errno
 * should give.
 */
#include "local/file_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/peers.h"

namespace corvish::local {
namespace {

using test::TempDir;
using test::WriteFile;

TEST(FileFacts, WhatTheSystemTellsOfAName) {
  TempDir dir;
  WriteFile(dir / "private", "x", 0600);
  WriteFile(dir / "read-only", "x", 0444);
  WriteFile(dir / "shared", "x", 04755);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  // mkdir's mode is cut by the umask, so chmod sets 0711 exactly.
  ASSERT_EQ(::chmod((dir / "folder").c_str(), 0711), 0);
  std::filesystem::create_symlink(dir / "read-only", dir / "link");
  const int root_writes = ::geteuid() == 0 ? 0 : EACCES;  // root writes whatever the mode says
  struct Case {
    const char* name;
    int error;
    bool regular;
    std::uint32_t mode;
    int write_error;
  } cases[] = {
      {"private", 0, true, 0600, 0},         {"read-only", 0, true, 0444, root_writes},
      {"shared", 0, true, 04755, 0},         {"folder", 0, false, 0711, 0},
      {"link", 0, true, 0444, root_writes},  // the file it leads to
      {"missing", ENOENT, false, 0, ENOENT}, {"private/below", ENOTDIR, false, 0, ENOTDIR},
  };
  for (const auto& c : cases) {
    FileFacts facts = FactsOf(dir / c.name);
    EXPECT_EQ(facts.error, c.error) << c.name;
    EXPECT_EQ(facts.exists(), c.error == 0) << c.name;
    EXPECT_EQ(facts.regular, c.regular) << c.name;
    EXPECT_EQ(facts.mode, c.mode) << c.name;
    // The owner is the test's effective user for each existing name and stays 0 when stat fails.
    EXPECT_EQ(facts.owner, c.error == 0 ? ::geteuid() : 0u) << c.name;
    // The owner may read each existing entry, the 0711 folder included, so read_error is nonzero
    // only when stat itself failed.
    EXPECT_EQ(facts.read_error, c.error) << c.name;
    EXPECT_EQ(facts.write_error, c.write_error) << c.name;
    EXPECT_EQ(facts.writable(), c.write_error == 0) << c.name;
  }
}

}  // namespace
}  // namespace corvish::local
