#pragma once

struct GCPadStatus;
class InputConfig;

namespace Pad
{
// The GameCube controllers.
extern InputConfig g_pad_config;
InputConfig* GetConfig();
// The emulated controller on a port (0-3); centred and untouched until an input back-end
// drives it.
GCPadStatus GetStatus(int pad_num);
} // namespace Pad
