/*
 * Owns the input configuration that holds the emulated GameCube pads and forwards per-port calls
 * to them. Initialize creates the pads and loads their bindings; the port functions then look a
 * pad up under the controllers' state lock, and fall back to a neutral result or do nothing when
 * there is none.
 */
#include "Core/HW/GCPad.h"

#include "Core/ConfigManager.h"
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

namespace
{
GCPad* GetPad(int pad_num)
{
  // Checked before the cast, which would turn -1 into the largest size_t.
  if (pad_num < 0)
    return nullptr;
  return static_cast<GCPad*>(g_pad_config.GetController(static_cast<size_t>(pad_num)));
}
} // namespace

void Initialize()
{
  g_pad_config.CreateControllersOnce<GCPad>();
  LoadConfig();
}

void Shutdown()
{
  g_pad_config.Shutdown();
}

void LoadConfig()
{
  SConfig::GetInstance().LoadInputConfig(g_pad_config);
}

bool IsInitialized()
{
  return !g_pad_config.ControllersNeedToBeCreated();
}

GCPadStatus GetStatus(int pad_num)
{
  // Held over lookup and read together. GetInput takes the same lock again, so it has to nest on
  // one thread.
  const auto lock = ControllerEmu::EmulatedController::GetStateLock();
  const GCPad* const pad = GetPad(pad_num);
  return pad ? pad->GetInput() : GCPadStatus{};
}

void Rumble(int pad_num, double strength)
{
  const auto lock = ControllerEmu::EmulatedController::GetStateLock();
  if (GCPad* const pad = GetPad(pad_num))
    pad->SetOutput(strength);
}

void ResetRumble(int pad_num)
{
  Rumble(pad_num, 0.0);
}

bool GetMicButton(int pad_num)
{
  const auto lock = ControllerEmu::EmulatedController::GetStateLock();
  const GCPad* const pad = GetPad(pad_num);
  return pad && pad->GetMicButton();
}
} // namespace Pad
