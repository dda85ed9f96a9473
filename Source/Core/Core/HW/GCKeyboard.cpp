#include "Core/HW/GCKeyboard.h"

#include "InputCommon/InputConfig.h"

namespace Keyboard
{
InputConfig g_keyboard_config("GCKeyNew", "Keyboard", "GCKey", "GCKey");

InputConfig* GetConfig()
{
  return &g_keyboard_config;
}
} // namespace Keyboard
