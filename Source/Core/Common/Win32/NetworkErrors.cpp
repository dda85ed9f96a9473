// The socket layer's errors on Windows: WSAGetLastError's codes, beside the C library's errno.
#include <cerrno>
#include <cstdio>

#include "Common/Network/Network.h"
#include "Common/Network/SocketHeaders.h"

namespace Common
{
const char* GetNetworkErrorText(int error_code)
{
  thread_local char buffer[1024];
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error_code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                     buffer, sizeof(buffer), nullptr);
  if (length == 0)
  {
    std::snprintf(buffer, sizeof(buffer), "Unknown error %d", error_code);
    return buffer;
  }
  // The system's texts end in a line break.
  for (DWORD end = length; end > 0 && (buffer[end - 1] == '\n' || buffer[end - 1] == '\r'); --end)
    buffer[end - 1] = '\0';
  return buffer;
}

const char* GetLastNetworkErrorText()
{
  return GetNetworkErrorText(WSAGetLastError());
}

SavedErrors SaveLastErrors()
{
  return {errno, WSAGetLastError()};
}

void RestoreLastErrors(const SavedErrors& saved)
{
  errno = saved.error_number;
  WSASetLastError(saved.socket_error);
}

int CloseHostSocket(HostSocket socket)
{
  return closesocket(socket);
}

int ShutdownHostSocket(HostSocket socket)
{
  return shutdown(socket, SD_BOTH);
}

bool LastSocketErrorIsTransient()
{
  const int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

int LastSocketError()
{
  return WSAGetLastError();
}

int PollHostSockets(pollfd* descriptors, std::size_t count, int timeout)
{
  return WSAPoll(descriptors, static_cast<ULONG>(count), timeout);
}

bool SetHostSocketNonBlocking(HostSocket socket)
{
  u_long non_blocking = 1;
  return ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

bool SetHostSocketBlocking(HostSocket socket)
{
  u_long non_blocking = 0;
  return ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

bool HostSocketReadableBytes(HostSocket socket, int* bytes)
{
  u_long readable = 0;
  if (ioctlsocket(socket, FIONREAD, &readable) != 0)
    return false;
  *bytes = static_cast<int>(readable);
  return true;
}
} // namespace Common
