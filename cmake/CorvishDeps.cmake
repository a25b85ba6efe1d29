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
  add_library(corvish_libproxy_header INTERFACE)
  target_include_directories(corvish_libproxy_header INTERFACE ${LIBPROXY_INCLUDE_DIRS})
endif()
if(CORVISH_TESTS)
  find_package(GTest REQUIRED)
endif()
if(CORVISH_BENCH)
  find_package(benchmark REQUIRED)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/CorvishCurl.cmake)

# connect starts once per ssh connection, and much of a start went to the loader mapping and
# binding shared libraries. So the small ones are built in: fmt and toml++ ship their compiled
# parts as shared libraries only, so their own headers build them here
# (common/fmt_library.cpp, local/toml_library.cpp); re2 and pugixml link their static archives;
# the C++ runtime is linked static except beside the sanitizers, which intercept it. OpenSSL
# and Kerberos stay shared, for the system's security updates. Windows links everything
# statically already.
foreach(lib fmt toml re2 pugixml)
  add_library(corvish_${lib} INTERFACE)
endforeach()
if(WIN32)
  target_link_libraries(corvish_fmt INTERFACE fmt::fmt)
  target_link_libraries(corvish_toml INTERFACE tomlplusplus::tomlplusplus)
  target_link_libraries(corvish_re2 INTERFACE PkgConfig::RE2)
  target_link_libraries(corvish_pugixml INTERFACE PkgConfig::PUGIXML)
else()
  set(built_in fmt toml)
  set(packages fmt::fmt tomlplusplus::tomlplusplus)
  foreach(lib package IN ZIP_LISTS built_in packages)
    foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
      set_property(TARGET corvish_${lib} APPEND PROPERTY INTERFACE_${property}
        $<TARGET_PROPERTY:${package},INTERFACE_${property}>)
    endforeach()
  endforeach()
  set(archived re2 pugixml)
  set(modules RE2 PUGIXML)
  foreach(lib module IN ZIP_LISTS archived modules)
    find_library(CORVISH_${module}_ARCHIVE NAMES lib${lib}.a HINTS ${${module}_LIBRARY_DIRS}
      REQUIRED)
    target_include_directories(corvish_${lib} INTERFACE ${${module}_INCLUDE_DIRS})
    target_link_libraries(corvish_${lib} INTERFACE ${CORVISH_${module}_ARCHIVE} Threads::Threads)
  endforeach()
  if(NOT CORVISH_SANITIZE)
    add_link_options(-static-libstdc++ -static-libgcc)
  endif()
endif()

# corvish_library(NAME source.cpp ...): one subsystem's library; users include its headers
# as "folder/header.h" from src/.
function(corvish_library name)
  add_library(${name} ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
