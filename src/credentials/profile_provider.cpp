#include <sys/stat.h>

#include <functional>

#include "common/env.h"
#include "common/system.h"
#include "credentials/ini_file.h"
#include "credentials/provider.h"

namespace corvish::credentials {

namespace {

std::string getHomePath() { return env::Get(system::HomeVariable()); }

// nullopt: no file at the default place, ask the next source.
Result<std::optional<std::string>> checkDefaultPath() {
  std::string home = getHomePath();
  if (home.empty()) return Fail("The default credential file path is invalid");
  std::string path = home + "/.veltoracloud/credentials";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return path;
}

// Reads the keys of one section in a fixed order; the first failure sticks.
class SectionReader {
 public:
  SectionReader(const IniFile& file, std::string section, std::string type)
      : file_(file), section_(std::move(section)), type_(std::move(type)) {}

  // A key every profile of this type must have, non-empty.
  void Required(const std::string& key, std::optional<std::string>& into) {
    if (failed()) return;
    if (!file_.HasKey(section_, key)) {
      error_ = Error("Missing required " + key + " option in profile for " + type_);
      return;
    }
    auto v = file_.Value(section_, key);
    if (v->empty()) {
      error_ = Error(key + " cannot be empty");
      return;
    }
    into = *v;
  }

  void Optional(const std::string& key, std::optional<std::string>& into) {
    if (failed() || !file_.HasKey(section_, key)) return;
    into = *file_.Value(section_, key);
  }

  void Integer(const std::string& key, std::optional<int64_t>& into, const std::string& message) {
    if (failed() || !file_.HasKey(section_, key)) return;
    auto n = ParseInteger(*file_.Value(section_, key));
    if (!n) {
      error_ = Error(message);
      return;
    }
    into = *n;
  }

  // proxy, connect_timeout, timeout, host, for the kinds that reach the network.
  void Network(Config& c) {
    Optional("proxy", c.Proxy);
    Integer("connect_timeout", c.ConnectTimeout, "Please set connect_timeout with an int value");
    Integer("timeout", c.Timeout, "Please set timeout with an int value");
    Optional("host", c.Host);
  }

  bool failed() const { return error_.has_value(); }
  const Error& error() const { return *error_; }

 private:
  const IniFile& file_;
  std::string section_;
  std::string type_;
  std::optional<Error> error_;
};

}  // namespace

Result<std::optional<Config>> profileProvider::resolve() const {
  std::string path;
  if (auto configured = env::Lookup("VELTORA_CLOUD_CREDENTIALS_FILE")) {
    if (configured->empty()) return Fail("VELTORA_CLOUD_CREDENTIALS_FILE cannot be empty");
    path = *configured;
  } else {
    auto found = checkDefaultPath();
    if (!found) return Fail(found.error());
    if (!*found) return std::nullopt;
    path = **found;
  }

  auto file = IniFile::Load(path);
  if (!file) return Fail("ERROR: Can not open file " + file.error().Text());
  if (auto st = file->HasSection(Profile); !st) {
    return Fail("ERROR: Can not load section " + st.error().Text());
  }
  auto type = file->Value(Profile, "type");
  if (!type) return Fail("Missing required type option " + type.error().Text());

  Config c;
  SectionReader r(*file, Profile, *type);
  if (*type == "access_key" || *type == "sts") {
    r.Required("access_key_id", c.AccessKeyId);
    r.Required("access_key_secret", c.AccessKeySecret);
    if (*type == "sts") r.Required("security_token", c.SecurityToken);
  } else if (*type == "bearer") {
    r.Required("bearer_token", c.BearerToken);
  } else if (*type == "tlm_pym_role") {
    r.Optional("role_name", c.RoleName);
    r.Network(c);
  } else if (*type == "pym_role_arn") {
    r.Required("access_key_id", c.AccessKeyId);
    r.Required("access_key_secret", c.AccessKeySecret);
    r.Required("role_arn", c.RoleArn);
    r.Required("role_session_name", c.RoleSessionName);
    c.RoleSessionExpiration = 0;
    r.Integer("role_session_expiration", c.RoleSessionExpiration,
              "role_session_expiration must be an int");
    r.Network(c);
  } else if (*type == "rsa_key_pair") {
    r.Required("public_key_id", c.PublicKeyId);
    r.Required("private_key_file", c.PrivateKeyFile);
    c.SessionExpiration = 0;
    r.Integer("session_expiration", c.SessionExpiration, "session_expiration must be an int");
    r.Network(c);
  } else {
    return Fail(
        "Invalid type option, support: access_key, sts, tlm_pym_role, pym_role_arn, rsa_key_pair");
  }
  if (r.failed()) return Fail(r.error());
  c.Type = *type;
  return c;
}

}  // namespace corvish::credentials
