/*
 * Checks the gateway cache: where GatewayCachePath puts it, and how RememberGateway and
 * RememberedGateway store and read one line per entry, "region instance scheme host port", with
 * wss or ws standing for the address's flag. Each test works in its own TempDir. RememberGateway
 * writes the newest entry first, keeps at most 32, leaves the file untouched when nothing changes,
 * and refuses values outside plain forms. RememberedGateway reads nothing from a file that has any
 * malformed line, is too large, is a link, FIFO or folder, belongs to another user, or is group-
 * or world-writable. RememberGateway then replaces a damaged file but leaves a foreign one alone.
 */
#include "local/gateway_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"

namespace corvish::local {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// One well-formed entry, 39 bytes long; its scheme wss matches kGood's true flag, and its host and
// port match kGood's.
constexpr std::string_view kGoodLine = "cn-hangzhou i-1 wss gw.example.com 443\n";
const GatewayAddress kGood{true, "gw.example.com", 443};

// lstat, not stat: for a symbolic link the result describes the link itself, so the link case
// below can check that the link is kept.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(GatewayCachePath, InTheUsersCacheFolder) {
  struct Case {
    // std::nullopt leaves the variable unset, which is a different case from an empty string.
    std::optional<std::string> xdg, home;
    std::string want;
  } cases[] = {
      {"/x/cache", "/h", "/x/cache/corvish/gateways"},
      {"relative/cache", "/h", "/h/.cache/corvish/gateways"},  // ignored: not absolute
      {"", "/h", "/h/.cache/corvish/gateways"},
      {std::nullopt, "/h/", "/h/.cache/corvish/gateways"},
      {std::nullopt, "", ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    // XDG_CACHE_HOME counts only when absolute; otherwise HOME/.cache is used, and with no usable
    // HOME the path is empty. HOME "/h/" gives "/h/.cache/corvish/gateways" with no doubled
    // separator.
    env.Set("XDG_CACHE_HOME", c.xdg).Set("HOME", c.home);
    EXPECT_EQ(GatewayCachePath(), c.want) << c.xdg.value_or("(unset)");
  }
}

// One bad line anywhere makes the whole file unreadable, even the good line before it for the very
// key looked up.
TEST(GatewayCache, DamagedFileReadsAsNothingAndIsReplaced) {
  TempDir dir;
  const std::string path = dir / "gateways";
  WriteFile(path, std::string(kGoodLine), 0600);
  ASSERT_EQ(RememberedGateway(path, "cn-hangzhou", "i-1"), kGood);

  constexpr char kBinary[] =
      "\x7f"
      "ELF\x02\x01\x01\0\0\0 \xff\xfe\n";
  std::string large;
  while (large.size() <= 64 * 1024) large += kGoodLine;
  struct Case {
    const char* name;
    std::string after_good;  // follows a good line for the very entry looked up
  } cases[] = {
      {"four fields", "r i wss h\n"},
      {"six fields", "r i wss h 443 x\n"},
      {"two spaces", "r  i wss h 443\n"},
      {"trailing space", "r i wss h 443 \n"},
      {"empty line", "\n"},
      {"no final newline", "r i wss h 443"},
      {"CRLF", "r i wss h 443\r\n"},
      {"port 0", "r i wss h 0\n"},
      {"port 65536", "r i wss h 65536\n"},
      {"port +1", "r i wss h +1\n"},
      {"port -1", "r i wss h -1\n"},
      {"port 08x", "r i wss h 08x\n"},
      {"port with leading zero", "r i wss h 0443\n"},
      {"scheme https", "r i https h 443\n"},
      {"scheme WSS", "r i WSS h 443\n"},
      {"host with /", "r i wss h/x 443\n"},
      {"host with @", "r i wss u@h 443\n"},
      {"host with port", "r i wss h:8 443\n"},
      {"host in brackets", "r i wss [::1] 443\n"},
      {"host with control byte", "r i wss h\x01 443\n"},
      {"region with DEL", "r\x7f i wss h 443\n"},
      {"instance too long", "r " + std::string(257, 'i') + " wss h 443\n"},
      {"host too long", "r i wss " + std::string(254, 'h') + " 443\n"},
      {"too large", large},
      {"binary", std::string(kBinary, sizeof kBinary - 1)},
  };
  for (const auto& c : cases) {
    WriteFile(path, std::string(kGoodLine) + c.after_good, 0600);
    EXPECT_EQ(RememberedGateway(path, "cn-hangzhou", "i-1"), std::nullopt) << c.name;
    auto done = RememberGateway(path, "r2", "i-2", {false, "10.0.0.2", 8080});
    ASSERT_TRUE(done) << c.name << ": " << done.error().Text();
    // Only the new entry remains; the earlier good line went with the damaged file, which was
    // replaced, not appended to. The false flag is written as ws.
    EXPECT_EQ(ReadFile(path), "r2 i-2 ws 10.0.0.2 8080\n") << c.name;
  }
}

TEST(GatewayCache, RoundTripMostRecentFirst) {
  TempDir dir;
  // Missing folders are made, owner-only.
  const std::string path = dir / "cache/corvish/gateways";
  const GatewayAddress a{true, "gw-a.example.com", 443}, b{false, "10.0.0.2", 8080},
      c{true, "fd00::1", 65535}, a2{true, "gw-a2.example.com", 443};
  for (auto [region, instance, gateway] :
       {std::tuple{"r1", "i-1", a}, {"r1", "i-2", b}, {"r2", "i-1", c}}) {
    auto done = RememberGateway(path, region, instance, gateway);
    ASSERT_TRUE(done) << done.error().Text();
  }
  EXPECT_EQ(RememberedGateway(path, "r1", "i-1"), a);
  EXPECT_EQ(RememberedGateway(path, "r1", "i-2"), b);
  EXPECT_EQ(RememberedGateway(path, "r2", "i-1"), c);
  // Region r2 and instance i-2 are each known, but not together: the key is the pair.
  EXPECT_EQ(RememberedGateway(path, "r2", "i-2"), std::nullopt);
  EXPECT_EQ(ReadFile(path),
            "r2 i-1 wss fd00::1 65535\n"
            "r1 i-2 ws 10.0.0.2 8080\n"
            "r1 i-1 wss gw-a.example.com 443\n");
  // The 07777 mask drops the file type and keeps the permission bits: 0600 for the file, 0700 for
  // each folder made on the way.
  EXPECT_EQ(StatOf(path).st_mode & 07777, 0600u);
  EXPECT_EQ(StatOf(dir / "cache").st_mode & 07777, 0700u);
  EXPECT_EQ(StatOf(dir / "cache/corvish").st_mode & 07777, 0700u);

  // A changed gateway moves its entry to the front; the others stay.
  ASSERT_TRUE(RememberGateway(path, "r1", "i-1", a2));
  // a2 replaces a's line rather than adding one, so three lines remain.
  EXPECT_EQ(ReadFile(path),
            "r1 i-1 wss gw-a2.example.com 443\n"
            "r2 i-1 wss fd00::1 65535\n"
            "r1 i-2 ws 10.0.0.2 8080\n");
}

TEST(GatewayCache, KeepsThe32MostRecent) {
  TempDir dir;
  const std::string path = dir / "gateways";
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(RememberGateway(path, "r", "i-" + std::to_string(i), kGood));
  }
  // 40 instances under one region: the first 8 (i-0 to i-7) fall off, and i-39, remembered last,
  // leads the file.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(RememberedGateway(path, "r", "i-" + std::to_string(i)).has_value(), i >= 8) << i;
  }
  EXPECT_TRUE(ReadFile(path).starts_with("r i-39 "));
}

