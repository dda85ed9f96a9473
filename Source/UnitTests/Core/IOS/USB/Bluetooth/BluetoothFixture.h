#pragma once

// The emulated Bluetooth adapter as the kernel of a started Wii made it: the guest's USB V0
// messages laid in MEM1 and posted through the IPC registers, and the L2CAP packets of the
// tests that drive the connections directly.

#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../KernelFixture.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/IOS/USB/Bluetooth/BTEmu.h"

namespace BluetoothTest
{
using Bytes = std::vector<u8>;
using IOS::HLE::BluetoothEmuDevice;
using IOS::HLE::WiimoteBasebandState;
using IOS::HLE::WiimoteDevice;

inline size_t Occurrences(const std::string& text, const std::string& part)
{
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

inline Bytes LE16(u16 value)
{
  return {static_cast<u8>(value), static_cast<u8>(value >> 8)};
}
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}
// An L2CAP packet on cid.
inline Bytes L2CAP(u16 cid, const Bytes& payload)
{
  return Cat({LE16(static_cast<u16>(payload.size())), LE16(cid), payload});
}
// One signalling command.
inline Bytes Command(u8 code, u8 id, const Bytes& data)
{
  return Cat({{code, id}, LE16(static_cast<u16>(data.size())), data});
}

// Where the requests, their vectors and their buffers lie in MEM1.
struct Transfer
{
  u32 block;
  u32 vectors;
  u32 fields;
  u32 data;
};
constexpr Transfer kEvents{0x10000, 0x10100, 0x10200, 0x11000};
constexpr Transfer kACLIn{0x12000, 0x12100, 0x12200, 0x13000};
constexpr Transfer kCommand{0x14000, 0x14100, 0x14200, 0x15000};
constexpr Transfer kACLOut{0x16000, 0x16100, 0x16200, 0x17000};
// A second event endpoint, posted while the first one's reply is still to be read.
constexpr Transfer kEventsAgain{0x18000, 0x18100, 0x18200, 0x19000};
constexpr u32 kBufferSize = 0x400;

// The kernel's adapter; while the guest has it open, the kernel updates it as time passes.
class AdapterFixture : public KernelFixture
{
protected:
  void Open()
  {
    WriteOpen(0x9000, BluetoothEmuDevice::kDeviceName);
    m_fd = Call(0x9000);
    ASSERT_GE(m_fd, 0);
  }

  void SetUp() override
  {
    KernelFixture::SetUp();
    m_host = std::dynamic_pointer_cast<BluetoothEmuDevice>(
        Kernel().GetDeviceByName(BluetoothEmuDevice::kDeviceName));
    ASSERT_NE(m_host, nullptr);
  }
  void TearDown() override
  {
    m_host.reset();
    KernelFixture::TearDown();
  }

  // An ioctlv on the device: the in vectors (address, size), then io[0], the data buffer.
  void WriteIOCtlV(const Transfer& at, u32 request, const std::vector<std::pair<u32, u32>>& in,
                   u32 data_size)
  {
    WriteRequest(at.block, IOS::HLE::IPC_CMD_IOCTLV, static_cast<u32>(m_fd),
                 {request, static_cast<u32>(in.size()), 1, at.vectors});
    u32 vector = at.vectors;
    for (const auto& [address, size] : in)
    {
      Memory().Write_U32(address, vector);
      Memory().Write_U32(size, vector + 4);
      vector += 8;
    }
    Memory().Write_U32(at.data, vector);
    Memory().Write_U32(data_size, vector + 4);
  }
  // Bulk (1) or interrupt (2) message: the endpoint byte and the big-endian u16 length.
  void PostEndpointMessage(const Transfer& at, u32 request, u8 endpoint, u16 length)
  {
    Memory().Write_U8(endpoint, at.fields);
    Memory().Write_U16(length, at.fields + 0x10);
    WriteIOCtlV(at, request, {{at.fields, 1}, {at.fields + 0x10, 2}}, length);
    PostTolerant(at.block);
  }
  // A control message carrying an HCI command: its five fields, the length little-endian.
  void PostCommand(const Bytes& packet)
  {
    const u32 f = kCommand.fields;
    Memory().Write_U8(0x20, f);
    Memory().Write_U8(0x00, f + 0x10);
    Memory().Write_U16(0, f + 0x20);
    Memory().Write_U16(0, f + 0x30);
    const u16 length = static_cast<u16>(packet.size());
    Memory().Write_U16(static_cast<u16>((length >> 8) | (length << 8)), f + 0x40);
    Memory().CopyToEmu(kCommand.data, packet.data(), packet.size());
    WriteIOCtlV(kCommand, 0, {{f, 1}, {f + 0x10, 1}, {f + 0x20, 2}, {f + 0x30, 2}, {f + 0x40, 2}},
                length);
    PostTolerant(kCommand.block);
  }

  // Posts a block and takes its acknowledgement; replies raised before it wait their turn.
  void PostTolerant(u32 address)
  {
    Write<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCMSG, address);
    Write<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL, kInterruptsOn | 1);
    for (;;)
    {
      const u32 taken = TakeInterrupt(kWait);
      ASSERT_NE(taken, kAcknowledged) << "no acknowledgement";
      if (taken == 0)
        return;
      m_replies.push_back(taken);
    }
  }

  // The next reply raised: its block's address, 0 when none came in time.
  u32 NextRaised()
  {
    if (m_replies.empty())
      return NextReply();
    const u32 address = m_replies.front();
    m_replies.pop_front();
    return address;
  }
  // What the device wrote into an answered endpoint: as many bytes as its result says.
  Bytes Answer(const Transfer& at)
  {
    const u32 size = Memory().Read_U32(at.block + 4);
    Bytes bytes(size <= kBufferSize ? size : 0);
    Memory().CopyFromEmu(bytes.data(), at.data, bytes.size());
    return bytes;
  }
  void PostEvents(const Transfer& at)
  {
    PostEndpointMessage(at, 2, BluetoothEmuDevice::kEventEndpoint, kBufferSize);
  }
  void PostACLIn()
  {
    PostEndpointMessage(kACLIn, 1, BluetoothEmuDevice::kACLInEndpoint, kBufferSize);
  }

  std::shared_ptr<BluetoothEmuDevice> m_host;
  s32 m_fd = -1;
  // Replies raised while a post waited for its acknowledgement.
  std::deque<u32> m_replies;
};

