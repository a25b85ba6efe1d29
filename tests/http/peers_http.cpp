#include "tests/http/peers_http.h"

#include <fstream>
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

HttpPeers::HttpPeers() : ca(SharedTestCa()) {}

void HttpPeers::MakeClientCert() {
  if (client_cert_made_) return;
  auto run = [&](std::vector<std::string> argv) {
    auto r = RunCommand(argv, "", {.cwd = dir_.path()});
    if (r.exit_code != 0) throw std::runtime_error("openssl: " + r.err);
  };
  run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
       "/CN=corvish-client", "-keyout", "client.key", "-out", "client.csr"});
  run({"openssl", "x509", "-req", "-in", "client.csr", "-CA", ca.ca_pem, "-CAkey", ca.ca_key,
       "-CAcreateserial", "-days", "2", "-out", "client.pem"});
  client_cert_made_ = true;
}

std::string HttpPeers::ClientCertPem() {
  std::lock_guard lock(mu_);
  MakeClientCert();
  return ReadFile(dir_ / "client.pem");
}

std::string HttpPeers::ClientKeyPem() {
  std::lock_guard lock(mu_);
  MakeClientCert();
  return ReadFile(dir_ / "client.key");
}

std::string HttpPeers::OtherCaPem() {
  OtherCaHost();
  return ReadFile(other_ca_->ca_pem);
}

// Starts the peer `name` once and answers its port.
int HttpPeers::Start(const std::string& name) {
  std::lock_guard lock(mu_);
  if (auto it = ports_.find(name); it != ports_.end()) return it->second;
  int port = FreePort();
  const std::string p = std::to_string(port);
  const std::string log = dir_ / "requests.jsonl";
  std::vector<std::string> argv;
  if (name == "https") {
    argv = {kPython, Recorder(), p, log, "--cert", ca.server_pem, "--key", ca.server_key};
  } else if (name == "http") {
    argv = {kPython, Recorder(), p, log};
  } else if (name == "mtls") {
    argv = {kPython,       Recorder(),    p,        log, "--cert", ca.server_pem, "--key",
            ca.server_key, "--client-ca", ca.ca_pem};
  } else if (name == "other") {
    std::string other = dir_ / "other";
    RunCommand({"mkdir", "-p", other});
    other_ca_ = MakeTestCa(other);
    argv = {kPython, Recorder(),           p, log, "--cert", other_ca_->server_pem,
            "--key", other_ca_->server_key};
  } else if (name == "tinyproxy") {
    WriteFile(dir_ / "tinyproxy.conf", "Port " + p +
                                           "\nListen 127.0.0.1\nTimeout 60\nBasicAuth user secret\n"
                                           "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" +
                                           dir_ / "tinyproxy.log" + "\"\n");
    argv = {"tinyproxy", "-d", "-c", dir_ / "tinyproxy.conf"};
  } else if (name == "microsocks") {
    argv = {"microsocks", "-i", "127.0.0.1", "-p", p, "-u", "suser", "-P", "spass"};
  }
  std::string out = name == "microsocks" ? dir_ / "microsocks.log" : dir_ / (name + ".out");
  processes_.push_back(std::make_unique<Process>(argv, Process::Options{.log_path = out}));
  MustListen(port, name);
  ports_[name] = port;
  return port;
}

std::string HttpPeers::HttpsHost() { return "127.0.0.1:" + std::to_string(Start("https")); }
std::string HttpPeers::HttpHost() { return "127.0.0.1:" + std::to_string(Start("http")); }
std::string HttpPeers::ClientCertHost() { return "127.0.0.1:" + std::to_string(Start("mtls")); }
std::string HttpPeers::OtherCaHost() { return "127.0.0.1:" + std::to_string(Start("other")); }
int HttpPeers::TinyproxyPort() { return Start("tinyproxy"); }
int HttpPeers::MicrosocksPort() { return Start("microsocks"); }

std::vector<Recorded> HttpPeers::Records(const std::string& prefix) const {
  std::vector<Recorded> out;
  std::ifstream probe(dir_ / "requests.jsonl");
  if (!probe) return out;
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

std::string HttpPeers::TinyproxyLog() const {
  std::ifstream probe(dir_ / "tinyproxy.log");
  return probe ? ReadFile(dir_ / "tinyproxy.log") : "";
}
std::string HttpPeers::MicrosocksLog() const { return ReadFile(dir_ / "microsocks.log"); }

}  // namespace corvish::test
