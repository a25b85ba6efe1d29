#pragma once
// What connect and forward share before their calls: the keys and the service client.
#include "local/credential_config.h"
#include "orra/orra_client.h"

namespace corvish::app {

struct ServiceAccess {
  local::CredentialConfig cfg;
  orra::Client client;
};

// The steps before the first call, each failure one fatal line: the process made private
// (before the secret is read), the region checked, the keys of --config-file read, and a
// client for --region-id initialised.
ServiceAccess OpenServiceAccess();

// Another client for the same keys and region, for calls made on a second thread: a client's
// credential serves one thread at a time.
orra::Client AnotherClient(const ServiceAccess& access);

}  // namespace corvish::app
