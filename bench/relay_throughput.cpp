// Relay throughput: relay_driver (the tunnel's dial and relay as a process) against an
// in-process TLS websocket gateway on loopback. Prints upload and download MB/s, the
// relay's CPU seconds per GiB and its peak RSS.
//   relay_throughput [MiB]   (default 512)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peers.h"
#include "tests/support/programs.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Accepts one tunnel; then either counts what arrives (upload) or sends `bytes` in 64 KiB
// messages and closes normally (download).
void Gateway(tcp::acceptor& acceptor, net::ssl::context& tls, bool upload, std::size_t bytes,
             Clock::time_point* done) {
  net::io_context io;
  // Blocks until the driver connects. The acceptor was bound before this thread started, so the
  // connection has somewhere to land.
  tcp::socket sock = acceptor.accept();
  websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(sock), tls);
  ws.next_layer().handshake(net::ssl::stream_base::server);
  // In Beast, zero lifts the message size limit, so large relayed messages are not refused.
  ws.read_message_max(0);
  ws.accept();
  ws.binary(true);
  beast::error_code ec;
  if (upload) {
    std::vector<char> buf(1 << 16);
    std::size_t got = 0;
    // Counts until all `bytes` arrive or a read fails. The time is stamped here, so upload time
    // covers delivery through the relay and not only the writes into the pipe.
    while (got < bytes) {
      std::size_t n = ws.read_some(net::buffer(buf), ec);
      if (ec) break;
      got += n;
    }
    *done = Clock::now();
    ws.close(websocket::close_code::normal, ec);
  } else {
    std::vector<char> chunk(1 << 16, 'x');
    // Sends 64 KiB messages with a shorter last one; for example, 100 KiB goes out as 64 KiB, then
    // 36 KiB.
    for (std::size_t sent = 0; sent < bytes; sent += chunk.size()) {
      ws.write(net::buffer(chunk.data(), std::min(chunk.size(), bytes - sent)), ec);
      if (ec) break;
    }
    ws.close(websocket::close_code::normal, ec);
  }
}

struct Figures {
  double seconds = 0, cpu = 0;
  long max_rss_kib = 0;
};

Figures RunOnce(bool upload, std::size_t bytes, const corvish::test::TestCa& ca) {
  net::ssl::context tls(net::ssl::context::tls_server);
  tls.use_certificate_chain_file(ca.server_pem);
  tls.use_private_key_file(ca.server_key, net::ssl::context::pem);
  net::io_context io;
  // Port 0 lets the kernel pick a free port, which is read back to build the URL.
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  int port = acceptor.local_endpoint().port();
  Clock::time_point gateway_done{};
  // The thread holds acceptor, tls and gateway_done by reference. All of them outlive it, because
  // it is joined before RunOnce returns.
  std::thread gateway([&] { Gateway(acceptor, tls, upload, bytes, &gateway_done); });

  // in carries the benchmark's data to the driver's stdin; out carries the driver's stdout back.
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::abort();
  std::string driver = corvish::test::kRelayDriverBin;
  std::string url = "wss://127.0.0.1:" + std::to_string(port) + "/proxy/localhost/22";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // All four originals are closed, so the parent holds the only write end of in. Closing it
    // later is then seen as EOF by the driver.
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    setenv("SSL_CERT_FILE", ca.ca_pem.c_str(), 1);
    unsetenv("HTTPS_PROXY");
    unsetenv("https_proxy");
    execl(driver.c_str(), driver.c_str(), url.c_str(), "bench-token", nullptr);
    // Reached only if execl fails. _exit skips the parent's exit handlers in the child.
    _exit(127);
  }
  close(in[0]);
  // Closing the child's ends lets reads on out see EOF once the driver stops writing.
  close(out[1]);

  std::vector<char> buf(1 << 16, 'u');
  auto start = Clock::now();
  Clock::time_point end;
  if (upload) {
    for (std::size_t sent = 0; sent < bytes;) {
      ssize_t n = write(in[1], buf.data(), std::min(buf.size(), bytes - sent));
      if (n <= 0) break;
      sent += n;
    }
    // Joining before reading gateway_done orders the thread's write before this read.
    gateway.join();
    end = gateway_done;
    // EOF on stdin lets the driver finish. Its output is then drained so it never blocks on a full
    // pipe.
    close(in[1]);
    // Marked closed so the cleanup below does not close it twice.
    in[1] = -1;
    while (read(out[0], buf.data(), buf.size()) > 0) {
    }
  } else {
    std::size_t got = 0;
    for (;;) {
      ssize_t n = read(out[0], buf.data(), buf.size());
      if (n <= 0) break;  // the driver closes its output after the gateway's close
      got += n;
    }
    end = Clock::now();
    gateway.join();
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  int status = 0;
  rusage usage{};
  // wait4 also returns the child's resource usage, so the CPU time and RSS are the driver's alone.
  wait4(pid, &status, 0, &usage);
  Figures f;
  f.seconds = std::chrono::duration<double>(end - start).count();
  f.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
          usage.ru_stime.tv_usec / 1e6;
  // On Linux ru_maxrss is in kilobytes.
  f.max_rss_kib = usage.ru_maxrss;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 512;
  // For example, 512 MiB becomes 512 << 20 = 536870912 bytes.
  std::size_t bytes = mib << 20;
  corvish::test::TempDir dir;
  corvish::test::TestCa ca = corvish::test::MakeTestCa(dir.path());
  for (bool upload : {true, false}) {
    Figures f = RunOnce(upload, bytes, ca);
    // GiB is binary, while MB/s is decimal: 512 MiB uploaded in 2 s prints 268.4 MB/s.
    double gib = static_cast<double>(bytes) / (1 << 30);
    std::printf("%-8s %6zu MiB  %8.1f MB/s  %6.2f CPU s/GiB (relay process)  peak RSS %ld KiB\n",
                upload ? "upload" : "download", mib, bytes / 1e6 / f.seconds, f.cpu / gib,
                f.max_rss_kib);
    std::fflush(stdout);
  }
}
