#pragma once
// Per-call transport settings as the client core passes them, and the progress types.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/request_logger.h"

namespace corvish::http {

struct ProgressEvent {
  int64_t ConsumedBytes = 0;
  int64_t TotalBytes = 0;
  int64_t RwBytes = 0;
  int EventType = 0;
};

// Event types sent by DoRequest.
inline constexpr int kTransferStartedEvent = 1;
inline constexpr int kTransferCompletedEvent = 3;
inline constexpr int kTransferFailedEvent = 4;

class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void ProgressChanged(const ProgressEvent& event) = 0;
};

// Maintained by whoever supplies it; read for the consumed byte count.
struct ReaderTracker {
  int64_t CompletedBytes = 0;
};

struct RuntimeObject {
  std::optional<bool> IgnoreSSL;
  std::optional<int64_t> ReadTimeout;     // milliseconds, whole exchange
  std::optional<int64_t> ConnectTimeout;  // seconds direct, milliseconds to a SOCKS5 proxy
  std::optional<std::string> LocalAddr;
  std::optional<std::string> HttpProxy;
  std::optional<std::string> HttpsProxy;
  std::optional<std::string> NoProxy;
  std::optional<int64_t> MaxIdleConns;
  std::optional<std::string> Key;
  std::optional<std::string> Cert;
  std::optional<std::string> CA;
  std::optional<std::string> Socks5Proxy;
  std::optional<std::string> Socks5NetWork;
  std::shared_ptr<ProgressListener> Listener;
  std::shared_ptr<ReaderTracker> Tracker;
  std::shared_ptr<runtime::Logger> Logger;
};

// The key of the client cache. Protocol, MaxIdleConns, Key, Cert and CA are not part of it.
std::string getClientTag(const RuntimeObject& runtime, const std::string& domain);

}  // namespace corvish::http
