#include "tunnel/receive_buffer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace corvish::tunnel {
namespace {

// Copies `data` into the buffer as one commit; the space must be there.
void Put(ReceiveBuffer& buf, std::string_view data, bool message_done, bool text = false) {
  std::span<char> space = buf.Space();
  ASSERT_GE(space.size(), data.size());
  std::memcpy(space.data(), data.data(), data.size());
  buf.Commit(data.size(), message_done, text);
}

struct Seen {
  std::string bytes;
  bool text;
  bool message_done;
  bool operator==(const Seen&) const = default;
};

// Drains `pieces` pieces, each consumed whole.
std::vector<Seen> Drain(ReceiveBuffer& buf, std::size_t pieces) {
  std::vector<Seen> out;
  for (std::size_t i = 0; i < pieces; ++i) {
    auto piece = buf.Wait();
    EXPECT_TRUE(piece.has_value());
    if (!piece) break;
    out.push_back(
        {std::string(piece->bytes.begin(), piece->bytes.end()), piece->text, piece->message_done});
    buf.Consume(piece->bytes.size());
  }
  return out;
}

TEST(ReceiveBuffer, PiecesStopAtMessageEndsAndAtTheWrap) {
  ReceiveBuffer buf(16);
  Put(buf, "abc", true);
  Put(buf, "", true);  // an empty message
  Put(buf, "defgh", false, true);
  Put(buf, "ij", true, true);
  EXPECT_EQ(Drain(buf, 3), (std::vector<Seen>{
                               {"abc", false, true},
                               {"", false, true},
                               {"defghij", true, true},
                           }));
  // 10 of 16 used: the next commit may take 6 bytes up to the end of the ring, and the
  // piece that holds them stops there.
  Put(buf, "klmnop", false);
  Put(buf, "qr", true);
  Put(buf, "", true, true);  // an empty text message
  EXPECT_EQ(Drain(buf, 3), (std::vector<Seen>{
                               {"klmnop", false, false},
                               {"qr", false, true},
                               {"", true, true},
                           }));
}

TEST(ReceiveBuffer, PartOfAPieceLeavesTheRestInItsMessage) {
  ReceiveBuffer buf(16);
  Put(buf, "abcd", true);
  Put(buf, "ef", true, true);
  auto piece = buf.Wait();
  ASSERT_TRUE(piece);
  buf.Consume(3);
  EXPECT_EQ(Drain(buf, 2), (std::vector<Seen>{{"d", false, true}, {"ef", true, true}}));
}

TEST(ReceiveBuffer, FullBufferPausesTheFillerUntilAQuarterIsFree) {
  ReceiveBuffer buf(16);
  Put(buf, std::string(16, 'x'), false);
  EXPECT_TRUE(buf.Space().empty());
  auto piece = buf.Wait();
  ASSERT_TRUE(piece);
  EXPECT_FALSE(buf.Consume(3)) << "3 free bytes are not worth a read";
  EXPECT_TRUE(buf.Consume(1));
  EXPECT_FALSE(buf.Consume(1)) << "resumed once";
  EXPECT_EQ(buf.Space().size(), 5u);
}

TEST(ReceiveBuffer, TooManyMessageEndsPauseTheFiller) {
  ReceiveBuffer buf(4096);
  for (std::size_t i = 0; i < ReceiveBuffer::kMaxMessageEnds; ++i) Put(buf, "m", true);
  EXPECT_TRUE(buf.Space().empty()) << "room for bytes, none for another message end";
  auto piece = buf.Wait();
  ASSERT_TRUE(piece);
  EXPECT_TRUE(buf.Consume(piece->bytes.size()));
  EXPECT_FALSE(buf.Space().empty());
}

TEST(ReceiveBuffer, TheEndComesAfterTheBytesAndStays) {
  ReceiveBuffer buf(64);
  Put(buf, "data", false);
  buf.EndWithError(Error("gone"));
  auto piece = buf.Wait();
  ASSERT_TRUE(piece);
  EXPECT_EQ(std::string(piece->bytes.begin(), piece->bytes.end()), "data");
  buf.Consume(2);  // half of it: the rest still comes first
  piece = buf.Wait();
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->bytes.size(), 2u);
  buf.Consume(2);
  for (int i = 0; i < 2; ++i) {
    auto end = buf.Wait();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().Text(), "gone");
  }
}

// A filler and a drainer on their own threads, the filler pausing and being resumed as
// the relay does it: the bytes and the message ends come out as they went in.
TEST(ReceiveBuffer, ThreadsSeeTheStreamInOrder) {
  constexpr std::size_t kMessages = 3000;
  std::mt19937 rng(5);
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < kMessages; ++i) {
    std::string m(rng() % 3000, '\0');
    for (char& ch : m) ch = static_cast<char>(rng());
    messages.push_back(std::move(m));
  }
  ReceiveBuffer buf(4096);
  std::mutex mu;
  std::condition_variable cv;
  int resumes = 0;  // handed from the drainer to the filler

  std::thread filler([&] {
    std::mt19937 sizes(9);
    for (const std::string& m : messages) {
      std::size_t pos = 0;
      do {
        std::span<char> space = buf.Space();
        if (space.empty()) {
          buf.Publish();
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return resumes > 0; });
          --resumes;
          continue;
        }
        std::size_t n = std::min<std::size_t>({space.size(), m.size() - pos, 1 + sizes() % 1500});
        std::memcpy(space.data(), m.data() + pos, n);
        pos += n;
        buf.Commit(n, pos == m.size(), false);
        if (sizes() % 4 == 0) buf.Publish();
      } while (pos < m.size());
    }
    buf.EndWithError(Error("done"));
  });

  std::vector<std::string> got(1);
  for (;;) {
    auto piece = buf.Wait();
    if (!piece) {
      EXPECT_EQ(piece.error().Text(), "done");
      break;
    }
    got.back().append(piece->bytes.begin(), piece->bytes.end());
    if (piece->message_done) got.emplace_back();
    if (buf.Consume(piece->bytes.size())) {
      std::lock_guard lock(mu);
      ++resumes;
      cv.notify_one();
    }
  }
  filler.join();
  got.pop_back();
  EXPECT_TRUE(got == messages);
}

}  // namespace
}  // namespace corvish::tunnel
