#pragma once
// Why a route did not carry a connection, as a kind callers ask for (Error::As) rather than
// reading it out of the text: the doctor's hints and the tunnel's fallback to the next proxy
// both depend on it.
#include <string>
#include <utility>

#include "common/error.h"

namespace corvish::http {

// Authentication schemes a proxy may offer and a connection may use, as a bit set.
enum ProxyScheme : unsigned {
  kSchemeBasic = 1,
  kSchemeDigest = 2,
  kSchemeNtlm = 4,
  kSchemeNegotiate = 8,
};

// "Negotiate, NTLM" (strongest first); "none" for an empty set.
std::string SchemeNames(unsigned schemes);

class ProxyError final : public ErrorDetail {
 public:
  enum class Problem {
    kUnreachable,     // the proxy itself could not be reached
    kRefused,         // it answered CONNECT with a refusal other than 407, or SOCKS said no
    kAuthentication,  // 407: it wants (other) credentials
  };

  struct Facts {
    Problem problem = Problem::kUnreachable;
    std::string proxy;             // the proxy URL without its password
    long status = 0;               // the CONNECT answer's status, 0 when there was none
    unsigned offered = 0;          // schemes the proxy offered (ProxyScheme bits)
    bool had_credentials = false;  // the proxy URL carried a user name
  };

  ProxyError(Facts facts, std::string text) : facts_(std::move(facts)), text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  const Facts& facts() const { return facts_; }

 private:
  Facts facts_;
  std::string text_;
};

// Why a direct connection did not open.
class DirectError final : public ErrorDetail {
 public:
  enum class Problem {
    kNoConnection,  // refused, or no route to the host
    kTimedOut,
    kOther,
  };
  DirectError(Problem problem, std::string text) : problem_(problem), text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  Problem problem() const { return problem_; }

 private:
  Problem problem_;
  std::string text_;
};

}  // namespace corvish::http
