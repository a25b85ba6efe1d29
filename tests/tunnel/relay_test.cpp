// The tunnel as a real process: relay_driver dials a websocket gateway on loopback (directly
// or through real proxies) and relays its standard streams; the tests watch the bytes, the
// frames the gateway saw, the log lines and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "crypto/crypto.h"
#include "tests/support/peers.h"
#include "tests/support/programs.h"

namespace corvish::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// relay_driver with its stdin and stdout on pipes the test holds (stdin may be a file
// instead), stderr in a file.
class Driver {
 public:
  struct Options {
    std::vector<std::string> args;
    std::map<std::string, std::string> env = {};
    std::string stdin_path = "";  // a file instead of a pipe
    std::string stderr_path;
    bool broken_stdout = false;    // nobody reads the driver's stdout
    std::size_t stdout_limit = 0;  // if set, stop reading (and close) after this many bytes
  };

  explicit Driver(const Options& o) : stderr_path_(o.stderr_path) {
    int in[2], out[2];
    if (o.stdin_path.empty()) {
      EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    } else {
      in[0] = open(o.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
      in[1] = -1;
    }
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    int err = open(o.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> argv = {kRelayDriverBin};
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    // The test writes to pipes of a driver that may have ended: that is an error to see, not
    // a signal to die of. The driver starts with the default disposition, as under ssh.
    signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ == 0) {
      signal(SIGPIPE, SIG_DFL);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err, 2);
      for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY",
                               "no_proxy", "ALL_PROXY", "all_proxy"}) {
        unsetenv(name);
      }
      for (const auto& [k, v] : o.env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execv(cargv[0], cargv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err);
    stdin_ = in[1];
    if (o.broken_stdout) {
      // The output breaks once the dialer has said which route it takes, before any data:
      // what is watched is how the relay meets a broken output.
      DropDialerLines(out[0]);
      close(out[0]);
      eof_ = true;
      return;
    }
    stdout_ = out[0];
    reader_ = std::thread([this, limit = o.stdout_limit] {
      char buf[65536];
      for (;;) {
        ssize_t n = read(stdout_, buf, sizeof buf);
        std::lock_guard lock(mu_);
        if (n > 0) out_.append(buf, n);
        if (n <= 0 || (limit > 0 && out_.size() >= limit)) {
          if (n > 0) {  // the reader goes away mid-stream
            close(stdout_);
            stdout_ = -1;
          }
          eof_ = true;
          cv_.notify_all();
          return;
        }
        cv_.notify_all();
      }
    });
  }

