#include <windows.h>
// after windows.h, and asked for the SSPI declarations
#define SECURITY_WIN32
#include <security.h>

#include <string>

#include "http/sso_identity.h"

namespace corvish::http {

std::optional<std::string> SingleSignOnName() {
  // DOMAIN\user: the identity SSPI's Negotiate and NTLM speak for.
  wchar_t name[512];
  ULONG size = static_cast<ULONG>(sizeof name / sizeof name[0]);
  if (!GetUserNameExW(NameSamCompatible, name, &size)) return std::nullopt;
  int bytes =
      WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), out.data(), bytes, nullptr,
                      nullptr);
  return out;
}

}  // namespace corvish::http
