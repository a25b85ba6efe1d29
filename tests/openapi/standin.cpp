#include "tests/openapi/standin.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/text.h"

namespace corvish::test {

namespace {

// A file that cannot be opened gives an empty vector, so counting records before any request
// yields zero.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

StandIn::StandIn(const nlohmann::json& keys) : keys_(keys), ca_(SharedTestCa()) {
  WriteFile(dir_ / "keys.json", keys.dump());
  WriteFile(dir_ / "records.jsonl", "");
  // An initial empty script (id 1) exists before launch; it also sets seen_ to the current record
  // count, which is zero.
  Script(nlohmann::json::array());
  port_ = FreePort();
  process_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/python3", SourceDir() + "/tests/openapi/standin.py",
                               std::to_string(port_), ca_.server_pem, ca_.server_key,
                               dir_ / "keys.json", dir_ / "script.json", dir_ / "records.jsonl"},
      Process::Options{.log_path = dir_ / "standin.log"});
  // On timeout the service's own log becomes the exception text, which is usually the only clue to
  // why it failed.
  if (!WaitForPort(port_)) {
    throw std::runtime_error("stand-in did not start: " + ReadFile(dir_ / "standin.log"));
  }
}

std::string StandIn::endpoint() const { return "localhost:" + std::to_string(port_); }

void StandIn::AddAccessKey(const std::string& id, const std::string& secret) {
  keys_["access_keys"][id] = secret;
  WriteFile(dir_ / "keys.tmp", keys_.dump());
  // Same write-then-rename step as Script, so the service never reads a half-written keys file.
  std::rename((dir_ / "keys.tmp").c_str(), (dir_ / "keys.json").c_str());
}

void StandIn::Script(const nlohmann::json& responses) {
  // The id counts up with each call: the constructor's script is 1 and a test's first Script is 2.
  nlohmann::json script = {{"id", ++script_id_}, {"responses", responses}};
  // Written whole and renamed, so the service never reads half a script.
  WriteFile(dir_ / "script.tmp", script.dump());
  std::rename((dir_ / "script.tmp").c_str(), (dir_ / "script.json").c_str());
  // Example: with 3 recorded lines here, a later Requests starts at index 3 and returns only newer
  // lines.
  seen_ = Lines(dir_ / "records.jsonl").size();
}

std::vector<nlohmann::json> StandIn::Requests() const {
  std::vector<std::string> lines = Lines(dir_ / "records.jsonl");
  std::vector<nlohmann::json> out;
  // Every returned line is parsed as JSON, so a malformed line makes parse throw.
  for (size_t i = seen_; i < lines.size(); ++i) out.push_back(nlohmann::json::parse(lines[i]));
  return out;
}

std::optional<std::string> Header(const nlohmann::json& record, const std::string& name) {
  // Headers are recorded as [name, value] pairs, and the first pair whose name matches wins.
  for (const auto& pair : record["headers"]) {
    if (text::EqualsIgnoreCase(pair[0].get<std::string>(), name)) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace corvish::test
