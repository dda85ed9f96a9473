#include "InputCommon/GCAdapter.h"

namespace GCAdapter
{
GCPadStatus GetPadStatus(int)
{
  return GCPadStatus{};
}

bool IsControllerPresent(int)
{
  return false;
}

void ResetDeviceType(int) {}

void SetPortRumble(int, u8) {}
} // namespace GCAdapter
