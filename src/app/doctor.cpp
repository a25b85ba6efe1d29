// The `doctor` command: runs the steps of the connect path one by one, prints a line for
// each (or one JSON document), and stops at the first failure that makes the rest moot.
#include "doctor/doctor.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "app/command.h"
#include "app/options.h"
#include "common/env.h"
#include "common/system.h"
#include "common/text.h"
#include "runtime/debug.h"

namespace corvish::app {
namespace {

using doctor::Verdict;
using Clock = std::chrono::steady_clock;

constexpr const char* kLongHelp =
    "Walk the path of \"connect\" step by step without relaying, and explain where it fails:\n"
    "the credential file, the route and TLS to the instance service, the clock, the token and\n"
    "instance lookups, the route, TLS and websocket to the gateway, and the instance's SSH\n"
    "greeting. Exit status 0 when nothing failed. For example:\n\n"
    "  corvish doctor --instance-id=orra-example2121 --region-id=xx-north-1\n";

void Write(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

int RunDoctor(std::chrono::milliseconds timeout, bool json) {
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
  AddBoolOption(*cmd, "--insecure-conn", insecure, "Skip certificate validation of the tunnel");
  static bool json = false;
  AddBoolOption(*cmd, "--json", json, "print the steps as one JSON document");
  static std::string timeout_text;
  AddStringOption(*cmd, "--timeout", timeout_text, "10s", "time limit of each network step")
      ->type_name("duration");
  static std::chrono::milliseconds timeout{};
  cmd->required = {"instance-id", "region-id"};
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
  cmd->action = [] { return RunDoctor(timeout, json); };
  return cmd;
}

}  // namespace corvish::app