TEST(GatewayCache, UnchangedEntryWritesNothing) {
  TempDir dir;
  const std::string path = dir / "gateways";
  ASSERT_TRUE(RememberGateway(path, "r", "i-1", kGood));
  ASSERT_TRUE(RememberGateway(path, "r", "i-2", kGood));
  const struct stat before = StatOf(path);
  ASSERT_TRUE(RememberGateway(path, "r", "i-2", kGood));
  ASSERT_TRUE(RememberGateway(path, "r", "i-1", kGood));  // same, though not the latest
  const struct stat after = StatOf(path);
  // The same inode and modification time show the file was neither rewritten nor replaced. i-1 is
  // unchanged though second in the file, so remembering it again does not move it to the front.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // A new port is a change: the file is replaced.
  ASSERT_TRUE(RememberGateway(path, "r", "i-1", {true, kGood.host, 8443}));
  // A new inode: the change is made through a new file put in the old one's place, not by editing
  // in place.
  EXPECT_NE(StatOf(path).st_ino, before.st_ino);
}

// A file others may have written, or that is no regular file, is neither read nor replaced.
TEST(GatewayCache, NotTheUsersOwnFileIsIgnoredAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  } cases[] = {
      {"another user's",
       [](const std::string& path) {
         WriteFile(path, std::string(kGoodLine), 0600);
         // Giving the file to a uid and gid other than the test's own needs privilege, hence the
         // message.
         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << "the tests run as root";
       }},
      {"group-writable",
       [](const std::string& path) { WriteFile(path, std::string(kGoodLine), 0620); }},
      {"world-writable",
       [](const std::string& path) { WriteFile(path, std::string(kGoodLine), 0602); }},
      {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
      {"link to a file of another kind",  // which the damaged-file replacement would overwrite
       [](const std::string& path) {
         // A regular file of the user's own behind a link; the notes must come through as written.
         WriteFile(path + ".notes", "my own notes\n", 0600);
         std::filesystem::create_symlink(path + ".notes", path);
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "gateways";
    c.make(path);
    const struct stat before = StatOf(path);
    EXPECT_EQ(RememberedGateway(path, "cn-hangzhou", "i-1"), std::nullopt) << c.name;
    // RememberGateway reports failure instead of replacing the file, and lstat before and after
    // must agree on inode, mode and owner.
    EXPECT_FALSE(RememberGateway(path, "r2", "i-2", kGood)) << c.name;
    const struct stat after = StatOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
    // Only a regular file has content to compare; opening the FIFO for reading would block with no
    // writer.
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(ReadFile(path), kGoodLine) << c.name;
    }
    if (S_ISLNK(before.st_mode)) {
      EXPECT_EQ(ReadFile(path + ".notes"), "my own notes\n");
    }
  }
}

// Region and instance take 1 to 256 bytes, with no space, tab, newline or DEL. Host takes 1 to 253
// bytes, with no /, @, brackets or zone; "gw:8443" is refused while "::1" is accepted. Port 0 is
// refused.
TEST(GatewayCache, OnlyPlainValuesAreWritten) {
  struct Case {
    std::string region, instance;
    GatewayAddress gateway;
    bool written;
  } cases[] = {
      {std::string(256, 'r'), std::string(256, 'i'), kGood, true},
      {"r", "i", {true, std::string(253, 'h'), 443}, true},
      {"r", "i", {false, "::1", 1}, true},
      {"r", "i", {true, "192.0.2.1", 443}, true},
      {std::string(257, 'r'), "i", kGood, false},
      {"r", std::string(257, 'i'), kGood, false},
      {"", "i", kGood, false},
      {"r", "", kGood, false},
      {"r 1", "i", kGood, false},
      {"r", "i\t1", kGood, false},
      {"r", "i\n1", kGood, false},
      {"r\x7f", "i", kGood, false},
      {"r", "i", {true, std::string(254, 'h'), 443}, false},
      {"r", "i", {true, "", 443}, false},
      {"r", "i", {true, "gw/x", 443}, false},
      {"r", "i", {true, "user@gw", 443}, false},
      {"r", "i", {true, "gw:8443", 443}, false},
      {"r", "i", {true, "[::1]", 443}, false},
      {"r", "i", {true, "fe80::1%eth0", 443}, false},
      {"r", "i", {true, "gw\n", 443}, false},
      {"r", "i", {true, "gw", 0}, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "gateways";
    // Truncated so that 256-byte values do not flood the failure message.
    const std::string name =
        c.region.substr(0, 8) + "/" + c.instance.substr(0, 8) + "/" + c.gateway.host.substr(0, 16);
    EXPECT_EQ(RememberGateway(path, c.region, c.instance, c.gateway).has_value(), c.written)
        << name;
    // A refused value creates no file at all.
    EXPECT_EQ(std::filesystem::exists(path), c.written) << name;
    if (c.written) {
      EXPECT_EQ(RememberedGateway(path, c.region, c.instance), c.gateway) << name;
    }
  }
}

}  // namespace
}  // namespace corvish::local
