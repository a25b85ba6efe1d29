#pragma once
// Who a proxy's Negotiate or NTLM exchange would speak for when the proxy URL names no user:
// the Kerberos principal of the user's ticket (GSS-API); on Windows the logged-in user (SSPI).
#include <optional>
#include <string>

namespace corvish::http {

// "alice@CORP.TEST"; nullopt when there is no usable ticket or logged-in identity.
std::optional<std::string> SingleSignOnName();

}  // namespace corvish::http
