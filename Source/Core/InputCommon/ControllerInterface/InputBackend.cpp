#include "InputCommon/ControllerInterface/InputBackend.h"

namespace ciface
{
InputBackend::InputBackend(ControllerInterface* controller_interface)
    : m_controller_interface(controller_interface)
{
}

InputBackend::~InputBackend() = default;

void InputBackend::UpdateInput(std::vector<std::weak_ptr<Core::Device>>&) {}

void InputBackend::HandleWindowChange() {}
} // namespace ciface