  static void DropDialerLines(int fd) {
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return;
      seen.append(buf, n);
      for (const char* last :
           {"proxy-dialer: no proxy could be determined", "proxy-dialer: inferred proxy"}) {
        auto at = seen.find(last);
        if (at != std::string::npos && seen.find('\n', at) != std::string::npos) return;
      }
    }
    ADD_FAILURE() << "the dialer said nothing of its route: " << seen;
  }

  ~Driver() {
    if (!status_) {
      kill(pid_, SIGKILL);
      Wait(10s);
    }
    CloseStdin();
    if (reader_.joinable()) reader_.join();  // ends at EOF, once the driver is gone
    if (stdout_ >= 0) close(stdout_);
  }

  bool Write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = write(stdin_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(n);
    }
    return true;
  }
  void CloseStdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // Data written after the dialer's diagnostic lines, once `n` bytes of it (or EOF) arrived.
  std::string WaitForData(std::size_t n, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return eof_ || Data(out_).size() >= n; });
    return std::string(Data(out_));
  }
  bool WaitForEof(std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return eof_; });
  }
  std::string Stdout() {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string Stderr() const { return ReadFile(stderr_path_); }

  std::optional<int> Wait(std::chrono::milliseconds timeout = 30s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

  // What the dialer wrote before the tunnel's bytes: "2006/01/02 15:04:05 proxy-dialer: ..."
  static std::string_view Data(std::string_view out) {
    static const std::regex stamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d proxy-dialer: )");
    for (;;) {
      auto eol = out.find('\n');
      if (out.size() < 34 || eol == std::string_view::npos ||
          !std::regex_match(out.begin(), out.begin() + 34, stamp)) {
        return out;
      }
      out.remove_prefix(eol + 1);
    }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string stderr_path_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  bool eof_ = false;
  std::optional<int> status_;
};

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(&s[i], &v, std::min<std::size_t>(8, n - i));
  }
  return s;
}

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = 30s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class Tunnel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_dir_ = new TempDir();
    ca_ = new TestCa(MakeTestCa(ca_dir_->path()));
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete ca_dir_;
  }

  void StartGateway(const std::string& mode, const std::string& host = "127.0.0.1") {
    port_ = FreePort();
    gateway_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/python3", SourceDir() + "/tests/tunnel/gateway.py",
                                 "--host", host, "--port", std::to_string(port_), "--cert",
                                 ca_->server_pem, "--key", ca_->server_key, "--mode", mode, "--log",
                                 dir_ / "gateway.log", "--ready", dir_ / "ready"},
        Process::Options{.log_path = dir_ / "gateway.out"});
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(dir_ / "ready"); }, 20s))
        << ReadFile(dir_ / "gateway.out");
  }

  std::string Url(const std::string& host = "127.0.0.1") const {
    return "wss://" + host + ":" + std::to_string(port_) + "/proxy/localhost/22abc";
  }

  std::unique_ptr<Driver> Run(std::vector<std::string> args,
                              std::map<std::string, std::string> env = {},
                              std::string stdin_path = "", bool broken_stdout = false,
                              std::size_t stdout_limit = 0) {
    if (!env.contains("SSL_CERT_FILE")) env["SSL_CERT_FILE"] = ca_->ca_pem;
    return std::make_unique<Driver>(Driver::Options{std::move(args), std::move(env),
                                                    std::move(stdin_path), dir_ / "driver.err",
                                                    broken_stdout, stdout_limit});
  }

  std::vector<json> Events(const std::string& kind) const {
    std::vector<json> out;
    std::ifstream in(dir_ / "gateway.log");
    for (std::string line; std::getline(in, line);) {
      json e = json::parse(line, nullptr, false);
      if (!e.is_discarded() && e["event"] == kind) out.push_back(e);
    }
    return out;
  }
  bool WaitForEvent(const std::string& kind, std::chrono::milliseconds timeout = 30s) {
    return Eventually([&] { return !Events(kind).empty(); }, timeout);
  }

  static inline TempDir* ca_dir_ = nullptr;
  static inline TestCa* ca_ = nullptr;
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> gateway_;
};

// logfmt's line for a message with blanks: level=... msg="..."
std::string LogLine(const std::string& level, const std::string& msg) {
  return "level=" + level + " msg=\"" + msg + "\"";
}

TEST_F(Tunnel, RelaysRandomBytesExactlyBothWays) {
  StartGateway("echo");
  const std::size_t kSize = 64u << 20;
  const std::string data = RandomBytes(kSize, 1);
  auto driver = Run({Url(), "tok"});
  std::thread writer([&] {
    // Odd write sizes, so the driver's reads (and messages) vary in size.
    std::mt19937 rng(3);
    std::size_t pos = 0;
    while (pos < data.size()) {
      std::size_t n = std::min<std::size_t>(data.size() - pos, 1 + rng() % 100000);
      if (!driver->Write(std::string_view(data).substr(pos, n))) return;
      pos += n;
    }
  });
  std::string got = driver->WaitForData(kSize, 120s);
  writer.join();
  EXPECT_EQ(got.size(), kSize);
  EXPECT_TRUE(got == data) << "echoed bytes differ";
  driver->CloseStdin();
  EXPECT_EQ(driver->Wait(), 1);
  EXPECT_EQ(driver->Stderr(), "");
}

TEST_F(Tunnel, HandshakeCarriesOnlyTheCookieAndAnswersPings) {
  StartGateway("ping");
  auto driver = Run({Url(), "secret-token"});
  ASSERT_TRUE(WaitForEvent("pong")) << ReadFile(dir_ / "gateway.out") << driver->Stderr();
  ASSERT_TRUE(driver->Write("hello"));
  EXPECT_EQ(driver->WaitForData(5), "hello");
  driver->CloseStdin();
  EXPECT_EQ(driver->Wait(), 1);
  EXPECT_EQ(driver->Stderr(), "");

  auto requests = Events("request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/proxy/localhost/22abc");
  std::map<std::string, std::string> headers;
  for (const auto& kv : requests[0]["headers"]) {
    headers[kv[0].get<std::string>()] = kv[1].get<std::string>();
  }
  std::vector<std::string> names;
  for (const auto& [k, v] : headers) names.push_back(k);
  // No subprotocol, no extensions (compression), no user agent: only the cookie is ours.
  EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Cookie", "Host", "Sec-WebSocket-Key",
                                             "Sec-WebSocket-Version", "Upgrade"}))
      << requests[0].dump();
  EXPECT_EQ(headers["Cookie"], "i_token=secret-token");
  EXPECT_EQ(headers["Host"], "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(headers["Sec-WebSocket-Version"], "13");
}

