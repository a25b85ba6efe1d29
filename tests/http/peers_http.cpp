#include "tests/http/peers_http.h"

#include <sstream>
#include <stdexcept>

#include "crypto/crypto.h"

namespace corvish::test {
namespace {

const std::string kPython = "/usr/bin/python3";

std::string Recorder() { return SourceDir() + "/tests/http/recorder.py"; }

void MustListen(int port, const std::string& what) {
  if (!WaitForPort(port)) throw std::runtime_error(what + " did not start");
}

}  // namespace

std::vector<std::string> Recorded::Values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (n == name) out.push_back(v);
  }
  return out;
}

bool Recorded::HasHeaderIgnoringCase(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(a) == std::tolower(b);
        }))
      return true;
  }
  return false;
}

HttpPeers& HttpPeers::Get() {
  static HttpPeers* peers = new HttpPeers;  // children are stopped by the atexit below
  static bool registered = [] {
    std::atexit([] { peers->processes_.clear(); });
    return true;
  }();
  (void)registered;
  return *peers;
}

HttpPeers::HttpPeers() {
  ca = MakeTestCa(dir_.path());
  // A client certificate from the same CA, and a second CA for the untrusted server.
  auto run = [&](std::vector<std::string> argv) {
    auto r = RunCommand(argv, "", {.cwd = dir_.path()});
    if (r.exit_code != 0) throw std::runtime_error("openssl: " + r.err);
  };
  run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
       "/CN=corvish-client", "-keyout", "client.key", "-out", "client.csr"});
  run({"openssl", "x509", "-req", "-in", "client.csr", "-CA", ca.ca_pem, "-CAkey", ca.ca_key,
       "-CAcreateserial", "-days", "2", "-out", "client.pem"});
  client_cert_pem = ReadFile(dir_ / "client.pem");
  client_key_pem = ReadFile(dir_ / "client.key");
  std::string other = dir_ / "other";
  run({"mkdir", "-p", other});
  TestCa other_ca = MakeTestCa(other);
  other_ca_pem = ReadFile(other_ca.ca_pem);

  auto start = [&](std::vector<std::string> argv, const std::string& log, int port) {
    processes_.push_back(std::make_unique<Process>(argv, Process::Options{.log_path = log}));
    MustListen(port, argv[0] + " " + argv[1]);
  };
  https_port_ = FreePort();
  start({kPython, Recorder(), std::to_string(https_port_), dir_ / "requests.jsonl", "--cert",
         ca.server_pem, "--key", ca.server_key},
        dir_ / "https.log", https_port_);
  http_port_ = FreePort();
  start({kPython, Recorder(), std::to_string(http_port_), dir_ / "requests.jsonl"},
        dir_ / "http.log", http_port_);
  client_cert_port_ = FreePort();
  start({kPython, Recorder(), std::to_string(client_cert_port_), dir_ / "requests.jsonl", "--cert",
         ca.server_pem, "--key", ca.server_key, "--client-ca", ca.ca_pem},
        dir_ / "mtls.log", client_cert_port_);
  other_port_ = FreePort();
  start({kPython, Recorder(), std::to_string(other_port_), dir_ / "requests.jsonl", "--cert",
         other_ca.server_pem, "--key", other_ca.server_key},
        dir_ / "other.log", other_port_);

  tinyproxy_port_ = FreePort();
  WriteFile(dir_ / "tinyproxy.conf", "Port " + std::to_string(tinyproxy_port_) +
                                         "\nListen 127.0.0.1\nTimeout 60\nBasicAuth user secret\n"
                                         "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" +
                                         dir_ / "tinyproxy.log" + "\"\n");
  start({"tinyproxy", "-d", "-c", dir_ / "tinyproxy.conf"}, dir_ / "tinyproxy.out",
        tinyproxy_port_);
  microsocks_port_ = FreePort();
  start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(microsocks_port_), "-u", "suser",
         "-P", "spass"},
        dir_ / "microsocks.log", microsocks_port_);
}

std::string HttpPeers::HttpsHost() const { return "127.0.0.1:" + std::to_string(https_port_); }
std::string HttpPeers::HttpHost() const { return "127.0.0.1:" + std::to_string(http_port_); }
std::string HttpPeers::ClientCertHost() const {
  return "127.0.0.1:" + std::to_string(client_cert_port_);
}
std::string HttpPeers::OtherCaHost() const { return "127.0.0.1:" + std::to_string(other_port_); }

std::vector<Recorded> HttpPeers::Records(const std::string& prefix) const {
  std::vector<Recorded> out;
  std::istringstream in(ReadFile(dir_ / "requests.jsonl"));
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line);
    std::string target = j["target"];
    if (!target.starts_with(prefix)) continue;
    Recorded r;
    r.method = j["method"];
    r.target = target;
    for (const auto& h : j["headers"]) r.headers.emplace_back(h[0], h[1]);
    r.conn = j["conn"];
    r.client_cert = j["client_cert"];
    r.body = crypto::Base64Decode(j["body"].get<std::string>()).value_or("<bad base64>");
    out.push_back(std::move(r));
  }
  return out;
}

std::string HttpPeers::TinyproxyLog() const { return ReadFile(dir_ / "tinyproxy.log"); }
std::string HttpPeers::MicrosocksLog() const { return ReadFile(dir_ / "microsocks.log"); }

}  // namespace corvish::test
