// The toy readers as Wii software meets them: "/dev/usb/hid" opened on an IOS with the HIDv4
// interface (and on one with the USBv5 HID interface), the device list its device-change request
// returns, and control and interrupt transfers posted through the IPC registers, their replies
// and the emulated time they took.

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/WII_IPC.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"
#include "Core/IOS/USB/Common.h"
#include "Core/IOS/USB/USBV4.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/LogCapture.h"

namespace
{
constexpr u64 kIOS36 = 0x0000000100000024;
constexpr u32 kIPCBase = 0x0D000000;
constexpr u32 kInterruptsOn = 0x30;
constexpr u32 kX1 = 1;
constexpr u32 kY2 = 2;
constexpr u32 kY1 = 4;

constexpr u32 kPath = 0x00013000;
constexpr u32 kDeviceList = 0x00014000;
constexpr u32 kDeviceListSize = 0x600;
// Request blocks, inputs and data buffers, one each per request slot.
constexpr u32 BlockOf(u32 slot)
{
  return 0x00010000 + slot * 0x40;
}
constexpr u32 InputOf(u32 slot)
{
  return 0x00011000 + slot * 0x20;
}
constexpr u32 DataOf(u32 slot)
{
  return 0x00016000 + slot * 0x100;
}

enum : u32
{
  kGetDeviceChange = 0,
  kControl = 2,
  kInterruptIn = 3,
  kInterruptOut = 4,
};

// The first n bytes given, zero after them.
std::vector<u8> Bytes(std::initializer_list<int> values, std::size_t n)
{
  std::vector<u8> bytes(n, 0);
  std::size_t i = 0;
  for (const int v : values)
    bytes[i++] = static_cast<u8>(v);
  return bytes;
}
} // namespace

class HidInterfaceTest : public HardwareFixture
{
protected:
  struct Reply
  {
    u32 block = 0;
    s32 result = 0;
    // Emulated microseconds from the post to the reply.
    u32 us = 0;
  };