// A remote that records the output reports it is given and holds the buttons the test sets.
class RecordingRemote final : public WiimoteCommon::RemoteHidInterface
{
public:
  void OnLinked() override { linked = true; }
  void OnUnlinked() override { linked = false; }
  u8 GetBluetoothIndex() const override { return 0; }
  void SetBluetoothIndex(u8) override {}
  void PrepareUpdate(WiimoteEmu::InputSnapshot&, u8) override {}
  void Update(const WiimoteEmu::InputSnapshot& snapshot) override
  {
    const u8 report[] = {0x30, static_cast<u8>(snapshot.buttons >> 8),
                         static_cast<u8>(snapshot.buttons)};
    m_input_callback(0xA1, report, sizeof(report));
  }
  void OutputData(const u8* report, u32 size) override
  {
    outputs.emplace_back(report, report + size);
  }
  u16 GetPressedButtons() const override { return buttons; }

  bool linked = false;
  u16 buttons = 0;
  std::vector<Bytes> outputs;
};

// The adapter with remote 0 attached to a recording remote.
class HostFixture : public AdapterFixture
{
protected:
  void SetUp() override
  {
    AdapterFixture::SetUp();
    if (HasFatalFailure())
      return;
    Remote().SetSource(&m_remote);
    ASSERT_EQ(Remote().GetBasebandState(), WiimoteBasebandState::RequestConnection);
  }
  void TearDown() override
  {
    if (m_host)
      Remote().SetSource(nullptr);
    AdapterFixture::TearDown();
  }

  WiimoteDevice& Remote() { return *m_host->AccessWiimoteByIndex(0); }

  // The guest sends an ACL packet to handle 0x100 + index.
  void Send(const Bytes& l2cap, u16 handle = 0x100)
  {
    const Bytes acl = Cat({LE16(handle | 0x2000), LE16(static_cast<u16>(l2cap.size())), l2cap});
    m_host->ReceiveACLData(acl.data(), static_cast<u32>(acl.size()));
  }
  // The L2CAP packets waiting for the guest, oldest first.
  std::vector<Bytes> Take()
  {
    std::vector<Bytes> packets;
    for (const IOS::HLE::QueuedACLPacket& packet : m_host->ACLPool())
      packets.emplace_back(packet.data.begin(), packet.data.begin() + packet.size);
    m_host->ACLPool().clear();
    return packets;
  }
  std::vector<Bytes> TakeEvents()
  {
    std::vector<Bytes> events;
    for (const IOS::HLE::QueuedHCIEvent& event : m_host->EventQueue())
      events.emplace_back(event.buffer.begin(), event.buffer.begin() + event.size);
    m_host->EventQueue().clear();
    return events;
  }

  // Page scan on, the request goes out, the guest accepts.
  void Accept()
  {
    m_host->SetScanEnable(0x02);
    m_host->Update();
    ASSERT_EQ(Remote().GetBasebandState(), WiimoteBasebandState::Inactive);
    const std::vector<Bytes> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0],
              (Bytes{0x04, 0x0A, 0x11, 0x02, 0x19, 0x79, 0x00, 0x00, 0x00, 0x04, 0x48, 0x01}));
    ASSERT_TRUE(Remote().OnConnectionAccepted());
    EXPECT_TRUE(m_remote.linked);
  }

  // The device opens HID control and interrupt; the guest answers each request and
  // configuration. Returns the guest's CIDs for them.
  void OpenHidChannels()
  {
    Accept();
    for (const u16 psm : {u16{0x11}, u16{0x13}})
    {
      m_host->Update();
      std::vector<Bytes> out = Take();
      ASSERT_EQ(out.size(), 1u);
      const u16 device_cid = static_cast<u16>(0x40 + (psm == 0x13));
      EXPECT_EQ(out[0], L2CAP(1, Command(0x02, 0x02, Cat({LE16(psm), LE16(device_cid)}))));
      const u16 guest_cid = static_cast<u16>(0x70 + psm);
      Send(L2CAP(1,
                 Command(0x03, 0x02, Cat({LE16(guest_cid), LE16(device_cid), LE16(0), LE16(0)}))));
      Send(L2CAP(1, Command(0x04, 0x09, Cat({LE16(device_cid), LE16(0)}))));
      m_host->Update();
      out = Take();
      ASSERT_EQ(out.size(), 2u);
      EXPECT_EQ(out[0], L2CAP(1, Command(0x05, 0x09, Cat({LE16(guest_cid), LE16(0), LE16(0)}))));
      EXPECT_EQ(
          out[1],
          L2CAP(1, Command(0x04, 0x04, Cat({LE16(guest_cid), LE16(0), {0x01, 0x02}, LE16(185)}))));
      Send(L2CAP(1, Command(0x05, 0x04, Cat({LE16(device_cid), LE16(0), LE16(0)}))));
    }
    m_host->Update();
    EXPECT_EQ(Remote().GetHIDState(), IOS::HLE::WiimoteHIDState::Inactive);
    Take();
    TakeEvents();
  }

  RecordingRemote m_remote;
};

} // namespace BluetoothTest
