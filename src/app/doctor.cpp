// The `doctor` command: runs the steps of the connect path one by one, prints a line for
// each (or one JSON document), and stops at the first failure that makes the rest moot.
#include "doctor/doctor.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "app/command.h"
#include "app/host_alias.h"
#include "app/options.h"
#include "common/env.h"
#include "common/system.h"
#include "common/text.h"
#include "local/credential_config.h"
#include "local/home_dir.h"
#include "runtime/debug.h"

namespace corvish::app {
namespace {

using doctor::Verdict;
using Clock = std::chrono::steady_clock;

constexpr const char* kLongHelp =
    "Walk the path of \"connect\" step by step without relaying, and explain where it fails:\n"
    "the credential file, the route and TLS to the instance service, the clock, the token and\n"
    "instance lookups, the route, TLS and websocket to the gateway, and the instance's SSH\n"
    "greeting. Exit status 0 when nothing failed.\n\n"
    "HOST is a host that corvish add wrote: its stanza gives the instance, region and\n"
    "credential file, unless options say otherwise. Without a region from either, the\n"
    "credential file's region is used. For example:\n\n"
    "  corvish doctor orra-example2121\n"
    "  corvish doctor --instance-id=orra-example2121 --region-id=xx-north-1\n";

void Write(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// The region of the credential file the report will read; nothing when it names none or
// cannot be read (the credentials step tells why).
std::optional<std::string> CredentialFileRegion() {
  auto path = configFilePath.empty() ? local::TryExpandDir("~/.corvishconfig")
                                     : Result<std::string>(configFilePath);
  if (!path) return std::nullopt;
  auto config = local::ReadCredentialFile(*path);
  if (!config || config->RegionId.empty()) return std::nullopt;
  return config->RegionId;
}

// The instance, region and credential file: the options, then HOST's stanza (said in
// `note`), then the credential file's region.
Status ChooseTarget(const std::vector<std::string>& hosts, std::string* note) {
  if (!hosts.empty()) {
    auto ssh_config = local::TryExpandDir(sshConfigPath);
    if (!ssh_config) return Fail(ssh_config.error());
    auto used = UseHostStanza(*ssh_config, hosts.front());
    if (!used) return Fail(used.error());
    *note = *used;
  }
  if (regionId.empty()) regionId = CredentialFileRegion().value_or("");
  return {};
}

int RunDoctor(std::chrono::milliseconds timeout, bool json, const std::vector<std::string>& hosts) {
  std::string note;
  if (auto chosen = ChooseTarget(hosts, &note); !chosen) {
    std::fprintf(stderr, "Error: %s\n",
                 text::Shown(chosen.error().Text(), text::Escaping::kControlBytes).c_str());
    return 1;
  }
  // With --json, standard output is the document alone.
  if (!note.empty())
    std::fprintf(json ? stderr : stdout, "%s\n",
                 text::Shown(note, text::Escaping::kControlBytes).c_str());
  doctor::Context ctx;
  ctx.instance_id = instanceId;
  ctx.region_id = regionId;
  ctx.config_file = configFilePath;
  ctx.insecure = insecure;
  ctx.timeout = timeout;
  // Standard output carries the report (with --json, a document of its own): a request trace
  // that DEBUG asks for goes to standard error beside it.
  runtime::debug::SetPrintHook([](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  });
  // Every call to the instance service gets the same limit, unless one is set already.
  if (env::Get("CORVISH_API_TIMEOUT").empty()) {
    system::SetEnv("CORVISH_API_TIMEOUT", fmt::format("{}ms", timeout.count()));
  }

  std::vector<doctor::Report> reports;
  bool ok = true;
  for (const doctor::Step& step : doctor::Steps()) {
    auto start = Clock::now();
    doctor::Finding finding = step.run(ctx);
    reports.push_back({step.name, std::move(finding), Clock::now() - start});
    if (!json) Write(doctor::ReportLines(reports.back()));
    if (reports.back().finding.verdict == Verdict::kFail) {
      ok = false;
      break;
    }
  }
  if (json) {
    Write(doctor::ReportJson(ctx.instance_id, ctx.region_id, reports, ok));
  } else {
    Write(ok ? "all steps passed\n"
             : fmt::format("stopped at \"{}\": the steps after it depend on it\n",
                           reports.back().name));
  }
  return ok ? 0 : 1;
}

}  // namespace

std::unique_ptr<Command> NewDoctorCommand() {
  auto cmd = NewCommand("doctor", "corvish doctor", "explain step by step why a connection fails",
                        kLongHelp);
  AddStringOption(*cmd, "-i,--instance-id", instanceId, "", "instance id of orra instance");
  AddStringOption(*cmd, "-r,--region-id", regionId, "", "region of orra instance");
  AddStringOption(*cmd, "-c,--config-file", configFilePath, "", "credential config file path");
  AddStringOption(*cmd, "-s,--ssh-config", sshConfigPath, "~/.ssh/config",
                  "ssh config file path, where HOST is looked up");
  AddBoolOption(*cmd, "--insecure-conn", insecure, "Skip certificate validation of the tunnel");
  static bool json = false;
  AddBoolOption(*cmd, "--json", json, "print the steps as one JSON document");
  static std::string timeout_text;
  AddStringOption(*cmd, "--timeout", timeout_text, "10s", "time limit of each network step")
      ->type_name("duration");
  static std::chrono::milliseconds timeout{};
  cmd->operand = "HOST";
  cmd->required = {"instance-id"};
  cmd->finish = []() -> std::optional<std::string> {
    auto parsed = text::ParseDuration(timeout_text);
    if (!parsed || *parsed <= std::chrono::nanoseconds::zero() || *parsed > std::chrono::hours(1)) {
      return fmt::format(
          "invalid argument {} for \"--timeout\" flag: a duration from 1ms to 1h "
          "such as 10s is needed",
          text::Quote(timeout_text));
    }
    timeout = std::chrono::ceil<std::chrono::milliseconds>(*parsed);
    return std::nullopt;
  };
  cmd->action = [self = cmd.get()] { return RunDoctor(timeout, json, self->positionals); };
  return cmd;
}

}  // namespace corvish::app
