#pragma once
// An instance service written as a short Python script for one test, on loopback with the
// test CA's server certificate, and what a `connect` against it needs: a credential file,
// the environment (its endpoint, the CA, no proxy) and the command line.
#include <string>
#include <vector>

#include "tests/support/peers.h"

namespace corvish::e2e {

class ScriptedService {
 public:
  // Serves HTTPS with `handler`, Python that defines the request handler class Handler and
  // may read `mode` (and json, sys). It may derive from JsonHandler: HTTP/1.1, no log lines,
  // and send_json(status, answer). Started() says whether it came up.
  ScriptedService(const char* handler, const std::string& mode);

  bool Started() const;
  const test::TempDir& dir() const { return dir_; }
  std::string log() const;  // what the script wrote
  test::Process::Options Env() const;
  // `corvish connect` for `instance`, behind `prefix` (a program that runs it, if any).
  std::vector<std::string> ConnectArgv(const std::string& instance,
                                       std::vector<std::string> prefix = {}) const;

 private:
  test::TempDir dir_;
  int port_;
  test::Process process_;
};

}  // namespace corvish::e2e
