#pragma once

#include <array>

#include "Core/IOS/USB/Bluetooth/WiimoteDevice.h"

namespace IOS::HLE
{
// The Wii's emulated Bluetooth adapter ("/dev/usb/oh1/57e/305"): one connection for each of
// the four remotes and the balance board.
class BluetoothEmuDevice
{
public:
  static constexpr unsigned int kWiimoteCount = 5;

  // Null outside 0 to 4.
  WiimoteDevice* AccessWiimoteByIndex(unsigned int index);

private:
  std::array<WiimoteDevice, kWiimoteCount> m_wiimotes;
};
} // namespace IOS::HLE
