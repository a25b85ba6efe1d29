#include "v3_verifier.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "common/text.h"
#include "crypto/crypto.h"
#include "percent_decode.h"

namespace corvish::standin {
namespace {

// The window is symmetric: up to 15 minutes ahead of or behind the server clock.
constexpr auto kMaxClockSkew = std::chrono::minutes(15);

struct Algorithm {
  const char* name;
  crypto::Digest digest;
};
// The name in Authorization picks one digest for the body hash, the canonical hash and the HMAC
// alike.
constexpr Algorithm kAlgorithms[] = {
    {"HVN3-HMAC-SHA256", crypto::Digest::kSha256},
    {"HVN3-HMAC-SM3", crypto::Digest::kSm3},
};

// Expects an already lower-cased name; accept and authorization, for instance, stay unsigned.
bool IsSigned(const std::string& lowered) {
  return lowered.starts_with("x-hvn-") || lowered == "host" || lowered == "content-type";
}

// Empty or whitespace-only input gives an empty string.
std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// RFC 3986 form: unreserved bytes stay, everything else is %XX.
std::string Rfc3986(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // Iterating as unsigned char keeps isalnum defined for bytes above 127, which are then
    // escaped.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement containing `from` cannot loop;
  // "a%7E%7E" becomes "a~~".
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// Decoded pairs are sorted by key in a multimap, so duplicate keys survive in arrival order;
// "b=2&a=x%20y" becomes "a=x%20y&b=2".
std::string CanonicalQuery(std::string_view query) {
  std::multimap<std::string, std::string> pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pieces from "&&" or a trailing "&" are skipped, and a piece without "=" is a key with
    // an empty value.
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string key = PercentDecode(piece.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? "" : PercentDecode(piece.substr(eq + 1), true);
    pairs.emplace(std::move(key), std::move(value));
  }
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    // Keys travel unescaped in the canonical form except for the star.
    out += ReplaceAll(key, "*", "%2A") + "=" + Rfc3986(value);
  }
  return out;
}

// The path is used as received, not decoded, and an empty path becomes "/".
std::string CanonicalUri(std::string_view path) {
  std::string uri = path.empty() ? "/" : std::string(path);
  uri = ReplaceAll(uri, "+", "%20");
  uri = ReplaceAll(uri, "*", "%2A");
  return ReplaceAll(uri, "%7E", "~");
}

std::map<std::string, std::vector<std::string>> SignedHeaderValues(const SignedRequest& r) {
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& [name, value] : r.headers) {
    std::string lowered = text::ToLower(name);
    // Repeated headers group under the lower-cased name with trimmed, sorted values, so arrival
    // order does not change the signature.
    if (IsSigned(lowered)) groups[lowered].push_back(Trim(value));
  }
  for (auto& [name, values] : groups) std::sort(values.begin(), values.end());
  return groups;
}

// Returns the first match ignoring case, so later duplicates are not seen.
std::optional<std::string> Header(const SignedRequest& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (text::EqualsIgnoreCase(n, name)) return v;
  }
  return std::nullopt;
}

// Always yields at least one element: "" gives one empty string and "a;;b" gives three.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  while (true) {
    auto pos = s.find(sep);
    out.emplace_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    s = s.substr(pos + 1);
  }
}

// Only the exact UTC form with a trailing Z passes; any extra character gives nullopt, and timegm
// reads the fields as UTC.
std::optional<std::chrono::system_clock::time_point> ParseTimestamp(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (!end || *end != '\0') return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

Refusal Refuse(int status, std::string code, std::string message) {
  return Refusal{status, std::move(code), std::move(message), ""};
}

}  // namespace

std::string CanonicalRequest(const SignedRequest& request,
                             const std::vector<std::string>& signed_headers) {
  std::string_view target = request.target;
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);
  auto groups = SignedHeaderValues(request);
  std::string headers;
  for (const auto& name : signed_headers) {
    std::string joined;
    // groups[name] gives a name absent from the request an empty "name:" line.
    for (const auto& v : groups[name]) joined += (joined.empty() ? "" : ",") + v;
    headers += name + ":" + joined + "\n";
  }
  std::string list;
  for (const auto& name : signed_headers) list += (list.empty() ? "" : ";") + name;
  // Six parts joined by newlines. The header block ends in its own newline, so a blank line
  // separates it from the list, and the digest header goes in as sent.
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, CanonicalUri(path),
                     CanonicalQuery(query), headers, list,
                     Header(request, "x-hvn-content-sha256").value_or(""));
}

