// "/dev/net/wd/command" through requests posted as Wii software posts them: opening by operating
// mode, the one opener and its close, the link state machine moved by the kernel's update pass,
// the requests held until the opener closes (also across a savestate), the information record,
// the scan entry, and the shapes the driver refuses without writing guest memory.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../WirelessFixture.h"
#include "Core/CoreTiming.h"
#include "Core/HW/HW.h"
#include "Core/IOS/Network/MACUtils.h"
#include "Core/IOS/Network/WD/Command.h"
#include "GameQuirks/GameQuirk.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using WD = IOS::HLE::NetWDCommandDevice;

constexpr const char* kDevice = "/dev/net/wd/command";
constexpr s32 kBadDescriptor = static_cast<s32>(WD::BadDescriptor);
constexpr s32 kBadParameter = static_cast<s32>(WD::BadParameter);
constexpr s32 kNotAvailable = static_cast<s32>(WD::NotAvailable);
constexpr u32 kSetLinkState = 0x1002;
constexpr u32 kGetLinkState = 0x1003;
constexpr u32 kArgument = WirelessFixture::kBuffers;
constexpr u32 kOut = WirelessFixture::kBuffers + 0x1000;

class QuirkCounter final : public GameQuirkSink
{
public:
  QuirkCounter() : m_previous(SetGameQuirkSink(this)) {}
  ~QuirkCounter() { SetGameQuirkSink(m_previous); }
  QuirkCounter(const QuirkCounter&) = delete;
  QuirkCounter& operator=(const QuirkCounter&) = delete;
  void ReportGameQuirk(GameQuirk quirk) override { quirks.push_back(quirk); }
  size_t Count(GameQuirk quirk) const { return std::count(quirks.begin(), quirks.end(), quirk); }

  std::vector<GameQuirk> quirks;

private:
  GameQuirkSink* m_previous;
};

class NetWDCommandTest : public WirelessFixture
{
protected:
  s32 SetLinkState(u32 fd, u32 state)
  {
    Memory().Write_U32(state, kArgument);
    return IOCtlV(fd, kSetLinkState, {{kArgument, 4}}, {});
  }
  s32 LinkState(u32 fd) { return IOCtlV(fd, kGetLinkState, {}, {}); }
  s32 Mode(u32 fd) { return IOCtlV(fd, 0x1001, {}, {}); }
  // Held requests at blocks after kBlock.
  static u32 HeldBlock(u32 n) { return kBlock + 0x40 * (n + 1); }
  void Hold(u32 n, u32 fd, u32 number)
  {
    WriteIOCtlV(HeldBlock(n), fd, number, {}, {{kOut + 0x100 * n, 0x40}});
    Post(HeldBlock(n));
  }
  void DoMachineState(PointerWrap& p)
  {
    m_system.GetCoreTiming().DoState(p);
    HW::DoState(m_system, p);
  }
};
} // namespace

TEST_F(NetWDCommandTest, OpeningByModeAndTheOneOpener)
{
  QuirkCounter quirks;
  for (const u32 mode : {0u, 2u, 7u})
  {
    SCOPED_TRACE(mode);
    EXPECT_EQ(Open(kDevice, mode), kNotAvailable);
  }
  EXPECT_EQ(quirks.Count(GameQuirk::UsesUncommonWDMode), 3u) << "one report a refused open";

  LogCapture log({"IOS_NET"});
  const s32 opener = Open(kDevice, 0x00020001);
  ASSERT_EQ(opener, 0) << "the refused opens took no descriptor";
  // A second open from another descriptor is a base open: mode and opener stay.
  const s32 second = Open(kDevice, 3);
  ASSERT_EQ(second, 1);
  EXPECT_EQ(Mode(1), 1);
  EXPECT_EQ(Close(1), kBadDescriptor);
  EXPECT_EQ(Mode(0), 1);
  EXPECT_EQ(Close(0), 0);
  EXPECT_EQ(Open(kDevice, 0x00020003), 0) << "the opener's close freed the driver";
  EXPECT_EQ(Mode(0), 3);
  const std::string text = log.Take();
  for (const char* line : {"Opening with mode=DS Communications (1) buffer_flags=00020000",
                           "Opening with mode=AOSS Access Point Scan (3) buffer_flags=00020000",
                           "Invalid close attempt.", "Closing and resetting status to Idle"})
  {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(quirks.Count(GameQuirk::UsesUncommonWDMode), 3u);
}

TEST_F(NetWDCommandTest, LinkStateFollowsTheModeOneUpdateAtATime)
{
  struct Case
  {
    u32 mode;
    // GetLinkState after SetLinkState 1 and an update, then after SetLinkState 0 and an update.
    s32 linked;
    s32 after_unlink;
  };
  // Mode 3 reaches its status and stays there: only a close leaves it.
  const Case cases[] = {{1, 1, 0}, {3, 1, 1}};
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.mode);
    StartWii();
    ASSERT_EQ(Open(kDevice, test.mode), 0);
    EXPECT_EQ(SetLinkState(0, 1), 0);
    EXPECT_EQ(LinkState(0), 0) << "the status moves only in the update";
    Kernel().UpdateDevices();
    EXPECT_EQ(LinkState(0), test.linked);
    EXPECT_EQ(SetLinkState(0, 0), 0);
    Kernel().UpdateDevices();
    EXPECT_EQ(LinkState(0), test.after_unlink);
    EXPECT_EQ(SetLinkState(0, 2), kBadParameter);
    EXPECT_EQ(Close(0), 0);
  }
}

