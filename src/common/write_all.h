#pragma once
// The one loop that writes a whole buffer to a file descriptor: files, pipes and stdout.
#include <cstddef>
#include <string_view>

#include "common/error.h"

namespace corvish {

// Writes all of `data`: again after a signal, and after waiting for room when `fd` does not
// block. The error is the system's text for the write that failed; `written`, when given,
// tells how many bytes went out before it.
Status WriteAll(int fd, std::string_view data, std::size_t* written = nullptr);

}  // namespace corvish
