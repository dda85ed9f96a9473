/*
 * Adds one keyboard and mouse device for the X11 render window to the controller interface.
 * Population takes the window system info, opens a device on the same display by name and hands it
 * over; without an X11 window and display it adds nothing. A window change removes that device by
 * its source string and populates again.
 */
#include "InputCommon/ControllerInterface/X11/X11Backend.h"

#include <X11/Xlib.h>

#include "Common/Logging/Log.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/InputBackend.h"
#include "InputCommon/ControllerInterface/X11/X11KeyboardMouse.h"

namespace ciface::X11
{
namespace
{
class InputBackend final : public ciface::InputBackend
{
public:
  using ciface::InputBackend::InputBackend;

  void PopulateDevices() override
  {
    const WindowSystemInfo wsi = GetControllerInterface().GetWindowSystemInfo();
    if (wsi.type != WindowSystemType::X11 || !wsi.display_connection || !wsi.render_window)
      return;
    const char* const display_name = XDisplayString(static_cast<Display*>(wsi.display_connection));
    auto device = KeyboardMouse::Create(
        display_name, reinterpret_cast<unsigned long>(wsi.render_window), GetControllerInterface());
    if (!device)
    {
      ERROR_LOG_FMT(CI, "Could not open the X display {} for keyboard and mouse input",
                    display_name);
      return;
    }
    GetControllerInterface().AddDevice(std::move(device));
  }

  void HandleWindowChange() override
  {
    // The device reads the pointer over one window; a new window needs a new device.
    GetControllerInterface().RemoveDevice(
        [](const Core::Device* device) { return device->GetSource() == "XInput2"; }, true);
    // The removal has to come first, or the list would hold the old window's device beside the new
    // one.
    GetControllerInterface().PlatformPopulateDevices([this] { PopulateDevices(); });
  }
};
} // namespace

std::unique_ptr<ciface::InputBackend> CreateInputBackend(ControllerInterface* controller_interface)
{
  return std::make_unique<InputBackend>(controller_interface);
}
} // namespace ciface::X11
