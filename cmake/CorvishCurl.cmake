# libcurl as scripts/install-deps builds it: static, from Debian's curl source, with HTTP(S),
# proxies and their authentication only. Debian's libcurl.so.4 would load some twenty more
# libraries (LDAP, RTMP with GnuTLS, SSH, PSL, IDN, HTTP/2, ...) that corvish never calls,
# and they cost each run more memory and start-up time than corvish's own code.
# For Windows it is in the prefix of the other Windows libraries.
if(WIN32)
  set(curl_prefix ${CORVISH_WINDOWS_PREFIX})
else()
  set(curl_prefix /opt/corvish-deps/curl)
endif()
set(CORVISH_CURL_PREFIX ${curl_prefix}
    CACHE PATH "Where scripts/install-deps installed the static libcurl")

find_library(CORVISH_CURL_LIBRARY NAMES libcurl.a PATHS ${CORVISH_CURL_PREFIX}/lib
             NO_DEFAULT_PATH)
find_path(CORVISH_CURL_INCLUDE_DIR curl/curl.h PATHS ${CORVISH_CURL_PREFIX}/include
          NO_DEFAULT_PATH)
if(NOT CORVISH_CURL_LIBRARY OR NOT CORVISH_CURL_INCLUDE_DIR)
  message(FATAL_ERROR "No static libcurl in ${CORVISH_CURL_PREFIX}: run scripts/install-deps "
                      "(or point CORVISH_CURL_PREFIX at the prefix it built)")
endif()

# What the static library needs at link time is what its configure line turned on
# (see `curl_configure` and `windows_curl_configure` in scripts/install-deps): OpenSSL,
# threads, and the system's Negotiate and NTLM.
if(WIN32)
  # SSPI (secur32) in place of GSS-API, Winsock and its IP helper, and the crypto API.
  set(curl_system_libs ws2_32 iphlpapi secur32 crypt32 bcrypt advapi32 user32)
else()
  # Negotiate proxy authentication goes through the system's GSS-API, loaded when a proxy
  # first asks for it (http/gssapi_on_demand_posix.cpp): Kerberos's six libraries cost every
  # start their loading otherwise.
  add_library(corvish_gssapi_on_demand STATIC
    ${PROJECT_SOURCE_DIR}/src/http/gssapi_on_demand_posix.cpp)
  target_link_libraries(corvish_gssapi_on_demand PRIVATE ${CMAKE_DL_LIBS})
  set(CORVISH_GSSAPI_LIBRARY corvish_gssapi_on_demand)
  set(curl_system_libs ${CORVISH_GSSAPI_LIBRARY})
endif()

add_library(corvish_libcurl STATIC IMPORTED)
set_target_properties(corvish_libcurl PROPERTIES
  IMPORTED_LOCATION ${CORVISH_CURL_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CORVISH_CURL_INCLUDE_DIR}
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;${curl_system_libs};Threads::Threads")
