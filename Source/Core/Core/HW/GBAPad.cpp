#include "Core/HW/GBAPad.h"

#include "InputCommon/InputConfig.h"

namespace Pad
{
InputConfig g_gba_config("GBA", "Pad", "GBA", "GBA");

InputConfig* GetGBAConfig()
{
  return &g_gba_config;
}
} // namespace Pad
