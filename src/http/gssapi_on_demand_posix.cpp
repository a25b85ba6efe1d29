// The GSS-API calls libcurl and the Negotiate check make, answered by the system's library
// once the first of them is made: Kerberos and its five libraries are loaded only when a
// proxy asks for Negotiate or NTLM, not at every start. Without the library, every call
// answers GSS_S_UNAVAILABLE, and the proxy's scheme is reported as one corvish cannot use.
#include <dlfcn.h>
#include <gssapi/gssapi.h>

namespace {

// Loads on the first call of any forwarder, not at process start, through a static initializer
// that runs once even when threads race. RTLD_NOW binds every symbol at load, so a missing
// dependency fails here rather than inside a later call. RTLD_LOCAL keeps the library's symbols
// from resolving references of libraries loaded later.
void* Library() {
  // Never unloaded: mechanism plugins and cached credentials live on in it.
  static void* const lib = dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL);
  // Null when the library or one of its dependencies fails to load; that result is cached too, so
  // no later call retries the load.
  return lib;
}

// F is a function type, such as decltype(::gss_wrap), so the returned pointer carries the
// signature the header declares. Null when the library is absent or does not export the name.
template <class F>
F* Find(const char* name) {
  // Library() is asked on every lookup, but its load happens only once.
  void* lib = Library();
  // Casting the void* from dlsym to a function pointer is conditionally supported in C++ and
  // defined on POSIX systems, which this lookup depends on.
  return lib != nullptr ? reinterpret_cast<F*>(dlsym(lib, name)) : nullptr;
}

// 1.2.840.113554.1.2.1.4, the host-based service name type. The library compares name types
// by value, so this copy stands for its own.
gss_OID_desc host_based_service = {10,
                                   const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04")};

}  // namespace

extern "C" {

// Defined here with C linkage under the header's name, so code that reads this object gets a local
// descriptor instead of a data symbol from a library that may not be loaded yet.
gss_OID GSS_C_NT_HOSTBASED_SERVICE = &host_based_service;

// Each use defines one extern "C" function with the library's name and parameters. Its own static
// pointer is looked up on its first call only; a null result stays null, and the call then zeroes
// *minor_status and leaves every other output as the caller set it. The body names minor_status,
// so each forwarded signature must use that name for its first parameter.
#define CORVISH_GSS_FORWARD(name, params, args)              \
  OM_uint32 name params {                                    \
    static auto* const call = Find<decltype(::name)>(#name); \
    if (call == nullptr) {                                   \
      *minor_status = 0;                                     \
      return GSS_S_UNAVAILABLE;                              \
    }                                                        \
    return call args;                                        \
  }

// The thirteen forwarders pass their arguments through unchanged and return the library's major
// status, with its minor status written by the library.
CORVISH_GSS_FORWARD(gss_acquire_cred,
                    (OM_uint32 * minor_status, gss_name_t desired_name, OM_uint32 time_req,
                     gss_OID_set desired_mechs, gss_cred_usage_t cred_usage,
                     gss_cred_id_t* output_cred_handle, gss_OID_set* actual_mechs,
                     OM_uint32* time_rec),
                    (minor_status, desired_name, time_req, desired_mechs, cred_usage,
                     output_cred_handle, actual_mechs, time_rec))
CORVISH_GSS_FORWARD(gss_delete_sec_context,
                    (OM_uint32 * minor_status, gss_ctx_id_t* context_handle,
                     gss_buffer_t output_token),
                    (minor_status, context_handle, output_token))
CORVISH_GSS_FORWARD(gss_display_name,
                    (OM_uint32 * minor_status, gss_name_t input_name,
                     gss_buffer_t output_name_buffer, gss_OID* output_name_type),
                    (minor_status, input_name, output_name_buffer, output_name_type))
CORVISH_GSS_FORWARD(gss_display_status,
                    (OM_uint32 * minor_status, OM_uint32 status_value, int status_type,
                     gss_OID mech_type, OM_uint32* message_context, gss_buffer_t status_string),
                    (minor_status, status_value, status_type, mech_type, message_context,
                     status_string))
CORVISH_GSS_FORWARD(gss_import_name,
                    (OM_uint32 * minor_status, gss_buffer_t input_name_buffer,
                     gss_OID input_name_type, gss_name_t* output_name),
                    (minor_status, input_name_buffer, input_name_type, output_name))
CORVISH_GSS_FORWARD(gss_init_sec_context,
                    (OM_uint32 * minor_status, gss_cred_id_t claimant_cred_handle,
                     gss_ctx_id_t* context_handle, gss_name_t target_name, gss_OID mech_type,
                     OM_uint32 req_flags, OM_uint32 time_req,
                     gss_channel_bindings_t input_chan_bindings, gss_buffer_t input_token,
                     gss_OID* actual_mech_type, gss_buffer_t output_token, OM_uint32* ret_flags,
                     OM_uint32* time_rec),
                    (minor_status, claimant_cred_handle, context_handle, target_name, mech_type,
                     req_flags, time_req, input_chan_bindings, input_token, actual_mech_type,
                     output_token, ret_flags, time_rec))
CORVISH_GSS_FORWARD(gss_inquire_context,
                    (OM_uint32 * minor_status, gss_ctx_id_t context_handle, gss_name_t* src_name,
                     gss_name_t* targ_name, OM_uint32* lifetime_rec, gss_OID* mech_type,
                     OM_uint32* ctx_flags, int* locally_initiated, int* open),
                    (minor_status, context_handle, src_name, targ_name, lifetime_rec, mech_type,
                     ctx_flags, locally_initiated, open))
CORVISH_GSS_FORWARD(gss_inquire_cred,
                    (OM_uint32 * minor_status, gss_cred_id_t cred_handle, gss_name_t* name,
                     OM_uint32* lifetime, gss_cred_usage_t* cred_usage, gss_OID_set* mechanisms),
                    (minor_status, cred_handle, name, lifetime, cred_usage, mechanisms))
CORVISH_GSS_FORWARD(gss_release_buffer, (OM_uint32 * minor_status, gss_buffer_t buffer),
                    (minor_status, buffer))
CORVISH_GSS_FORWARD(gss_release_cred, (OM_uint32 * minor_status, gss_cred_id_t* cred_handle),
                    (minor_status, cred_handle))
CORVISH_GSS_FORWARD(gss_release_name, (OM_uint32 * minor_status, gss_name_t* input_name),
                    (minor_status, input_name))
CORVISH_GSS_FORWARD(gss_unwrap,
                    (OM_uint32 * minor_status, gss_ctx_id_t context_handle,
                     gss_buffer_t input_message_buffer, gss_buffer_t output_message_buffer,
                     int* conf_state, gss_qop_t* qop_state),
                    (minor_status, context_handle, input_message_buffer, output_message_buffer,
                     conf_state, qop_state))
CORVISH_GSS_FORWARD(gss_wrap,
                    (OM_uint32 * minor_status, gss_ctx_id_t context_handle, int conf_req_flag,
                     gss_qop_t qop_req, gss_buffer_t input_message_buffer, int* conf_state,
                     gss_buffer_t output_message_buffer),
                    (minor_status, context_handle, conf_req_flag, qop_req, input_message_buffer,
                     conf_state, output_message_buffer))

#undef CORVISH_GSS_FORWARD

}  // extern "C"
