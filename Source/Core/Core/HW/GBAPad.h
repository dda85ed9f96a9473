#pragma once

class InputConfig;

namespace Pad
{
// The Game Boy Advance controllers.
extern InputConfig g_gba_config;
InputConfig* GetGBAConfig();
} // namespace Pad
