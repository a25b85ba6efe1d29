# Hardening for every preset, so that the tests run the code as users get it and CI never needs
# a build of its own for the package. Each flag is checked, since a cross compiler or another
# linker may not know it.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

option(CORVISH_WERROR "Turn compiler warnings into errors" OFF)

add_compile_options(-Wall -Wextra)
if(CORVISH_WERROR)
  add_compile_options(-Werror)
endif()

# The stack guard for functions with arrays or address-taken locals, probes so that a large
# frame cannot jump over the guard page, and the CPU's control-flow checks where it has them.
# On Windows the guard only: every frame over a page is probed there anyway (___chkstk_ms),
# MinGW g++ 12 crashes on -fstack-clash-protection with such a frame, and Windows enforces
# none of -fcf-protection's markers (its shadow stack needs a PE flag that binutils 2.40
# cannot set).
if(WIN32)
  set(compile_hardening -fstack-protector-strong)
else()
  set(compile_hardening -fstack-protector-strong -fstack-clash-protection -fcf-protection)
endif()
foreach(flag ${compile_hardening})
  string(MAKE_C_IDENTIFIER "CORVISH_COMPILES${flag}" var)
  check_cxx_compiler_flag(${flag} ${var})
  if(${var})
    add_compile_options(${flag})
  endif()
endforeach()

# _FORTIFY_SOURCE needs the optimiser (glibc warns without it), and beside the sanitizers it
# only hides calls from their interceptors. MinGW's checks, like its stack guard, are in
# libssp, which g++ links only when the guard's flag is on the link line too.
if(WIN32 AND CORVISH_COMPILES_fstack_protector_strong)
  add_link_options(-fstack-protector-strong)
endif()
if(NOT CORVISH_SANITIZE AND (NOT WIN32 OR CORVISH_COMPILES_fstack_protector_strong))
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()

# PIE, the relocations made read-only after every symbol is bound at start (full RELRO), and
# no dependency on a shared library that nothing in the binary calls. Those are ELF's; a PE
# image gets their counterparts from the linker: a relocatable image for ASLR with 64-bit
# entropy, and data pages that are never executable (binutils 2.40's defaults, said here so
# that an older linker cannot drop them).
# The ASan build links position-dependent: its checks fill the data with millions
# of pointers, which a PIE relocates at every start (most of a test's process start).
if(WIN32)
  set(link_hardening LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
elseif(CORVISH_SANITIZE STREQUAL "address")
  set(link_hardening -no-pie LINKER:-z,relro,-z,now LINKER:--as-needed)
else()
  set(link_hardening -pie LINKER:-z,relro,-z,now LINKER:--as-needed)
endif()
foreach(flag ${link_hardening})
  string(REPLACE "LINKER:" "-Wl," id "${flag}")
  string(MAKE_C_IDENTIFIER "CORVISH_LINKS${id}" var)
  check_linker_flag(CXX ${flag} ${var})
  if(${var})
    add_link_options(${flag})
  endif()
endforeach()
