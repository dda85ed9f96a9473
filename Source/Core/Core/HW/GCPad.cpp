#include "Core/HW/GCPad.h"

#include "InputCommon/GCPadStatus.h"
#include "InputCommon/InputConfig.h"

namespace Pad
{
InputConfig g_pad_config("GCPadNew", "Pad", "GCPad", "Pad");

InputConfig* GetConfig()
{
  return &g_pad_config;
}

GCPadStatus GetStatus(int)
{
  return GCPadStatus{};
}
} // namespace Pad
