#pragma once
// Byte streams: request and response bodies read piece by piece.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"

namespace corvish::runtime {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to `n` bytes into `buf`; 0 means the end. An error ends the stream.
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
  // Releases what the stream holds; reading after Close gives the end.
  virtual Status Close() { return {}; }
  // What is left, in one piece, when the stream holds it in memory: handing it over spares
  // ReadAll a second copy of a large answer. Nullopt for streams that must be read.
  virtual std::optional<std::string> TakeRest() { return std::nullopt; }
};

// A stream over bytes held in memory.
class StringStream final : public ByteStream {
 public:
  explicit StringStream(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override;
  Status Close() override;
  std::optional<std::string> TakeRest() override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

std::shared_ptr<StringStream> MakeStringStream(std::string data);

// Reads to the end; the first read error is returned and the partial content dropped.
Result<std::string> ReadAll(ByteStream& s);

}  // namespace corvish::runtime
