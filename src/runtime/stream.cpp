/*
 * Implements the in-memory StringStream, which reads from a held string by position and can hand
 * over its unread rest. ReadAll prefers that handover and otherwise reads in 16 KiB pieces until a
 * read returns 0.
 */
#include "runtime/stream.h"

#include <algorithm>
#include <cstring>

namespace corvish::runtime {

Result<std::size_t> StringStream::Read(char* buf, std::size_t n) {
  const std::size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

Status StringStream::Close() {
  std::string().swap(data_);  // clear() would keep the memory
  pos_ = 0;
  return {};
}

std::optional<std::string> StringStream::TakeRest() {
  // When nothing has been read yet, the whole string is moved out rather than copied.
  std::string rest = pos_ == 0 ? std::move(data_) : data_.substr(pos_);
  (void)Close();
  return rest;
}

std::shared_ptr<StringStream> MakeStringStream(std::string data) {
  return std::make_shared<StringStream>(std::move(data));
}

Result<std::string> ReadAll(ByteStream& s) {
  if (auto rest = s.TakeRest()) return std::move(*rest);
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = s.Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

}  // namespace corvish::runtime
