#pragma once
// One stand-in service for the whole suite, trusted through SSL_CERT_FILE as a user would,
// and the small helpers the style tests share.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "http/runtime_options.h"
#include "openapi/client.h"
#include "runtime/sdk_error.h"
#include "tests/openapi/standin.h"

namespace corvish::openapi::testing {

inline constexpr const char* kAk = "ak-1";
inline constexpr const char* kSecret = "secret-1";
inline constexpr const char* kStsAk = "sts-ak";
inline constexpr const char* kStsSecret = "sts-secret";
inline constexpr const char* kStsToken = "sts-token";
inline constexpr const char* kBearer = "bearer-token-1";
// The SHA-256 of nothing, the payload hash of a request without a body.
inline constexpr const char* kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class StandInTest : public ::testing::Test {
 protected:
  // Started on first use and kept for the whole test program, so the HTTP layer's cached
  // clients never meet a second CA on a reused port.
  static test::StandIn& standin();

  // A client with the access key pair (and the token when given), reaching the stand-in.
  static Client MakeClient(std::optional<std::string> token = {});
  static Client MakeClient(Config config);

  // The only request since the last Script(); fails the test when there is not exactly one.
  static nlohmann::json OnlyRequest();
};

// Lower-cased names of the headers a recorded request carried, transport ones left out.
std::set<std::string> HeaderNames(const nlohmann::json& record);

// The SDKError inside `err`, or a test failure.
const runtime::SDKError& AsSdkError(const Error& err);

std::string BodyText(const nlohmann::json& record);

// A signature-v3 GetInstance call over HTTPS with JSON both ways.
Params InstanceParams();

}  // namespace corvish::openapi::testing
