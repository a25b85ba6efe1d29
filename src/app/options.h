#pragma once
// The option variables: filled by the command line (and the prompts of `config`), read by
// the commands' actions. One command runs per process, so they are never shared concurrently.
#include <chrono>
#include <string>

namespace corvish::app {

// Each names the options that fill it. Two hold a credential file's name: configFile is the
// one add writes into the stanza (default "~/.corvishconfig"); configFilePath is the one the
// other commands read (empty: the default file).
extern std::string instanceId;      // --instance-id of add, connect, doctor, forward, remove
extern std::string regionId;        // --region-id of add, connect, doctor, forward; config's prompt
extern std::string sshConfigPath;   // --ssh-config of add, doctor, forward, list, remove
extern std::string clientPath;      // add --proxy-client-path
extern std::string configFile;      // add --config-file
extern std::string configFilePath;  // --config-file of connect, doctor, forward; config's prompt
extern std::string accessKeyId;     // the prompts of config
extern std::string accessKeySecret;
extern std::string stsToken;
extern std::chrono::nanoseconds writeTimeout;  // connect --write_timeout
extern bool verbose;                           // --verbose of connect, forward
extern bool insecure;                          // --insecure-conn of connect, doctor, forward
extern bool dryRun;                            // remove --dry-run

}  // namespace corvish::app
