// The `doctor` command: runs the steps of the connect path one by one, prints a line for
// each (or one JSON document), and stops at the first failure that makes the rest moot.
#include "app/doctor.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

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

struct Report {
  const char* name;
  doctor::Finding finding;
  std::chrono::nanoseconds took;
};

const char* VerdictWord(Verdict v) {
  switch (v) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kWarn:
      return "warn";
    case Verdict::kFail:
      return "FAIL";
  }
  return "";
}

std::string Took(std::chrono::nanoseconds d) {
  double ms = std::chrono::duration<double, std::milli>(d).count();
  return ms < 10 ? fmt::format("{:.1f}ms", ms) : fmt::format("{:.0f}ms", ms);
}

void Write(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

void PrintLine(const Report& r) {
  Write(fmt::format("{:<14} {:<5} {} ({})\n", r.name, VerdictWord(r.finding.verdict),
                    r.finding.found, Took(r.took)));
  if (!r.finding.hint.empty()) Write(fmt::format("{:<20} -> {}\n", "", r.finding.hint));
}

std::string JsonDocument(const doctor::Context& ctx, const std::vector<Report>& reports, bool ok) {
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  for (const Report& r : reports) {
    nlohmann::ordered_json step = {
        {"step", r.name},
        {"status", text::ToLower(VerdictWord(r.finding.verdict))},
        {"found", r.finding.found},
        {"ms", std::chrono::duration<double, std::milli>(r.took).count()},
    };
    if (!r.finding.hint.empty()) step["hint"] = r.finding.hint;
    steps.push_back(std::move(step));
  }
  nlohmann::ordered_json doc = {
      {"instance_id", ctx.instance_id},
      {"region_id", ctx.region_id},
      {"ok", ok},
      {"steps", std::move(steps)},
  };
  // Command-line values may be any bytes; the document stays valid UTF-8.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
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

  std::vector<Report> reports;
  bool ok = true;
  for (const doctor::Step& step : doctor::Steps()) {
    auto start = Clock::now();
    doctor::Finding finding = step.run(ctx);
    reports.push_back({step.name, std::move(finding), Clock::now() - start});
    if (!json) PrintLine(reports.back());
    if (reports.back().finding.verdict == Verdict::kFail) {
      ok = false;
      break;
    }
  }
  if (json) {
    Write(JsonDocument(ctx, reports, ok));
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
