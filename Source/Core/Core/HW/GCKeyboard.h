#pragma once

struct KeyboardStatus;
class InputConfig;

namespace Keyboard
{
// The GameCube keyboards.
extern InputConfig g_keyboard_config;
InputConfig* GetConfig();
// Creates the four keyboards (once), follows device changes and loads the configuration.
void Initialize();
void Shutdown();
void LoadConfig();
// All keys up when the keyboards do not exist.
KeyboardStatus GetStatus(int port);
} // namespace Keyboard
