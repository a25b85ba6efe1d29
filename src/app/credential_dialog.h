#pragma once
// The dialogue of `config`: asks for the file name and the four values, writes the file.
#include "common/error.h"

namespace corvish::app {

// Prompts on standard output, answers from standard input; the writer's error, if any.
Status setCredentialConfig();

}  // namespace corvish::app
