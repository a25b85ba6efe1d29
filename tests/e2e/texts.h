#pragma once
// What the end-to-end tests expect to read: the logger's lines, the stand-in's error texts,
// and the tunnel's share of standard output.
#include <string>

namespace corvish::e2e {

// A table case's label as a test name: its letters and digits.
std::string CaseName(const std::string& label);

// The line the logger writes at `level` for `msg` (after its time stamp).
std::string LogLine(const std::string& level, const std::string& msg);
inline std::string FatalLine(const std::string& msg) { return LogLine("fatal", msg); }

// The request id of the stand-in's n-th API answer.
std::string RequestId(int n);

// The five-line text of the error a JSON error answer of the stand-in turns into.
std::string SdkErrorText(int status, const std::string& code, const std::string& message,
                         int request);

// Reproducible bytes.
std::string RandomBytes(size_t n, unsigned seed);

// Standard output of `connect` without the proxy dialer's diagnostic lines, which come
// before any tunnel data: what is left must be exactly what came through the tunnel.
std::string TunnelBytes(const std::string& out);

}  // namespace corvish::e2e
