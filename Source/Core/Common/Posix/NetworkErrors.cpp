// The socket layer's errors on Linux: errno itself.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Common/Network/Network.h"
#include "Common/Network/SocketHeaders.h"

namespace Common
{
const char* GetNetworkErrorText(int error_code)
{
  thread_local char buffer[1024];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(error_code, buffer, sizeof(buffer));
  if (text != buffer)
    std::snprintf(buffer, sizeof(buffer), "%s", text);
  return buffer;
}

const char* GetLastNetworkErrorText()
{
  return GetNetworkErrorText(errno);
}

SavedErrors SaveLastErrors()
{
  return {errno, errno};
}

void RestoreLastErrors(const SavedErrors& saved)
{
  errno = saved.error_number;
}

int CloseHostSocket(HostSocket socket)
{
  return close(socket);
}

int ShutdownHostSocket(HostSocket socket)
{
  return shutdown(socket, SHUT_RDWR);
}

bool LastSocketErrorIsTransient()
{
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

int LastSocketError()
{
  return errno;
}

int PollHostSockets(pollfd* descriptors, std::size_t count, int timeout)
{
  return poll(descriptors, static_cast<nfds_t>(count), timeout);
}

bool SetHostSocketNonBlocking(HostSocket socket)
{
  int non_blocking = 1;
  return ioctl(socket, FIONBIO, &non_blocking) == 0;
}

bool SetHostSocketBlocking(HostSocket socket)
{
  int non_blocking = 0;
  return ioctl(socket, FIONBIO, &non_blocking) == 0;
}

bool HostSocketReadableBytes(HostSocket socket, int* bytes)
{
  return ioctl(socket, FIONREAD, bytes) == 0;
}
} // namespace Common
