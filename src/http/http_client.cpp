#include "http/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <mutex>

#include "common/text.h"
#include "crypto/trust_store.h"
#include "http/answer_turn.h"
#include "http/mask.h"
#include "http/proxy_auth.h"
#include "http/proxy_error.h"

namespace corvish::http {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
bool IsTokenChar(unsigned char c) {
  return (c < 0x80 && std::isalnum(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// ---------------------------------------------------------------------------------------

namespace {

// Where a connection's roots come from when no PEM roots replace them.
struct TrustPaths {
  std::string file;  // SSL_CERT_FILE, else libcurl's default bundle
  std::string dir;   // libcurl's default hashed directory
};

TrustPaths TrustPathsFor(const Transport& t) {
  static const TrustPaths curl_defaults = [] {
    TrustPaths d;
    if (CURL* h = curl_easy_init()) {
      char* file = nullptr;
      char* dir = nullptr;
      curl_easy_getinfo(h, CURLINFO_CAINFO, &file);
      curl_easy_getinfo(h, CURLINFO_CAPATH, &dir);
      if (file != nullptr) d.file = file;
      if (dir != nullptr) d.dir = dir;
      curl_easy_cleanup(h);
    }
    return d;
  }();
  return TrustPaths{t.ca_file.value_or(curl_defaults.file), curl_defaults.dir};
}

// The roots libcurl would read, from the copy read once per process: the tunnel wants the
// system bundle too. The fallback (the file changed since it was found loadable) reads them
// as libcurl would.
CURLcode InstallTrust(CURL*, void* ssl_ctx, void* p) {
  const auto* trust = static_cast<const TrustPaths*>(p);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (X509_STORE* store = crypto::NewTrustStore(trust->file, trust->dir)) {
    SSL_CTX_set_cert_store(ctx, store);
  } else {
    X509_STORE_load_file(SSL_CTX_get_cert_store(ctx), trust->file.c_str());
    if (!trust->dir.empty()) X509_STORE_load_path(SSL_CTX_get_cert_store(ctx), trust->dir.c_str());
    ERR_clear_error();
  }
  return CURLE_OK;
}

}  // namespace

struct HttpClient::Impl {
  Transport transport;
  TrustPaths trust;
  int64_t timeout_ms = 0;

  // One easy handle per concurrent exchange; an idle handle keeps its connections open, so
  // sequential calls reuse them. TLS sessions and DNS answers are shared by all handles.
  std::mutex idle_mu;
  std::vector<CURL*> idle;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::atomic<int64_t> connections{0};
  // Which of the transport's proxies carried the last exchange: the next starts there.
  std::atomic<std::size_t> route{0};

  const std::string& Proxy(std::size_t i) const {
    return i == 0 ? transport.proxy : transport.fallback_proxies[i - 1];
  }
  std::size_t RouteLength() const { return 1 + transport.fallback_proxies.size(); }

  // One exchange on `h` through `proxy` ("" direct).
  Result<HttpResponse> ExchangeThrough(CURL* h, const HttpRequest& req, const std::string& proxy);

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* p) {
    static_cast<Impl*>(p)->share_locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* p) {
    static_cast<Impl*>(p)->share_locks[data].unlock();
  }

  CURL* Acquire() {
    {
      std::lock_guard lock(idle_mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void Release(CURL* h) {
    std::lock_guard lock(idle_mu);
    idle.push_back(h);
  }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->share = curl_share_init();
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

HttpClient::~HttpClient() {
  for (CURL* h : impl_->idle) curl_easy_cleanup(h);
  curl_share_cleanup(impl_->share);
}

void HttpClient::Configure(Transport transport, int64_t timeout_ms) {
  impl_->trust = TrustPathsFor(transport);
  impl_->transport = std::move(transport);
  impl_->timeout_ms = timeout_ms;
}

int64_t HttpClient::ConnectionsOpened() const { return impl_->connections.load(); }

namespace {

struct Exchange {
  HttpResponse response;
  bool too_large = false;
};

size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* ex = static_cast<Exchange*>(p);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  HttpResponse& r = ex->response;
  if (line.starts_with("HTTP/")) {
    // A new response (after 1xx): start over.
    r.headers.clear();
    r.body.clear();
    size_t sp = line.find(' ');
    std::string_view status = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    while (!status.empty() && status.front() == ' ') status.remove_prefix(1);
    r.status.assign(status);
    int64_t code = 0;
    std::from_chars(status.data(), status.data() + std::min<size_t>(3, status.size()), code);
    r.status_code = code;
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  std::string name = CanonicalHeaderName(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (name == "Content-Length") {
    size_t expected = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), expected);
    if (ec == std::errc()) {
      if (expected > kLargeAnswerBytes) TakeLargeAnswerTurn();
      r.body.reserve(std::min(expected, kMaxAnswerBodyBytes));
    }
  }
  for (auto& [n2, values] : r.headers) {
    if (n2 == name) {
      values.emplace_back(value);
      return len;
    }
  }
  r.headers.push_back({std::move(name), {std::string(value)}});
  return len;
}

size_t OnBody(char* data, size_t size, size_t n, void* p) {
  auto* ex = static_cast<Exchange*>(p);
  size_t len = size * n;
  if (len > kMaxAnswerBodyBytes - ex->response.body.size()) {
    ex->too_large = true;
    return 0;  // stops the transfer
  }
  // Before the body grows large, so that a call waiting for its turn holds little.
  if (ex->response.body.size() + len > kLargeAnswerBytes) TakeLargeAnswerTurn();
  ex->response.body.append(data, len);
  return len;
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  bool Add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

bool HasHeader(const HttpRequest& req, std::string_view name) {
  for (const auto& [n, v] : req.headers) {
    if (text::EqualsIgnoreCase(n, name)) return true;
  }
  return false;
}

}  // namespace

Status ValidateMethod(const std::string& method) {
  bool token = !method.empty();
  for (unsigned char c : method) token = token && IsTokenChar(c);
  if (!token) return Fail(fmt::format("invalid method {}", text::Quote(method)));
  return {};
}

Status ValidateHeader(const std::string& name, const std::string& value) {
  if (name.empty()) return Fail("invalid header field name \"\"");
  for (unsigned char c : name) {
    if (!IsTokenChar(c))
      return Fail(fmt::format("invalid header field name {}", text::Quote(name)));
  }
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return Fail(fmt::format("invalid header field value for {}", text::Quote(name)));
    }
  }
  return {};
}

namespace {

void ApplyTransport(CURL* h, const Transport& t, const std::string& proxy, const TrustPaths& trust,
                    int64_t timeout_ms) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A redirect would carry the signed request and its credential headers to whatever host
  // the answer names; a 3xx is an answer like any other.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Custom headers never go to the proxy; CONNECT answers are not the server's headers.
  curl_easy_setopt(h, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The choice (with its exact NO_PROXY rule) is made in getHttpTransport.
  internal::ApplyProxy(h, proxy);
  if (!t.pre_proxy.empty()) curl_easy_setopt(h, CURLOPT_PRE_PROXY, t.pre_proxy.c_str());
  if (t.ip_resolve != 0) curl_easy_setopt(h, CURLOPT_IPRESOLVE, t.ip_resolve);
  if (!t.local_addr.empty()) {
    std::string iface = "host!" + t.local_addr;
    curl_easy_setopt(h, CURLOPT_INTERFACE, iface.c_str());
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connect_timeout_ms));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms > 0 ? timeout_ms : 0));
  // Less than a byte a second over the whole stall time is nothing at all.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, t.stall_seconds);

  long verify = t.ignore_ssl ? 0L : 1L;
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, t.ignore_ssl ? 0L : 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, t.ignore_ssl ? 0L : 2L);
  if (!t.client_cert.empty()) {
    curl_blob cert{const_cast<char*>(t.client_cert.data()), t.client_cert.size(), CURL_BLOB_NOCOPY};
    curl_blob key{const_cast<char*>(t.client_key.data()), t.client_key.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  }
  if (t.ca) {
    curl_blob ca{const_cast<char*>(t.ca->data()), t.ca->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  } else if (t.ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, t.ca_file->c_str());
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, t.ca_file->c_str());
  }
  // A file that does not load is left to libcurl, which reports it in its own words; one
  // that is never read (a FIFO, a device) is kept from libcurl too (ExchangeThrough fails
  // before sending unless verification is off).
  if (!t.ca && !t.ignore_ssl && crypto::TrustFileLoads(trust.file)) {
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);  // each connection asks the callback
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &InstallTrust);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &trust);
  } else if (!t.ca && crypto::TrustFileRefused(trust.file)) {
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
  } else if (!t.ca && trust.file.empty() && trust.dir.empty()) {
    // No roots file at all is how Windows keeps its roots: in the system's certificate store.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
}

}  // namespace

