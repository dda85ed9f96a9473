/*
 * Carries a held endpoint request through a savestate as nothing more than the guest address of
 * its request block. Saving writes that address, or 0 for none; loading drops whatever is held,
 * then parses the block in guest memory again and rebuilds the transfer from it.
 */
#include "Core/IOS/USB/Bluetooth/BTBase.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/USBV0.h"
#include "Core/System.h"

namespace IOS::HLE
{
void BluetoothBaseDevice::DoEndpointState(PointerWrap& p, bool interrupt,
                                          std::unique_ptr<USB::V0IntrMessage>& hci_endpoint,
                                          std::unique_ptr<USB::V0BulkMessage>& acl_endpoint)
{
  const USB::TransferCommand* const held =
      interrupt ? static_cast<const USB::TransferCommand*>(hci_endpoint.get()) : acl_endpoint.get();
  u32 address = held ? held->ios_request.address : 0;
  p.Do(address);
  if (!p.IsReadMode())
    return;
  if (interrupt)
    hci_endpoint.reset();
  else
    acl_endpoint.reset();
  // Zero is what a save without a held endpoint writes, so the device is left holding none.
  if (address == 0)
    return;
  const IOCtlVRequest request(m_ios.GetSystem().GetMemory(), address);
  std::unique_ptr<USB::TransferCommand> message;
  if (request.is_valid)
  {
    if (interrupt)
      message = std::make_unique<USB::V0IntrMessage>(m_ios, request);
    else
      message = std::make_unique<USB::V0BulkMessage>(m_ios, request);
  }
  if (!message || !message->IsValid())
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "The savestate's {} endpoint at {:08x} is not a transfer; dropped",
                  interrupt ? "event" : "ACL", address);
    return;
  }
  // `interrupt` also chose the type built above, so each downcast matches the object it takes
  // over.
  if (interrupt)
    hci_endpoint.reset(static_cast<USB::V0IntrMessage*>(message.release()));
  else
    acl_endpoint.reset(static_cast<USB::V0BulkMessage*>(message.release()));
}
} // namespace IOS::HLE
