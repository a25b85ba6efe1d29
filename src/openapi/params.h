#pragma once
// What one call sends: the operation descriptor (Params) and the per-call request
// (OpenApiRequest).
#include <map>
#include <optional>
#include <string>

#include "runtime/model.h"
#include "runtime/value.h"

namespace corvish::openapi {

// The operation descriptor. All fields but Style carry the require mark that the
// signature-v3 style validates.
struct Params : runtime::Model {
  using Str = std::optional<std::string>;

  CORVISH_FIELD(Action, Str)
  CORVISH_FIELD(Version, Str)
  CORVISH_FIELD(Protocol, Str)
  CORVISH_FIELD(Pathname, Str)  // already encoded by the caller
  CORVISH_FIELD(Method, Str)
  CORVISH_FIELD(AuthType, Str)     // "Anonymous" sends the call unsigned
  CORVISH_FIELD(BodyType, Str)     // binary, byte, string, json, array; else the body is ignored
  CORVISH_FIELD(ReqBodyType, Str)  // json, or form for anything else
  CORVISH_FIELD(Style, Str)        // ROA, RPC or unset

  const runtime::FieldTable& Fields() const override;
};

struct OpenApiRequest : runtime::Model {
  using StrMap = std::optional<runtime::StringMap>;

  CORVISH_FIELD(Headers, StrMap)  // replace the style's default headers of the same name
  CORVISH_FIELD(Query, StrMap)
  CORVISH_FIELD(Body, runtime::Value)
  CORVISH_FIELD(Stream, runtime::StreamRef)  // raw body; only the signature-v3 style reads it
  CORVISH_FIELD(HostMap, StrMap)
  CORVISH_FIELD(EndpointOverride, std::optional<std::string>)

  const runtime::FieldTable& Fields() const override;
};

}  // namespace corvish::openapi
