#include "Core/HW/GCPad.h"

#include "Core/HW/GCPadEmu.h"
#include "InputCommon/GCPadStatus.h"
#include "InputCommon/InputConfig.h"

namespace Pad
{
InputConfig g_pad_config("GCPadNew", "Pad", "GCPad", "Pad");

InputConfig* GetConfig()
{
  return &g_pad_config;
}

constexpr unsigned int kPadCount = 4;

void Initialize()
{
  if (!g_pad_config.ControllersNeedToBeCreated())
    return;
  for (unsigned int i = 0; i < kPadCount; ++i)
    g_pad_config.CreateController<GCPad>(i);
}

void Shutdown()
{
  const auto lock = ControllerEmu::EmulatedController::GetStateLock();
  g_pad_config.ClearControllers();
}

bool IsInitialized()
{
  return !g_pad_config.ControllersNeedToBeCreated();
}

GCPadStatus GetStatus(int pad_num)
{
  if (pad_num < 0)
    return GCPadStatus{};
  const auto lock = ControllerEmu::EmulatedController::GetStateLock();
  const auto* pad =
      static_cast<const GCPad*>(g_pad_config.GetController(static_cast<size_t>(pad_num)));
  return pad ? pad->GetInput() : GCPadStatus{};
}
} // namespace Pad
