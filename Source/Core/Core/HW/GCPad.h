#pragma once

class InputConfig;

namespace Pad
{
// The GameCube controllers.
extern InputConfig g_pad_config;
InputConfig* GetConfig();
} // namespace Pad
