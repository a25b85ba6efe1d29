/*
 * Prepares the standard streams, memory release and proxy lookup, then runs the command given by
 * the arguments after the program name.
 */
#include <string>
#include <vector>

#include "app/execute.h"
#include "app/platform.h"
#include "http/system_proxy.h"

int main(int argc, char** argv) {
  corvish::app::PrepareStandardStreams();
  corvish::app::ReturnLargeBuffersWhenFreed();
  corvish::http::PrepareSystemProxyLookup();  // while there is one thread
  return corvish::app::Execute(std::vector<std::string>(argv + 1, argv + argc));
}
