// corvish-standin: a local stand-in of the cloud for tests, the demo and benchmarks.
// It serves the instance service over HTTPS (signature-v3 checked) and the websocket
// gateway that bridges tunnels to a TCP target such as a throw-away sshd.
#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "scenario.h"
#include "sessions.h"
#include "test_ca.h"
#include "tunnel/internal/batching_executor.h"

using namespace corvish::standin;

namespace {

// Command-line values with their defaults. Port 0 lets the system pick a free port, which Run then
// prints.
struct Options {
  std::string listen = "127.0.0.1";
  std::string public_host;
  int api_port = 0;
  int gateway_port = 0;
  std::string target = "127.0.0.1:22";
  std::string access_key_id;
  std::string access_key_secret;
  std::string security_token;
  std::string instance_id = "dsw-standin";
  std::string scenario = "normal";
  std::string token;
  std::size_t fault_after = 0;
  int clock_skew = 0;
  std::string ca_out;
  std::string cert_file;
  std::string key_file;
  int threads = 2;
};

// Reads the whole file as bytes; if it can't be opened it throws, which main reports with exit
// status 1.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits at the last ":". The host must be a literal address because make_address does no name
// lookup, and a non-numeric port makes stoi throw, which main reports.
tcp::endpoint ParseHostPort(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("--target must be host:port");
  return tcp::endpoint(asio::ip::make_address(text.substr(0, colon)),
                       static_cast<unsigned short>(std::stoi(text.substr(colon + 1))));
}

using SessionFn = std::function<asio::awaitable<void>(tcp::socket)>;

// One io_context per thread, each run by that thread alone: a session stays on the thread
// it was handed to (see BatchingExecutor), so its steps need no strand and wake no other
// thread.
class Workers {
 public:
  // The hint 1 tells each io_context that only one thread runs it.
  explicit Workers(int threads) {
    for (int i = 0; i < threads; ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
  }
  asio::io_context& first() { return *contexts_.front(); }
  // Round robin: with two threads the accepted sockets alternate between contexts 0 and 1,
  // starting with 0.
  asio::io_context& next() { return *contexts_[next_++ % contexts_.size()]; }
  // The calling thread runs the first context. The others get work guards so their threads keep
  // running while idle.
  void run() {
    std::vector<std::jthread> others;
    std::vector<decltype(asio::make_work_guard(first()))> guards;
    for (std::size_t i = 1; i < contexts_.size(); ++i) {
      guards.push_back(asio::make_work_guard(*contexts_[i]));
      others.emplace_back([&ctx = *contexts_[i]] { ctx.run(); });
    }
    first().run();
    // Reached once the first context stops, via the signal handler. Stopping the rest lets their
    // threads return. Then the guards and the jthreads go out of scope in reverse order, each
    // jthread joining, so run returns only after every thread has left.
    for (auto& ctx : contexts_) ctx->stop();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::size_t next_ = 0;  // touched by the accepting thread only
};

// Each accepted socket is bound from the start to the next worker context behind a
// BatchingExecutor, and its session is spawned on that same executor. A session that throws a
// std::exception is only logged, and the loop goes on.
asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor, Workers& workers, SessionFn session) {
  for (;;) {
    asio::any_io_executor executor = corvish::tunnel::BatchingExecutor(workers.next());
    tcp::socket socket = co_await acceptor.async_accept(executor, asio::use_awaitable);
    // Answers go out in several writes (TLS tickets, then the response): without this the
    // later ones wait for the client's delayed ACK, some 40 ms each.
    boost::system::error_code ignored;
    // A failure to set no_delay is ignored rather than closing the connection.
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(executor, session(std::move(socket)), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        std::cerr << "session ended: " << ex.what() << std::endl;
      }
    });
  }
}