  void SetUp() override
  {
    HardwareFixture::SetUp();
    m_system.SetIOSTitleId(kIOS36);
    StartMachine({.console = GuestMachine::Console::Wii,
                  .hardware = GuestMachine::Hardware::Full,
                  .boot_translation = false});
    ASSERT_NE(m_system.GetIOS(), nullptr);
    Write<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL, kInterruptsOn);
  }
  void TearDown() override
  {
    Config::SetCurrent(Config::MAIN_EMULATE_SKYLANDER_PORTAL, false);
    Config::SetCurrent(Config::MAIN_EMULATE_INFINITY_BASE, false);
    HardwareFixture::TearDown();
    m_system.SetIOSTitleId(IOS::HLE::kDefaultIOSTitleId);
  }

  Memory::MemoryManager& Memory() { return m_system.GetMemory(); }

  u64 TicksPerMicrosecond() { return m_system.GetSystemTimers().GetTicksPerSecond() / 1000000; }

  // Posts the request in the slot's block as the guest does and takes the kernel's
  // acknowledgement.
  void Post(u32 slot)
  {
    Write<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCMSG, BlockOf(slot));
    Write<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL, kInterruptsOn | kX1);
    for (int i = 0; i < 1000 && !(Read<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL) & kY2); ++i)
      AdvanceTicks(100);
    ASSERT_TRUE(Read<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL) & kY2) << "no acknowledgement";
    Write<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL, kInterruptsOn | kY2);
    Write<u32>(kIPCBase + IOS::WiiIPC::PPC_IRQFLAG, IOS::WiiIPC::kIPCInterrupt);
    m_posted_at = m_system.GetCoreTiming().GetTicks();
  }

  // The next reply within the emulated time given, stepping 10 µs at a time; replies the
  // scanner's thread sends are waited for in real time as well.
  std::optional<Reply> NextReply(u32 max_us = 100000)
  {
    const auto real_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const u64 step = 10 * TicksPerMicrosecond();
    const u64 end = m_posted_at + static_cast<u64>(max_us) * TicksPerMicrosecond();
    while (true)
    {
      const u32 control = Read<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL);
      if ((m_system.GetWiiIPC().GetPPCInterruptFlags() & IOS::WiiIPC::kIPCInterrupt) &&
          (control & kY1))
      {
        Reply reply;
        reply.block = Read<u32>(kIPCBase + IOS::WiiIPC::IPC_ARMMSG);
        reply.result = static_cast<s32>(Memory().Read_U32(reply.block + 4));
        reply.us = static_cast<u32>((m_system.GetCoreTiming().GetTicks() - m_posted_at + step / 2) /
                                    TicksPerMicrosecond());
        Write<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL, kInterruptsOn | kY1);
        Write<u32>(kIPCBase + IOS::WiiIPC::PPC_IRQFLAG, IOS::WiiIPC::kIPCInterrupt);
        return reply;
      }
      if (static_cast<u64>(m_system.GetCoreTiming().GetTicks()) < end)
      {
        AdvanceTicks(static_cast<s64>(step));
        continue;
      }
      if (std::chrono::steady_clock::now() >= real_deadline)
        return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      AdvanceTicks(100);
    }
  }

  void NewBlock(u32 slot, IOS::HLE::IPCCommandType command, s32 fd)
  {
    Memory().Memset(BlockOf(slot), 0, IOS::HLE::kRequestBlockSize);
    Memory().Write_U32(command, BlockOf(slot));
    Memory().Write_U32(static_cast<u32>(fd), BlockOf(slot) + 8);
  }

  // Opens "/dev/usb/hid"; its descriptor.
  s32 OpenHid()
  {
    const std::string path = "/dev/usb/hid";
    Memory().Memset(kPath, 0, 0x40);
    Memory().CopyToEmu(kPath, path.data(), path.size());
    NewBlock(0, IOS::HLE::IPC_CMD_OPEN, 0);
    Memory().Write_U32(kPath, BlockOf(0) + 0xC);
    Post(0);
    const std::optional<Reply> reply = NextReply();
    return reply ? reply->result : -1000;
  }

  // The device list the device-change request returns: "vvvv:pppp" per device, and the IOS
  // ids of the devices by the same names.
  std::vector<std::string> DeviceChange(s32 fd, std::map<std::string, u32>* ids = nullptr)
  {
    NewBlock(1, IOS::HLE::IPC_CMD_IOCTL, fd);
    Memory().Write_U32(kGetDeviceChange, BlockOf(1) + 0xC);
    Memory().Write_U32(kDeviceList, BlockOf(1) + 0x18);
    Memory().Write_U32(kDeviceListSize, BlockOf(1) + 0x1C);
    Memory().Memset(kDeviceList, 0xEE, kDeviceListSize);
    Post(1);
    const std::optional<Reply> reply = NextReply();
    EXPECT_TRUE(reply && reply->block == BlockOf(1) && reply->result == 0);
    std::vector<std::string> devices;
    for (u32 at = kDeviceList; at < kDeviceList + kDeviceListSize;)
    {
      const u32 length = Memory().Read_U32(at);
      if (length == 0xFFFFFFFF || length < 28)
        break;
      // The entry's length and IOS id, then the device descriptor with its vendor at byte 8.
      const std::string name =
          fmt::format("{:04x}:{:04x}", Memory().Read_U16(at + 16), Memory().Read_U16(at + 18));
      devices.push_back(name);
      if (ids)
        (*ids)[name] = Memory().Read_U32(at + 4);
      at += (length + 3) & ~3u;
    }
    return devices;
  }

  // The device list of the USBv5 HID interface (its device-change request answers the count of
  // 12-byte records, the vendor and product at bytes 4 and 6), in name order.
  std::vector<std::string> DeviceChangeV5(s32 fd)
  {
    NewBlock(1, IOS::HLE::IPC_CMD_IOCTL, fd);
    Memory().Write_U32(1, BlockOf(1) + 0xC);
    Memory().Write_U32(kDeviceList, BlockOf(1) + 0x18);
    Memory().Write_U32(0x180, BlockOf(1) + 0x1C);
    Memory().Memset(kDeviceList, 0xEE, 0x180);
    Post(1);
    const std::optional<Reply> reply = NextReply();
    EXPECT_TRUE(reply && reply->block == BlockOf(1) && reply->result >= 0);
    std::vector<std::string> devices;
    for (s32 i = 0; reply && i < reply->result && i < 0x180 / 12; ++i)
    {
      const u32 record = kDeviceList + 12 * static_cast<u32>(i);
      devices.push_back(fmt::format("{:04x}:{:04x}", Memory().Read_U16(record + 4),
                                    Memory().Read_U16(record + 6)));
    }
    std::sort(devices.begin(), devices.end());
    return devices;
  }

  // A HIDv4 transfer in its slot: the 32-byte input names the device, the transfer and the data
  // buffer, which holds data (zero after it).
  void Transfer(u32 slot, s32 fd, u32 ioctl, u32 device, u32 word20, u32 word24,
                const std::vector<u8>& data)
  {
    NewBlock(slot, IOS::HLE::IPC_CMD_IOCTL, fd);
    Memory().Write_U32(ioctl, BlockOf(slot) + 0xC);
    Memory().Write_U32(InputOf(slot), BlockOf(slot) + 0x10);
    Memory().Write_U32(IOS::HLE::USB::kV4InputSize, BlockOf(slot) + 0x14);
    Memory().Memset(InputOf(slot), 0, 0x20);
    Memory().Write_U32(device, InputOf(slot) + 16);
    Memory().Write_U32(word20, InputOf(slot) + 20);
    Memory().Write_U32(word24, InputOf(slot) + 24);
    Memory().Write_U32(DataOf(slot), InputOf(slot) + 28);
    std::vector<u8> buffer(0x100, 0);
    std::copy(data.begin(), data.end(), buffer.begin());
    Memory().CopyToEmu(DataOf(slot), buffer.data(), buffer.size());
    Post(slot);
  }
  // A class request to the interface (SET_REPORT and the like) with wLength bytes of data.
  void Control(u32 slot, s32 fd, u32 device, u8 request, const std::vector<u8>& data)
  {
    Transfer(slot, fd, kControl, device, 0x21000000u | u32{request} << 16 | 0x0200u,
             static_cast<u32>(data.size()), data);
  }
  void Interrupt(u32 slot, s32 fd, u32 ioctl, u32 device, u8 endpoint, u32 length,
                 const std::vector<u8>& data = {})
  {
    Transfer(slot, fd, ioctl, device, endpoint, length, data);
  }

  std::vector<u8> Data(u32 slot, u32 size)
  {
    std::vector<u8> bytes(size);
    Memory().CopyFromEmu(bytes.data(), DataOf(slot), size);
    return bytes;
  }

  // Expects the next reply to be the slot's, with that result after that many microseconds:
  // the reply path through the kernel and its registers adds a few microseconds to the
  // transfer's own time.
  void ExpectReply(u32 slot, s32 result, u32 us)
  {
    const std::optional<Reply> reply = NextReply();
    ASSERT_TRUE(reply.has_value()) << "no reply for slot " << slot;
    EXPECT_EQ(reply->block, BlockOf(slot));
    EXPECT_EQ(reply->result, result) << "slot " << slot;
    EXPECT_GE(reply->us, us) << "slot " << slot;
    EXPECT_LT(reply->us, us + 30) << "slot " << slot;
  }
  // Expects the slot's request to be refused as soon as the kernel answers.
  void ExpectRefused(u32 slot)
  {
    const std::optional<Reply> reply = NextReply();
    ASSERT_TRUE(reply.has_value()) << "no reply for slot " << slot;
    EXPECT_EQ(reply->block, BlockOf(slot));
    EXPECT_EQ(reply->result, IOS::HLE::USB::kUSBInvalid) << "slot " << slot;
    EXPECT_LT(reply->us, 100u) << "slot " << slot;
  }
  // Expects no reply within the emulated time given.
  void ExpectNoReply(u32 us)
  {
    const u64 end = m_system.GetCoreTiming().GetTicks() + us * TicksPerMicrosecond();
    while (static_cast<u64>(m_system.GetCoreTiming().GetTicks()) < end)
    {
      AdvanceTicks(static_cast<s64>(10 * TicksPerMicrosecond()));
      ASSERT_FALSE(Read<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL) & kY1)
          << "reply for " << fmt::format("{:08x}", Read<u32>(kIPCBase + IOS::WiiIPC::IPC_ARMMSG));
    }
  }

  u64 m_posted_at = 0;
};

