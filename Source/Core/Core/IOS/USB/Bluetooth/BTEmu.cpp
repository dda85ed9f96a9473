#include "Core/IOS/USB/Bluetooth/BTEmu.h"

namespace IOS::HLE
{
WiimoteDevice* BluetoothEmuDevice::AccessWiimoteByIndex(unsigned int index)
{
  return index < kWiimoteCount ? &m_wiimotes[index] : nullptr;
}
} // namespace IOS::HLE
