#pragma once

class InputConfig;

namespace HotkeyManager
{
// The runner's hotkeys.
extern InputConfig g_hotkey_config;
} // namespace HotkeyManager
