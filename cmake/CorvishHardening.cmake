# Hardening for every preset, so that the tests run the code as users get it and CI never needs
# a build of its own for the package. Each flag is checked, since a cross compiler or another
# linker may not know it.
include(CheckLinkerFlag)

add_compile_options(-Wall -Wextra)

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
