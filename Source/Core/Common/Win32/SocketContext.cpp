#include "Common/Network/SocketContext.h"

#include <mutex>

#include <winsock2.h>

#include "Common/Logging/Log.h"
#include "Common/Network/Network.h"

namespace Common
{
static std::mutex s_mutex;
static long long s_instances = 0;

// Winsock needs WSAStartup before the first socket call and WSACleanup after the last: the first
// live instance starts it and the last one cleans up.
SocketContext::SocketContext()
{
  std::lock_guard lock(s_mutex);
  if (s_instances++ == 0)
  {
    WSADATA data;
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0)
      ERROR_LOG_FMT(COMMON, "WSAStartup failed: {}", GetNetworkErrorText(error));
  }
}

SocketContext::~SocketContext()
{
  std::lock_guard lock(s_mutex);
  if (--s_instances == 0)
    WSACleanup();
}

long long SocketContext::LiveInstances()
{
  std::lock_guard lock(s_mutex);
  return s_instances;
}
} // namespace Common
