#include "tunnel/relay_socket.h"

#include <algorithm>
#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <optional>
#include <utility>

#include "tunnel/relay.h"

namespace corvish::tunnel {
namespace {

namespace net = boost::asio;
using boost::system::error_code;
using net::ip::tcp;

// Downloads are written to the client as they come; no rule limits their pieces.
constexpr std::size_t kDownBytes = 64 * 1024;

class Tunnel final : public SocketRelay, public std::enable_shared_from_this<Tunnel> {
 public:
  Tunnel(tcp::socket client, Session session, std::chrono::nanoseconds close_timeout,
         std::move_only_function<void(SocketRelayEnd)> done)
      : client_(std::move(client)),
        session_(std::move(session)),
        close_timeout_(close_timeout),
        done_(std::move(done)),
        linger_(client_.get_executor()) {}

  void Begin(EarlyInput early) {
    // The client's socket is read and written at once when it can be; only a wait goes
    // through the io_context, which polls the kernel before every handler it runs.
    error_code ec;
    client_.non_blocking(true, ec);
    if (ec) return End(true, "client socket: " + ec.message());
    input_ended_ = early.ended;
    std::size_t n = std::min(early.bytes.size(), up_.size());
    if (n > 0) {
      std::memcpy(up_.data(), early.bytes.data(), n);
      result_.up += n;
      session_->AsyncSend({up_.data(), n},
                          [self = shared_from_this()](Status sent) { self->OnSent(sent); });
    } else if (input_ended_) {
      OnInputEnded();
    } else {
      ReadClient();
    }
    ReadGateway();
  }

  void Stop() override {
    if (!ending_ && !closing_) CloseTunnel(false, "stopped");
  }

 private:
  // Client to gateway: one read, one binary message, sent before the next read.
  void ReadClient() {
    error_code ec;
    std::size_t n = client_.read_some(net::buffer(up_), ec);
    if (ec != net::error::would_block) return OnClientRead(ec, n);
    client_.async_read_some(
        net::buffer(up_),
        [self = shared_from_this()](error_code ec, std::size_t n) { self->OnClientRead(ec, n); });
  }

  void OnClientRead(error_code ec, std::size_t n) {
    if (ending_ || closing_) return;
    // However the client went, the gateway gets the normal close: the websocket is sound.
    if (ec == net::error::eof) {
      if (gateway_closed_) return CloseTunnel(false, "closed by the gateway");
      input_ended_ = true;
      return OnInputEnded();
    }
    if (ec == net::error::connection_reset) return CloseTunnel(false, "reset by the client");
    if (ec) return CloseTunnel(true, "reading from client: " + ec.message());
    result_.up += n;
    session_->AsyncSend({up_.data(), n},
                        [self = shared_from_this()](Status sent) { self->OnSent(sent); });
  }

  void OnSent(const Status& sent) {
    if (ending_ || closing_) return;
    if (!sent) {
      // The gateway closed normally and the client still had something to say.
      if (gateway_closed_) return End(false, "closed by the gateway");
      return End(true, "Writing websockt message: " + sent.error().Text());
    }
    if (input_ended_) return OnInputEnded();
    ReadClient();
  }

  // The client may still read (it only shut its sending side): what the gateway sends
  // goes on to it until the gateway closes, for at most the close timeout.
  void OnInputEnded() {
    linger_.expires_after(close_timeout_);
    linger_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec && !self->ending_ && !self->closing_) self->CloseTunnel(false, "end of input");
    });
  }

  // The closing handshake, then the end; a close frame that cannot go out is the fault.
  void CloseTunnel(bool failed, std::string reason) {
    closing_ = true;
    session_->AsyncClose(close_timeout_, [self = shared_from_this(), failed,
                                          reason = std::move(reason)](Status closed) mutable {
      if (auto failure = CloseFailureText(closed)) return self->End(true, *failure);
      self->End(failed, std::move(reason));
    });
  }

  // Gateway to client: each piece written out before the next read.
  void ReadGateway() {
    session_->AsyncReadSome(down_, [self = shared_from_this()](Result<ReadPiece> piece) {
      self->OnGatewayRead(std::move(piece));
    });
  }

  void OnGatewayRead(Result<ReadPiece> piece) {
    if (ending_) return;
    if (!piece) {
      // Our own close frame ended reading: the close's completion ends the tunnel.
      if (piece.error().As<CloseSentError>() != nullptr) return;
      if (auto failure = ReceiveFailureText(piece.error())) return End(true, *failure);
      // The gateway closed with 1000: the client sees the end of the download, and the
      // tunnel ends when the client closes too, as with standard input.
      if (input_ended_) return End(false, "end of input");
      gateway_closed_ = true;
      error_code ignored;
      client_.shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    if (piece->text) return End(true, kNonBinaryMessage);
    result_.down += piece->size;
    error_code ec;
    std::size_t n = client_.write_some(net::buffer(down_.data(), piece->size), ec);
    if (ec == net::error::would_block) ec = {};  // nothing written: the wait below
    if (ec) return ClientWriteFailed(ec);
    if (n == piece->size) return ReadGateway();
    net::async_write(client_, net::buffer(down_.data() + n, piece->size - n),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       if (self->ending_) return;
                       if (ec) return self->ClientWriteFailed(ec);
                       self->ReadGateway();
                     });
  }

  // A client that cannot be written to because it has gone (reset, or closed after its end
  // of input) ends the tunnel as its read would have: normally.
  void ClientWriteFailed(const error_code& ec) {
    if (!closing_ && (ec == net::error::broken_pipe || ec == net::error::connection_reset)) {
      return CloseTunnel(false, input_ended_ ? "end of input" : "reset by the client");
    }
    End(true, "Reading from websocket: " + ec.message());
  }

  // The one way out: the socket closes at once, the session once nothing of it runs.
  void End(bool failed, std::string reason) {
    if (ending_) return;
    ending_ = true;
    result_.failed = failed;
    result_.reason = std::move(reason);
    linger_.cancel();
    error_code ignored;
    client_.close(ignored);
    session_->AsyncShutdown([self = shared_from_this()] {
      self->session_.reset();
      std::exchange(self->done_, {})(std::move(self->result_));
    });
  }

  tcp::socket client_;
  std::optional<Session> session_;
  const std::chrono::nanoseconds close_timeout_;
  std::move_only_function<void(SocketRelayEnd)> done_;
  std::array<char, kMessageBytes> up_;
  std::array<char, kDownBytes> down_;
  SocketRelayEnd result_;
  boost::asio::steady_timer linger_;  // the wait for the gateway's close after the input's end
  bool input_ended_ = false;          // the client shut its sending side
  bool gateway_closed_ = false;       // the gateway's close with 1000 came
  bool closing_ = false;              // our close frame is on its way
  bool ending_ = false;
};

}  // namespace

std::shared_ptr<SocketRelay> StartSocketRelay(boost::asio::ip::tcp::socket client, Session session,
                                              EarlyInput early,
                                              std::chrono::nanoseconds close_timeout,
                                              std::move_only_function<void(SocketRelayEnd)> done) {
  auto relay = std::make_shared<Tunnel>(std::move(client), std::move(session), close_timeout,
                                        std::move(done));
  relay->Begin(std::move(early));
  return relay;
}

}  // namespace corvish::tunnel
