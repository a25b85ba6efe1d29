// The connect session: keys -> token and web IDE URL from the instance service -> tunnel
// URL -> websocket -> relay. Every failure before the relay is one fatal line, status 1.
#include <fmt/format.h>

#include <cstdio>
#include <future>
#include <optional>
#include <string>

#include "app/connect.h"
#include "app/options.h"
#include "app/service_access.h"
#include "common/logger.h"
#include "common/version.h"
#include "http/socket_opener.h"
#include "local/gateway_cache.h"
#include "orra/instance_lookup.h"
#include "orra/orra_client.h"
#include "tunnel/dial.h"
#include "tunnel/dial_error.h"
#include "tunnel/early_dial.h"
#include "tunnel/relay.h"
#include "tunnel/tunnel_url.h"
#include "tunnel/ws_url.h"

namespace corvish::app {

namespace {

constexpr const char* kVersion = kCorvishVersion;

[[noreturn]] void FatalWith(std::string_view text, const Error& err) {
  log::Fatal(std::string(text) + err.Text());
}

}  // namespace

void run() {
  ServiceAccess access = OpenServiceAccess();
  tunnel::DialOptions options;
  options.insecure = insecure;

  // The gateway an earlier run went through is dialled while the calls run; the answer
  // decides whether that connection is taken.
  const std::string cache = local::GatewayCachePath();
  std::optional<tunnel::EarlyDial> early;
  if (auto gateway = local::RememberedGateway(cache, regionId, instanceId)) {
    early = tunnel::EarlyDial::Start(gateway->tls, gateway->host, gateway->port, options, stdout);
  }

  // The instance lookup does not need the token: it runs beside the token call, so that both
  // answers come back in one round trip. Failures are still reported in the calls' order, the
  // token's first. Without a thread to spare, the lookup runs after the token call.
  auto lookup = std::async(std::launch::async | std::launch::deferred,
                           [client = AnotherClient(access)]() mutable {
                             return orra::LookUpInstance(client, instanceId);
                           });
  auto token = access.client.GetToken(instanceId, orra::kTokenExpireTime);
  if (!token) FatalWith("Get access token failed.", token.error());

  auto instance = lookup.get();
  if (!instance) log::Fatal(instance.error().Text());
  std::string url = tunnel::GetProxyUrl(instance->web_ide_url);
  if (url.empty()) log::Fatal("Get proxy url failed.");

  if (verbose) log::Info(fmt::format("corvish {}", kVersion));

  std::optional<std::expected<tunnel::Session, tunnel::DialFailure>> session;
  if (early) session = early->Take(url, *token, options);
  if (!session) {
    // Created once per run; its diagnostic lines go to ssh, which skips them before the
    // server's identification line.
    http::SocketOpener opener = http::SocketOpener::FromSystem(stdout);
    session = tunnel::Dial(url, *token, opener, options);
  }
  if (!*session) tunnel::dialError(verbose, url, session->error());

  // Only a speed-up for the next run: a cache that cannot be written is no failure.
  if (auto parsed = tunnel::ParseWebsocketUrl(url)) {
    (void)local::RememberGateway(cache, regionId, instanceId,
                                 {parsed->tls, parsed->host, parsed->port});
  }

  std::fflush(stdout);
  tunnel::Relay(**session, /*in_fd=*/0, /*out_fd=*/1, writeTimeout);
}

}  // namespace corvish::app
