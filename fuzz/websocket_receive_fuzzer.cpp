// The tunnel reads whatever the gateway (or anything posing as it) sends: no server bytes may
// crash the websocket client, hang it, or leak a thread or a descriptor. A fake server on one
// end of a socketpair reads the upgrade request and answers; the dial and the reads are the
// product's own, on the other end.
//
// First byte: bit 0 clear, the server accepts the upgrade and the rest of the input is the
// raw frames that follow; bit 0 set, the rest is the server's whole answer to the upgrade
// request, status line and headers included (in it, "@ACCEPT@" stands for the
// Sec-WebSocket-Accept value of the request's key). Bits 1-3 pick the read buffer's size.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/text.h"
#include "crypto/crypto.h"
#include "http/socket_opener.h"
#include "tunnel/dial.h"
#include "tunnel/dial_error.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough never to cut a good run short on a loaded machine, well under -timeout=10.
constexpr auto kDeadline = 4s;
constexpr std::string_view kUrl = "ws://gateway.test/proxy/localhost/22";
constexpr std::string_view kAcceptMark = "@ACCEPT@";
constexpr std::size_t kReadSizes[] = {1, 3, 16, 125, 1024, 4096, 4097, 32768};

// Hands the dial the client's end of the socketpair; whatever the dial does not take is
// closed here.
class PairOpener final : public corvish::http::SocketOpener {
 public:
  explicit PairOpener(int fd) : SocketOpener(""), fd_(fd) {}
  ~PairOpener() override {
    if (fd_ >= 0) ::close(fd_);
  }
  corvish::Result<int> Open(const std::string&, std::uint16_t,
                            std::chrono::milliseconds) const override {
    if (fd_ < 0) return corvish::Fail("opened twice");
    return std::exchange(fd_, -1);
  }

 private:
  mutable int fd_;
};

std::string AcceptFor(std::string_view request) {
  const std::string lower = corvish::text::ToLower(request);
  constexpr std::string_view kName = "\r\nsec-websocket-key:";
  auto at = lower.find(kName);
  if (at == std::string::npos) return "";
  auto start = at + kName.size();
  auto end = request.find("\r\n", start);
  std::string_view key = request.substr(start, end - start);
  while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  std::string digest = corvish::crypto::Hash(
      corvish::crypto::Digest::kSha1, std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  return corvish::crypto::Base64Encode(digest);
}

std::string ReplaceAll(std::string_view text, std::string_view mark, std::string_view with) {
  std::string out;
  for (;;) {
    auto at = text.find(mark);
    out.append(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    out.append(with);
    text.remove_prefix(at + mark.size());
  }
}

// The fake server: reads the request up to its blank line, writes the answer (the valid 101
// first unless `raw_answer`), ends its sending side, then reads (and drops) whatever the
// client sends until the client closes, so the client's pongs and close frames never block.
// Closes its end when done or at the deadline, whichever comes first.
void Serve(int fd, std::string_view input, bool raw_answer) {
  const auto deadline = Clock::now() + kDeadline;
  std::string request;
  bool request_done = false;
  std::string answer;
  std::size_t sent = 0;
  bool write_closed = false;
  char buf[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (request_done && !write_closed) p.events |= POLLOUT;
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) break;  // the client closed
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0 && !request_done) {
        request.append(buf, static_cast<std::size_t>(n));
        if (request.find("\r\n\r\n") != std::string::npos) {
          request_done = true;
          std::string accept = AcceptFor(request);
          if (raw_answer) {
            answer = ReplaceAll(input, kAcceptMark, accept);
          } else {
            answer =
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                accept + "\r\n\r\n";
            answer.append(input);
          }
        }
      }
    }
    if (request_done && !write_closed && (p.revents & POLLOUT)) {
      ssize_t n =
          ::send(fd, answer.data() + sent, answer.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (sent == answer.size()) {
        ::shutdown(fd, SHUT_WR);
        write_closed = true;
      }
    }
  }
  ::close(fd);
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void ReadUntilFailure(corvish::tunnel::Session& session, std::size_t read_size,
                      std::size_t input_size) {
  std::vector<char> buffer(read_size);
  std::size_t total = 0;
  // The answer holds at most the input with each "@ACCEPT@" grown to 28 bytes. Every piece
  // but the last of a message carries at least one byte, and every message takes at least
  // two bytes of frame header: more reads than this means a read is stuck.
  const std::size_t limit = 4 * input_size;
  for (std::size_t reads = 0;; ++reads) {
    Check(reads <= limit + 2);
    auto piece = session.ReadSome(buffer);
    if (!piece) {
      Check(!piece.error().Text().empty());
      break;
    }
    Check(piece->size <= buffer.size());
    total += piece->size;
    Check(total <= limit);
  }
  (void)session.Close(200ms);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The client may write to a server that has already gone; that must be an error, not a
  // signal.
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvish;
  if (size == 0) return 0;
  const std::uint8_t plan = data[0];
  const bool raw_answer = plan & 1;
  const std::size_t read_size = kReadSizes[(plan >> 1) & 7];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  int fds[2];
  Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  std::thread server(Serve, fds[1], input, raw_answer);
  {
    PairOpener opener(fds[0]);
    tunnel::DialOptions options;
    options.handshake_timeout = kDeadline;
    const std::string url(kUrl);
    auto session = tunnel::Dial(url, "token", opener, options);
    if (session) {
      ReadUntilFailure(*session, read_size, input.size());
    } else {
      const tunnel::DialFailure& failure = session.error();
      if (failure.response) {
        Check(failure.error.Text() == "websocket: bad handshake");
        Check(failure.response->body.size() <= 1024);
        Check(failure.response->status_text.starts_with(std::to_string(failure.response->status)));
      }
      Check(!tunnel::DialErrorMessage(false, url, failure).empty());
      Check(!tunnel::DialErrorMessage(true, url, failure).empty());
    }
  }
  server.join();
  return 0;
}
