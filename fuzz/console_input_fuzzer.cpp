// The answers to `config` are typed or piped in: reading any bytes must never crash or hang.
// The first byte chooses, call by call, between the word reader and the long-answer reader;
// the rest is the input, read until it is used up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/console_input.h"
#include "fuzz/memfd_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvish::app;
  if (size == 0) return 0;
  const std::uint8_t plan = data[0];
  ++data, --size;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  corvish::fuzz::MemfdInput in(data, size);

  // Every call that is not at the end consumes at least one byte, so this bounds the calls.
  for (std::size_t call = 0; call <= size + 1; ++call) {
    const std::size_t before = in.Offset();
    if (plan & (1u << (call % 8))) {
      LongTextLine line = ReadLongTextLine(in.fd());
      // Backspaces and line ends are edits, never content.
      if (line.bytes.find_first_of("\b\r\n") != std::string::npos) __builtin_trap();
      if (line.bytes.size() > size - before) __builtin_trap();
      if (!line.status && line.status.error().Text() != "EOF") __builtin_trap();
      if (!line.status && !line.bytes.empty()) __builtin_trap();
    } else {
      std::string word = ReadWord(in.fd());
      // A word holds no white space and is a run of the bytes that were read for it.
      if (word.find_first_of(" \t\v\f\r\n") != std::string::npos) __builtin_trap();
      if (input.substr(before).find(word) == std::string_view::npos) __builtin_trap();
    }
    const std::size_t after = in.Offset();
    if (after < before || after > size) __builtin_trap();
    if (after == before) {
      if (before != size) __builtin_trap();  // stuck before the end
      break;
    }
  }
  return 0;
}
