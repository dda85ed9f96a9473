#pragma once

#include <memory>

class ControllerInterface;

namespace ciface
{
class InputBackend;
}

// The joysticks and gamepads that SDL sees, as devices of source "SDL", found and removed on a
// hot-plug thread of their own.
namespace ciface::SDL
{
std::unique_ptr<InputBackend> CreateInputBackend(ControllerInterface* controller_interface);
}
