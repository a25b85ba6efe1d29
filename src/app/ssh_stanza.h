#pragma once
// The ssh Host stanza that `add` appends, and the appending.
#include <string>

#include "common/error.h"

namespace corvish::app {

struct StanzaArgs {
  std::string InstanceId;
  std::string RegionId;
  std::string ClientPath;
  std::string ConfigFile;
};

// The stanza text, starting with a blank line. A path with a blank is put between double
// quotes so that the ProxyCommand still splits into the right words.
std::string RenderStanza(const StanzaArgs& args);

// Refuses values that would break the ssh configuration: a line break or any other control
// character in the instance id, the region or a path, and an empty instance id.
Status CheckStanzaArgs(const StanzaArgs& args);

// Fills in the region (from the credential file when none was given) and the paths, then
// appends the stanza for `instanceId` to the ssh configuration file.
Status genProxyConfig();

}  // namespace corvish::app
