/*
 * Names the principal of the default GSS-API initiator credential: it acquires the credential,
 * asks for its name and remaining lifetime, releases it at once, and renders the name as text. A
 * failed acquisition or inquiry, or an expired credential, gives nullopt.
 */
#include <gssapi/gssapi.h>

#include "http/sso_identity.h"

namespace corvish::http {

std::optional<std::string> SingleSignOnName() {
  OM_uint32 minor = 0;
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  // The default credential cache (KRB5CCNAME): what libcurl's Negotiate would use.
  if (gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_INITIATE,
                       &cred, nullptr, nullptr) != GSS_S_COMPLETE) {
    return std::nullopt;
  }
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 lifetime = 0;
  OM_uint32 status = gss_inquire_cred(&minor, cred, &name, &lifetime, nullptr, nullptr);
  gss_release_cred(&minor, &cred);
  // A lifetime of 0 means the ticket has expired and could no longer authenticate, so it counts as
  // no identity.
  if (status != GSS_S_COMPLETE || lifetime == 0) {
    gss_release_name(&minor, &name);
    return std::nullopt;
  }
  gss_buffer_desc shown = GSS_C_EMPTY_BUFFER;
  std::optional<std::string> out;
  if (gss_display_name(&minor, name, &shown, nullptr) == GSS_S_COMPLETE) {
    out.emplace(static_cast<const char*>(shown.value), shown.length);
  }
  gss_release_buffer(&minor, &shown);
  gss_release_name(&minor, &name);
  return out;
}

}  // namespace corvish::http
