#pragma once

// The kernel's key store. This build holds the console's identity only: its device id, which
// the network services send with their requests.

#include <optional>

#include "Common/CommonTypes.h"

namespace IOS::HLE
{
// The device id of a key store without console keys. Ours: it belongs to no console, so
// servers can tell it from a real one.
constexpr u32 kDefaultDeviceId = 0x0A5A5A5A;

class IOSC final
{
public:
  // Without a console's device id the store runs with kDefaultDeviceId.
  explicit IOSC(std::optional<u32> console_device_id = std::nullopt);

  u32 GetDeviceId() const;
  bool IsUsingDefaultId() const;

private:
  std::optional<u32> m_console_device_id;
};
} // namespace IOS::HLE
