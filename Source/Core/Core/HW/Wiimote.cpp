#include "Core/HW/Wiimote.h"

#include "InputCommon/InputConfig.h"

namespace Wiimote
{
InputConfig g_wiimote_config("WiimoteNew", "Wii Remote", "Wiimote", "Wiimote");

InputConfig* GetConfig()
{
  return &g_wiimote_config;
}
} // namespace Wiimote
