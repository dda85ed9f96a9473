#pragma once

#include "Common/CommonTypes.h"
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

  // The prepared SDP attribute response for a service record handle and continuation offset:
  // the four parts of the remote's HID service record (0x10000) or its device-identification
  // record (0x10001, any offset); null for anything else.
  static const u8* GetSdpAnswer(u32 record_handle, u32 continuation_offset, u32& size);

private:
  WiimoteCommon::RemoteHidInterface* m_source = nullptr;
};
