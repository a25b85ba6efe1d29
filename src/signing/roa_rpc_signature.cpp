/*
 * Builds and signs two request signature styles. The ROA text joins the method, four standard
 * header values, the sorted x-hvn- headers, and the path with its sorted query. The RPC text sorts
 * and escapes the signed parameters into one form string, escapes that again, and prefixes the
 * method and "%2F". Both are signed with HMAC-SHA1 and Base64, and the RPC key ends in "&".
 */
#include "signing/roa_rpc_signature.h"

#include <algorithm>
#include <map>

#include "common/query_escape.h"
#include "common/text.h"
#include "crypto/crypto.h"
#include "signing/encoding.h"
#include "signing/sorter.h"

namespace corvish::signing {
namespace {

constexpr std::string_view kHeaderPrefix = "x-hvn-";

// Exact, case-sensitive lookup: the client core stores these names in lower case.
std::string_view HeaderValue(const Entries& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

std::string CanonicalizedHeaders(const Entries& headers) {
  // Two names that differ only in case collapse into one; the first one seen stays. The map
  // keeps the names in byte order.
  std::map<std::string, std::string_view> lowered;
  for (const auto& [k, v] : headers) {
    std::string name = text::ToLower(k);
    // The prefix is tested after lowering, so a name such as X-Hvn-A also counts.
    if (name.starts_with(kHeaderPrefix)) lowered.emplace(std::move(name), v);
  }
  std::string out;
  for (const auto& [name, value] : lowered) {
    out += name;
    out += ':';
    out += value;
    out += '\n';
  }
  return out;
}

}  // namespace

std::string GetStringToSign(const RequestView& request) { return getStringToSign(request); }

std::string getStringToSign(const RequestView& request) {
  Entries query = request.query;
  // Sorted by key bytes. A key with an empty value is written without "=", so {b:"", a:"1"} gives
  // "a=1&b".
  std::sort(query.begin(), query.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  for (const auto& [k, v] : query) {
    text += '&';
    text += k;
    if (!v.empty()) {
      text += '=';
      text += v;
    }
  }
  std::string resource(request.pathname);
  // Every pair starts with '&', so the first one is skipped: path "/p" with query {a:1} gives
  // "/p?a=1". Without a query, no "?" is added.
  if (!text.empty()) {
    size_t start = text.find_first_not_of('&');
    resource += '?';
    if (start != std::string::npos) resource += std::string_view(text).substr(start);
  }
  return getSignedStr(request, resource);
}

std::string getSignedStr(const RequestView& request, std::string_view canonicalizedResource) {
  std::string out(request.method);
  // Each of these four header values takes its own line in this fixed order, empty when absent.
  for (std::string_view name : {"accept", "content-md5", "content-type", "date"}) {
    out += '\n';
    out += HeaderValue(request.headers, name);
  }
  out += '\n';
  out += CanonicalizedHeaders(request.headers);
  out += canonicalizedResource;
  return out;
}

std::string GetROASignature(std::string_view stringToSign, std::string_view secret) {
  return sign(stringToSign, secret, "");
}

std::string GetRPCSignature(const Entries& signedParams, std::string_view method,
                            std::string_view secret) {
  return sign(buildRpcStringToSign(signedParams, method), secret, "&");
}

std::string buildRpcStringToSign(const Entries& signedParams, std::string_view method) {
  // ToRfc3986Marks turns the "+" from the first escape into "%20". The second escape then writes
  // it as "%2520" and turns each "&" and "=" into %26 and %3D.
  std::string encoded = text::QueryEscape(ToRfc3986Marks(getUrlFormedMap(signedParams)));
  std::string out(method);
  out += "&%2F&";
  out += encoded;
  return out;
}

std::string getUrlFormedMap(const Entries& params) {
  Sorter sorter = newSorter(params);
  sorter.Sort();
  std::string out;
  for (size_t i = 0; i < sorter.Len(); ++i) {
    if (i) out += '&';
    out += text::QueryEscape(sorter.Keys[i]);
    out += '=';
    out += text::QueryEscape(sorter.Vals[i]);
  }
  return out;
}

std::string sign(std::string_view stringToSign, std::string_view secret,
                 std::string_view secretSuffix) {
  std::string key(secret);
  key += secretSuffix;
  // The HMAC key is the secret plus the suffix: secret "s" gives "s&" for RPC and "s" for ROA.
  return crypto::Base64Encode(shaHmac1(stringToSign, key));
}

std::string shaHmac1(std::string_view data, std::string_view key) {
  return crypto::Hmac(crypto::Digest::kSha1, key, data);
}

}  // namespace corvish::signing
