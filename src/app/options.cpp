/*
 * Defines the shared option variables: the strings start empty, the three flags false, and
 * writeTimeout at ten seconds.
 */
#include "app/options.h"

namespace corvish::app {

std::string instanceId;
std::string regionId;
std::string sshConfigPath;
std::string clientPath;
std::string configFile;
std::string configFilePath;
std::string accessKeyId;
std::string accessKeySecret;
std::string stsToken;
std::chrono::nanoseconds writeTimeout = std::chrono::seconds(10);
bool verbose = false;
bool insecure = false;
bool dryRun = false;

}  // namespace corvish::app
