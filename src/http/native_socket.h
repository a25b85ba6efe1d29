#pragma once
// A connected socket as the system hands it out: a descriptor on POSIX systems, a SOCKET
// handle (64 bits wide) on Windows. It travels in a type wide enough for both, never as an
// int, and only native_socket_{posix,windows}.cpp take it apart.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.h"

namespace corvish::http {

using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

void CloseSocket(NativeSocket socket);

// Ends both directions of the connection (a read waiting on it returns); the socket stays.
void ShutdownSocket(NativeSocket socket);

// Whether the socket's own end is an IPv6 address (what Asio must be told when adopting it).
bool IsIpv6Socket(NativeSocket socket);

// A socket of our own for the same connection as `socket` (which its owner will close),
// not inherited by child processes.
Result<NativeSocket> DuplicateSocket(NativeSocket socket);

// One send of `pieces`, in order, that never waits: the bytes the socket took at once, or -1
// when it took none (it is full, or refuses). A socket that belongs to a completion port
// (Windows) has no such send: always -1 there, and every write takes the asynchronous path.
std::ptrdiff_t SendNow(NativeSocket socket, std::span<const std::span<const char>> pieces);

}  // namespace corvish::http
