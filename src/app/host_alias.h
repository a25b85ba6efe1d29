#pragma once
// `doctor HOST` and `forward HOST`: the instance, region and credential file of a host alias,
// read from the stanza `add` wrote for it, as `list` reads stanzas.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "sshconfig/reader.h"

namespace corvish::app {

struct HostStanza {
  std::string file;
  std::size_t line = 0;
  sshconfig::ProxyCall call;
};

// The first Host block, in the order ssh reads the files (Includes too), that has `host` as
// one of its words and whose ProxyCommand runs corvish connect. Fails when `ssh_config` cannot
// be read, when no block fits, and when the stanza holds values `add` would refuse to write
// (they are outside text: a region that is no plain name could lead a signed call elsewhere).
Result<HostStanza> FindHostStanza(const std::string& ssh_config, std::string_view host);

// Finds `host`'s stanza as FindHostStanza does and takes from it the instance id, region and
// credential file that the command line left empty (what is given explicitly wins). Answers
// the line that names the stanza used: "host H: the stanza at FILE:LINE".
Result<std::string> UseHostStanza(const std::string& ssh_config, std::string_view host);

}  // namespace corvish::app