TEST_F(NetWDCommandTest, HeldRequestsAreAnsweredAfterTheOpenerCloses)
{
  ASSERT_EQ(Open(kDevice, 1), 0);
  Hold(0, 0, 0x8000);
  Hold(1, 0, 0x8000);
  Hold(2, 0, 0x8001);
  ASSERT_EQ(SetLinkState(0, 1), 0);
  Kernel().UpdateDevices();
  ASSERT_EQ(LinkState(0), 1);
  Kernel().UpdateDevices();
  EXPECT_EQ(NextReply(100'000), 0u) << "a held request was answered while open";
  ASSERT_EQ(Close(0), 0);
  EXPECT_EQ(NextReply(100'000), 0u) << "answered before the update";
  Kernel().UpdateDevices();
  for (const u32 n : {2u, 0u, 1u})
  {
    SCOPED_TRACE(n);
    EXPECT_EQ(NextReply(), HeldBlock(n));
    EXPECT_EQ(static_cast<s32>(Memory().Read_U32(HeldBlock(n) + 4)), kBadDescriptor);
  }
  Kernel().UpdateDevices();
  EXPECT_EQ(NextReply(100'000), 0u) << "answered twice";
}

TEST_F(NetWDCommandTest, OpenerModeStatusAndQueuesSurviveASavestate)
{
  ASSERT_EQ(Open(kDevice, 1), 0);
  Hold(0, 0, 0x8000);
  Hold(1, 0, 0x8001);
  ASSERT_EQ(SetLinkState(0, 1), 0);
  Kernel().UpdateDevices();
  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { DoMachineState(p); });

  StartWii();
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { DoMachineState(p); }));
  const std::vector<u8> again = SaveToBuffer([this](PointerWrap& p) { DoMachineState(p); });
  EXPECT_TRUE(again == saved) << "save, load and save differ";
  EXPECT_EQ(Mode(0), 1);
  EXPECT_EQ(LinkState(0), 1) << "the status was lost";
  EXPECT_EQ(Close(0), 0) << "the opener was lost";
  Kernel().UpdateDevices();
  EXPECT_EQ(NextReply(), HeldBlock(1));
  EXPECT_EQ(NextReply(), HeldBlock(0));
  EXPECT_EQ(static_cast<s32>(Memory().Read_U32(HeldBlock(0) + 4)), kBadDescriptor);
}

TEST_F(NetWDCommandTest, InfoRecordAndScanEntry)
{
  StartWithSetMAC();
  ASSERT_EQ(Open(kDevice, 1), 0);
  ASSERT_EQ(IOCtlV(0, 0x100E, {}, {{kOut, 144}}), 0);
  const Common::MACAddress mac = IOS::Net::GetMACAddress();
  ASSERT_EQ(Common::MacAddressToString(mac), kMAC);
  std::vector<u8> expected(mac.begin(), mac.end());
  for (const u8 byte : {0xFF, 0xFE, 0x3F, 0xFE, 0x55, 0x53, 0x00, 0x00, 0x03, 0x01})
    expected.push_back(byte);
  expected.resize(144, 0);
  for (u32 offset = 0; offset < 146; ++offset)
  {
    const u8 want = offset < 144 ? expected[offset] : kFill;
    EXPECT_EQ(Memory().Read_U8(kOut + offset), want) << "info byte " << offset;
  }

  FillBuffers();
  ASSERT_EQ(IOCtlV(0, 0x100A, {}, {{kOut, 62}}), 0);
  std::vector<u8> entry = {0, 1, 0, 60, 0xFF, 0xFF, 0, 1, 2, 3, 4, 5, 0, 9};
  for (const char c : std::string("orvex-emu"))
    entry.push_back(static_cast<u8>(c));
  entry.resize(52, 0);
  entry.push_back(0);
  entry.push_back(2);
  entry.resize(62, 0);
  for (u32 offset = 0; offset < 64; ++offset)
  {
    const u8 want = offset < 62 ? entry[offset] : kFill;
    EXPECT_EQ(Memory().Read_U8(kOut + offset), want) << "scan byte " << offset;
  }
}

TEST_F(NetWDCommandTest, DisassociateAndUnknownRequests)
{
  QuirkCounter quirks;
  ASSERT_EQ(Open(kDevice, 1), 0);
  ASSERT_EQ(SetLinkState(0, 1), 0);
  Kernel().UpdateDevices();
  FillBuffers();
  LogCapture log({"IOS_NET"});
  EXPECT_EQ(IOCtlV(0, 0x1007, {{kArgument, 6}}, {}), kBadParameter) << "mode 1, status 2";
  EXPECT_EQ(IOCtlV(0, 0x1000, {}, {}), kNotAvailable);
  EXPECT_EQ(IOCtlV(0, 0x1234, {}, {}), 0);
  EXPECT_EQ(quirks.Count(GameQuirk::UsesWDUnimplementedIoctl), 1u);
  ASSERT_EQ(Close(0), 0);
  ASSERT_EQ(Open(kDevice, 3), 0);
  EXPECT_EQ(IOCtlV(0, 0x1007, {{kArgument, 6}}, {}), kNotAvailable);
  const std::string text = log.Take();
  EXPECT_NE(text.find("WD_Disassociate: MAC a5:a5:a5:a5:a5:a5"), std::string::npos) << text;
  EXPECT_NE(text.find("WD_Disassociate: cannot disassociate in mode AOSS Access Point Scan (3)"),
            std::string::npos)
      << text;
}

// Every shape the driver refuses answers BadParameter and writes no byte of guest memory.
TEST_F(NetWDCommandTest, RefusedShapesWriteNothing)
{
  ASSERT_EQ(Open(kDevice, 1), 0);
  Memory().Write_U32(1, kArgument);
  struct Case
  {
    const char* what;
    u32 number;
    std::vector<Vector> in;
    std::vector<Vector> io;
  };
  const Case cases[] = {
      {"set link state without a vector", kSetLinkState, {}, {}},
      {"set link state from 2 bytes", kSetLinkState, {{kArgument, 2}}, {}},
      {"set link state with a size and no address", kSetLinkState, {{0, 4}}, {}},
      {"disassociate without a vector", 0x1007, {}, {}},
      {"disassociate from 4 bytes", 0x1007, {{kArgument, 4}}, {}},
      {"scan without a vector", 0x100A, {}, {}},
      {"scan with only an in vector", 0x100A, {{kOut, 62}}, {}},
      {"scan into 61 bytes", 0x100A, {}, {{kOut, 61}}},
      {"scan with a size and no address", 0x100A, {}, {{0, 62}}},
      {"info without a vector", 0x100E, {}, {}},
      {"info into 143 bytes", 0x100E, {}, {{kOut, 143}}},
      {"info with a size and no address", 0x100E, {}, {{0, 144}}},
  };
  std::vector<u8> low(0x200);
  Memory().CopyFromEmu(low.data(), 0, low.size());
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.what);
    FillBuffers();
    Memory().Write_U32(1, kArgument);
    EXPECT_EQ(IOCtlV(0, test.number, test.in, test.io), kBadParameter);
    for (const u32 offset : ChangedBytes())
      EXPECT_LT(offset, 4u) << "byte " << offset << " written";
    std::vector<u8> now(low.size());
    Memory().CopyFromEmu(now.data(), 0, now.size());
    EXPECT_TRUE(now == low) << "the bytes at address 0 changed";
  }
  EXPECT_EQ(LinkState(0), 0) << "a refused request changed the target";
  Kernel().UpdateDevices();
  EXPECT_EQ(LinkState(0), 0);
}
