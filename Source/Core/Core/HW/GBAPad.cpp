/*
 * Keeps the configuration that owns the GBA pads and reads a port's input through it;
 * InitializeGBA has to run before GetGBAStatus has pads to read.
 */
#include "Core/HW/GBAPad.h"

#include "Core/ConfigManager.h"
#include "Core/HW/GBAPadEmu.h"
#include "InputCommon/GCPadStatus.h"
#include "InputCommon/InputConfig.h"

namespace Pad
{
InputConfig g_gba_config("GBA", "Pad", "GBA", "GBA");

InputConfig* GetGBAConfig()
{
  return &g_gba_config;
}

void InitializeGBA()
{
  g_gba_config.CreateControllersOnce<GBAPad>();
  LoadGBAConfig();
}

void ShutdownGBA()
{
  g_gba_config.Shutdown();
}

void LoadGBAConfig()
{
  SConfig::GetInstance().LoadInputConfig(g_gba_config);
}

GCPadStatus GetGBAStatus(int port)
{
  // Held across lookup and read; GetInput takes the same lock again, so it must allow nesting.
  const auto lock = ControllerEmu::EmulatedController::GetStateLock();
  const auto* pad =
      port < 0
          ? nullptr
          : static_cast<const GBAPad*>(g_gba_config.GetController(static_cast<std::size_t>(port)));
  return pad ? pad->GetInput() : GCPadStatus{};
}
} // namespace Pad
