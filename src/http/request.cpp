#include "http/request.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <mutex>

#include "common/text.h"
#include "http/client_pool.h"
#include "http/mask.h"
#include "http/request_log.h"
#include "http/url.h"
#include "runtime/debug.h"

namespace corvish::http {
namespace {

const runtime::debug::Channel& debugLog() {
  static const runtime::debug::Channel channel = runtime::debug::Init("zud");
  return channel;
}

std::mutex hook_mu;
HookDo& HookSlot() {
  static auto* hook = new HookDo;
  return *hook;
}

HookDo CurrentHook() {
  std::lock_guard lock(hook_mu);
  return HookSlot();
}

template <class T>
void Take(const runtime::Map& m, const char* key, std::optional<T>& field) {
  auto it = m.find(key);
  if (it == m.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (auto b = it->second.AsBool()) field = *b;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (auto i = it->second.AsInt()) field = *i;
  } else {
    if (auto s = it->second.AsString()) field = *s;
  }
}

// What the HTTP layer would refuse before anything is sent.
Status CheckRequestLine(const std::string& method, const std::string& url,
                        const std::string& shown_url) {
  if (auto ok = ValidateMethod(method); !ok) return ok;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return Fail("out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    return Fail(fmt::format("parse {}: {}", text::Quote(shown_url), curl_url_strerror(rc)));
  }
  return {};
}

int64_t ContentLength(const runtime::StringMap& headers) {
  auto it = headers.find("content-length");
  if (it == headers.end() || !it->second) return 0;
  int64_t n = 0;
  const std::string& s = *it->second;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && ptr == s.data() + s.size() ? n : 0;
}

void Notify(const RuntimeObject& rt, int64_t total, int type) {
  if (!rt.Listener) return;
  ProgressEvent ev;
  ev.TotalBytes = total;
  ev.EventType = type;
  if (type != kTransferStartedEvent && rt.Tracker) ev.ConsumedBytes = rt.Tracker->CompletedBytes;
  rt.Listener->ProgressChanged(ev);
}

}  // namespace

Request NewRequest() { return Request{}; }

void SetHookDo(HookDo hook) {
  std::lock_guard lock(hook_mu);
  HookSlot() = std::move(hook);
}

RuntimeObject NewRuntimeObject(const runtime::Map* map) {
  RuntimeObject rt;
  if (map == nullptr) return rt;
  const runtime::Map& m = *map;
  Take(m, "ignoreSSL", rt.IgnoreSSL);
  Take(m, "readTimeout", rt.ReadTimeout);
  Take(m, "connectTimeout", rt.ConnectTimeout);
  Take(m, "localAddr", rt.LocalAddr);
  Take(m, "httpProxy", rt.HttpProxy);
  Take(m, "httpsProxy", rt.HttpsProxy);
  Take(m, "noProxy", rt.NoProxy);
  Take(m, "maxIdleConns", rt.MaxIdleConns);
  Take(m, "key", rt.Key);
  Take(m, "cert", rt.Cert);
  Take(m, "ca", rt.CA);
  Take(m, "socks5Proxy", rt.Socks5Proxy);
  Take(m, "socks5NetWork", rt.Socks5NetWork);
  return rt;
}

Result<Response> DoRequest(Request& request, const runtime::Map* requestRuntime) {
  return DoRequest(request, NewRuntimeObject(requestRuntime));
}

namespace {

Result<Response> Exchange(Request& request, const RuntimeObject& rt, runtime::LogFields& fields) {
  if (!request.Method) request.Method = "GET";
  request.Protocol = request.Protocol ? text::ToLower(*request.Protocol) : std::string("http");
  auto host = request.Headers.find("host");
  request.Domain = host != request.Headers.end() ? host->second : std::nullopt;

  const std::string& method = *request.Method;
  const std::string& protocol = *request.Protocol;
  const std::string domain = request.Domain.value_or("");
  HttpRequest out;
  out.method = method;
  out.url = BuildUrl(protocol, domain, request.Pathname.value_or(""), request.Query);
  const std::string shown_url = MaskUrl(out.url);
  debugLog()("> {} {}", method, shown_url);

  if (auto ok = CheckRequestLine(method, out.url, shown_url); !ok) {
    return Fail(ok.error());
  }
  if (domain.empty()) return Fail("http: no Host in request URL");
  for (const auto& [name, value] : request.Headers) {
    if (!value || name == "content-length") continue;
    if (auto ok = ValidateHeader(name, *value); !ok) {
      return Fail(ok.error());
    }
  }

  auto client = getZudClient(getClientTag(rt, domain));
  {
    std::lock_guard lock(client->mu);
    if (!client->ifInit) {
      auto transport = getHttpTransport(protocol, domain, rt);
      if (!transport) return Fail(transport.error());
      client->httpClient->Configure(std::move(*transport), rt.ReadTimeout.value_or(0));
      client->ifInit = true;
    }
  }

  for (const auto& [name, value] : request.Headers) {
    if (!value || name == "content-length") continue;
    if (name == "host") {
      // The URL carries it; the HTTP layer writes the Host line from there.
    } else if (name == "user-agent") {
      out.headers.emplace_back("User-Agent", *value);
    } else {
      out.headers.emplace_back(name, *value);
    }
    debugLog()("> {}: {}", name, ShownHeaderValue(name, *value));
  }
  int64_t total = ContentLength(request.Headers);
  if (request.Body) {
    auto body = runtime::ReadAll(*request.Body);
    if (!body) return Fail(body.error());
    out.body = std::move(*body);
    out.has_body = true;
  }

  Notify(rt, total, kTransferStartedEvent);
  putMsgToMap(fields, out, domain);
  const auto start = std::chrono::steady_clock::now();

  std::shared_ptr<HttpClient> http_client = client->httpClient;
  SendFunc send = [http_client](const HttpRequest& r) { return http_client->Do(r); };
  if (HookDo hook = CurrentHook()) send = hook(std::move(send));
  Result<HttpResponse> got = send(out);
  fields["{cost}"] = text::FormatDuration(std::chrono::steady_clock::now() - start);

  if (!got) {
    Notify(rt, total, kTransferFailedEvent);
    return Fail(got.error().Prefixed(fmt::format("{} {}: ", method, text::Quote(shown_url))));
  }
  Notify(rt, total, kTransferCompletedEvent);

  HttpResponse& r = *got;
  PutResponseToMap(fields, r);
  Response response;
  response.StatusCode = r.status_code;
  response.StatusMessage = r.status;
  debugLog()("< HTTP/1.1 {}", r.status);
  for (const auto& [name, values] : r.headers) {
    std::string joined;
    for (const auto& v : values) joined += v;
    debugLog()("< {}: {}", name, ShownHeaderValue(name, joined));
    if (!values.empty()) response.Headers[text::ToLower(name)] = values.front();
  }
  response.Body = runtime::MakeStringStream(std::move(r.body));
  return response;
}

}  // namespace

Result<Response> DoRequest(Request& request, const RuntimeObject& rt) {
  runtime::LogFields fields;
  runtime::InitLogMsg(fields);
  Result<Response> result = Exchange(request, rt, fields);
  if (rt.Logger) {
    rt.Logger->PrintLog(fields, result ? std::nullopt : std::optional<Error>(result.error()));
  }
  return result;
}

}  // namespace corvish::http
