#pragma once

// What every Bluetooth device of the console offers besides the IOS device operations: the
// sync button. The emulated host has no button of its own and ignores all three; a pass-through
// adapter forwards them to the real one.

#include <memory>
#include <string>

#include "Core/IOS/Device.h"

class PointerWrap;

namespace IOS::HLE::USB
{
struct V0IntrMessage;
struct V0BulkMessage;
} // namespace IOS::HLE::USB

namespace IOS::HLE
{
class BluetoothBaseDevice : public Device
{
public:
  BluetoothBaseDevice(EmulationKernel& ios, const std::string& device_name)
      : Device(ios, device_name)
  {
  }

  // The button's state, fed while it is held or released.
  virtual void FeedSyncButton(bool /*held*/) {}
  // A short press: the adapter looks for remotes to pair.
  virtual void PressSyncButton() {}
  // A long hold: the adapter forgets its pairings.
  virtual void HoldSyncButton() {}

protected:
  // Saves or restores the endpoint request the device holds for the guest (the event endpoint
  // when `interrupt`, else the ACL one) as the guest address of its request, read again on load.
  void DoEndpointState(PointerWrap& p, bool interrupt,
                       std::unique_ptr<USB::V0IntrMessage>& hci_endpoint,
                       std::unique_ptr<USB::V0BulkMessage>& acl_endpoint);
};
} // namespace IOS::HLE
