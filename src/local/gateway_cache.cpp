#include "local/gateway_cache.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/system.h"
#include "local/atomic_file.h"
#include "local/file_facts.h"
#include "local/path.h"

namespace corvish::local {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFileBytes = 64 * 1024;
constexpr std::size_t kMaxEntries = 32;
constexpr std::size_t kMaxKeyBytes = 256;
constexpr std::size_t kMaxHostBytes = 253;  // the longest DNS name

struct Scheme {
  std::string_view name;
  bool tls;
};
constexpr Scheme kSchemes[] = {{"wss", true}, {"ws", false}};

struct Entry {
  std::string region, instance;
  GatewayAddress gateway;
};

// A region or an instance: one field of a line, so no blank or control byte in it.
bool FitKey(std::string_view key) {
  return !key.empty() && key.size() <= kMaxKeyBytes &&
         std::ranges::none_of(key, [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

// A host name or an IP literal (IPv6 without brackets): nothing that could carry a user, a
// path, a port or a zone.
bool FitHost(std::string_view host) {
  constexpr std::string_view kName =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-";
  constexpr std::string_view kIpv6 = "0123456789ABCDEFabcdef:.";
  return !host.empty() && host.size() <= kMaxHostBytes &&
         (host.find_first_not_of(kName) == host.npos || host.find_first_not_of(kIpv6) == host.npos);
}

bool Fit(std::string_view region, std::string_view instance, const GatewayAddress& gateway) {
  return FitKey(region) && FitKey(instance) && FitHost(gateway.host) && gateway.port != 0;
}

// 1..65535 as this file writes it, decimal digits without sign or leading zero; 0 otherwise.
std::uint16_t ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text[0] == '0' ||
      text.find_first_not_of("0123456789") != text.npos) {
    return 0;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value > 65535 ? 0 : static_cast<std::uint16_t>(value);
}

// "<region> <instance> <wss|ws> <host> <port>", fields apart by one space.
std::optional<Entry> ParseLine(std::string_view line) {
  std::array<std::string_view, 5> fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::size_t space = line.find(' ');
    if ((space == line.npos) != (i + 1 == fields.size())) return std::nullopt;
    fields[i] = line.substr(0, space);
    line.remove_prefix(space == line.npos ? line.size() : space + 1);
  }
  const auto scheme = std::ranges::find(kSchemes, fields[2], &Scheme::name);
  if (scheme == std::end(kSchemes)) return std::nullopt;
  Entry entry{std::string(fields[0]), std::string(fields[1]),
              GatewayAddress{scheme->tls, std::string(fields[3]), ParsePort(fields[4])}};
  if (!Fit(entry.region, entry.instance, entry.gateway)) return std::nullopt;
  return entry;
}

// Every line must be sound and end with its newline; otherwise the whole text is damaged.
std::optional<std::vector<Entry>> ParseEntries(std::string_view text) {
  std::vector<Entry> entries;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == text.npos) return std::nullopt;
    auto entry = ParseLine(text.substr(0, end));
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
    text.remove_prefix(end + 1);
  }
  return entries;
}

std::string FormatEntries(const std::vector<Entry>& entries) {
  std::string text;
  for (const auto& e : entries) {
    text += fmt::format("{} {} {} {} {}\n", e.region, e.instance, e.gateway.tls ? "wss" : "ws",
                        e.gateway.host, e.gateway.port);
  }
  return text;
}

enum class Found {
  kMissing,  // no file at the name
  kSound,    // the user's own file, every line sound
  kDamaged,  // the user's own file, too large or with a bad line
  kNotOurs,  // not a regular file, another user's, or others may write to it
};

struct Loaded {
  Found found;
  std::vector<Entry> entries;
};

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// What is at `path`, judged by the open file so that a rename in between cannot swap it.
Result<Loaded> Load(const std::string& path) {
  // Without waiting: a FIFO at the name must not stall a connect.
  const Descriptor file{system::OpenToRead(path)};
  if (file.fd < 0) {
    if (errno == ENOENT) return Loaded{Found::kMissing, {}};
    return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  }
  const FileFacts facts = FactsOfOpen(file.fd);
  if (!facts.exists()) return Fail(fmt::format("stat {}: {}", path, std::strerror(facts.error)));
  if (!facts.regular || !OnlyUserMayWrite(facts)) return Loaded{Found::kNotOurs, {}};
  auto text = ReadToEnd(file.fd, path, kMaxFileBytes);
  if (!text && text.error().As<TooLarge>()) return Loaded{Found::kDamaged, {}};
  if (!text) return Fail(text.error());
  auto entries = ParseEntries(*text);
  if (!entries) return Loaded{Found::kDamaged, {}};
  return Loaded{Found::kSound, std::move(*entries)};
}

// Makes the missing folders above `path`, owner-only as the cache folder convention asks.
Status MakeFolderOf(const std::string& path) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path dir = fs::path(path).parent_path(); !dir.empty() && !fs::exists(dir, ec);
       dir = dir.parent_path()) {
    missing.push_back(dir);
    if (dir == dir.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (fs::create_directory(*it, ec)) fs::permissions(*it, fs::perms::owner_all, ec);
    if (ec) return Fail(fmt::format("create folder {}: {}", it->string(), ec.message()));
  }
  return {};
}

}  // namespace

std::string GatewayCachePath() {
  std::string dir = system::UserCacheDir();
  if (dir.empty()) return "";
  return JoinPath(JoinPath(dir, "corvish"), "gateways");
}

std::optional<GatewayAddress> RememberedGateway(const std::string& path, std::string_view region,
                                                std::string_view instance) {
  if (path.empty()) return std::nullopt;
  auto loaded = Load(path);
  if (!loaded || loaded->found != Found::kSound) return std::nullopt;
  for (const auto& e : loaded->entries) {
    if (e.region == region && e.instance == instance) return e.gateway;
  }
  return std::nullopt;
}

Status RememberGateway(const std::string& path, std::string_view region, std::string_view instance,
                       const GatewayAddress& gateway) {
  if (!Fit(region, instance, gateway)) {
    return Fail("the region, instance or gateway address is not fit to remember");
  }
  if (path.empty()) return Fail("no folder for cached files is known");
  auto loaded = Load(path);
  if (!loaded) return Fail(loaded.error());
  if (loaded->found == Found::kNotOurs) {
    return Fail(
        fmt::format("{} is not a regular file that only this user may change; left as "
                    "it is",
                    path));
  }
  std::error_code ec;
  if (loaded->found == Found::kDamaged && fs::is_symlink(path, ec)) {
    return Fail(fmt::format("{} is damaged and a symbolic link; left as it is", path));
  }
  std::vector<Entry>& entries = loaded->entries;
  auto same_key = [&](const Entry& e) { return e.region == region && e.instance == instance; };
  auto old = std::ranges::find_if(entries, same_key);
  if (old != entries.end() && old->gateway == gateway) return {};

  std::erase_if(entries, same_key);
  entries.insert(entries.begin(), Entry{std::string(region), std::string(instance), gateway});
  if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
  if (loaded->found == Found::kMissing) {
    if (auto made = MakeFolderOf(path); !made) return made;
  }
  return ReplaceFileAtomically(path, FormatEntries(entries), 0600);
}

}  // namespace corvish::local
