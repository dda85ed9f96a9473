// HCI commands and ACL data from the guest to the emulated Bluetooth host: any bytes, cut into
// packets (a kind byte, odd for an HCI command and even for ACL data, and a length byte before
// each) for a host whose five connections have remotes attached and accepted, with host
// updates in between. Every packet the host queues for the guest fits its record, the pool
// never grows past its limit, and each remote is handed only whole reports.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Core/HW/WII_IPC.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/Bluetooth/BTEmu.h"
#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

namespace
{
class SinkRemote final : public WiimoteCommon::RemoteHidInterface
{
public:
  void OnLinked() override {}
  void OnUnlinked() override {}
  u8 GetBluetoothIndex() const override { return 0; }
  void SetBluetoothIndex(u8) override {}
  void PrepareUpdate(WiimoteEmu::InputSnapshot&, u8) override {}
  void Update(const WiimoteEmu::InputSnapshot&) override
  {
    const u8 report[] = {0x30, 0x00, 0x00};
    m_input_callback(0xA1, report, sizeof(report));
  }
  void OutputData(const u8* report, u32 size) override
  {
    if (size == 0 || size > 339)
      Fuzz::Fail("an output report of impossible size reached the remote");
    (void)report[size - 1];
  }
  u16 GetPressedButtons() const override { return 0; }
};

Fuzz::Bytes Acl(u16 handle, const Fuzz::Bytes& l2cap)
{
  Fuzz::Bytes acl{static_cast<u8>(handle), static_cast<u8>(0x20 | (handle >> 8)),
                  static_cast<u8>(l2cap.size()), static_cast<u8>(l2cap.size() >> 8)};
  acl.insert(acl.end(), l2cap.begin(), l2cap.end());
  return acl;
}
Fuzz::Bytes L2cap(u16 cid, const Fuzz::Bytes& payload)
{
  Fuzz::Bytes packet{static_cast<u8>(payload.size()), static_cast<u8>(payload.size() >> 8),
                     static_cast<u8>(cid), static_cast<u8>(cid >> 8)};
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}
void Append(Fuzz::Bytes& input, const Fuzz::Bytes& packet, bool hci = false)
{
  input.push_back(hci ? 1 : 0);
  input.push_back(static_cast<u8>(packet.size()));
  input.insert(input.end(), packet.begin(), packet.end());
}

IOS::HLE::EmulationKernel& Kernel()
{
  static IOS::HLE::EmulationKernel kernel(Fuzz::StartMachine(Fuzz::MachineMemory::Small));
  return kernel;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  Bytes session;
  // Reset, the local address, page scan on; accept, link key, remote name, disconnect.
  Append(session, {0x03, 0x0C, 0x00}, true);
  Append(session, {0x09, 0x10, 0x00}, true);
  Append(session, {0x1A, 0x0C, 0x01, 0x02}, true);
  Append(session, {0x09, 0x04, 0x07, 0x11, 0x02, 0x19, 0x79, 0x00, 0x00, 0x00}, true);
  Append(session, {0x0D, 0x0C, 0x07, 0, 0, 0, 0, 0, 0, 0x01}, true);
  Append(session, {0x19, 0x04, 0x0A, 0x11, 0x02, 0x19, 0x79, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00},
         true);
  // Connection requests for SDP, HID control and interrupt; configuration; disconnection.
  Append(session, Acl(0x100, L2cap(1, {0x02, 1, 4, 0, 0x01, 0x00, 0x50, 0x00})));
  Append(session, Acl(0x100, L2cap(1, {0x02, 2, 4, 0, 0x11, 0x00, 0x51, 0x00})));
  Append(session, Acl(0x100, L2cap(1, {0x02, 3, 4, 0, 0x13, 0x00, 0x52, 0x00})));
  Append(session, Acl(0x100, L2cap(1, {0x04, 4, 8, 0, 0x40, 0x00, 0, 0, 0x01, 0x02, 0xB9, 0})));
  Append(session, Acl(0x100, L2cap(1, {0x05, 5, 6, 0, 0x41, 0x00, 0, 0, 0, 0})));
  // SDP service search and attribute requests, with and without continuation.
  Append(session,
         Acl(0x100, L2cap(0x40, {0x02, 0, 1, 0, 8, 0x35, 3, 0x19, 0x11, 0x24, 0, 0x10, 0})));
  Append(session, Acl(0x100, L2cap(0x40, {0x04, 0, 2, 0, 0x0F, 0, 1, 0, 0, 2, 0, 0x35, 5, 0x0A, 0,
                                          0, 0xFF, 0xFF, 0})));
  Append(session, Acl(0x100, L2cap(0x40, {0x04, 0, 3,    0, 0x11, 0,    1,    0, 0, 2,   0,
                                          0x35, 5, 0x0A, 0, 0,    0xFF, 0xFF, 2, 0, 0x76})));
  // HID reports on control and interrupt: report mode 0x31, LEDs.
  Append(session, Acl(0x100, L2cap(0x41, {0x52, 0x12, 0x00, 0x31})));
  Append(session, Acl(0x100, L2cap(0x42, {0xA2, 0x11, 0x10})));
  Append(session, Acl(0x100, L2cap(1, {0x06, 6, 4, 0, 0x40, 0x00, 0x50, 0x00})));
  Append(session, {0x06, 0x04, 0x03, 0x02, 0x01, 0x13}, true);
  std::vector<Bytes> seeds{session};
  Bytes other_remotes;
  for (u16 handle = 0x101; handle <= 0x105; ++handle)
    Append(other_remotes, Acl(handle, L2cap(1, {0x02, 1, 4, 0, 0x11, 0x00, 0x60, 0x00})));
  seeds.push_back(other_remotes);
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IOS::HLE::BluetoothEmuDevice host(Kernel(), IOS::HLE::BluetoothEmuDevice::kDeviceName);
  std::vector<SinkRemote> remotes(IOS::HLE::BluetoothEmuDevice::kWiimoteCount);
  for (unsigned int i = 0; i < remotes.size(); ++i)
  {
    IOS::HLE::WiimoteDevice& connection = *host.AccessWiimoteByIndex(i);
    connection.SetSource(&remotes[i]);
    connection.OnConnectionAccepted();
  }
  host.SetScanEnable(0x02);
  size_t at = 0;
  while (at + 2 <= size)
  {
    const bool hci = (data[at] & 1) != 0;
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    if (hci)
      host.ExecuteHCICommand(data + at + 2, static_cast<u32>(length));
    else
      host.ReceiveACLData(data + at + 2, static_cast<u32>(length));
    at += 2 + length;
    host.Update();
    for (unsigned int i = 0; i < remotes.size(); ++i)
    {
      WiimoteEmu::InputSnapshot snapshot;
      IOS::HLE::WiimoteDevice& connection = *host.AccessWiimoteByIndex(i);
      connection.UpdateInput(
          connection.PrepareInput(snapshot, Kernel().GetSystem().GetWiiIPC().GetGPIOOutput()),
          snapshot);
    }
    if (host.ACLPool().size() > IOS::HLE::BluetoothEmuDevice::kMaxACLPool)
      Fuzz::Fail("the ACL pool grew past its limit");
    for (const IOS::HLE::QueuedACLPacket& packet : host.ACLPool())
    {
      if (packet.size > IOS::HLE::QueuedACLPacket::kMaxPayload)
        Fuzz::Fail("a queued ACL packet is larger than its record");
    }
  }
  for (unsigned int i = 0; i < remotes.size(); ++i)
    host.AccessWiimoteByIndex(i)->SetSource(nullptr);
  return 0;
}