std::optional<Refusal> VerifyV3(const SignedRequest& request, const Keys& keys,
                                std::chrono::system_clock::time_point now) {
  auto authorization = Header(request, "Authorization");
  if (!authorization) return Refuse(401, "MissingAuthorization", "Authorization is missing.");

  // "<algorithm> Credential=<id>,SignedHeaders=<a;b>,Signature=<hex>"
  auto space = authorization->find(' ');
  if (space == std::string::npos) {
    return Refuse(400, "InvalidAuthorization", "Authorization is malformed.");
  }
  std::string algorithm_name = authorization->substr(0, space);
  const Algorithm* algorithm = nullptr;
  for (const auto& a : kAlgorithms) {
    if (algorithm_name == a.name) algorithm = &a;
  }
  if (!algorithm) {
    return Refuse(400, "UnsupportedSignatureAlgorithm",
                  "Signature algorithm " + algorithm_name + " is not supported.");
  }
  std::map<std::string, std::string> parts;
  // Items are split on commas without trimming, so a space after a comma leaves a key that is not
  // recognised, and the request counts as malformed.
  for (const auto& item : Split(authorization->substr(space + 1), ',')) {
    auto eq = item.find('=');
    if (eq == std::string::npos) {
      return Refuse(400, "InvalidAuthorization", "Authorization is malformed.");
    }
    parts[item.substr(0, eq)] = item.substr(eq + 1);
  }
  // A repeated key overwrites its earlier value, leaving fewer than three keys.
  if (parts.size() != 3 || !parts.contains("Credential") || !parts.contains("SignedHeaders") ||
      !parts.contains("Signature")) {
    return Refuse(400, "InvalidAuthorization", "Authorization is malformed.");
  }
  if (parts["Credential"] != keys.access_key_id) {
    return Refuse(403, "InvalidAccessKeyId.NotFound", "Specified access key is not found.");
  }

  auto token = Header(request, "x-hvn-security-token");
  // When a token is demanded, a missing header fails too, since nullopt differs from any set
  // value.
  if (keys.security_token && token != keys.security_token) {
    return Refuse(403, "InvalidSecurityToken.Mismatch", "Specified security token is not valid.");
  }
  if (token && Header(request, "x-hvn-accesskey-id") != keys.access_key_id) {
    return Refuse(403, "InvalidAccessKeyId.Mismatch",
                  "The access key id header does not match the credential.");
  }

  auto payload = Header(request, "x-hvn-content-sha256");
  // A missing digest header is refused the same way as a wrong one.
  if (!payload || *payload != crypto::HexEncode(crypto::Hash(algorithm->digest, request.body))) {
    return Refuse(400, "ContentSHA256Mismatch", "The body digest does not match the body.");
  }

  auto date = Header(request, "x-hvn-date");
  auto when = date ? ParseTimestamp(*date) : std::nullopt;
  if (!when) return Refuse(400, "InvalidTimeStamp.Format", "x-hvn-date is missing or malformed.");
  // Both ends are inclusive, so a date exactly 15 minutes off still passes.
  if (*when > now + kMaxClockSkew || *when < now - kMaxClockSkew) {
    return Refuse(400, "InvalidTimeStamp.Expired", "x-hvn-date is too far from the server time.");
  }
  // Only presence is checked.
  if (!Header(request, "x-hvn-signature-nonce")) {
    return Refuse(400, "MissingSignatureNonce", "x-hvn-signature-nonce is missing.");
  }

  // The client must sign every header of the signed set that it sends, and only those.
  std::vector<std::string> expected;
  // Map keys come out sorted and lower-case, so SignedHeaders must list exactly these in that
  // order, no more and no fewer.
  for (const auto& [name, values] : SignedHeaderValues(request)) expected.push_back(name);
  std::vector<std::string> claimed = Split(parts["SignedHeaders"], ';');
  // Computed before the list check so that both refusals below can carry it.
  std::string canonical = CanonicalRequest(request, expected);
  if (claimed != expected) {
    Refusal r = Refuse(400, "IncompleteSignature",
                       "SignedHeaders does not list the signed headers of the request.");
    r.canonical_request = canonical;
    return r;
  }
  std::string to_sign =
      algorithm_name + "\n" + crypto::HexEncode(crypto::Hash(algorithm->digest, canonical));
  std::string want =
      crypto::HexEncode(crypto::Hmac(algorithm->digest, keys.access_key_secret, to_sign));
  const std::string& got = parts["Signature"];
  // The length is checked first, then CRYPTO_memcmp compares in constant time, so timing does not
  // show how many leading characters match.
  if (got.size() != want.size() || CRYPTO_memcmp(got.data(), want.data(), want.size()) != 0) {
    Refusal r = Refuse(400, "SignatureDoesNotMatch",
                       "The request signature does not conform to the server's calculation.");
    r.canonical_request = canonical;
    return r;
  }
  return std::nullopt;
}

}  // namespace corvish::standin
