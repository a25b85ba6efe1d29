#pragma once
// A connected socket as the system hands it out: a descriptor on POSIX systems, a SOCKET
// handle (64 bits wide) on Windows. It never travels as an int there.
#include <cstdint>

#include "common/error.h"

namespace corvish::http {

#if defined(_WIN32)
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif
inline constexpr NativeSocket kNoSocket = static_cast<NativeSocket>(-1);

void CloseSocket(NativeSocket socket);

// Ends both directions of the connection (a read waiting on it returns); the socket stays.
void ShutdownSocket(NativeSocket socket);

// Whether the socket's own end is an IPv6 address (what Asio must be told when adopting it).
bool IsIpv6Socket(NativeSocket socket);

// A socket of our own for the same connection as `socket` (which its owner will close),
// not inherited by child processes.
Result<NativeSocket> DuplicateSocket(NativeSocket socket);

}  // namespace corvish::http
