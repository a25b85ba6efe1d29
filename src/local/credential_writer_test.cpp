/*
 * Checks how credentials are rendered and written. FormatCredentialToml gives the exact text that
 * WriteCredentialFile puts on disk for a name with no extension or with .toml, and
 * ReadCredentialFile reads that text back to the same four values. The writes are checked for mode
 * 0600 whatever the umask, for replacing the whole old text, and for writing through a symbolic
 * link into its target. A failing step must leave the old file and no extra file behind. The
 * extension of the name picks the format, and an unknown or differently cased extension fails with
 * the old file untouched.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "local/credential_config.h"
#include "tests/support/peers.h"

namespace corvish::local {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Returns the bits under the same 07777 mask that FileFacts uses, so setuid, setgid and sticky
// bits count too; a failed stat is reported as a test failure and yields 0 from the zeroed struct.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(CredentialWriter, ExactToml) {
  // The initializer order is region, key id, secret, token, yet the keys come out sorted by name,
  // so regionid is third.
  EXPECT_EQ(FormatCredentialToml({"xx-north-1", "id", "secret", ""}),
            "accesskeyid = 'id'\n"
            "accesskeysecret = 'secret'\n"
            "regionid = 'xx-north-1'\n"
            "ststoken = ''\n");
}

TEST(CredentialWriter, ValueQuoting) {
  struct Case {
    std::string value, want;
  } cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"tab\there", "'tab\there'"},
      {"back\\slash \"dq\"", "'back\\slash \"dq\"'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
      {"a'b", "\"a'b\""},
      {"a'b\\c\"d", "\"a'b\\\\c\\\"d\""},
      {"l1\nl2", "\"l1\\nl2\""},
      {"cr\r", "\"cr\\r\""},
      {"tab\tand\x01", "\"tab\\tand\\u0001\""},
      {std::string("\0\x07\x08\x0b\x0c\x1f\x7f", 7),
       "\"\\u0000\\u0007\\b\\u000B\\f\\u001F\\u007F\""},
      {"\x80\xff", "'\x80\xff'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatCredentialToml({"", "", "", c.value}),
              "accesskeyid = ''\naccesskeysecret = ''\nregionid = ''\nststoken = " + c.want + "\n")
        << c.value;
  }
}

TEST(CredentialWriter, WrittenFileReadsBack) {
  TempDir dir;
  // Each credential value takes a different quoting path: a single quote, a tab that stays
  // literal, and newline, control byte, backslash and double quote that need escapes.
  CredentialConfig in{"r-1", "a'b", "tab\tsecret", "l1\nl2\x01\\\""};
  ASSERT_TRUE(WriteCredentialFile(dir / "c", in));
  // A name without an extension is written as TOML, byte for byte.
  EXPECT_EQ(ReadFile(dir / "c"), FormatCredentialToml(in));
  auto out = ReadCredentialFile(dir / "c");
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->RegionId, in.RegionId);
  EXPECT_EQ(out->AccessKeyId, in.AccessKeyId);
  EXPECT_EQ(out->AccessKeySecret, in.AccessKeySecret);
  EXPECT_EQ(out->StsToken, in.StsToken);
}

TEST(CredentialWriter, OwnerOnlyAndReplacedWhole) {
  TempDir dir;
  std::string path = dir / ".corvishconfig";
  // With a zero umask a plain create would give others access, so the 0600 below can only come
  // from the writer setting the mode itself.
  mode_t old_mask = ::umask(0);
  ASSERT_TRUE(WriteCredentialFile(path, {"r", "i", "s", "t"}));
  ::umask(old_mask);
  EXPECT_EQ(ModeOf(path), 0600u);

  // An existing readable file with other keys: rewritten to the four keys, owner-only.
  WriteFile(path, "extra = 'gone'\nregionid = 'old'\n", 0644);
  // The extra key and the 0644 mode are both gone afterwards: the file is replaced as a whole, not
  // merged and not kept at its old mode.
  ASSERT_TRUE(WriteCredentialFile(path, {"new", "", "", ""}));
  EXPECT_EQ(ReadFile(path),
            "accesskeyid = ''\naccesskeysecret = ''\nregionid = 'new'\nststoken = ''\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(CredentialWriter, SymlinkedFileIsReplacedThroughTheLink) {
  TempDir dir;
  WriteFile(dir / "real", "regionid = 'old'\n", 0644);
  ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
  ASSERT_TRUE(WriteCredentialFile(dir / "link", {"new", "", "", ""}));
  // The link survives while its target gets the new text and mode 0600, so the file the link leads
  // to is what gets replaced.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(ReadFile(dir / "real"), FormatCredentialToml({"new", "", "", ""}));
  EXPECT_EQ(ModeOf(dir / "real"), 0600u);
}

TEST(CredentialWriter, FailureLeavesTheOldFile) {
  TempDir dir;
  // Missing folder.
  auto missing = WriteCredentialFile(dir / "no/such/c", {});
  ASSERT_FALSE(missing);
  // The error names the failing step and the full path, followed by the system's reason.
  EXPECT_EQ(missing.error().Text(), "open " + (dir / "no/such/c") + ": No such file or directory");

  // The target is a folder: nothing is written and nothing is left behind.
  std::filesystem::create_directory(dir / "folder");
  auto folder = WriteCredentialFile(dir / "folder", {"r", "", "", ""});
  ASSERT_FALSE(folder);
  // The failure shows only at rename, and the directory still holds just the folder, so no
  // temporary file stays behind.
  EXPECT_EQ(folder.error().Text(), "rename " + (dir / "folder") + ": Is a directory");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  // The write itself fails half-way (file size limit): the old file is untouched.
  WriteFile(dir / "keep", "regionid = 'precious'\n", 0600);
  {
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignoring it makes
    // the write fail with EFBIG instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Ten bytes is less than the first line alone ("accesskeyid = 'i'\n" is 18 bytes), so the
    // write stops partway.
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto full = WriteCredentialFile(dir / "keep", {"r", "i", "s", "t"});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().Text(), "write " + (dir / "keep") + ": File too large");
  }
  EXPECT_EQ(ReadFile(dir / "keep"), "regionid = 'precious'\n");
  // Two entries, keep and folder: the cut-off write left no partial file beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);

  WriteFile(dir / "keep.txt", "precious", 0600);
  // An unsupported extension is refused, and keep.txt still holds its old text.
  auto unsupported = WriteCredentialFile(dir / "keep.txt", {});
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().Text(), "Unsupported Config Type \"txt\"");
  EXPECT_EQ(ReadFile(dir / "keep.txt"), "precious");
}

// Each accepted extension writes some format holding all four keys; rejected extensions are quoted
// as given, so matching is case-sensitive and uses only the last dot.
TEST(CredentialWriter, FormatFromTheName) {
  TempDir dir;
  CredentialConfig c{"r", "i", "s", "t"};
  struct Case {
    std::string name;
    const char* error;  // nullptr: written
  } cases[] = {
      {"plain", nullptr},
      {".hidden", nullptr},
      {"dots.d/creds", nullptr},
      {"c.toml", nullptr},
      {"c.json", nullptr},
      {"c.yaml", nullptr},
      {"c.yml", nullptr},
      {"c.properties", nullptr},
      {"c.props", nullptr},
      {"c.prop", nullptr},
      {"c.hcl", nullptr},
      {"c.tfvars", nullptr},
      {"c.dotenv", nullptr},
      {"c.env", nullptr},
      {"c.ini", nullptr},
      {"c.txt", "Unsupported Config Type \"txt\""},
      {"c.TOML", "Unsupported Config Type \"TOML\""},
      {".a.b", "Unsupported Config Type \"b\""},
  };
  // dots.d has to exist as a folder; only a dot in the last path component counts, so creds there
  // has no extension.
  std::filesystem::create_directory(dir / "dots.d");
  for (const auto& c2 : cases) {
    auto written = WriteCredentialFile(dir / c2.name, c);
    if (c2.error == nullptr) {
      ASSERT_TRUE(written) << c2.name << ": " << written.error().Text();
      std::string content = ReadFile(dir / c2.name);
      // Every format lists the keys lower-cased and sorted.
      auto a = content.find("accesskeyid"), s = content.find("accesskeysecret"),
           r = content.find("regionid"), t = content.find("ststoken");
      // a < s < r < t already implies that the first three were found; t != npos is the only check
      // that ststoken is present.
      EXPECT_TRUE(a < s && s < r && r < t && t != std::string::npos) << c2.name << content;
    } else {
      ASSERT_FALSE(written) << c2.name;
      EXPECT_EQ(written.error().Text(), c2.error);
    }
  }
  // .toml gives exactly the extension-less text; JSON has two-space indent and one key per line.
  EXPECT_EQ(ReadFile(dir / "c.toml"), FormatCredentialToml(c));
  EXPECT_EQ(ReadFile(dir / "c.json"),
            "{\n  \"accesskeyid\": \"i\",\n  \"accesskeysecret\": \"s\",\n  \"regionid\": \"r\",\n"
            "  \"ststoken\": \"t\"\n}\n");

  // JSON escapes: lower-case hex for control bytes, DEL as it is.
  ASSERT_TRUE(WriteCredentialFile(dir / "esc.json", {"", "", "", "q\"b\\\b\x1b\x7f\t"}));
  EXPECT_EQ(ReadFile(dir / "esc.json"),
            "{\n  \"accesskeyid\": \"\",\n  \"accesskeysecret\": \"\",\n  \"regionid\": \"\",\n"
            "  \"ststoken\": \"q\\\"b\\\\\\b\\u001b\x7f\\t\"\n}\n");

  // A trailing dot leaves an empty extension, which gives its own error, not the unsupported-type
  // one.
  auto trailing_dot = WriteCredentialFile(dir / "c.", c);
  ASSERT_FALSE(trailing_dot);
  EXPECT_EQ(trailing_dot.error().Text(), "config type could not be determined for " + (dir / "c."));
}

}  // namespace
}  // namespace corvish::local
