/*
 * Builds a one-off HTTPS instance service by placing a test's Python handler between a fixed head
 * and tail, runs it under python3 on a free loopback port, and supplies what a `connect` against
 * it needs. The head reads port, certificate, key and mode from argv and defines JsonHandler. The
 * tail serves Handler with the shared test CA's server certificate. The constructor also writes a
 * credential file in the temporary directory, which ConnectArgv names and Env points at.
 */
#include "tests/e2e/scripted_service.h"

#include "tests/support/programs.h"

namespace corvish::e2e {

namespace {

// Around the script's Handler class: the arguments it may read and the HTTPS server.
constexpr const char* kHead = R"(
import http.server, json, ssl, sys
port, cert, key, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

class JsonHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def send_json(self, status, answer):
        body = json.dumps(answer).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
)";
// Must come after the handler text, since it names the Handler class the handler defines.
constexpr const char* kTail = R"(
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.daemon_threads = True
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)";

}  // namespace

// Members start in declaration order, so dir_ exists for the log path and port_ is set before it
// is passed to the script.
ScriptedService::ScriptedService(const char* handler, const std::string& mode)
    : port_(test::FreePort()),
      process_(
          {"/usr/bin/python3", "-c", std::string(kHead) + handler + kTail, std::to_string(port_),
           test::SharedTestCa().server_pem, test::SharedTestCa().server_key, mode},
          {.log_path = dir_ / "service.log"}) {
  test::WriteFile(dir_ / "corvishconfig",
                  "accesskeyid = \"AKIDscripted\"\naccesskeysecret = \"scripted-secret\"\n"
                  "regionid = \"xx-test-1\"\nststoken = \"\"\n",
                  0600);
}

bool ScriptedService::Started() const { return test::WaitForPort(port_); }

std::string ScriptedService::log() const { return test::ReadFile(dir_ / "service.log"); }

test::Process::Options ScriptedService::Env() const {
  test::Process::Options env;
  env.env = {{"CORVISH_ENDPOINT", "127.0.0.1:" + std::to_string(port_)},
             {"SSL_CERT_FILE", test::SharedTestCa().ca_pem},
             {"HOME", dir_.path()}};
  // Proxy variables are removed so the client reaches the loopback service directly; DEBUG and
  // XDG_CACHE_HOME are removed so the caller's own settings don't carry into the run.
  env.unset_env = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                   "all_proxy",   "NO_PROXY",    "no_proxy",   "DEBUG",      "XDG_CACHE_HOME"};
  return env;
}

std::vector<std::string> ScriptedService::ConnectArgv(const std::string& instance,
                                                      std::vector<std::string> prefix) const {
  std::vector<std::string> argv = std::move(prefix);
  // The prefix stays in front so a wrapper program runs corvish with these arguments; the region
  // matches the one in the credential file.
  argv.insert(argv.end(), {test::kCorvishBin, "connect", "--instance-id=" + instance,
                           "--region-id=xx-test-1", "--config-file=" + dir_ / "corvishconfig"});
  return argv;
}

}  // namespace corvish::e2e
