#pragma once

class InputConfig;

namespace Keyboard
{
// The GameCube keyboards.
extern InputConfig g_keyboard_config;
InputConfig* GetConfig();
} // namespace Keyboard
