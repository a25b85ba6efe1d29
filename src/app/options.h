#pragma once
// The option variables: filled by the command line (and the prompts of `config`), read by
// the commands' actions. One command runs per process, so they are never shared concurrently.
#include <chrono>
#include <string>

namespace corvish::app {

extern std::string instanceId;      // add, connect --instance-id
extern std::string regionId;        // add, connect --region-id; the region prompt of config
extern std::string sshConfigPath;   // add --ssh-config
extern std::string clientPath;      // add --proxy-client-path
extern std::string configFile;      // add --config-file
extern std::string configFilePath;  // connect --config-file; the file-name prompt of config
extern std::string accessKeyId;     // the prompts of config
extern std::string accessKeySecret;
extern std::string stsToken;
extern std::chrono::nanoseconds writeTimeout;  // connect --write_timeout
extern bool verbose;                           // connect --verbose
extern bool insecure;                          // connect --insecure-conn
extern bool dryRun;                            // remove --dry-run

}  // namespace corvish::app
