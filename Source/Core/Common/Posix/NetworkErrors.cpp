// The socket layer's errors on Linux: errno itself.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Common/Network.h"
#include "Common/SocketHeaders.h"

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
} // namespace Common
