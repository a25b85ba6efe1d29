// toml++'s compiled part, built from its own header: Debian ships it as a shared library
// only, and one shared library fewer is one fewer to map and bind at every start.
#define TOML_IMPLEMENTATION
#include "local/toml.h"
