#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>

#include <string>

#include "http/native_socket.h"

namespace corvish::http {

void CloseSocket(NativeSocket socket) { ::closesocket(static_cast<SOCKET>(socket)); }

void ShutdownSocket(NativeSocket socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

bool IsIpv6Socket(NativeSocket socket) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  return ::getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&addr), &len) ==
             0 &&
         addr.ss_family == AF_INET6;
}

Result<NativeSocket> DuplicateSocket(NativeSocket socket) {
  // The duplicate must be overlapped, or Asio's completion port cannot take it.
  WSAPROTOCOL_INFOW info{};
  if (WSADuplicateSocketW(static_cast<SOCKET>(socket), GetCurrentProcessId(), &info) != 0) {
    return Fail("WSADuplicateSocket failed with " + std::to_string(WSAGetLastError()));
  }
  SOCKET copy = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                           WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (copy == INVALID_SOCKET) {
    return Fail("WSASocket failed with " + std::to_string(WSAGetLastError()));
  }
  return static_cast<NativeSocket>(copy);
}

std::ptrdiff_t SendNow(NativeSocket, std::span<const std::span<const char>>) { return -1; }

}  // namespace corvish::http
