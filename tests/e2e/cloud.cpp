/*
 * Sets up a loopback cloud for end-to-end runs: an sshd with fresh host and user keys, an optional
 * Python target, and the kStandinBin process that serves the API and gateway ports and points at
 * the chosen target. It then writes a credential file and runs `corvish add`, so later ssh and
 * connect calls resolve the instance id. Env gives every run the same environment, the Connect
 * helpers run `corvish connect`, and Ssh and SshToPortArgv log in with the user key. HeldInput and
 * WaitUntilClientCannotSend support tests that need open, idle input or a blocked sender. The
 * constructor throws on any failed step.
 */
#include "tests/e2e/cloud.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <thread>

namespace corvish::e2e {
namespace {

using namespace std::chrono_literals;

// The exception text carries both stderr and stdout of the failed command.
void Must(const test::RunResult& r, const std::string& what) {
  if (r.exit_code != 0) throw std::runtime_error(what + " failed: " + r.err + r.out);
}

// Takes the first line of `id -un` and falls back to root when it prints nothing.
std::string UserName() {
  test::RunResult r = test::RunCommand({"id", "-un"});
  std::string name = r.out.substr(0, r.out.find('\n'));
  return name.empty() ? "root" : name;
}

}  // namespace

Cloud::Cloud(CloudOptions options) {
  const std::string d = dir_.path();
  // -N "" leaves the keys without a passphrase, so ssh in BatchMode can use the user key without a
  // prompt.
  Must(test::RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", d + "/host_key"}),
       "ssh-keygen");
  Must(test::RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", d + "/user_key"}),
       "ssh-keygen");
  // The user's public key is the only authorized key.
  test::WriteFile(d + "/authorized_keys", test::ReadFile(d + "/user_key.pub"));
  if (geteuid() == 0) mkdir("/run/sshd", 0755);  // privilege separation folder

  sshd_port_ = test::FreePort();
  sshd_ = std::make_unique<test::Process>(
      std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-p", std::to_string(sshd_port_), "-h",
                               d + "/host_key", "-o", "ListenAddress=127.0.0.1", "-o",
                               "AuthorizedKeysFile=" + d + "/authorized_keys", "-o",
                               "StrictModes=no", "-o", "UsePAM=no", "-o",
                               "PasswordAuthentication=no", "-o", "PidFile=none"},
      test::Process::Options{.log_path = d + "/sshd.log"});

  // By default the service points at sshd itself. A banner or a silent target starts the Python
  // target on its own port, and the service points there instead.
  int target_port = sshd_port_;
  if (!options.banner.empty() || options.silent_target) {
    std::vector<std::string> target = {"/usr/bin/python3",
                                       test::SourceDir() + "/tests/e2e/target.py", "--port"};
    target_port = test::FreePort();
    target.push_back(std::to_string(target_port));
    if (!options.banner.empty()) {
      test::WriteFile(d + "/banner.bin", options.banner);
      target.insert(target.end(), {"--banner", d + "/banner.bin"});
    }
    target_ = std::make_unique<test::Process>(
        target, test::Process::Options{.log_path = d + "/target.log"});
  }

  api_port_ = test::FreePort();
  gateway_port_ = test::FreePort();
  std::vector<std::string> standin = {test::kStandinBin,
                                      "--api-port",
                                      std::to_string(api_port_),
                                      "--gateway-port",
                                      std::to_string(gateway_port_),
                                      "--target",
                                      "127.0.0.1:" + std::to_string(target_port),
                                      "--access-key-id",
                                      kAccessKeyId,
                                      "--access-key-secret",
                                      kAccessKeySecret,
                                      "--instance-id",
                                      kInstanceId,
                                      "--scenario",
                                      options.scenario,
                                      "--ca-out",
                                      d + "/ca.pem"};
  // Each optional flag is passed only when set, so otherwise the service keeps its own defaults.
  if (!options.security_token.empty()) {
    standin.insert(standin.end(), {"--security-token", options.security_token});
  }
  if (!options.token.empty()) standin.insert(standin.end(), {"--token", options.token});
  if (options.clock_skew != 0) {
    standin.insert(standin.end(), {"--clock-skew", std::to_string(options.clock_skew)});
  }
  if (options.fault_after > 0) {
    standin.insert(standin.end(), {"--fault-after", std::to_string(options.fault_after)});
  }
  standin_ = std::make_unique<test::Process>(
      standin, test::Process::Options{.log_path = d + "/standin.log"});

  // The waits come after all processes have started, so they start side by side; each failure
  // message carries the relevant log where there is one.
  if (!test::WaitForPort(sshd_port_)) throw std::runtime_error("sshd did not start");
  if (target_ && !test::WaitForPort(target_port)) {
    throw std::runtime_error("target did not start: " + test::ReadFile(d + "/target.log"));
  }
  if (!test::WaitForPort(api_port_) || !test::WaitForPort(gateway_port_)) {
    throw std::runtime_error("stand-in did not start: " + standin_log());
  }

  // An empty stored_secret writes the secret the service accepts; any other value lets a test run
  // with a credential file holding the wrong secret.
  std::string secret = options.stored_secret.empty() ? kAccessKeySecret : options.stored_secret;
  // The credential file is written with mode 0600 and always holds an ststoken line, empty when no
  // security token was given.
  test::WriteFile(credential_file(),
                  "accesskeyid = \"" + std::string(kAccessKeyId) + "\"\naccesskeysecret = \"" +
                      secret + "\"\nregionid = \"" + kRegionId + "\"\nststoken = \"" +
                      options.security_token + "\"\n",
                  0600);

