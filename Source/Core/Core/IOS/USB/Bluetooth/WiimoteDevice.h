#pragma once

#include "Core/HW/WiimoteCommon/RemoteHidInterface.h"

// The emulated Bluetooth connection of one remote: the HID source it talks to (an emulated
// remote, a real one, or none, which is a disconnected remote).
class WiimoteDevice
{
public:
  WiimoteDevice() = default;
  ~WiimoteDevice();
  WiimoteDevice(const WiimoteDevice&) = delete;
  WiimoteDevice& operator=(const WiimoteDevice&) = delete;

  // Lets the old source go and links the new one.
  void SetSource(WiimoteCommon::RemoteHidInterface* source);
  WiimoteCommon::RemoteHidInterface* GetSource() const { return m_source; }
  bool IsConnected() const { return m_source != nullptr; }

private:
  WiimoteCommon::RemoteHidInterface* m_source = nullptr;
};