Result<HttpResponse> HttpClient::Do(const HttpRequest& req) {
  for (const auto& [name, value] : req.headers) {
    if (auto ok = ValidateHeader(name, value); !ok) return Fail(ok.error());
  }
  if (auto ok = ValidateMethod(req.method); !ok) return Fail(ok.error());

  CURL* h = impl_->Acquire();
  if (h == nullptr) return Fail("cannot create an HTTP handle");
  struct Returner {
    Impl* impl;
    CURL* h;
    ~Returner() { impl->Release(h); }
  } returner{impl_.get(), h};

  // A proxy of the system's route that cannot be reached gives way to the next; nothing
  // left for it, so trying the next cannot send anything twice.
  const std::size_t first = impl_->route.load();
  for (std::size_t i = first;;) {
    auto answer = impl_->ExchangeThrough(h, req, impl_->Proxy(i));
    const auto* proxy_error = answer ? nullptr : answer.error().As<ProxyError>();
    bool unreachable =
        proxy_error != nullptr && proxy_error->facts().problem == ProxyError::Problem::kUnreachable;
    std::size_t next = (i + 1) % impl_->RouteLength();
    if (!unreachable || next == first) {
      if (answer) impl_->route.store(i);
      return answer;
    }
    i = next;
  }
}

Result<HttpResponse> HttpClient::Impl::ExchangeThrough(CURL* h, const HttpRequest& req,
                                                       const std::string& proxy) {
  // Roots that are never read fail before anything is sent, in the words libcurl has for a
  // file it cannot load.
  if (!transport.ca && !transport.ignore_ssl && crypto::TrustFileRefused(trust.file)) {
    return Fail(internal::DirectFailure(CURLE_SSL_CACERT_BADFILE,
                                        "error setting certificate file: " + trust.file));
  }
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  ApplyTransport(h, transport, proxy, trust, timeout_ms);
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());

  const std::string& m = req.method;
  // Methods that carry a body announce even an empty one (Content-Length: 0), as servers
  // may refuse them otherwise; GET and HEAD send one only when there is something in it.
  bool body_method = m == "POST" || m == "PUT" || m == "PATCH";
  bool send_body = body_method || (req.has_body && !req.body.empty() && m != "HEAD");
  if (m == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (send_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  SList proxy_headers;
  if (const auto& auth = transport.proxy_authorization) {
    // "Proxy-Authorization:" with nothing after it keeps curl from adding its own.
    proxy_headers.Add(auth->empty() ? "Proxy-Authorization:" : "Proxy-Authorization: " + *auth);
    curl_easy_setopt(h, CURLOPT_PROXYHEADER, proxy_headers.list);
  }
  SList headers;
  for (const auto& [name, value] : req.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    bool ok = value.empty() ? headers.Add(name + ";") : headers.Add(name + ": " + value);
    if (!ok) return Fail("out of memory");
  }
  // curl's own additions that the wire should not carry unless asked for.
  if (!HasHeader(req, "Accept")) headers.Add("Accept:");
  headers.Add("Expect:");
  if (send_body && !HasHeader(req, "Content-Type")) headers.Add("Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

  Exchange ex;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());

  CURLcode rc = curl_easy_perform(h);
  long opened = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &opened);
  connections += opened;
  // The handle goes back to the pool without pointers into this frame.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXYHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (ex.too_large) {
    return Fail(
        fmt::format("answer body larger than {} MiB; transfer stopped", kMaxAnswerBodyBytes >> 20));
  }
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(rc);
    const Transport& t = transport;
    why = RedactProxyUrlsIn(std::move(why), {proxy, t.pre_proxy});
    if (auto failure = internal::ProxyFailure(h, rc, proxy, why)) return Fail(*failure);
    return Fail(internal::DirectFailure(rc, std::move(why)));
  }
  return std::move(ex.response);
}

}  // namespace corvish::http