TEST_F(Tunnel, OneReadIsOneMessageInFramesOf4096) {
  StartGateway("sink");
  const std::string data = RandomBytes(32768 + 10, 2);
  WriteFile(dir_ / "input", data);
  // A file gives reads of exactly 32768 and then 10 bytes.
  auto driver = Run({Url(), "tok"}, {}, dir_ / "input");
  EXPECT_EQ(driver->Wait(), 1);
  EXPECT_EQ(driver->Stderr(), "");
  ASSERT_TRUE(WaitForEvent("closed"));

  std::vector<std::tuple<int, bool, int, std::string>> frames;
  for (const auto& f : Events("frame")) {
    frames.emplace_back(f["opcode"].get<int>(), f["fin"].get<bool>(), f["len"].get<int>(),
                        f["head"].get<std::string>());
  }
  std::vector<std::tuple<int, bool, int, std::string>> want = {{2, false, 4096, ""}};
  for (int i = 0; i < 6; ++i) want.emplace_back(0, false, 4096, "");
  want.emplace_back(0, true, 4096, "");
  want.emplace_back(2, true, 10, "");
  want.emplace_back(8, true, 2, "03e8");  // close 1000, no reason
  EXPECT_EQ(frames, want);
  auto closed = Events("closed");
  EXPECT_EQ(closed[0]["bytes"], 32778);
  EXPECT_EQ(closed[0]["code"], 1000);
}

TEST_F(Tunnel, EmptyInputSendsOnlyTheCloseFrame) {
  StartGateway("sink");
  auto driver = Run({Url(), "tok"}, {}, "/dev/null");
  EXPECT_EQ(driver->Wait(), 1);
  EXPECT_EQ(driver->Stderr(), "");
  ASSERT_TRUE(WaitForEvent("closed"));
  auto frames = Events("frame");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["opcode"], 8);
  EXPECT_EQ(frames[0]["head"], "03e8");
}

