#pragma once

#include <memory>

class ControllerInterface;

namespace ciface
{
class InputBackend;

// The first back-end the controller interface creates: the X display's keyboard and mouse on
// Linux; on Windows the Win32 back-end (DirectInput, XInput and Windows.Gaming.Input).
std::unique_ptr<InputBackend> CreatePlatformInputBackend(ControllerInterface* controller_interface);
} // namespace ciface
