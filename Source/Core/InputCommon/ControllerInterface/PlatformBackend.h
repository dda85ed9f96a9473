#pragma once

#include <memory>

class ControllerInterface;

namespace ciface
{
class InputBackend;

// The keyboard and mouse of the host's window system, the first back-end the controller interface
// creates: the X display's on Linux. Windows has none until its Win32 back-end is built, and
// returns null.
std::unique_ptr<InputBackend> CreatePlatformInputBackend(ControllerInterface* controller_interface);
} // namespace ciface
