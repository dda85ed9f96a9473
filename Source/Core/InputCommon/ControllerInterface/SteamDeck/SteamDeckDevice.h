#pragma once

#include <array>
#include <string>

#include "Common/CommonTypes.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"

using hid_device = struct hid_device_;

namespace ciface::SteamDeck
{
constexpr std::size_t kReportSize = 64;

// The controls of one opened Steam Deck HID interface. Reports are drained on each update; the
// newest good one is what the inputs read.
class Device final : public Core::Device
{
public:
  // Takes ownership of the handle, which must be non-blocking.
  explicit Device(hid_device* handle);
  ~Device() override;

  std::string GetName() const override { return "Steam Deck"; }
  std::string GetSource() const override { return "SteamDeck"; }
  Core::DeviceRemoval UpdateInput() override;

private:
  hid_device* const m_handle;
  std::array<u8, kReportSize> m_report{};
  u32 m_update_count = 0;
};
} // namespace ciface::SteamDeck