// Order matters: the gateway must be bound before gateway_base is built, because with port 0 its
// real port is known only then. Everything shared with sessions is set up before the accept loops
// start.
int Run(const Options& opt) {
  auto scenario = ParseScenario(opt.scenario);
  if (!scenario) throw std::runtime_error("unknown scenario " + opt.scenario);

  asio::ssl::context tls(asio::ssl::context::tls_server);
  // Refuses SSL 2/3, TLS 1.0 and 1.1, so clients must speak TLS 1.2 or later.
  tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                  asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                  asio::ssl::context::no_tlsv1_1);
  // --cert and --key always come together, as main ties them. Without them a throw-away identity
  // is made, and its CA is written to --ca-out if given, so clients can trust it.
  if (!opt.cert_file.empty()) {
    tls.use_certificate_chain(asio::buffer(ReadFile(opt.cert_file)));
    tls.use_private_key(asio::buffer(ReadFile(opt.key_file)), asio::ssl::context::pem);
  } else {
    ServerIdentity identity = MakeThrowAwayIdentity();
    tls.use_certificate_chain(asio::buffer(identity.cert_chain_pem));
    tls.use_private_key(asio::buffer(identity.key_pem), asio::ssl::context::pem);
    if (!opt.ca_out.empty()) {
      std::ofstream out(opt.ca_out, std::ios::binary | std::ios::trunc);
      out << identity.ca_pem;
      // A failed write is an error rather than leaving a client with a partial CA file.
      if (!out.flush()) throw std::runtime_error("cannot write " + opt.ca_out);
    }
  }

  Workers workers(opt.threads);
  asio::io_context& ioc = workers.first();
  auto address = asio::ip::make_address(opt.listen);
  tcp::acceptor api(ioc, tcp::endpoint(address, static_cast<unsigned short>(opt.api_port)));
  tcp::acceptor gateway(ioc, tcp::endpoint(address, static_cast<unsigned short>(opt.gateway_port)));
  if (*scenario == Scenario::kStallPings) {
    // A small receive buffer from the first segment on: the client's pongs stop travelling
    // early and pile up in the client's own send buffer.
    gateway.set_option(asio::socket_base::receive_buffer_size(4096));
  }
  // The bound port, which differs from the option when that was 0.
  int gateway_port = gateway.local_endpoint().port();
  std::string host = opt.public_host.empty() ? opt.listen : opt.public_host;

  ServiceSettings service_settings;
  service_settings.keys.access_key_id = opt.access_key_id;
  service_settings.keys.access_key_secret = opt.access_key_secret;
  // Left unset when no security token is given.
  if (!opt.security_token.empty()) service_settings.keys.security_token = opt.security_token;
  service_settings.instance_id = opt.instance_id;
  service_settings.scenario = *scenario;
  service_settings.fixed_token = opt.token;
  service_settings.clock_skew = std::chrono::seconds(opt.clock_skew);
  service_settings.gateway_base = (*scenario == Scenario::kHttpWebIde ? "http://" : "https://") +
                                  host + ":" + std::to_string(gateway_port);
  InstanceService service(service_settings);

  GatewaySettings gateway_settings;
  gateway_settings.target = ParseHostPort(opt.target);
  // Both reject variants refuse the handshake; only the echo variant also sets echo_cookie.
  gateway_settings.reject_handshake =
      *scenario == Scenario::kRejectHandshake || *scenario == Scenario::kRejectHandshakeEcho;
  gateway_settings.echo_cookie = *scenario == Scenario::kRejectHandshakeEcho;
  // fault is set only for scenarios IsGatewayFault names; the rest leave it at its default.
  if (IsGatewayFault(*scenario)) gateway_settings.fault = *scenario;
  gateway_settings.fault_after = opt.fault_after;

  // The session lambdas hold tls, service and gateway_settings by reference; the accept loops
  // themselves run on the first context.
  asio::co_spawn(
      ioc,
      AcceptLoop(api, workers, [&](tcp::socket s) { return ServeApi(std::move(s), tls, service); }),
      asio::detached);
  asio::co_spawn(ioc,
                 AcceptLoop(gateway, workers,
                            [&](tcp::socket s) {
                              return ServeGateway(std::move(s), tls, service, gateway_settings);
                            }),
                 asio::detached);

  // SIGINT or SIGTERM stops the first context, which ends Workers::run and so Run, with 0.
  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { ioc.stop(); });

  // The real ports, flushed at once, so a caller that passed port 0 can read where to connect.
  std::cout << "api-port=" << api.local_endpoint().port() << "\n"
            << "gateway-port=" << gateway_port << "\n"
            << std::flush;

  workers.run();
  return 0;
}

}  // namespace

// CLI11_PARSE returns from main on bad options or help; anything Run throws becomes a message and
// exit status 1.
int main(int argc, char** argv) {
  Options opt;
  CLI::App app{"corvish-standin: a local stand-in of the instance service and its tunnel gateway"};
  app.add_option("--listen", opt.listen, "address to listen on");
  app.add_option("--public-host", opt.public_host,
                 "host name put into the web IDE URL (default: the listen address)");
  app.add_option("--api-port", opt.api_port, "port of the instance service (0: any free port)");
  app.add_option("--gateway-port", opt.gateway_port, "port of the tunnel gateway (0: any)");
  app.add_option("--target", opt.target, "host:port every tunnel is bridged to");
  app.add_option("--access-key-id", opt.access_key_id, "the one accepted access key id")
      ->required();
  app.add_option("--access-key-secret", opt.access_key_secret, "its secret")->required();
  app.add_option("--security-token", opt.security_token, "demand this security token");
  app.add_option("--instance-id", opt.instance_id, "the one instance the service knows");
  app.add_option("--scenario", opt.scenario, "behaviour: " + ScenarioNames());
  app.add_option("--token", opt.token,
                 "issue exactly this i_token; the gateway accepts it at any time")
      ->check([](const std::string& t) {
        // It travels in a cookie: keep to the characters a cookie value may hold.
        for (unsigned char c : t) {
          // Rejects control bytes, blank, DEL and every non-ASCII byte, plus quote, comma,
          // semicolon and backslash, so "abc;def" fails.
          if (c <= 0x20 || c >= 0x7f || c == '"' || c == ',' || c == ';' || c == '\\')
            return std::string(
                "the token must be a cookie value (printable, no blank, quote, "
                "comma, semicolon or backslash)");
        }
        // Checked after the loop, which lets an empty text through; an empty return string means
        // accepted.
        return t.empty() ? std::string("the token must not be empty") : std::string();
      });
  app.add_option("--fault-after", opt.fault_after,
                 "download bytes a tunnel passes on before the drop, going-away or text fault");
  app.add_option("--clock-skew", opt.clock_skew,
                 "seconds the service's clock (its Date header, its signature check) is off")
      ->check(CLI::Range(-86400 * 365, 86400 * 365));
  app.add_option("--ca-out", opt.ca_out, "write the throw-away CA here (for SSL_CERT_FILE)");
  auto* cert = app.add_option("--cert", opt.cert_file, "server certificate chain (PEM)");
  auto* key = app.add_option("--key", opt.key_file, "server private key (PEM)");
  cert->needs(key);
  key->needs(cert);
  // From 1 to 64 threads, each with its own io_context.
  app.add_option("--threads", opt.threads, "I/O threads")->check(CLI::Range(1, 64));
  CLI11_PARSE(app, argc, argv);
  try {
    return Run(opt);
  } catch (const std::exception& e) {
    std::cerr << "corvish-standin: " << e.what() << std::endl;
    return 1;
  }
}
