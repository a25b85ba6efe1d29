#pragma once
// The request logger's placeholders that one exchange fills.
#include <string>
#include <string_view>

#include "http/http_client.h"
#include "runtime/request_logger.h"

namespace corvish::http {

// {host}, {method}, {uri}, {pid}, {version}, {hostname}, {req_headers}, {target} and
// {start_time}; credential header values are masked in {req_headers}.
void putMsgToMap(runtime::LogFields& fields, const HttpRequest& request, std::string_view host);

// {code} and {res_headers}.
void PutResponseToMap(runtime::LogFields& fields, const HttpResponse& response);

}  // namespace corvish::http
