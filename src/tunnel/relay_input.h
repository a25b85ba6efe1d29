#pragma once
// Internal to the relay: reads its input the way File2WS needs it, first only what is
// there already, so that the caller can settle its sends before waiting for more. Each
// system has its own file (relay_input_posix.cpp, relay_input_windows.cpp).
#include <cstddef>
#include <optional>

#include "common/error.h"

namespace corvish::tunnel {

class RelayInput {
 public:
  explicit RelayInput(int fd);

  // One read if it needs no waiting: the bytes (0 at the end of input) or the error, or
  // nullopt when nothing is there yet.
  std::optional<Result<std::size_t>> TryRead(char* buf, std::size_t size);

  // One read, waiting as long as it takes; 0 bytes means the end of input.
  Result<std::size_t> Read(char* buf, std::size_t size);

 private:
  int fd_;
  int mode_;  // how this system's file tells whether input is there
};

}  // namespace corvish::tunnel
