#include "Common/Network/SocketContext.h"

#include <mutex>

namespace Common
{
static std::mutex s_mutex;
static long long s_instances = 0;

SocketContext::SocketContext()
{
  std::lock_guard lock(s_mutex);
  ++s_instances;
}

SocketContext::~SocketContext()
{
  std::lock_guard lock(s_mutex);
  --s_instances;
}

long long SocketContext::LiveInstances()
{
  std::lock_guard lock(s_mutex);
  return s_instances;
}
} // namespace Common
