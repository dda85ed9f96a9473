#pragma once

struct GCPadStatus;
class InputConfig;

namespace Pad
{
// The Game Boy Advance controllers.
extern InputConfig g_gba_config;
InputConfig* GetGBAConfig();
// Creates the four GBA pads (once), follows device changes and loads the configuration.
void InitializeGBA();
void ShutdownGBA();
void LoadGBAConfig();
GCPadStatus GetGBAStatus(int port);
} // namespace Pad
