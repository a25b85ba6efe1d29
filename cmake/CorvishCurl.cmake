# libcurl as scripts/install-deps builds it: static, from Debian's curl source, with HTTP(S),
# proxies and their authentication only. Debian's libcurl.so.4 would load some twenty more
# libraries (LDAP, RTMP with GnuTLS, SSH, PSL, IDN, HTTP/2, ...) that corvish never calls,
# and they cost each run more memory and start-up time than corvish's own code.
set(CORVISH_CURL_PREFIX /opt/corvish-deps/curl
    CACHE PATH "Where scripts/install-deps installed the static libcurl")

find_library(CORVISH_CURL_LIBRARY NAMES libcurl.a PATHS ${CORVISH_CURL_PREFIX}/lib
             NO_DEFAULT_PATH)
find_path(CORVISH_CURL_INCLUDE_DIR curl/curl.h PATHS ${CORVISH_CURL_PREFIX}/include
          NO_DEFAULT_PATH)
if(NOT CORVISH_CURL_LIBRARY OR NOT CORVISH_CURL_INCLUDE_DIR)
  message(FATAL_ERROR "No static libcurl in ${CORVISH_CURL_PREFIX}: run scripts/install-deps "
                      "(or point CORVISH_CURL_PREFIX at the prefix it built)")
endif()

# Negotiate proxy authentication goes through the system's GSS-API. Found by name rather than
# through pkg-config, whose -L.../mit-krb5 would give every binary a run path that the loader
# searches first for each of its libraries.
find_library(CORVISH_GSSAPI_LIBRARY NAMES gssapi_krb5 REQUIRED)

# What the static library needs at link time is what its configure line turned on
# (see `curl_configure` in scripts/install-deps): OpenSSL, GSS-API and threads.
add_library(corvish_libcurl STATIC IMPORTED)
set_target_properties(corvish_libcurl PROPERTIES
  IMPORTED_LOCATION ${CORVISH_CURL_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${CORVISH_CURL_INCLUDE_DIR}
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;${CORVISH_GSSAPI_LIBRARY};Threads::Threads")