  // `corvish add` runs with Env, so it reaches the service's API port and writes ssh_config with
  // corvish as the proxy client.
  Must(test::RunCommand(
           {test::kCorvishBin, "add", std::string("--instance-id=") + kInstanceId,
            std::string("--region-id=") + kRegionId, "--ssh-config=" + d + "/ssh_config",
            std::string("--proxy-client-path=") + test::kCorvishBin,
            "--config-file=" + credential_file()},
           "", Env()),
       "corvish add");
}

test::Process::Options Cloud::Env() const {
  test::Process::Options o;
  // HOME is the temp folder, so anything the program reads or writes under HOME stays inside it.
  o.env = {{"CORVISH_ENDPOINT", "127.0.0.1:" + std::to_string(api_port_)},
           {"SSL_CERT_FILE", dir_ / "ca.pem"},
           {"HOME", dir_.path()}};
  // Proxy, DEBUG and XDG_CACHE_HOME variables are removed so the caller's environment cannot
  // redirect requests or change the output.
  o.unset_env = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                 "all_proxy",   "NO_PROXY",    "no_proxy",   "DEBUG",      "XDG_CACHE_HOME"};
  return o;
}

std::vector<std::string> Cloud::ConnectArgv(const std::vector<std::string>& extra) const {
  std::vector<std::string> argv = {test::kCorvishBin, "connect",
                                   std::string("--instance-id=") + kInstanceId,
                                   std::string("--region-id=") + kRegionId};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

test::RunResult Cloud::Connect(const std::vector<std::string>& extra,
                               const std::string& input) const {
  // A plain connect gets 60 seconds, ConnectHeld 90, and Ssh 180.
  return test::RunCommand(ConnectArgv(extra), input, Env(), 60s);
}

test::RunResult Cloud::ConnectHeld(const HeldInput& input, const std::vector<std::string>& extra,
                                   const test::Process::Options& env) const {
  // The script takes the FIFO path as $1, shifts it off, and exec's the connect command with stdin
  // read from the FIFO; "sh" becomes $0.
  std::vector<std::string> argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh",
                                   input.path()};
  for (std::string& arg : ConnectArgv(extra)) argv.push_back(std::move(arg));
  return test::RunCommand(argv, "", env, 90s);
}

HeldInput::HeldInput(const std::string& path) : path_(path) {
  // mkfifo fails, and the constructor throws, if anything already exists at path.
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
  // Reading and writing: the open does not wait for a reader, and the reader sees no end
  // of input while this end is open.
  fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("open " + path);
}

HeldInput::~HeldInput() { Close(); }

void HeldInput::Close() {
  // Can be called more than once, since fd_ is set to -1 after closing. Closing the only write end
  // opened here lets the reader see end of input.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The host is the instance id, which ssh resolves through the ssh_config that `corvish add` wrote.
// Host keys are not checked because each Cloud makes a new one.
test::RunResult Cloud::Ssh(const std::string& command, const std::string& input) const {
  return test::RunCommand(
      {"ssh", "-F", dir_ / "ssh_config", "-i", dir_ / "user_key", "-o", "IdentitiesOnly=yes", "-o",
       "UserKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "LogLevel=ERROR",
       "-o", "BatchMode=yes", "-o", "User=" + UserName(), kInstanceId, command},
      input, Env(), 180s);
}

// Reaches a local port directly without ssh_config, using the same key, user and batch options as
// Ssh.
std::vector<std::string> Cloud::SshToPortArgv(int port, const std::string& command) const {
  return {"ssh",
          "-p",
          std::to_string(port),
          "-i",
          dir_ / "user_key",
          "-o",
          "IdentitiesOnly=yes",
          "-o",
          "UserKnownHostsFile=/dev/null",
          "-o",
          "StrictHostKeyChecking=no",
          "-o",
          "LogLevel=ERROR",
          "-o",
          "BatchMode=yes",
          "-o",
          "User=" + UserName(),
          "127.0.0.1",
          command};
}

// Polls `ss` every 200 ms for established sockets to port. Returns true once an entry's queued
// bytes w reach its send buffer tb, or w stays unchanged within 16 KiB of tb for five readings in
// a row after the first; returns false at the deadline. seen keeps the last output for failure
// messages.
bool WaitUntilClientCannotSend(int port, std::chrono::milliseconds timeout, std::string* seen) {
  // skmem: w is the memory queued for sending, tb the send buffer. A socket takes bytes
  // while w < tb; with the peer's window closed, queued bytes stay queued. The kernel counts
  // whole buffers, so a socket may also refuse a small write a few KiB short of tb: then w
  // stops growing there.
  static const std::regex kMemory(R"(skmem:\([^)]*\btb(\d+),[^)]*\bw(\d+)\b)");
  // Example: with tb 87040 and w stuck at 80000, tb - w is 7040, under this grain, so each repeat
  // counts towards kStillPolls.
  constexpr long long kBufferGrain = 16 << 10;
  constexpr int kStillPolls = 5;
  long long last_w = -1;
  int still = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    test::RunResult r = test::RunCommand(
        {"ss", "-tnmH", "state", "established", "dst", "127.0.0.1:" + std::to_string(port)});
    *seen = r.out + r.err;
    for (std::sregex_iterator it(seen->begin(), seen->end(), kMemory), end; it != end; ++it) {
      long long tb = std::stoll((*it)[1]), w = std::stoll((*it)[2]);
      if (w >= tb) return true;
      // still and last_w carry across polls and across every matched entry, and any change in w,
      // or a gap of at least the grain, resets the count.
      still = w == last_w && tb - w < kBufferGrain ? still + 1 : 0;
      if (still >= kStillPolls) return true;
      last_w = w;
    }
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

}  // namespace corvish::e2e
