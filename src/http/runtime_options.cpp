#include "http/runtime_options.h"

namespace corvish::http {

const runtime::FieldTable& RuntimeOptions::Fields() const {
  using Self = RuntimeOptions;
  static const runtime::FieldTable table{
      "RuntimeOptions",
      {
          CORVISH_F(Autoretry).Json("autoretry").Xml("autoretry"),
          CORVISH_F(IgnoreSSL).Json("ignoreSSL").Xml("ignoreSSL"),
          CORVISH_F(MaxAttempts).Json("maxAttempts").Xml("maxAttempts"),
          CORVISH_F(BackoffPolicy).Json("backoffPolicy").Xml("backoffPolicy"),
          CORVISH_F(BackoffPeriod).Json("backoffPeriod").Xml("backoffPeriod"),
          CORVISH_F(ReadTimeout).Json("readTimeout").Xml("readTimeout"),
          CORVISH_F(ConnectTimeout).Json("connectTimeout").Xml("connectTimeout"),
          CORVISH_F(LocalAddr).Json("localAddr").Xml("localAddr"),
          CORVISH_F(HttpProxy).Json("httpProxy").Xml("httpProxy"),
          CORVISH_F(HttpsProxy).Json("httpsProxy").Xml("httpsProxy"),
          CORVISH_F(NoProxy).Json("noProxy").Xml("noProxy"),
          CORVISH_F(MaxIdleConns).Json("maxIdleConns").Xml("maxIdleConns"),
          CORVISH_F(Socks5Proxy).Json("socks5Proxy").Xml("socks5Proxy"),
          CORVISH_F(Socks5NetWork).Json("socks5NetWork").Xml("socks5NetWork"),
          CORVISH_F(KeepAlive).Json("keepAlive").Xml("keepAlive"),
      }};
  return table;
}

}  // namespace corvish::http
