#pragma once

#include <memory>

class ControllerInterface;

namespace ciface
{
class InputBackend;
}

// The keyboard and mouse of the render window's X display, in the place of the Windows back-end.
namespace ciface::X11
{
std::unique_ptr<InputBackend> CreateInputBackend(ControllerInterface* controller_interface);
}
