#pragma once

#include <functional>

#include "Common/CommonTypes.h"

namespace WiimoteEmu
{
struct InputSnapshot;
}

namespace WiimoteCommon
{
// What the emulated Bluetooth connection of one remote talks to: an emulated remote or a real
// one. The connection cannot tell them apart.
class RemoteHidInterface
{
public:
  // (HID transaction header, input report starting with its id, size).
  using InputCallback = std::function<void(u8 hid_header, const u8* report, u32 size)>;

  virtual ~RemoteHidInterface() = default;

  virtual void OnLinked() = 0;
  virtual void OnUnlinked() = 0;
  virtual u8 GetBluetoothIndex() const = 0;
  virtual void SetBluetoothIndex(u8 index) = 0;
  // sensor_bar_state is 1 while the console's sensor bar is lit.
  virtual void PrepareUpdate(WiimoteEmu::InputSnapshot& snapshot, u8 sensor_bar_state) = 0;
  // One input period: the input reports due go out through m_input_callback.
  virtual void Update(const WiimoteEmu::InputSnapshot& snapshot) = 0;
  // One output report from the console: the report id, then its payload.
  virtual void OutputData(const u8* report, u32 size) = 0;
  virtual u16 GetPressedButtons() const = 0;

  InputCallback m_input_callback;
};
} // namespace WiimoteCommon
