/*
 * Tests the temporary-name pattern and ReplaceLockedFile. The fixture writes a mode-0640 file and
 * locks it the way a writer does. The tests then check the kept mode, the cleaned leftovers and
 * which inode holds the lock. They also check that an append made by another program is carried
 * over, and that any other change fails with FileChanged and leaves the directory untouched.
 */
#include "local/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "local/file_lock.h"
#include "local/new_file.h"
#include "tests/support/peers.h"

namespace corvish::local {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Sorted so the comparisons do not depend on the order in which the directory is listed.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TempName, OnlyTheNewFilesOfOneTarget) {
  const std::string made = TempNameFor("/home/u/.ssh/config");
  ASSERT_TRUE(made.starts_with("/home/u/.ssh/.config.tmp-")) << made;
  // IsTempNameFor takes a bare file name and the target's base name, not full paths.
  EXPECT_TRUE(IsTempNameFor(made.substr(made.rfind('/') + 1), "config")) << made;
  // In these cases only a leading dot, the exact base, ".tmp-" and exactly six letters or digits
  // match. Five or seven characters, a dash among them, another base, or a trailing character do
  // not.
  struct Case {
    std::string_view name;
    bool ours;
  } cases[] = {
      {".config.tmp-aZ09xY", true},  {".config.tmp-aZ09x", false},   {".config.tmp-aZ09xYz", false},
      {".config.tmp-aZ09-Y", false}, {"config.tmp-aZ09xY", false},   {".config2.tmp-aZ09xY", false},
      {".confi.tmp-aZ09xY", false},  {".config.tmp-aZ09xY~", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTempNameFor(c.name, "config"), c.ours) << c.name;
}

class LockedReplace : public ::testing::Test {
 protected:
  // Mode 0640 differs from a default mode, so the test can see that ReplaceLockedFile keeps it.
  void SetUp() override { WriteFile(path_, std::string(kBefore), 0640); }

  // Locks the file and reads it, as a writer does before it replaces the file.
  LockedFile Lock() {
    auto file = OpenLocked(path_, OpenToLock);
    EXPECT_TRUE(file) << file.error().Text();
    return std::move(*file);
  }

  static constexpr std::string_view kBefore = "keep\nremove me\nkeep too\n";
  static constexpr std::string_view kAfter = "keep\nkeep too\n";
  TempDir dir_;
  const std::string path_ = dir_ / "config";
};

TEST_F(LockedReplace, ReplacesKeepingTheModeAndCleansLeftovers) {
  WriteFile(dir_ / ".config.tmp-AbC123", "left by a killed writer");
  // Only the leftover of the exact pattern is removed; near-misses and another file's leftovers
  // stay.
  WriteFile(dir_ / ".config.tmp-AbC12", "not of that pattern");
  WriteFile(dir_ / ".other.tmp-AbC123", "another file's");
  LockedFile file = Lock();
  auto done = ReplaceLockedFile(file, path_, kBefore, kAfter);
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_FALSE(done->writers_remain);
  EXPECT_EQ(ReadFile(path_), kAfter);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir_.path()),
            (std::vector<std::string>{".config.tmp-AbC12", ".other.tmp-AbC123", "config"}));
  // The lock held now is the new file's.
  struct stat held {};
  // After the call, `file` must hold the new file: its inode equals the one the name now leads to.
  ASSERT_EQ(::fstat(file.fd(), &held), 0);
  EXPECT_EQ(held.st_ino, st.st_ino);
}

TEST_F(LockedReplace, WhatAnotherProgramAppendedIsKept) {
  LockedFile file = Lock();
  // The new text still starts with kBefore, so it counts as an append and not as a rewrite.
  WriteFile(path_, std::string(kBefore) + "appended\n", 0640);  // the same file, rewritten
  auto done = ReplaceLockedFile(file, path_, kBefore, kAfter);
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(ReadFile(path_), std::string(kAfter) + "appended\n");
}

TEST_F(LockedReplace, AnyOtherChangeIsReadAgain) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"rewritten in place", [](const std::string& p) { WriteFile(p, "keep\nedited\n", 0640); }},
      {"replaced by a rename",
       [](const std::string& p) {
         WriteFile(p + ".new", std::string(kBefore), 0640);
         std::filesystem::rename(p + ".new", p);
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from the original text, because the case before it changed the file.
    WriteFile(path_, std::string(kBefore), 0640);
    LockedFile file = Lock();
    c.change(path_);
    // Captured so the test can check that the failed replacement left the other program's version
    // in place.
    const std::string changed = ReadFile(path_);
    auto done = ReplaceLockedFile(file, path_, kBefore, kAfter);
    ASSERT_FALSE(done) << c.name;
    EXPECT_NE(done.error().As<FileChanged>(), nullptr) << c.name << done.error().Text();
    EXPECT_EQ(ReadFile(path_), changed) << c.name;
    // No new file may remain beside the target after the FileChanged failure.
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"config"}) << c.name;
  }
}

}  // namespace
}  // namespace corvish::local
