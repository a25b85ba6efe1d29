// Signature-v3 signs whatever headers, query and path a request carries: any request must
// sign without crashing, the signature must not depend on the order the maps yield their
// entries, and the Authorization value must keep its shape.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "signing/v3_authorization.h"

namespace {

using StringMap = std::map<std::string, std::optional<std::string>>;
using corvish::signing::RequestView;

constexpr const char* kAlgorithms[] = {"HVN3-HMAC-SHA256", "HVN3-HMAC-SM3", "HVN3-RSA-SHA256"};
// Signed header names are common in real requests and would take the fuzzer long to guess.
constexpr const char* kNameStarts[] = {"", "x-hvn-", "X-HVN-", "host", "Content-Type"};

StringMap ConsumeMap(FuzzedDataProvider& in, bool headers) {
  StringMap out;
  for (int n = in.ConsumeIntegralInRange(0, 12); n > 0; --n) {
    std::string name = headers ? in.PickValueInArray(kNameStarts) : "";
    name += in.ConsumeRandomLengthString(24);
    std::optional<std::string> value;
    if (in.ConsumeBool()) value = in.ConsumeRandomLengthString(96);
    out[name] = value;
  }
  return out;
}

std::string CanonicalOf(const RequestView& r, std::string_view payload) {
  return corvish::signing::getCanonicalRequest(r, payload,
                                               corvish::signing::getCanonicalHeaders(r.headers));
}

bool IsLowerHex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvish::signing;
  FuzzedDataProvider in(data, size);
  std::string algorithm =
      in.ConsumeBool() ? in.PickValueInArray(kAlgorithms) : in.ConsumeRandomLengthString(20);
  std::string method = in.ConsumeRandomLengthString(12);
  std::string path = in.ConsumeRandomLengthString(128);
  StringMap headers = ConsumeMap(in, true);
  StringMap query = ConsumeMap(in, false);
  std::string payload = in.ConsumeRandomLengthString(96);
  std::string key_id = in.ConsumeRandomLengthString(24);
  std::string secret = in.ConsumeRemainingBytesAsString();  // an RSA key in PEM for RSA

  RequestView request{method, path, EntriesOf(headers), EntriesOf(query)};
  std::string auth = GetAuthorization(request, algorithm, payload, key_id, secret);

  // The maps' order must not matter.
  std::string canonical = CanonicalOf(request, payload);
  RequestView reversed = request;
  std::reverse(reversed.headers.begin(), reversed.headers.end());
  std::reverse(reversed.query.begin(), reversed.query.end());
  if (CanonicalOf(reversed, payload) != canonical) __builtin_trap();
  // A damaged RSA key (parameters that do not fit together) still signs, differently each
  // time; only the keyed hashes can be compared whole.
  const bool rsa = algorithm == kAlgorithms[2];
  std::string again = GetAuthorization(reversed, algorithm, payload, key_id, secret);
  if (!rsa && again != auth) __builtin_trap();

  // ALGORITHM Credential=ID,SignedHeaders=a;b,Signature=HEX
  CanonicalHeaders signed_headers = getCanonicalHeaders(request.headers);
  std::string names;
  for (size_t i = 0; i < signed_headers.names.size(); ++i) {
    const std::string& name = signed_headers.names[i];
    if (i > 0 && !(signed_headers.names[i - 1] < name)) __builtin_trap();
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
      __builtin_trap();
    names += (i ? ";" : "") + name;
  }
  std::string head =
      algorithm + " Credential=" + key_id + ",SignedHeaders=" + names + ",Signature=";
  if (!std::string_view(auth).starts_with(head)) __builtin_trap();
  if (!std::string_view(again).starts_with(head)) __builtin_trap();
  std::string_view signature = std::string_view(auth).substr(head.size());
  if (!IsLowerHex(signature) || signature.size() % 2 != 0) __builtin_trap();
  bool hmac = algorithm == kAlgorithms[0] || algorithm == kAlgorithms[1];
  if (hmac && signature.size() != 64) __builtin_trap();
  if (!hmac && !rsa && !signature.empty()) __builtin_trap();
  return 0;
}
