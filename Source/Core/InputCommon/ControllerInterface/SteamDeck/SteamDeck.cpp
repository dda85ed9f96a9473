/*
 * Finds the Steam Deck's controls among the HID interfaces with its vendor and product id and
 * registers them as one device. PopulateDevices enumerates, opens the matching interface, makes it
 * nonblocking and hands the handle to a Device, which closes it when destroyed. Until that
 * handover each failing path must release what it holds.
 */
#include "InputCommon/ControllerInterface/SteamDeck/SteamDeck.h"

#include <memory>
#include <string>

#include <hidapi/hidapi.h>

#include "Common/Logging/Log.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/InputBackend.h"
#include "InputCommon/ControllerInterface/SteamDeck/SteamDeckDevice.h"

namespace ciface::SteamDeck
{
namespace
{
constexpr unsigned short kVendorId = 0x28DE;
constexpr unsigned short kProductId = 0x1205;
// The controls' interface; the others are its keyboard and mouse emulation.
constexpr int kControlsInterface = 2;

class InputBackend final : public ciface::InputBackend
{
public:
  using ciface::InputBackend::InputBackend;
  void PopulateDevices() override;
};

void InputBackend::PopulateDevices()
{
  INFO_LOG_FMT(CI, "SteamDeck PopulateDevices");

  hid_device_info* const list = hid_enumerate(kVendorId, kProductId);
  const hid_device_info* found = nullptr;
  for (const hid_device_info* info = list; info != nullptr; info = info->next)
  {
    INFO_LOG_FMT(CI, "Found {} (interface {})", info->path, info->interface_number);
    if (info->interface_number == kControlsInterface)
    {
      found = info;
      break;
    }
  }
  if (found == nullptr)
  {
    hid_free_enumeration(list);
    INFO_LOG_FMT(CI, "No Steam Deck interface found");
    return;
  }
  // Copied because found points into the list, which the next line frees.
  const std::string path = found->path;
  hid_free_enumeration(list);
  INFO_LOG_FMT(CI, "Found Steam Deck controls at {}", path);

  hid_device* const handle = hid_open_path(path.c_str());
  if (handle == nullptr)
  {
    ERROR_LOG_FMT(CI, "Steam Deck controls could not be opened");
    return;
  }
  // Device::UpdateInput reads until nothing is left; on a blocking handle that last read would
  // stall the caller.
  if (hid_set_nonblocking(handle, 1) != 0)
  {
    ERROR_LOG_FMT(CI, "Steam Deck controls could not be set nonblocking");
    hid_close(handle);
    return;
  }

  ControllerInterface& devices = GetControllerInterface();
  // Runs only once the new handle is ready, so the early returns above leave an existing device in
  // place. Removing it first keeps repeated calls from adding duplicates.
  devices.RemoveDevice([](const Core::Device* device)
                       { return device->GetSource() == "SteamDeck"; });
  devices.AddDevice(std::make_shared<Device>(handle));
}
} // namespace

std::unique_ptr<ciface::InputBackend> CreateInputBackend(ControllerInterface* controller_interface)
{
  return std::make_unique<InputBackend>(controller_interface);
}
} // namespace ciface::SteamDeck
