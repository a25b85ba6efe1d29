#pragma once
// The network probes of `corvish doctor` below what the connect path reports on its own:
// name resolution and the TLS handshake, each with a time limit.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "http/native_socket.h"

namespace corvish::doctor {

// The addresses `host` resolves to, or the resolver's complaint; gives up after `timeout`
// (the lookup itself cannot be cancelled, so it is left to finish on its own).
Result<std::vector<std::string>> Resolve(const std::string& host,
                                         std::chrono::milliseconds timeout);

enum class Trust { kTrusted, kNotChecked, kUnknownIssuer, kNameMismatch, kOutOfDate, kOther };

struct TlsFacts {
  std::string version;  // "TLSv1.3"
  std::string subject, issuer;
  Trust trust = Trust::kTrusted;
  std::string trust_text;  // the verifier's words when not trusted
  // The Date header of the answer to a plain HEAD request, when one was asked for.
  std::optional<std::string> date;
  std::chrono::system_clock::time_point date_seen;
};

// A TLS handshake on `fd` (taken over and closed) as the connect path makes it: SNI and
// host name check for `host`, the roots of the default paths (SSL_CERT_FILE included).
// The certificate is looked at even when it is not trusted, so the report can name it;
// nothing is sent over an untrusted connection. With `date_for` set (the Host header),
// a HEAD request asks the server for its Date.
Result<TlsFacts> ProbeTls(http::NativeSocket fd, const std::string& host, bool verify,
                          const std::optional<std::string>& date_for,
                          std::chrono::milliseconds timeout);

// The time of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), in whole seconds: any year
// from 1 to 9999 fits.
std::optional<std::chrono::sys_seconds> ParseHttpDate(const std::string& text);

}  // namespace corvish::doctor
