# Every third-party package the build uses, found once here; the folders link the targets.
# Each is a Debian 12 package that scripts/install-deps installs. For Windows they come from
# the prefix it builds (cmake/mingw-w64.cmake), and the exe links them all statically.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(WIN32)
  set(OPENSSL_USE_STATIC_LIBS ON)
endif()
find_package(OpenSSL 3 REQUIRED)
if(WIN32)
  # Beside Winsock and the certificate store, which FindOpenSSL adds: the CryptoAPI seed and
  # the event log (advapi32), and the check for a desktop to show errors on (user32).
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES advapi32 user32)
endif()
find_package(Boost 1.81 REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(tomlplusplus REQUIRED)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# Windows has its own system proxy settings, which WinHTTP reads.
if(NOT WIN32)
  pkg_check_modules(LIBPROXY REQUIRED IMPORTED_TARGET libproxy-1.0)
endif()
if(CORVISH_TESTS)
  find_package(GTest REQUIRED)
endif()
if(CORVISH_BENCH)
  find_package(benchmark REQUIRED)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/CorvishCurl.cmake)

# corvish_library(NAME source.cpp ...): one subsystem's library; users include its headers
# as "folder/header.h" from src/.
function(corvish_library name)
  add_library(${name} ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
