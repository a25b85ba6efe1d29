# Cross-builds corvish.exe for 64-bit Windows with Debian's MinGW-w64 g++ (cmake --preset windows).
# The libraries come from the prefix that scripts/install-deps builds; the host's own
# /usr/include and /usr/lib are never searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix variants by name: the thread model of the -win32 ones has no std::thread or
# std::mutex in GCC 12, and installing them makes them the unsuffixed default.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT CORVISH_WINDOWS_PREFIX)
  if(DEFINED ENV{CORVISH_WINDOWS_PREFIX})
    set(CORVISH_WINDOWS_PREFIX $ENV{CORVISH_WINDOWS_PREFIX})
  else()
    set(CORVISH_WINDOWS_PREFIX /opt/corvish-deps/windows)
  endif()
endif()
set(CORVISH_WINDOWS_PREFIX ${CORVISH_WINDOWS_PREFIX}
    CACHE PATH "Where scripts/install-deps built the Windows libraries")
# try_compile projects read this file again without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVISH_WINDOWS_PREFIX)

# Headers, libraries and packages from the prefix and MinGW's own runtime only; programs
# (pkg-config, perl, python) from the host.
set(CMAKE_FIND_ROOT_PATH ${CORVISH_WINDOWS_PREFIX} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files and nothing else.
set(PKG_CONFIG_EXECUTABLE x86_64-w64-mingw32-pkg-config CACHE FILEPATH "")
set(ENV{PKG_CONFIG_LIBDIR} ${CORVISH_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Windows 10 APIs; MinGW declares localtime_r and gmtime_r only on request.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -D_POSIX_THREAD_SAFE_FUNCTIONS")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -D_POSIX_THREAD_SAFE_FUNCTIONS")

# One self-contained exe: libstdc++, libgcc and winpthreads linked in, so that only system
# DLLs are imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Test executables built here run under Wine.
find_program(CORVISH_WINE wine)
if(CORVISH_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVISH_WINE})
endif()
