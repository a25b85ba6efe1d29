#include "http/request_log.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <ctime>

#include "common/system.h"
#include "http/mask.h"
#include "runtime/json.h"

namespace corvish::http {
namespace {

// Path and raw query of an absolute URL.
std::pair<std::string_view, std::string_view> PathAndQuery(std::string_view url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t slash = url.find_first_of("/?", start);
  if (slash == std::string_view::npos) return {"", ""};
  std::string_view rest = url.substr(slash);
  size_t q = rest.find('?');
  if (q == std::string_view::npos) return {rest, ""};
  return {rest.substr(0, q), rest.substr(q + 1)};
}

template <class Values>
void AddHeader(runtime::Map& m, const std::string& name, const Values& values) {
  runtime::List list;
  for (const auto& v : values) list.emplace_back(std::string(ShownHeaderValue(name, v)));
  m[name] = std::move(list);
}

}  // namespace

void putMsgToMap(runtime::LogFields& fields, const HttpRequest& request, std::string_view host) {
  const std::string shown_url = MaskUrl(request.url);
  auto [path, query] = PathAndQuery(shown_url);
  fields["{host}"] = host;
  fields["{method}"] = request.method;
  std::string uri = path.empty() ? "/" : std::string(path);
  if (!query.empty()) uri.append("?").append(query);
  fields["{uri}"] = uri;
  fields["{pid}"] = std::to_string(system::ProcessId());
  fields["{version}"] = "1.1";
  fields["{hostname}"] = system::HostName();
  runtime::Map headers;
  for (const auto& [name, value] : request.headers) {
    AddHeader(headers, name, std::array<std::string, 1>{value});
  }
  fields["{req_headers}"] = runtime::WriteJson(runtime::Value(std::move(headers))).value_or("");
  fields["{target}"] = std::string(path) + std::string(query);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  fields["{start_time}"] = fmt::format("{:%Y-%m-%d %H:%M:%S}", local);
}

void PutResponseToMap(runtime::LogFields& fields, const HttpResponse& response) {
  fields["{code}"] = std::to_string(response.status_code);
  runtime::Map headers;
  for (const auto& [name, values] : response.headers) AddHeader(headers, name, values);
  fields["{res_headers}"] = runtime::WriteJson(runtime::Value(std::move(headers))).value_or("");
}

}  // namespace corvish::http
