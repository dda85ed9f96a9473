/*
 * Forwards creation of the platform's input backend to the Win32 implementation and passes
 * ownership of the result to the caller.
 */
#include "InputCommon/ControllerInterface/PlatformBackend.h"

#include "InputCommon/ControllerInterface/InputBackend.h"
#include "InputCommon/ControllerInterface/Win32/Win32.h"

namespace ciface
{
std::unique_ptr<InputBackend> CreatePlatformInputBackend(ControllerInterface* controller_interface)
{
  return Win32::CreateInputBackend(controller_interface);
}
} // namespace ciface
