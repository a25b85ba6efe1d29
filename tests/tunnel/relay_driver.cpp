// Dials a tunnel URL the way `connect` does and relays standard input and output over it,
// so the tests can watch exit statuses, log lines and the byte stream of a real process.
//   relay_driver [--verbose] [--insecure-conn] [--write_timeout=DURATION] URL TOKEN
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "common/logger.h"
#include "common/text.h"
#include "http/socket_opener.h"
#include "tunnel/dial.h"
#include "tunnel/dial_error.h"
#include "tunnel/relay.h"

int main(int argc, char** argv) {
  using namespace corvish;
  bool verbose = false;
  tunnel::DialOptions options;
  std::chrono::nanoseconds write_timeout = std::chrono::seconds(10);
  std::string positional[2];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--insecure-conn") {
      options.insecure = true;
    } else if (arg.starts_with("--write_timeout=")) {
      auto d = text::ParseDuration(arg.substr(16));
      if (!d) log::Fatal("bad --write_timeout");
      write_timeout = *d;
    } else if (count < 2) {
      positional[count++] = std::string(arg);
    }
  }
  if (count != 2) log::Fatal("usage: relay_driver [options] URL TOKEN");
  http::SocketOpener opener = http::SocketOpener::FromSystem(stdout);
  auto session = tunnel::Dial(positional[0], positional[1], opener, options);
  if (!session) tunnel::dialError(verbose, positional[0], session.error());
  tunnel::Relay(*session, STDIN_FILENO, STDOUT_FILENO, write_timeout);
}
