#pragma once
// The `connect` session: what ssh runs as its ProxyCommand. The options are in the
// variables of app/options.h when it starts.

namespace corvish::app {

// Reads the credential file, asks the instance service for a token and the tunnel URL, and
// relays standard input and output over the websocket. Ends the process when it is done.
void run();

}  // namespace corvish::app
