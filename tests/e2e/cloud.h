#pragma once
// One throw-away world per test: an sshd with its keys, the stand-in cloud bridging to it,
// a credential file, and the ssh configuration that `corvish add` writes.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/peers.h"
#include "tests/support/programs.h"

namespace corvish::e2e {

struct CloudOptions {
  std::string scenario = "normal";
  std::string security_token = "";  // demanded by the stand-in and stored in the credential file
  std::string stored_secret = "";   // what the credential file says; the stand-in's when empty
  std::string token = "";           // the i_token the stand-in issues; a random one when empty
  std::string banner = "";          // when set, tunnels end at a target that sends it, then echoes
  std::size_t fault_after = 0;      // download bytes before a gateway fault (--fault-after)
  bool silent_target = false;       // tunnels end at a target that accepts and never speaks
  int clock_skew = 0;               // seconds the service's clock is off (--clock-skew)
};

// Standard input for `corvish connect` that stays open until Close(): a FIFO of which the
// test holds a writing end.
class HeldInput {
 public:
  explicit HeldInput(const std::string& path);
  ~HeldInput();
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;
  const std::string& path() const { return path_; }
  void Close();

 private:
  std::string path_;
  int fd_ = -1;
};

class Cloud {
 public:
  static constexpr const char* kInstanceId = "dsw-e2e-1";
  static constexpr const char* kRegionId = "xx-test-1";
  static constexpr const char* kAccessKeyId = "AKIDe2eTestKey";
  static constexpr const char* kAccessKeySecret = "e2e-test-secret";

  explicit Cloud(CloudOptions options = {});

  const test::TempDir& dir() const { return dir_; }
  std::string credential_file() const { return dir_ / "corvishconfig"; }
  int gateway_port() const { return gateway_port_; }
  int api_port() const { return api_port_; }
  std::string standin_log() const { return test::ReadFile(dir_ / "standin.log"); }

  // The environment `corvish connect` needs: the stand-in's endpoint and CA, no proxies.
  test::Process::Options Env() const;

  // `corvish connect` as ssh would run it, with `extra` arguments appended.
  std::vector<std::string> ConnectArgv(const std::vector<std::string>& extra = {}) const;
  test::RunResult Connect(const std::vector<std::string>& extra = {},
                          const std::string& input = "") const;
  // The same with standard input held open by `input`, and `env` in place of Env().
  test::RunResult ConnectHeld(const HeldInput& input, const std::vector<std::string>& extra,
                              const test::Process::Options& env) const;

  // The real ssh client through the stanza that `corvish add` wrote.
  test::RunResult Ssh(const std::string& command, const std::string& input = "") const;
  // The real ssh client straight to a local port (`corvish forward`'s), as a client that
  // cannot run a ProxyCommand connects.
  std::vector<std::string> SshToPortArgv(int port, const std::string& command) const;

 private:
  test::TempDir dir_;
  int sshd_port_ = 0;
  int api_port_ = 0;
  int gateway_port_ = 0;
  std::unique_ptr<test::Process> sshd_;
  std::unique_ptr<test::Process> target_;
  std::unique_ptr<test::Process> standin_;
};

// True once a client's end of a connection to 127.0.0.1:`port` holds as many bytes as its
// send buffer allows, as the kernel reports it (ss): nothing more, not even a close frame,
// leaves it until the peer reads again. `seen` gets what ss said last.
bool WaitUntilClientCannotSend(int port, std::chrono::milliseconds timeout, std::string* seen);

}  // namespace corvish::e2e
