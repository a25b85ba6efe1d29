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
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "CORVISH_COMPILES${flag}" var)
  check_cxx_compiler_flag(${flag} ${var})
  if(${var})
    add_compile_options(${flag})
  endif()
endforeach()

# _FORTIFY_SOURCE needs the optimiser (glibc warns without it), and beside the sanitizers it
# only hides calls from their interceptors.
if(NOT CORVISH_SANITIZE)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()

# PIE, the relocations made read-only after every symbol is bound at start (full RELRO), and
# no dependency on a shared library that nothing in the binary calls.
foreach(flag -pie LINKER:-z,relro,-z,now LINKER:--as-needed)
  string(REPLACE "LINKER:" "-Wl," id "${flag}")
  string(MAKE_C_IDENTIFIER "CORVISH_LINKS${id}" var)
  check_linker_flag(CXX ${flag} ${var})
  if(${var})
    add_link_options(${flag})
  endif()
endforeach()
