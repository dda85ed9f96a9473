#include "Core/HotkeyManager.h"

#include <fmt/format.h>

#include "InputCommon/InputConfig.h"

namespace HotkeyManager
{
InputConfig g_hotkey_config("Hotkeys", "Hotkeys", "Hotkeys", "Hotkeys");

std::string MakeCombinationExpression(const std::vector<std::string>& keys)
{
  return fmt::format("@({})", fmt::join(keys, "+"));
}
} // namespace HotkeyManager
