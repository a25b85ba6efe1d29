/*
 * Network probes for the doctor: name lookup, a TLS handshake with an optional HEAD request, and
 * HTTP date parsing. Resolve runs a blocking lookup on a detached thread. It shares a Lookup
 * record with the caller through a shared_ptr, so a caller that gave up leaves the thread a record
 * that still exists. ProbeTls adopts an already connected socket and runs one coroutine on its own
 * io_context. The coroutine handshakes, records certificate facts and the verify result, and only
 * after that may send a request. ParseHttpDate turns the Date header ProbeTls returns into
 * seconds.
 */
#include "doctor/probes.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <ctime>
#include <iomanip>
#include <locale>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "crypto/trust_store.h"

namespace corvish::doctor {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using boost::system::error_code;

// The name in one-line RFC 2253 form with ESC_MSB cleared, so non-ASCII text is printed as UTF-8
// instead of being escaped. Gives "" for a null name or when the buffer cannot be made.
std::string NameText(X509_NAME* name) {
  if (name == nullptr) return "";
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return "";
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The bytes are copied before BIO_free, because `data` points into the BIO. An empty print gives
  // 0.
  std::string out(data, n > 0 ? static_cast<std::size_t>(n) : 0);
  BIO_free(bio);
  return out;
}

// Groups verify codes into the report's kinds. A missing issuer and a self-signed certificate both
// count as an unknown issuer; any other failure is kOther.
Trust TrustOf(long verify) {
  switch (verify) {
    case X509_V_OK:
      return Trust::kTrusted;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return Trust::kUnknownIssuer;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return Trust::kNameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return Trust::kOutOfDate;
    default:
      return Trust::kOther;
  }
}

std::string IoText(const error_code& ec) {
  // The deadline set on the stream shows up as beast::error::timeout, which is given a short fixed
  // text.
  if (ec == beast::error::timeout) return "i/o timeout";
  return ec.message();
}

}  // namespace

Result<std::vector<std::string>> Resolve(const std::string& host,
                                         std::chrono::milliseconds timeout) {
  struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::string failure;
    std::vector<std::string> addresses;
  };
  auto lookup = std::make_shared<Lookup>();
  // Both the record and `host` are captured by value, so the thread reaches nothing on the
  // caller's stack after Resolve returns.
  std::thread([lookup, host] {
    net::io_context io;
    net::ip::tcp::resolver resolver(io);
    error_code ec;
    auto found = resolver.resolve(host, "", ec);
    std::vector<std::string> addresses;
    for (const auto& entry : found) {
      std::string text = entry.endpoint().address().to_string();
      // An address returned by several entries is kept once, at its first position.
      if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
        addresses.push_back(std::move(text));
      }
    }
    std::lock_guard lock(lookup->mu);
    if (ec) lookup->failure = ec.message();
    lookup->addresses = std::move(addresses);
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();

  std::unique_lock lock(lookup->mu);
  // The predicate handles spurious wakeups, and also a result posted before the wait began.
  if (!lookup->cv.wait_for(lock, timeout, [&] { return lookup->done; })) {
    // The lookup thread keeps running and later writes into the record, which the shared_ptr keeps
    // alive.
    return Fail(fmt::format("no answer within {}ms", timeout.count()));
  }
  if (!lookup->failure.empty()) return Fail(lookup->failure);
  // A lookup that succeeds with no addresses still counts as a failure.
  if (lookup->addresses.empty()) return Fail("no addresses");
  return lookup->addresses;
}