TEST_F(HidInterfaceTest, TheGuestSeesEachReaderOnlyWhenItsSettingIsOn)
{
  const struct
  {
    bool portal;
    bool base;
    std::vector<std::string> devices;
  } cases[] = {
      {false, false, {}},
      {true, false, {"1430:0150"}},
      {false, true, {"0e6f:0129"}},
      {true, true, {"0e6f:0129", "1430:0150"}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(fmt::format("portal {} base {}", c.portal, c.base));
    Config::SetCurrent(Config::MAIN_EMULATE_SKYLANDER_PORTAL, c.portal);
    Config::SetCurrent(Config::MAIN_EMULATE_INFINITY_BASE, c.base);
    // A fresh IOS: its HID interface joins the scanner at its first open. IOS36 has HIDv4,
    // IOS58 the USBv5 HID interface.
    m_system.GetIOS()->BootIOS(kIOS36);
    const s32 fd = OpenHid();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(DeviceChange(fd), c.devices);
    m_system.GetIOS()->BootIOS(IOS::HLE::kDefaultIOSTitleId);
    const s32 fd5 = OpenHid();
    ASSERT_GE(fd5, 0);
    EXPECT_EQ(DeviceChangeV5(fd5), c.devices);
  }
}

TEST_F(HidInterfaceTest, ThePortalAndTheBaseAnswerGuestTransfers)
{
  Config::SetCurrent(Config::MAIN_EMULATE_SKYLANDER_PORTAL, true);
  Config::SetCurrent(Config::MAIN_EMULATE_INFINITY_BASE, true);
  const s32 fd = OpenHid();
  ASSERT_GE(fd, 0);
  std::map<std::string, u32> ids;
  ASSERT_EQ(DeviceChange(fd, &ids).size(), 2u);
  const u32 portal = ids.at("1430:0150");
  const u32 base = ids.at("0e6f:0129");

  // The portal: 'Q' for slot 3 block 5 (no figure there), then two status polls on 0x81.
  Control(2, fd, portal, 0x09, {'Q', 0x03, 0x05});
  ExpectReply(2, 11, 100);
  EXPECT_EQ(Data(2, 4), Bytes({'Q', 0x03, 0x05}, 4)) << "the command is echoed";
  Interrupt(3, fd, kInterruptIn, portal, 0x81, 32);
  ExpectReply(3, 32, 22000);
  EXPECT_EQ(Data(3, 32), Bytes({'Q', 0x01, 0x05}, 32));
  Interrupt(4, fd, kInterruptIn, portal, 0x81, 32);
  ExpectReply(4, 32, 2000);
  const std::vector<u8> status = Data(4, 32);
  EXPECT_EQ(std::vector<u8>(status.begin(), status.begin() + 5), Bytes({'S'}, 5));
  EXPECT_EQ(status[6], 1) << "activated";
  Interrupt(5, fd, kInterruptIn, portal, 0x81, 32);
  ExpectReply(5, 32, 2000);
  EXPECT_EQ(Data(5, 7)[5], static_cast<u8>(status[5] + 1)) << "the interrupt counter";
  // Speaker audio on 0x02 completes at once with its length; 32 bytes there are a status poll.
  Interrupt(6, fd, kInterruptOut, portal, 0x02, 64, std::vector<u8>(64, 0x11));
  ExpectReply(6, 64, 0);
  Interrupt(7, fd, kInterruptOut, portal, 0x02, 32);
  ExpectReply(7, 32, 2000);
  EXPECT_EQ(Data(7, 1), Bytes({'S'}, 1));
  // A command of the wrong length is refused at once, and nothing is queued for it.
  {
    LogCapture log({"IOS_USB"});
    Control(8, fd, portal, 0x09, {'S', 0x00});
    ExpectRefused(8);
  }
  Interrupt(9, fd, kInterruptIn, portal, 0x81, 32);
  ExpectReply(9, 32, 2000);
  EXPECT_EQ(Data(9, 1), Bytes({'S'}, 1));

  // The base: a read posted first waits for the command's answer; the identification command
  // completes after 0.5 ms and the read after 1 ms with AA 15 00, the identification bytes
  // (zero in this tree) and the checksum over the 23 bytes before it.
  Interrupt(10, fd, kInterruptIn, base, 0x81, 32);
  ExpectNoReply(5000);
  Interrupt(11, fd, kInterruptOut, base, 0x01, 32, {0xFF, 0x01, 0x80, 0x07});
  ExpectReply(11, 32, 500);
  ExpectReply(10, 32, 1000);
  std::vector<u8> identification = Bytes({0xAA, 0x15, 0x00}, 32);
  identification[23] = 0xAA + 0x15;
  EXPECT_EQ(Data(10, 32), identification);
  // Two commands before any read: their answers wait and come in order.
  Interrupt(12, fd, kInterruptOut, base, 0x01, 32, {0xFF, 0x01, 0x90, 0x05});
  ExpectReply(12, 32, 500);
  Interrupt(13, fd, kInterruptOut, base, 0x01, 32, {0xFF, 0x01, 0xA1, 0x06});
  ExpectReply(13, 32, 500);
  Interrupt(14, fd, kInterruptIn, base, 0x81, 32, {0xAA});
  ExpectReply(14, 32, 1000);
  EXPECT_EQ(Data(14, 5), Bytes({0xAA, 0x01, 0x05, 0xB0}, 5));
  Interrupt(15, fd, kInterruptIn, base, 0x81, 32, {0xAB});
  ExpectReply(15, 32, 1000);
  EXPECT_EQ(Data(15, 5), Bytes({0xAA, 0x01, 0x06, 0xB1}, 5));
  // A report of the wrong length is refused at once.
  Interrupt(16, fd, kInterruptOut, base, 0x01, 31, {0xFF, 0x01, 0x90, 0x05});
  ExpectRefused(16);
  ExpectNoReply(5000);
  EXPECT_TRUE(m_alerts.texts().empty());
}
