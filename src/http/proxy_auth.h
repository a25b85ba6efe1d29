#pragma once
// Internal to http/: how libcurl handles, the API client's and the tunnel opener's alike,
// authenticate to a proxy and report what went wrong with it.
#include <curl/curl.h>

#include <optional>
#include <string>

#include "common/error.h"

namespace corvish::http::internal {

// Sets the proxy URL and its authentication on `c` ("" for a direct connection). Credentials
// are never sent before the proxy asks, and only in a scheme it offered: Basic, Digest, NTLM
// or Negotiate with the URL's user and password; without them Negotiate (the user's Kerberos
// ticket) or NTLM through the system's single sign-on.
void ApplyProxy(CURL* c, const std::string& proxy_url);

// The scheme (ProxyScheme bit) the last transfer's proxy negotiated; 0 when it asked for none.
unsigned NegotiatedScheme(CURL* c, const std::string& proxy_url);

// The error of a failed transfer when the proxy is what failed it (unreachable, refusing or
// wanting credentials); nullopt when the failure lies beyond the proxy. `why` is libcurl's
// text, already without the proxy's password.
std::optional<Error> ProxyFailure(CURL* c, CURLcode rc, const std::string& proxy_url,
                                  const std::string& why);

// A failed transfer without a proxy, or one that failed beyond it, as a DirectError: whether
// it found no connection or ran out of time. `text` is what the error says.
Error DirectFailure(CURLcode rc, std::string text);

}  // namespace corvish::http::internal