TEST_F(Tunnel, FatalEndsFromTheServer) {
  struct Case {
    std::string mode;
    std::string line;
  } cases[] = {
      {"text", LogLine("fatal", "non-binary websocket message received")},
      {"close:1001", LogLine("fatal", "proxy-read:websocket: close 1001 (going away)")},
      {"close:4000", LogLine("fatal", "proxy-read:websocket: close 4000")},
      {"drop",
       LogLine("fatal", "proxy-read:websocket: close 1006 (abnormal closure): unexpected EOF")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    gateway_.reset();
    std::filesystem::remove(dir_ / "ready");
    StartGateway(c.mode);
    auto driver = Run({Url(), "tok"});  // stdin stays open: the server side ends it
    EXPECT_EQ(driver->Wait(), 1);
    std::string err = driver->Stderr();
    EXPECT_NE(err.find(c.line + "\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST_F(Tunnel, NormalCloseEndsOutputQuietlyAndWaitsForInput) {
  // Messages of many sizes, and one message in frames larger than the read-ahead buffer.
  for (const std::string mode : {"source:300000", "big:1500000"}) {
    SCOPED_TRACE(mode);
    gateway_.reset();
    std::filesystem::remove(dir_ / "ready");
    std::filesystem::remove(dir_ / "gateway.log");
    StartGateway(mode);
    auto driver = Run({Url(), "tok"});
    // Output ends with the server's close while our input is still open.
    ASSERT_TRUE(driver->WaitForEof());
    std::string got(Driver::Data(driver->Stdout()));
    auto source = Events("source");
    ASSERT_EQ(source.size(), 1u);
    EXPECT_EQ(got.size(), source[0]["bytes"].get<std::size_t>());
    EXPECT_EQ(crypto::HexEncode(crypto::Hash(crypto::Digest::kSha256, got)), source[0]["sha256"]);
    EXPECT_FALSE(driver->Wait(300ms)) << "the relay must wait for the end of input";
    driver->CloseStdin();
    EXPECT_EQ(driver->Wait(), 1);
    EXPECT_EQ(driver->Stderr(), "");
  }
}

TEST_F(Tunnel, TextRightBehindDataEndsOnceTheDataIsOut) {
  StartGateway("textafter:200000");
  auto driver = Run({Url(), "tok"});
  EXPECT_EQ(driver->Wait(), 1);
  ASSERT_TRUE(driver->WaitForEof());
  std::string got(Driver::Data(driver->Stdout()));
  auto source = Events("source");
  ASSERT_EQ(source.size(), 1u);
  EXPECT_EQ(got.size(), 200000u);
  EXPECT_EQ(crypto::HexEncode(crypto::Hash(crypto::Digest::kSha256, got)), source[0]["sha256"]);
  // Every byte before the text message is out first; then the fatal line, alone.
  std::string err = driver->Stderr();
  EXPECT_NE(err.find(LogLine("fatal", "non-binary websocket message received") + "\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(Tunnel, InputAfterTheServerClosedIsASendError) {
  StartGateway("source:0");
  auto driver = Run({Url(), "tok"});
  ASSERT_TRUE(driver->WaitForEof());
  ASSERT_TRUE(driver->Write("late"));
  EXPECT_EQ(driver->Wait(), 1);
  std::string err = driver->Stderr();
  EXPECT_NE(err.find(LogLine("warning", "Writing websockt message: websocket: close sent")),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(LogLine("error", "reading from stdin: websocket: close sent")),
            std::string::npos)
      << err;
}

TEST_F(Tunnel, BrokenOutputIsLoggedAndEndsTheSendingSide) {
  StartGateway("echo");
  auto driver = Run({Url(), "tok"}, {}, "", /*broken_stdout=*/true);
  ASSERT_TRUE(driver->Write("first"));
  const std::string line =
      LogLine("error", "Reading from websocket: write /dev/stdout: Broken pipe");
  ASSERT_TRUE(Eventually([&] { return driver->Stderr().find(line) != std::string::npos; }))
      << driver->Stderr();
  // The next read is still sent; then the loop finds the token cancelled.
  ASSERT_TRUE(driver->Write("second"));
  EXPECT_EQ(driver->Wait(), 1);
  std::string err = driver->Stderr();
  EXPECT_EQ(err.find("level=fatal"), std::string::npos) << err;
  EXPECT_EQ(err.find("reading from stdin"), std::string::npos) << err;
}

TEST_F(Tunnel, OutputThatBreaksMidStreamDropsTheRestAndReadsOn) {
  StartGateway("source:8000000");
  auto driver = Run({Url(), "tok"}, {}, "", false, /*stdout_limit=*/1 << 20);
  // Each message that meets the broken output is reported once; reading goes on up to the
  // server's normal close, which the relay answers.
  ASSERT_TRUE(WaitForEvent("closed", 120s)) << driver->Stderr();
  EXPECT_EQ(Events("closed")[0]["code"], 1000);
  EXPECT_FALSE(driver->Wait(300ms)) << "the relay must wait for the end of input";
  driver->CloseStdin();
  EXPECT_EQ(driver->Wait(), 1);
  const std::string line =
      LogLine("error", "Reading from websocket: write /dev/stdout: Broken pipe");
  std::string err = driver->Stderr();
  std::istringstream lines(err);
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) {
    EXPECT_NE(l.find(line), std::string::npos) << l;
  }
  EXPECT_GT(count, 0);
}

TEST_F(Tunnel, CloseFrameThatCannotBeWrittenInTimeIsReported) {
  StartGateway("pingstall");
  auto driver = Run({"--write_timeout=1ms", Url(), "tok"});
  ASSERT_TRUE(WaitForEvent("stalled", 120s)) << ReadFile(dir_ / "gateway.out");
  driver->CloseStdin();
  EXPECT_EQ(driver->Wait(), 1);
  std::string err = driver->Stderr();
  EXPECT_NE(err.find(LogLine("error", "Error sending 'close' message: i/o timeout")),
            std::string::npos)
      << err;
}

TEST_F(Tunnel, RefusedHandshake) {
  std::string denied;
  while (denied.size() < 1024) denied += "denied-";
  denied.resize(1024);
  // A body past the websocket's own limit for an answer (8 MiB) still shows its status.
  for (const std::string mode : {"reject", "reject:0", "reject:20000000"}) {
    gateway_.reset();
    std::filesystem::remove(dir_ / "ready");
    StartGateway(mode);
    for (bool verbose : {false, true}) {
      SCOPED_TRACE(mode + (verbose ? " --verbose" : ""));
      std::vector<std::string> args = {Url(), "tok"};
      if (verbose) args.insert(args.begin(), "--verbose");
      auto driver = Run(args);
      EXPECT_EQ(driver->Wait(), 1);
      std::string want = "websocket: bad handshake: HTTP error: 403 403 Forbidden\\n";
      // The first 1024 bytes of the body.
      if (verbose) want += "Body:\\n" + (mode == "reject:0" ? "" : denied);
      std::string err = driver->Stderr();
      EXPECT_NE(err.find(LogLine("fatal", want) + "\n"), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
}

TEST_F(Tunnel, ProtocolViolationsAreFatalWithTheirOwnText) {
  struct Case {
    std::string name;
    std::string frame;  // hex, as the gateway sends it
    std::string error;
  } cases[] = {
      {"reserved bits", "c20161", "The WebSocket frame contained illegal reserved bits"},
      {"masked", "82810102030460", "The WebSocket frame was masked"},
      {"reserved opcode", "8300", "The WebSocket frame contained an illegal opcode"},
      {"fragmented ping", "0900", "The WebSocket control frame was fragmented"},
      {"ping of 126 bytes", "897e007e" + std::string(252, '7'),
       "The WebSocket control frame size was invalid"},
      {"orphan continuation", "800161", "The WebSocket continuation frame was unexpected"},
      {"close code 1005 on the wire", "880203ed",
       "The WebSocket close frame reason code was invalid"},
      {"close without a code", "8800", "websocket: close 1005 (no status)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_.reset();
    std::filesystem::remove(dir_ / "ready");
    StartGateway("raw:" + c.frame);
    auto driver = Run({Url(), "tok"});  // stdin stays open: the gateway's frame ends it
    EXPECT_EQ(driver->Wait(), 1);
    std::string err = driver->Stderr();
    EXPECT_TRUE(err.ends_with(LogLine("fatal", "proxy-read:" + c.error) + "\n")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST_F(Tunnel, HostNameIsVerifiedUnlessInsecure) {
  // The certificate names localhost and 127.0.0.1 only.
  StartGateway("sink", "127.0.0.2");
  auto strict = Run({Url("127.0.0.2"), "tok"}, {}, "/dev/null");
  EXPECT_EQ(strict->Wait(), 1);
  std::string err = strict->Stderr();
  EXPECT_NE(err.find(LogLine("fatal", "Dial to \\\"" + Url("127.0.0.2") +
                                          "\\\" fail: tls handshake: certificate verify "
                                          "failed: IP address mismatch")),
            std::string::npos)
      << err;

  auto insecure = Run({"--insecure-conn", Url("127.0.0.2"), "tok"}, {}, "/dev/null");
  EXPECT_EQ(insecure->Wait(), 1);
  EXPECT_EQ(insecure->Stderr(), "");
  ASSERT_TRUE(WaitForEvent("closed"));
  EXPECT_EQ(Events("closed")[0]["code"], 1000);
}

TEST_F(Tunnel, UntrustedCertificateFailsTheDial) {
  StartGateway("sink");
  TempDir other;
  TestCa stranger = MakeTestCa(other.path());
  auto driver = Run({Url(), "tok"}, {{"SSL_CERT_FILE", stranger.ca_pem}}, "/dev/null");
  EXPECT_EQ(driver->Wait(), 1);
  std::string err = driver->Stderr();
  EXPECT_NE(err.find("fail: tls handshake: certificate verify failed: unable to get local "
                     "issuer certificate"),
            std::string::npos)
      << err;
}

TEST_F(Tunnel, DialFailuresNameTheUrl) {
  int closed_port = FreePort();
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"http://127.0.0.1:1/proxy/localhost/22", "malformed ws or wss URL"},
      {"wss://127.0.0.1:" + std::to_string(closed_port) + "/x",
       "dial tcp 127.0.0.1:" + std::to_string(closed_port) + ": "},
  };
  for (const auto& c : cases) {
    auto driver = Run({c.url, "tok"}, {}, "/dev/null");
    EXPECT_EQ(driver->Wait(), 1);
    std::string err = driver->Stderr();
    EXPECT_NE(err.find("level=fatal msg=\"Dial to \\\"" + c.url + "\\\" fail: " + c.error),
              std::string::npos)
        << err;
  }
}

class Tinyproxy {
 public:
  explicit Tinyproxy(const TempDir& dir) : port_(FreePort()), log_(dir / "tinyproxy.log") {
    WriteFile(dir / "tinyproxy.conf",
              "Port " + std::to_string(port_) +
                  "\nListen 127.0.0.1\nTimeout 60\nBasicAuth user secret\nAllow 127.0.0.1\n"
                  "LogLevel Info\nLogFile \"" +
                  log_ + "\"\n");
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", dir / "tinyproxy.conf"});
    EXPECT_TRUE(WaitForPort(port_));
  }
  int port() const { return port_; }
  std::string Log() const { return ReadFile(log_); }

 private:
  int port_;
  std::string log_;
  std::unique_ptr<Process> process_;
};

// Sends a few bytes through the echo gateway and checks they come back after the
// dialer's lines.
void EchoThrough(Driver& driver) {
  ASSERT_TRUE(driver.Write("through"));
  EXPECT_EQ(driver.WaitForData(7), "through");
  driver.CloseStdin();
  EXPECT_EQ(driver.Wait(), 1);
  EXPECT_EQ(driver.Stderr(), "");
}

TEST_F(Tunnel, ThroughHttpProxyWithBasicAuth) {
  StartGateway("echo");
  Tinyproxy proxy(dir_);
  const std::string proxy_url = "http://user:secret@127.0.0.1:" + std::to_string(proxy.port());
  auto driver = Run({Url(), "tok"}, {{"HTTPS_PROXY", proxy_url}});
  EchoThrough(*driver);
  std::string out = driver->Stdout();
  // The dialer's lines come first, without the password.
  EXPECT_NE(out.find("proxy-dialer: inferred proxy http://user:xxxxx@127.0.0.1:"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\nthrough")) << out;
  EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
}

TEST_F(Tunnel, ThroughSocks5WithPassword) {
  StartGateway("echo");
  int socks_port = FreePort();
  Process socks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks_port), "-u", "user",
                 "-P", "secret"},
                {.log_path = dir_ / "microsocks.log"});
  ASSERT_TRUE(WaitForPort(socks_port));
  // socks5h: the proxy resolves the name, and the certificate's name still checks out.
  auto driver =
      Run({Url("localhost"), "tok"},
          {{"https_proxy", "socks5h://user:secret@127.0.0.1:" + std::to_string(socks_port)}});
  EchoThrough(*driver);
  EXPECT_NE(ReadFile(dir_ / "microsocks.log").find("client"), std::string::npos)
      << ReadFile(dir_ / "microsocks.log");
}

TEST_F(Tunnel, RefusedProxyTunnelIsADialError) {
  StartGateway("echo");
  Tinyproxy proxy(dir_);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  auto driver = Run({Url(), "tok"}, {{"HTTPS_PROXY", proxy_url}}, "/dev/null");
  EXPECT_EQ(driver->Wait(), 1);
  std::string err = driver->Stderr();
  EXPECT_NE(err.find("fail: proxy " + proxy_url + ": proxy authentication failed"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(": CONNECT tunnel failed, response 40"), std::string::npos) << err;
  EXPECT_TRUE(Events("request").empty());
}

// The bypass list is weighed against the gateway's own host: an entry for it goes direct, an
// entry for some other site leaves the tunnel on the proxy.
TEST_F(Tunnel, NoProxyBypassIsJudgedForTheGateway) {
  StartGateway("echo");
  // The proxy does not exist: only the bypass lets the dial through.
  auto driver = Run({Url(), "tok"}, {{"HTTPS_PROXY", "http://127.0.0.1:1"},
                                     {"NO_PROXY", "example.com,127.0.0.0/8"}});
  EchoThrough(*driver);
  EXPECT_NE(driver->Stdout().find("assuming a direct connection"), std::string::npos);

  auto proxied = Run({Url(), "tok"},
                     {{"HTTPS_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "localhost,example.com"}},
                     "/dev/null");
  EXPECT_EQ(proxied->Wait(), 1);
  EXPECT_NE(proxied->Stderr().find("fail: proxy http://127.0.0.1:1: "), std::string::npos)
      << proxied->Stderr();
}

}  // namespace
}  // namespace corvish::test
