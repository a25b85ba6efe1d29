#include "signing/v3_authorization.h"

#include <algorithm>
#include <memory>

#include "common/query_escape.h"
#include "crypto/crypto.h"
#include "signing/encoding.h"

namespace corvish::signing {
namespace {

constexpr std::string_view kHmacSha256 = "HVN3-HMAC-SHA256";
constexpr std::string_view kHmacSm3 = "HVN3-HMAC-SM3";
constexpr std::string_view kRsaSha256 = "HVN3-RSA-SHA256";

constexpr std::string_view kPemBegin = "-----BEGIN RSA PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END RSA PRIVATE KEY-----";

bool IsSignedHeader(std::string_view lowered) {
  return lowered.starts_with("x-hvn-") || lowered == "host" || lowered == "content-type";
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

void LowerInto(std::string_view in, std::string& out) {
  out.assign(in);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string Join(const std::vector<std::string>& parts, char sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The body of the first PEM block that decodes. Like the usual decoders it tries each
// "-----BEGIN " line in turn, so a block that the armouring step wrapped a second time is
// still found; the closing line must name the same type.
std::optional<std::string> FirstPemBlock(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  for (size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) break;
    std::string_view line = TrimSpace(text.substr(at, eol - at));
    if (!line.ends_with(kDashes) || line.size() < kBegin.size() + kDashes.size()) continue;
    std::string_view type =
        line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
    std::string end_line = "\n-----END " + std::string(type) + "-----";
    size_t end = text.find(end_line, eol);
    if (end == std::string_view::npos) continue;
    std::string body;
    for (char c : text.substr(eol + 1, end > eol ? end - eol - 1 : 0))
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') body += c;
    if (std::optional<std::string> der = crypto::Base64Decode(body); der && !der->empty())
      return der;
  }
  return std::nullopt;
}

}  // namespace

std::string Hash(std::string_view raw, std::string_view signatureAlgorithm) {
  if (signatureAlgorithm == kHmacSha256 || signatureAlgorithm == kRsaSha256)
    return crypto::Hash(crypto::Digest::kSha256, raw);
  if (signatureAlgorithm == kHmacSm3) return crypto::Hash(crypto::Digest::kSm3, raw);
  return {};
}

std::string HexEncode(std::string_view raw) { return crypto::HexEncode(raw); }

std::string SignatureMethod(std::string_view secret, std::string_view source,
                            std::string_view signatureAlgorithm) {
  if (signatureAlgorithm == kHmacSha256)
    return crypto::Hmac(crypto::Digest::kSha256, secret, source);
  if (signatureAlgorithm == kHmacSm3) return crypto::Hmac(crypto::Digest::kSm3, secret, source);
  if (signatureAlgorithm == kRsaSha256) return rsaSign(source, secret);
  return {};
}

CanonicalHeaders getCanonicalHeaders(const Entries& headers) {
  // Sorting (name, value) pairs orders the names and, within one name, its values.
  std::vector<std::pair<std::string, std::string_view>> kept;
  kept.reserve(headers.size());
  std::string lowered;
  for (const auto& [k, v] : headers) {
    LowerInto(k, lowered);
    if (IsSignedHeader(lowered)) kept.emplace_back(lowered, TrimSpace(v));
  }
  std::sort(kept.begin(), kept.end());
  CanonicalHeaders out;
  out.names.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    bool first_of_name = i == 0 || kept[i].first != kept[i - 1].first;
    if (first_of_name) {
      if (i) out.text += '\n';
      out.names.push_back(kept[i].first);
      out.text += kept[i].first;
      out.text += ':';
    } else {
      out.text += ',';
    }
    out.text += kept[i].second;
  }
  if (!kept.empty()) out.text += '\n';
  return out;
}

std::string getCanonicalQueryString(const Entries& query) {
  Entries sorted = query;
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  for (const auto& [k, v] : sorted) {
    text += '&';
    text += k;
    text += '=';
    if (!v.empty()) text += text::QueryEscape(v);
  }
  text = ToRfc3986Marks(text);
  size_t start = text.find_first_not_of('&');
  return start == std::string::npos ? std::string() : text.substr(start);
}

std::string getCanonicalRequest(const RequestView& request, std::string_view payload,
                                const CanonicalHeaders& headers) {
  std::string out(request.method);
  out += '\n';
  out += ToRfc3986Marks(request.pathname.empty() ? std::string_view("/") : request.pathname);
  out += '\n';
  out += getCanonicalQueryString(request.query);
  out += '\n';
  out += headers.text;
  out += '\n';
  out += Join(headers.names, ';');
  out += '\n';
  out += payload;
  return out;
}

std::string GetAuthorization(const RequestView& request, std::string_view signatureAlgorithm,
                             std::string_view payload, std::string_view accesskey,
                             std::string_view secret) {
  CanonicalHeaders headers = getCanonicalHeaders(request.headers);
  std::string canonical = getCanonicalRequest(request, payload, headers);
  std::string toSign(signatureAlgorithm);
  toSign += '\n';
  toSign += HexEncode(Hash(canonical, signatureAlgorithm));
  std::string out(signatureAlgorithm);
  out += " Credential=";
  out += accesskey;
  out += ",SignedHeaders=";
  out += Join(headers.names, ';');
  out += ",Signature=";
  out += HexEncode(SignatureMethod(secret, toSign, signatureAlgorithm));
  return out;
}

std::string rsaSign(std::string_view content, std::string_view secret) {
  Result<std::string> der = parsePrivateKey(secret);
  if (!der) return {};
  // Hashes with SHA-256 and signs PKCS#1 v1.5; refuses keys that are not RSA.
  return crypto::RsaSha256Sign(*der, content).value_or(std::string());
}

Result<std::string> parsePrivateKey(std::string_view privateKey) {
  std::string text;
  std::string begin_line = std::string(kPemBegin) + "\n";
  if (!privateKey.starts_with(begin_line)) text = begin_line;
  text += privateKey;
  std::string end_line = "\n" + std::string(kPemEnd);
  if (!std::string_view(text).ends_with(end_line)) text += end_line;
  std::optional<std::string> der = FirstPemBlock(text);
  if (!der) return Fail("PrivateKey is invalid");
  return *der;
}

}  // namespace corvish::signing
