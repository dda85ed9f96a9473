/*
 * Owns the configuration holding the GameCube keyboards and hands out a port's key state;
 * Initialize has to run before GetStatus has a keyboard to read.
 */
#include "Core/HW/GCKeyboard.h"

#include "Core/ConfigManager.h"
#include "Core/HW/GCKeyboardEmu.h"
#include "InputCommon/InputConfig.h"
#include "InputCommon/KeyboardStatus.h"

namespace Keyboard
{
InputConfig g_keyboard_config("GCKeyNew", "Keyboard", "GCKey", "GCKey");

InputConfig* GetConfig()
{
  return &g_keyboard_config;
}

void Initialize()
{
  g_keyboard_config.CreateControllersOnce<GCKeyboard>();
  LoadConfig();
}

void Shutdown()
{
  g_keyboard_config.Shutdown();
}

void LoadConfig()
{
  SConfig::GetInstance().LoadInputConfig(g_keyboard_config);
}

KeyboardStatus GetStatus(int port)
{
  const auto lock = ControllerEmu::EmulatedController::GetStateLock();
  // A negative port would turn into a huge index in the cast, so it is caught first and yields a
  // default KeyboardStatus.
  const auto* keyboard = port < 0 ? nullptr
                                  : static_cast<const GCKeyboard*>(g_keyboard_config.GetController(
                                        static_cast<std::size_t>(port)));
  return keyboard ? keyboard->GetInput() : KeyboardStatus{};
}
} // namespace Keyboard
