#include "Core/NetPlayEntryPoints.h"

namespace NetPlay
{
bool IsNetPlayRunning()
{
  return false;
}

u64 GetInitialRTCValue()
{
  return 0;
}

bool GetNetPadsForPort(int, GCPadStatus*)
{
  return false;
}

int GetLocalPadIndexForPort(int port)
{
  return port;
}
} // namespace NetPlay
