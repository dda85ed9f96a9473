#pragma once

class InputConfig;

namespace Wiimote
{
// The four Wii Remotes and the balance board.
extern InputConfig g_wiimote_config;
InputConfig* GetConfig();
} // namespace Wiimote
