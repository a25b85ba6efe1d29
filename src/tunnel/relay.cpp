#include "tunnel/relay.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "common/system.h"
#include "common/write_all.h"
#include "tunnel/relay_input.h"

namespace corvish::tunnel {
namespace {

constexpr std::size_t kReadBytes = kMessageBytes;
constexpr std::size_t kInputBuffers = 4;

}  // namespace

std::optional<std::string> ReceiveFailureText(const Error& err) {
  if (err.As<CloseSentError>() != nullptr) return std::nullopt;
  auto* close = err.As<CloseError>();
  if (close != nullptr && close->code() == 1000) return std::nullopt;
  return "proxy-read:" + err.Text();
}

std::optional<std::string> CloseFailureText(const Status& closed) {
  if (closed || closed.error().As<CloseSentError>() != nullptr) return std::nullopt;
  return "Error sending 'close' message: " + closed.error().Text();
}

Status File2WS(CancelToken& token, int in_fd, Session& ws) {
  // The next read goes into one buffer while the messages of the others are sent.
  std::vector<char> bufs[kInputBuffers];
  for (auto& buf : bufs) buf.resize(kReadBytes);
  auto send_failed = [&](Status sent) {
    log::Warning("Writing websockt message: " + sent.error().Text());
    token.Cancel();
    return sent;
  };
  // Every way out waits for the sends under way; one that failed is the result.
  auto finish = [&](Status result) {
    token.Cancel();
    if (auto sent = ws.WaitSent(0); !sent) return send_failed(sent);
    return result;
  };
  RelayInput input(in_fd);
  for (std::size_t i = 0;; i = (i + 1) % kInputBuffers) {
    if (token.Cancelled()) return finish({});
    // This buffer's last message must be out; if that means waiting, for all but one send,
    // so that the next buffers are free at once. And before waiting on input that may not
    // come, the other buffers' must be out too: a failure is reported now, not after the
    // next read.
    if (auto sent = ws.WaitSent(kInputBuffers - 1, 1); !sent) return send_failed(sent);
    auto n = input.TryRead(bufs[i].data(), kReadBytes);
    if (!n) {
      if (auto sent = ws.WaitSent(0); !sent) return send_failed(sent);
      n = input.Read(bufs[i].data(), kReadBytes);
    }
    if (!*n) return finish(Fail(n->error()));
    if (**n == 0) return finish(Fail(Error(std::make_shared<EndOfInput>())));
    if (auto sent = ws.Send({bufs[i].data(), **n}); !sent) return send_failed(sent);
  }
}

void ReceiveTask(Session& ws, CancelToken& token, int out_fd) {
  // The end of the receive side: quiet for a normal close, fatal otherwise.
  auto finish = [&](const Error& err) {
    // Our own close frame is out: the process is ending anyway.
    if (err.As<CloseSentError>() != nullptr) return;
    if (auto failure = ReceiveFailureText(err)) log::Fatal(*failure);
    // Let the SSH client see the end now rather than at its keep-alive timeout.
    ::close(out_fd);
  };
  bool in_message = false;     // the bytes so far did not end their message
  bool stdout_failed = false;  // the rest of this message is dropped
  for (;;) {
    auto piece = ws.Receive();
    if (!piece) {
      if (in_message && !stdout_failed) {
        log::Error("Reading from websocket: " + piece.error().Text());
        token.Cancel();
      }
      return finish(piece.error());
    }
    if (piece->text) log::Fatal(kNonBinaryMessage);
    if (!stdout_failed && !piece->bytes.empty()) {
      if (auto wrote = WriteAll(out_fd, {piece->bytes.data(), piece->bytes.size()}); !wrote) {
        log::Error("Reading from websocket: write /dev/stdout: " + wrote.error().Text());
        token.Cancel();
        stdout_failed = true;
      }
    }
    ws.Consume(piece->bytes.size());
    in_message = !piece->message_done;
    if (piece->message_done) stdout_failed = false;
  }
}

void Relay(Session& ws, int in_fd, int out_fd, std::chrono::nanoseconds write_timeout) {
  system::IgnoreBrokenPipes();
  CancelToken token;
  // Nothing waits for the receive task: the process ends under it.
  std::thread([&] { ReceiveTask(ws, token, out_fd); }).detach();

  Status sent = File2WS(token, in_fd, ws);
  if (!sent) {
    if (sent.error().As<EndOfInput>() != nullptr) {
      if (auto failure = CloseFailureText(ws.Close(write_timeout))) log::Error(*failure);
    } else {
      log::Error("reading from stdin: " + sent.error().Text());
      token.Cancel();
    }
  }
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace corvish::tunnel