Result<TlsFacts> ProbeTls(http::NativeSocket fd, const std::string& host, bool verify,
                          const std::optional<std::string>& date_for,
                          std::chrono::milliseconds timeout) {
  net::io_context io;
  net::ssl::context ctx(net::ssl::context::tls_client);
  crypto::UseDefaultTrustStore(ctx.native_handle());
  // The handshake goes on whatever the verdict, so that the certificate can be shown; the
  // verdict is read afterwards and nothing is sent unless it is good.
  ctx.set_verify_mode(net::ssl::verify_peer);
  // Accepting every certificate lets the handshake finish so its names can be read. The real
  // verdict comes from SSL_get_verify_result afterwards.
  ctx.set_verify_callback([](bool, net::ssl::verify_context&) { return true; });

  beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
  error_code ec;
  beast::get_lowest_layer(stream).socket().assign(
      http::IsIpv6Socket(fd) ? net::ip::tcp::v6() : net::ip::tcp::v4(), fd, ec);
  if (ec) {
    // Ownership of `fd` was taken, so it is closed here when it cannot be adopted.
    http::CloseSocket(fd);
    return Fail("adopting the socket: " + ec.message());
  }
  SSL* ssl = stream.native_handle();
  net::ip::make_address(host, ec);
  // SNI is set only for host names; make_address succeeds only on an IP literal, which is sent
  // without it.
  if (ec) SSL_set_tlsext_host_name(ssl, host.c_str());
  SSL_set1_host(ssl, host.c_str());
  // One deadline covers the handshake, the write and the header read together, not each step.
  beast::get_lowest_layer(stream).expires_after(timeout);

  TlsFacts facts;
  std::optional<std::string> failure;
  // as_tuple returns error codes instead of throwing. A failure after the handshake simply ends
  // the coroutine and keeps the facts gathered so far.
  constexpr auto kTuple = net::as_tuple(net::use_awaitable);
  auto talk = [&]() -> net::awaitable<void> {
    auto [hs] = co_await stream.async_handshake(net::ssl::stream_base::client, kTuple);
    if (hs) {
      failure = "tls handshake: " + IoText(hs);
      co_return;
    }
    facts.version = SSL_get_version(ssl);
    if (X509* cert = SSL_get1_peer_certificate(ssl)) {
      facts.subject = NameText(X509_get_subject_name(cert));
      facts.issuer = NameText(X509_get_issuer_name(cert));
      X509_free(cert);
    }
    long result = SSL_get_verify_result(ssl);
    // With `verify` off, trust is kNotChecked, which also means no HEAD request is sent below.
    facts.trust = verify ? TrustOf(result) : Trust::kNotChecked;
    if (verify && result != X509_V_OK) facts.trust_text = X509_verify_cert_error_string(result);
    // A request is sent only when a Date was asked for and the chain verified, so nothing goes
    // over an untrusted connection.
    if (!date_for || facts.trust != Trust::kTrusted) co_return;

    bhttp::request<bhttp::empty_body> req{bhttp::verb::head, "/", 11};
    req.set(bhttp::field::host, *date_for);
    req.set(bhttp::field::user_agent, "corvish-doctor");
    req.set(bhttp::field::connection, "close");
    auto [wec, wn] = co_await bhttp::async_write(stream, req, kTuple);
    if (wec) co_return;  // no Date then; the clock step says so
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::empty_body> parser;
    // A 16 KiB cap on the header, so a server cannot make the probe fill memory.
    parser.header_limit(16 * 1024);
    auto [rec, rn] = co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
    if (rec) co_return;
    // Stamped when the header arrives, so the clock step compares the Date with the moment it was
    // received.
    facts.date_seen = std::chrono::system_clock::now();
    auto it = parser.get().find(bhttp::field::date);
    if (it != parser.get().end()) facts.date = std::string(it->value());
  };
  net::co_spawn(io, talk(), net::detached);
  // Returns once the coroutine ends, whether it finished or the deadline cut it short. The socket
  // is closed when the stream is destroyed on return.
  io.run();
  if (failure) return Fail(*failure);
  return facts;
}

std::optional<std::chrono::sys_seconds> ParseHttpDate(const std::string& text) {
  using namespace std::chrono;
  std::tm tm{};
  std::istringstream in(text);
  // The classic locale makes %a and %b match English day and month names whatever the user's
  // locale is.
  in.imbue(std::locale::classic());
  in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S GMT");
  // Peeking for end of input rejects trailing text, for example " trailing" after GMT.
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  const year_month_day date{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                            day{static_cast<unsigned>(tm.tm_mday)}};
  // Rejects days that get_time may let through but the month does not have, such as 31 Feb.
  if (!date.ok()) return std::nullopt;
  // Adding up from sys_days at seconds precision keeps years 1 to 9999 in range, with no time_t or
  // mktime involved.
  return sys_days{date} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

}  // namespace corvish::doctor
