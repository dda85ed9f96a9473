#include "Core/HotkeyManager.h"

#include "InputCommon/InputConfig.h"

namespace HotkeyManager
{
InputConfig g_hotkey_config("Hotkeys", "Hotkeys", "Hotkeys", "Hotkeys");
} // namespace HotkeyManager
