// `corvish connect` opens its connection to the gateway an earlier run used while the API
// calls are under way, and takes it only when the answer names that gateway: nothing is sent
// on it before then, and a cache file it cannot trust is not used at all.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tests/e2e/cloud.h"
#include "tests/e2e/scripted_service.h"
#include "tests/support/peers.h"

namespace corvish::e2e {
namespace {

// mode is the case. The script listens for the gateway it names (G) and for a decoy with the
// same certificate (D), on ports of its own that it logs first ("ports G D"). Both log every
// connection ("<port>: connection"), their TLS handshakes, and a probe ("<port>: probe"):
// connections are accepted in order, so one made before the probe is logged before it. G
// answers the websocket upgrade with an SSH-style banner and a close; the decoy counts what
// arrives after the handshake until the connection ends. "taken", "other" and "refused" hold
// the token answer until a TLS handshake at the remembered gateway (G, D, G) is done;
// "refused" then refuses the token.
constexpr const char* kService = R"(
import base64, hashlib, socket, threading
case = mode
shook = threading.Event()
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(cert, key)

def gateway(t):
    req = b""
    while b"\r\n\r\n" not in req:
        d = t.recv(4096)
        if not d:
            print("gateway: no request", flush=True)
            return
        req += d
    head = dict(l.split(": ", 1) for l in req.decode().split("\r\n")[1:] if ": " in l)
    print("gateway: upgrade with " + head.get("Cookie", "no cookie"), flush=True)
    k = head["Sec-WebSocket-Key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
    accept = base64.b64encode(hashlib.sha1(k.encode()).digest()).decode()
    t.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n").encode())
    banner = b"SSH-2.0-scripted\r\n"
    # The banner, then a close that ends the run: "going away", which connect reports.
    t.sendall(bytes([0x82, len(banner)]) + banner + bytes([0x88, 2, 0x03, 0xe9]))
    while t.recv(4096):
        pass

def decoy(t):
    n = 0
    while True:
        d = t.recv(4096)
        if not d:
            break
        n += len(d)
    print("decoy: %d bytes after the handshake" % n, flush=True)

def serve_tls(port, c, serve):
    try:
        t = tls.wrap_socket(c, server_side=True)
    except Exception:
        print("%d: handshake failed" % port, flush=True)
        return
    print("%d: handshake" % port, flush=True)
    if port == wait_port:
        shook.set()
    try:
        serve(t)
    except Exception as e:
        print("%d: %s" % (port, e), flush=True)

def listen(serve):
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)
    port = ls.getsockname()[1]
    def loop():
        while True:
            c, _ = ls.accept()
            first = c.recv(1, socket.MSG_PEEK)
            if first == b"P":
                print("%d: probe" % port, flush=True)
            if first in (b"", b"P"):
                c.close()
                continue
            print("%d: connection" % port, flush=True)
            threading.Thread(target=serve_tls, args=(port, c, serve), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()
    return port

gport = listen(gateway)
dport = listen(decoy)
wait_port = {"taken": gport, "other": dport, "refused": gport}.get(case)
print("ports %d %d" % (gport, dport), flush=True)

class Handler(JsonHandler):
    def do_GET(self):
        if self.path.startswith("/api/v2/tokens"):
            if wait_port:
                seen = shook.wait(60)
                print("token answered " + ("after the early handshake" if seen else "alone"),
                      flush=True)
            if case == "refused":
                self.send_json(200, {"Success": False, "Code": "Late", "Message": "token refused"})
            else:
                self.send_json(200, {"Success": True, "Token": "tk-cache"})
            return
        print("lookup " + self.path.split("?")[0], flush=True)
        url = "https://127.0.0.1:%d/ide/x" % gport
        self.send_json(200, {"RequestId": "r-1", "InstanceId": "dsw-cache", "Status": "Running",
                             "InstanceName": "cache", "WebIDEUrl": url, "WebIdeUrl": url})
)";

enum class Gateway { kNamed, kDecoy };
enum class File { kSound, kDamaged, kForeign };

struct CacheCase {
  const char* name;
  Gateway remembered;
  File file;
  bool early_dial;     // a handshake at the remembered gateway is expected, the token waits on it
  bool token_granted;  // else "refused"
};

const CacheCase kCases[] = {
    {"taken", Gateway::kNamed, File::kSound, true, true},
    {"other", Gateway::kDecoy, File::kSound, true, true},
    {"refused", Gateway::kNamed, File::kSound, true, false},
    {"damaged", Gateway::kDecoy, File::kDamaged, false, true},
    {"foreign", Gateway::kDecoy, File::kForeign, false, true},
};

bool WaitForLog(const ScriptedService& service, const std::string& text) {
  for (int i = 0; i < 600; ++i) {
    if (service.log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Once the probe is logged, every connection made to `port` before it is logged too.
void Probe(const ScriptedService& service, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::write(fd, "P", 1), 1);
  ::close(fd);
  ASSERT_TRUE(WaitForLog(service, std::to_string(port) + ": probe")) << service.log();
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class RememberedGateway : public ::testing::TestWithParam<CacheCase> {};

TEST_P(RememberedGateway, IsDialledAheadOnlyWhenTrustedAndTakenOnlyWhenNamed) {
  const CacheCase& c = GetParam();
  ScriptedService service(kService, c.early_dial ? c.name : "none");
  ASSERT_TRUE(service.Started()) << service.log();
  ASSERT_TRUE(WaitForLog(service, "ports ")) << service.log();
  int gport = 0, dport = 0;
  ASSERT_EQ(std::sscanf(service.log().c_str(), "ports %d %d", &gport, &dport), 2) << service.log();

  const std::string folder = service.dir() / ".cache/corvish";
  const std::string cache = folder + "/gateways";
  ASSERT_EQ(::mkdir((service.dir() / ".cache").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const int remembered = c.remembered == Gateway::kNamed ? gport : dport;
  std::string line = "xx-test-1 dsw-cache wss 127.0.0.1 " + std::to_string(remembered);
  if (c.file == File::kDamaged) line += " extra";
  const std::string content = "xx-test-1 dsw-other wss gw.example 443\n" + line + "\n";
  test::WriteFile(cache, content, 0600);
  if (c.file == File::kForeign) {
    ASSERT_EQ(::chown(cache.c_str(), 65534, 65534), 0);
  }

  // Input open until the gateway's close ends the run, so that the banner is surely relayed.
  HeldInput input(service.dir() / "stdin");
  test::RunResult r = test::RunCommand(
      service.ConnectArgv(
          "dsw-cache", {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", input.path()}),
      "", service.Env(), std::chrono::seconds(120));
  Probe(service, gport);
  Probe(service, dport);
  const std::string log = service.log();

  if (c.early_dial) {
    EXPECT_NE(log.find("token answered after the early handshake"), std::string::npos) << log;
  } else {
    EXPECT_EQ(Count(log, std::to_string(dport) + ": connection"), 0u) << log;
  }
  if (!c.token_granted) {
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "") << "the held proxy lines must not be written";
    EXPECT_NE(r.err.find("Get access token failed.getAccessTokenFailed:Late-token refused"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Count(log, "gateway: upgrade"), 0u) << log;
    return;
  }

  // The banner came through, after the dialer's lines, told once.
  const std::string banner = "SSH-2.0-scripted\r\n";
  ASSERT_GE(r.out.size(), banner.size()) << r.out << r.err << log;
  EXPECT_EQ(r.out.substr(r.out.size() - banner.size()), banner) << r.out << r.err;
  EXPECT_EQ(Count(r.out, "proxy-dialer: "), 2u) << r.out;
  EXPECT_EQ(Count(log, "gateway: upgrade with i_token=tk-cache"), 1u) << log;
  // One connection to the named gateway: the early one when it was remembered.
  EXPECT_EQ(Count(log, std::to_string(gport) + ": connection"), 1u) << log;
  if (c.remembered == Gateway::kDecoy && c.early_dial) {
    ASSERT_TRUE(WaitForLog(service, "decoy: ")) << service.log();
    EXPECT_NE(service.log().find("decoy: 0 bytes after the handshake"), std::string::npos)
        << service.log();
  }

  // The file now names the gateway used; another user's file is left as it was.
  const std::string now = test::ReadFile(cache);
  struct stat st {};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  if (c.file == File::kForeign) {
    EXPECT_EQ(now, content);
    EXPECT_EQ(st.st_uid, 65534u);
  } else {
    EXPECT_NE(now.find("xx-test-1 dsw-cache wss 127.0.0.1 " + std::to_string(gport) + "\n"),
              std::string::npos)
        << now;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RememberedGateway, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvish::e2e
