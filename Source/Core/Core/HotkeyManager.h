#pragma once

#include <string>
#include <vector>

class InputConfig;

namespace HotkeyManager
{
// The runner's hotkeys.
extern InputConfig g_hotkey_config;

// The binding text that holds all the keys at once: "@(Shift+E)".
std::string MakeCombinationExpression(const std::vector<std::string>& keys);
} // namespace HotkeyManager
