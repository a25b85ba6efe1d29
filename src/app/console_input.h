#pragma once
// Reading the answers of `config` from standard input.
#include <string>

#include "common/error.h"

namespace corvish::app {

// One word of one line, read byte by byte so that nothing after the line is consumed:
// leading blanks are skipped, the word ends at white space, blanks up to the line feed are
// skipped and the line feed consumed. A second word on the line stops the reading after its
// first byte; the rest of that line is left for the next read. An empty line or the end of
// input gives what was read so far (often nothing). Nothing here is an error.
std::string ReadWord(int fd);

struct LongTextLine {
  std::string bytes;
  Status status;  // "EOF" when the input ended before anything was read, or the read error
};

// A long answer: bytes up to a carriage return, with backspace removing the last byte and
// line feeds skipped. Reads ahead up to 10240 bytes; what follows the carriage return in that
// read is dropped. The end of input ends the answer too.
LongTextLine ReadLongTextLine(int fd);

}  // namespace corvish::app
