#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/Debugger/PPCDebugInterface.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/EXI/EXI_Channel.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"
#include "Core/HW/Memmap.h"
#include "Core/NetworkCaptureLogger.h"
#include "Core/PowerPC/PowerPC.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "PcapFile.h"
#include "TapserverPeer.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using ExpansionInterface::CEXIETHERNET;
using TapserverTest::Peer;

constexpr std::array<u8, 6> kStation{0x00, 0x09, 0xbf, 0x12, 0x34, 0x56};
constexpr u32 kGuestBuffer = 0x00100000;

std::vector<u8> ArpRequest()
{
  std::vector<u8> frame{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  frame.insert(frame.end(), kStation.begin(), kStation.end());
  const std::vector<u8> rest{0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01};
  frame.insert(frame.end(), rest.begin(), rest.end());
  frame.insert(frame.end(), kStation.begin(), kStation.end());
  const std::vector<u8> addresses{192, 168, 1, 10, 0, 0, 0, 0, 0, 0, 192, 168, 1, 1};
  frame.insert(frame.end(), addresses.begin(), addresses.end());
  frame.resize(60, 0);
  return frame;
}

std::vector<u8> FrameTo(const std::array<u8, 6>& destination, std::size_t length, u8 fill)
{
  std::vector<u8> frame(length, fill);
  std::copy(destination.begin(), destination.end(), frame.begin());
  return frame;
}

class EXIEthernetTest : public BlockFixture
{
protected:
  void SetUp() override
  {
    BlockFixture::SetUp();
    Config::SetCurrent(Config::MAIN_BBA_MAC, std::string("00:09:bf:12:34:56"));
  }

  std::unique_ptr<CEXIETHERNET> MakeAdapter(const std::string& destination)
  {
    Config::SetCurrent(Config::MAIN_BBA_TAPSERVER_DESTINATION, destination);
    return std::make_unique<CEXIETHERNET>(m_system, CEXIETHERNET::InterfaceKind::TAPServer);
  }

  // Controller registers: a command word, then the bytes one immediate transfer each.
  static void WriteMx(CEXIETHERNET& bba, u16 address, const std::vector<u8>& bytes)
  {
    bba.SetCS(1);
    bba.ImmWrite(0xC0000000 | (u32{address} << 8), 4);
    for (u8 byte : bytes)
      bba.ImmWrite(u32{byte} << 24, 1);
  }
  static u32 ReadMx(CEXIETHERNET& bba, u16 address, u32 size)
  {
    bba.SetCS(1);
    bba.ImmWrite(0x80000000 | (u32{address} << 8), 4);
    return bba.ImmRead(size) >> ((4 - size) * 8);
  }
  static u16 ReadPointer(CEXIETHERNET& bba, u16 address)
  {
    const u32 value = ReadMx(bba, address, 2);
    return static_cast<u16>((value >> 8) | ((value & 0xFF) << 8));
  }
  static void WritePointer(CEXIETHERNET& bba, u16 address, u16 value)
  {
    WriteMx(bba, address, {static_cast<u8>(value), static_cast<u8>(value >> 8)});
  }
  static void WriteExi(CEXIETHERNET& bba, u32 address, u8 value)
  {
    bba.SetCS(1);
    bba.ImmWrite(0x4000 | (address << 8), 4);
    bba.ImmWrite(u32{value} << 24, 1);
  }
  static u32 ReadExi(CEXIETHERNET& bba, u32 address, u32 size)
  {
    bba.SetCS(1);
    bba.ImmWrite(address << 8, 4);
    return bba.ImmRead(size);
  }
  // The bytes of controller memory as the guest's DMA reads them.
  std::vector<u8> DmaRead(CEXIETHERNET& bba, u16 address, u32 size)
  {
    bba.SetCS(1);
    bba.ImmWrite(0x80000000 | (u32{address} << 8), 4);
    bba.DMARead(kGuestBuffer, size);
    std::vector<u8> bytes(size);
    m_system.GetMemory().CopyFromEmu(bytes.data(), kGuestBuffer, size);
    return bytes;
  }
  // A ring of pages first..last, empty, with the write and read pointers on `at`.
  static void SetRing(CEXIETHERNET& bba, u16 first, u16 last, u16 at)
  {
    WritePointer(bba, CEXIETHERNET::BBA_BP, first);
    WritePointer(bba, CEXIETHERNET::BBA_RHBP, last);
    WritePointer(bba, CEXIETHERNET::BBA_RWP, at);
    WritePointer(bba, CEXIETHERNET::BBA_RRP, at);
  }
  static void Receive(CEXIETHERNET& bba, const std::vector<u8>& frame)
  {
    std::copy(frame.begin(), frame.end(), bba.m_recv_buffer.begin());
    bba.m_recv_buffer_length = static_cast<u32>(frame.size());
    bba.StoreReceivedFrame();
  }
};

TEST_F(EXIEthernetTest, RegistersReadBackAsTheControllerKeepsThem)
{
  auto bba = MakeAdapter("127.0.0.1");
  EXPECT_EQ(ReadExi(*bba, 4, 2), 0xD1070000u);
  EXPECT_EQ(ReadExi(*bba, 0, 4), 0x04020200u);
  EXPECT_EQ(ReadExi(*bba, 5, 1), 0x4E000000u);

  struct Case
  {
    u16 address;
    u32 expected;
  };
  const Case construction[] = {
      {CEXIETHERNET::BBA_NCRB, 0x01},
      {CEXIETHERNET::BBA_NWAYC, 0x84},
      {CEXIETHERNET::BBA_NWAYS, 0x1E},
      {CEXIETHERNET::BBA_MISC, 0x3C},
      {CEXIETHERNET::BBA_NAFR_PAR0, 0x0009bf12},
      {CEXIETHERNET::BBA_NAFR_PAR0 + 4, 0x3456},
  };
  for (const Case& c : construction)
  {
    const u32 size = c.expected > 0xFFFF ? 4 : c.expected > 0xFF ? 2 : 1;
    EXPECT_EQ(ReadMx(*bba, c.address, size), c.expected) << std::hex << c.address;
  }

  // Any write to the interrupt status clears it.
  WriteMx(*bba, CEXIETHERNET::BBA_IR, {0xFF});
  EXPECT_EQ(ReadMx(*bba, CEXIETHERNET::BBA_IR, 1), 0u);

  // Past the 4 KiB of controller memory nothing is stored and reads give 0, by immediate and by
  // DMA transfers.
  WriteMx(*bba, 0x0FFF, {0xAB, 0xCD, 0xEF});
  EXPECT_EQ(ReadMx(*bba, 0x0FFF, 3), 0xAB0000u);
  WriteMx(*bba, 0xFFFE, {0x11, 0x22});
  EXPECT_EQ(ReadMx(*bba, 0xFFFE, 2), 0u);
  EXPECT_EQ(TestPeer::Hex(DmaRead(*bba, 0x0FFE, 4)), "00ab0000");

  // DMA writes go only to the FIFO's data port; anything else is refused and stores nothing.
  LogCapture capture({"SP1"});
  m_system.GetMemory().CopyToEmu(kGuestBuffer, std::vector<u8>(32, 0xEE).data(), 32);
  bba->SetCS(1);
  bba->ImmWrite(0xC0000000 | (0x0200u << 8), 4);
  bba->DMAWrite(kGuestBuffer, 32);
  bba->SetCS(1);
  bba->ImmWrite(0x4000 | (2u << 8), 4);
  bba->DMAWrite(kGuestBuffer, 32);
  EXPECT_EQ(TestPeer::Hex(DmaRead(*bba, 0x0200, 4)), "00000000");
  EXPECT_EQ(ReadMx(*bba, CEXIETHERNET::BBA_TXFIFOCNT, 2), 0u);
  EXPECT_EQ(capture.Count("DMA write in mx write mode - not implemented"), 1u);
  EXPECT_EQ(capture.Count("DMA write in exi write mode - not implemented"), 1u);
}

TEST_F(EXIEthernetTest, MakesAndKeepsAStationAddressWhenNoneIsSet)
{
  TempFolder folder;
  const std::string old_user = File::GetUserPath(File::D_USER_IDX);
  File::SetUserPath(File::D_USER_IDX, folder / "user/");
  Config::SetCurrent(Config::MAIN_BBA_MAC, std::string("not an address"));
  auto bba = MakeAdapter("127.0.0.1");
  const std::string stored = Config::Get(Config::MAIN_BBA_MAC);
  File::SetUserPath(File::D_USER_IDX, old_user);

  ASSERT_EQ(stored.size(), 17u) << stored;
  EXPECT_EQ(stored.substr(0, 8), "00:09:bf");
  std::string from_registers;
  for (u16 i = 0; i < 6; ++i)
  {
    from_registers +=
        fmt::format("{}{:02x}", i ? ":" : "", ReadMx(*bba, CEXIETHERNET::BBA_NAFR_PAR0 + i, 1));
  }
  EXPECT_EQ(from_registers, stored);
}

TEST_F(EXIEthernetTest, SendsFramesFromTheFifoToTheTapserver)
{
  TempFolder folder;
  Peer peer(folder, "await 3\n");
  auto bba = MakeAdapter(peer.Destination());
  WriteMx(*bba, CEXIETHERNET::BBA_NCRA, {CEXIETHERNET::NCRA_RESET});
  WriteMx(*bba, CEXIETHERNET::BBA_IMR, {CEXIETHERNET::INT_T});
  WriteExi(*bba, 2, 0xFF);
  const std::vector<u8> arp = ArpRequest();

  // By the data port, in 4-byte and 1-byte writes.
  bba->SetCS(1);
  bba->ImmWrite(0xC0000000 | (u32{CEXIETHERNET::BBA_WRTXFIFOD} << 8), 4);
  for (std::size_t i = 0; i + 4 <= arp.size(); i += 4)
    bba->ImmWrite(u32{arp[i]} << 24 | u32{arp[i + 1]} << 16 | u32{arp[i + 2]} << 8 | arp[i + 3], 4);
  EXPECT_EQ(ReadPointer(*bba, CEXIETHERNET::BBA_TXFIFOCNT), 60u);
  WriteMx(*bba, CEXIETHERNET::BBA_NCRA, {CEXIETHERNET::NCRA_ST1});
  EXPECT_EQ(ReadPointer(*bba, CEXIETHERNET::BBA_TXFIFOCNT), 0u);
  EXPECT_EQ(ReadMx(*bba, CEXIETHERNET::BBA_IR, 1), CEXIETHERNET::INT_T);
  EXPECT_EQ(ReadMx(*bba, CEXIETHERNET::BBA_NCRA, 1), 0u);
  EXPECT_TRUE(bba->IsInterruptSet());

  // By DMA; then a DMA from outside guest memory only advances the count.
  m_system.GetMemory().CopyToEmu(kGuestBuffer, arp.data(), arp.size());
  bba->SetCS(1);
  bba->ImmWrite(0xC0000000 | (u32{CEXIETHERNET::BBA_WRTXFIFOD} << 8), 4);
  bba->DMAWrite(kGuestBuffer, 60);
  WriteMx(*bba, CEXIETHERNET::BBA_NCRA, {CEXIETHERNET::NCRA_ST1});

  // Local DMA is not there: with bit 1 stored, bit 2 sends nothing.
  WriteMx(*bba, CEXIETHERNET::BBA_NCRA, {CEXIETHERNET::NCRA_ST0});
  bba->SetCS(1);
  bba->ImmWrite(0xC0000000 | (u32{CEXIETHERNET::BBA_WRTXFIFOD} << 8), 4);
  bba->ImmWrite(0x77000000, 1);
  WriteMx(*bba, CEXIETHERNET::BBA_NCRA, {CEXIETHERNET::NCRA_ST0 | CEXIETHERNET::NCRA_ST1});
  EXPECT_EQ(ReadPointer(*bba, CEXIETHERNET::BBA_TXFIFOCNT), 1u);

  WriteMx(*bba, CEXIETHERNET::BBA_NCRA, {0});
  bba->SetCS(1);
  bba->ImmWrite(0xC0000000 | (u32{CEXIETHERNET::BBA_WRTXFIFOD} << 8), 4);
  bba->DMAWrite(0x7FF00000, 16);
  EXPECT_EQ(ReadPointer(*bba, CEXIETHERNET::BBA_TXFIFOCNT), 17u);
  WriteMx(*bba, CEXIETHERNET::BBA_NCRA, {CEXIETHERNET::NCRA_ST1});

  ASSERT_TRUE(peer.AwaitFrames(3));
  bba.reset();
  const std::string hex = TestPeer::Hex(arp);
  const std::vector<std::string> frames = peer.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], hex);
  EXPECT_EQ(frames[1], hex);
  // The one byte written, then what the FIFO held from before: nothing new was copied.
  EXPECT_EQ(frames[2], "77" + hex.substr(2, 32));
}

TEST_F(EXIEthernetTest, StoresReceivedFramesInTheRing)
{
  auto bba = MakeAdapter("127.0.0.1");
  constexpr std::array<u8, 6> broadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  struct Case
  {
    const char* what;
    u8 mode;
    u8 misc2;
    u16 first, last, write, read;
    std::vector<u8> frame;
    u16 next_write;
    u32 descriptor; // 0: the frame is not stored
    const char* log;
  };
  const Case cases[] = {
      {"252 bytes fill one page", 0, 0, 1, 15, 2, 2, FrameTo(kStation, 252, 1), 3, 0x00100003, ""},
      {"253 bytes use two", 0, 0, 1, 15, 2, 2, FrameTo(kStation, 253, 2), 4, 0x00101004, ""},
      {"the end page wraps to the start", 0, 0, 1, 15, 15, 5, FrameTo(kStation, 60, 3), 1,
       0x00040001, ""},
      {"a group address is marked", CEXIETHERNET::NCRB_AB, 0, 1, 15, 2, 2,
       FrameTo(broadcast, 60, 4), 3, 0x20040003, ""},
      {"a broadcast is dropped without its mode bit", 0, 0, 1, 15, 2, 2, FrameTo(broadcast, 60, 5),
       2, 0, ""},
      {"a full ring drops with recovery on", 0, CEXIETHERNET::MISC2_AUTORCVR, 1, 15, 2, 3,
       FrameTo(kStation, 300, 6), 2, 0x09130004, ""},
      {"a full ring keeps the frame without it", 0, 0, 1, 15, 2, 3, FrameTo(kStation, 300, 7), 4,
       0x09130004, "RBF while AUTORCVR == 0!"},
      {"ring pages past the memory wrap into it", 0, 0, 17, 31, 18, 18, FrameTo(kStation, 60, 8),
       19, 0x00040013, "lies past the controller memory"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    LogCapture capture({"SP1"});
    WriteMx(*bba, CEXIETHERNET::BBA_NCRB, {c.mode});
    WriteMx(*bba, CEXIETHERNET::BBA_MISC2, {c.misc2});
    WriteMx(*bba, CEXIETHERNET::BBA_IMR, {CEXIETHERNET::INT_R | CEXIETHERNET::INT_RBF});
    WriteMx(*bba, CEXIETHERNET::BBA_IR, {0});
    WriteMx(*bba, c.write % 16 * 256, {0, 0, 0, 0});
    SetRing(*bba, c.first, c.last, c.write);
    WritePointer(*bba, CEXIETHERNET::BBA_RRP, c.read);
    WriteExi(*bba, 3, 0xFF);
    WriteExi(*bba, 2, 0xFF);

    Receive(*bba, c.frame);
    EXPECT_EQ(ReadPointer(*bba, CEXIETHERNET::BBA_RWP), c.next_write);
    const u32 page = c.write % 16 * 256;
    const std::vector<u8> stored = DmaRead(*bba, static_cast<u16>(page), 8);
    const u32 descriptor =
        u32{stored[0]} | u32{stored[1]} << 8 | u32{stored[2]} << 16 | u32{stored[3]} << 24;
    EXPECT_EQ(descriptor, c.descriptor) << std::hex << descriptor;
    if (c.descriptor != 0)
    {
      EXPECT_EQ(TestPeer::Hex(std::span(stored).subspan(4)),
                TestPeer::Hex(std::span(c.frame).first(4)));
      EXPECT_EQ(ReadMx(*bba, CEXIETHERNET::BBA_LRPS, 1), c.descriptor >> 24);
      const bool overflow = (c.descriptor >> 24) & CEXIETHERNET::DESC_FO;
      const u8 expected_status = CEXIETHERNET::INT_R | (overflow ? CEXIETHERNET::INT_RBF : 0);
      EXPECT_EQ(ReadMx(*bba, CEXIETHERNET::BBA_IR, 1), expected_status);
      EXPECT_TRUE(bba->IsInterruptSet());
    }
    else
    {
      EXPECT_FALSE(bba->IsInterruptSet());
    }
    if (*c.log)
    {
      EXPECT_TRUE(capture.Contains(c.log));
    }
  }
}

TEST_F(EXIEthernetTest, AcknowledgingKeepsTheInterruptWhileFramesAreUnread)
{
  auto bba = MakeAdapter("127.0.0.1");
  WriteMx(*bba, CEXIETHERNET::BBA_IMR, {CEXIETHERNET::INT_R});
  SetRing(*bba, 1, 15, 1);
  WriteExi(*bba, 2, 0xFF);
  Receive(*bba, FrameTo(kStation, 60, 1));
  WriteExi(*bba, 3, 0x80);
  EXPECT_TRUE(bba->IsInterruptSet()) << "one frame is unread";
  WritePointer(*bba, CEXIETHERNET::BBA_RRP, 2);
  WriteExi(*bba, 3, 0x80);
  EXPECT_FALSE(bba->IsInterruptSet());
}

TEST_F(EXIEthernetTest, MulticastHashMatchesTheReferenceCrc)
{
  const std::vector<std::array<u8, 6>> addresses{
      {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, {0x01, 0x00, 0x5e, 0x7f, 0xff, 0xfa},
      {0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e},
      {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x09, 0x00, 0x2b, 0x00, 0x00, 0x04}, {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45},
  };
  std::string script =
      "import crcmod, sys\n"
      "crc = crcmod.mkCrcFun(0x104C11DB7, initCrc=0xFFFFFFFF, rev=False, xorOut=0)\n"
      "rev = lambda b: int(format(b, '08b')[::-1], 2)\n"
      "for word in sys.argv[1:]:\n"
      "    print(crc(bytes(rev(b) for b in bytes.fromhex(word))) >> 26)\n";
  std::string command = "/usr/bin/python3 -c " + TestPeer::ShellQuote(script);
  std::vector<u32> ours;
  for (const auto& address : addresses)
  {
    command += " " + TestPeer::Hex(address);
    ours.push_back(CEXIETHERNET::MulticastHashIndex(address.data()));
  }
  const std::vector<std::string> lines = TestPeer::RunLines(command);
  ASSERT_EQ(lines.size(), addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i)
    EXPECT_EQ(std::to_string(ours[i]), lines[i]) << TestPeer::Hex(addresses[i]);

  // Through the ring: the address whose table bit is set is taken, another one is not.
  auto bba = MakeAdapter("127.0.0.1");
  WriteMx(*bba, CEXIETHERNET::BBA_NCRB, {0});
  SetRing(*bba, 1, 15, 1);
  const u32 index = ours[0];
  std::vector<u8> table(8, 0);
  table[index >> 3] = static_cast<u8>(1 << (index & 7));
  WriteMx(*bba, CEXIETHERNET::BBA_NAFR_MAR0, table);
  ASSERT_NE(ours[1], index);
  Receive(*bba, FrameTo(addresses[1], 60, 1));
  EXPECT_EQ(ReadPointer(*bba, CEXIETHERNET::BBA_RWP), 1u);
  Receive(*bba, FrameTo(addresses[0], 60, 1));
  EXPECT_EQ(ReadPointer(*bba, CEXIETHERNET::BBA_RWP), 2u);
}

TEST_F(EXIEthernetTest, SavestateKeepsTheRingAndTheFifo)
{
  auto bba = MakeAdapter("127.0.0.1");
  SetRing(*bba, 1, 15, 1);
  Receive(*bba, FrameTo(kStation, 100, 0x42));
  WriteMx(*bba, CEXIETHERNET::BBA_WRTXFIFOD, {0xAA, 0xBB});
  std::vector<u8> saved = ExpectRoundTrip(*bba);
  EXPECT_EQ(saved.size(), CEXIETHERNET::kFifoSize + CEXIETHERNET::kMemorySize);

  Receive(*bba, FrameTo(kStation, 100, 0x43));
  WriteMx(*bba, CEXIETHERNET::BBA_WRTXFIFOD, {0xCC});
  WriteExi(*bba, 2, 0x80);
  ASSERT_TRUE(LoadFromBuffer(saved, [&](PointerWrap& p) { bba->DoState(p); }));
  EXPECT_EQ(ReadPointer(*bba, CEXIETHERNET::BBA_RWP), 2u);
  EXPECT_EQ(ReadPointer(*bba, CEXIETHERNET::BBA_TXFIFOCNT), 2u);
  EXPECT_EQ(DmaRead(*bba, 0x104, 2), (std::vector<u8>{0x00, 0x09}));
  // The EXI-side registers are not in the state: the mask written after saving stays.
  WriteMx(*bba, CEXIETHERNET::BBA_IMR, {CEXIETHERNET::INT_R});
  Receive(*bba, FrameTo(kStation, 60, 1));
  EXPECT_TRUE(bba->IsInterruptSet());
}

TEST_F(EXIEthernetTest, ReceivesFromTheTapserverWhileTheGuestPolls)
{
  TempFolder folder;
  constexpr std::array<u8, 6> broadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // Many frames to the station, then a broadcast as the last one; the guest polls and frees
  // the ring meanwhile.
  std::string script = "awaitfile " + (folder / "go") + "\n";
  for (int i = 0; i < 300; ++i)
    script += "frame " + TestPeer::Hex(FrameTo(kStation, 60 + i % 150, static_cast<u8>(i))) + "\n";
  script += "frame " + TestPeer::Hex(FrameTo(broadcast, 60, 0xEE)) + "\n";
  Peer peer(folder, script);
  auto bba = MakeAdapter(peer.Destination());
  WriteMx(*bba, CEXIETHERNET::BBA_NCRB, {CEXIETHERNET::NCRB_AB});
  WriteMx(*bba, CEXIETHERNET::BBA_IMR, {CEXIETHERNET::INT_R});
  SetRing(*bba, 1, 15, 1);
  WriteMx(*bba, CEXIETHERNET::BBA_NCRA, {CEXIETHERNET::NCRA_RESET | CEXIETHERNET::NCRA_SR});
  std::ofstream(folder / "go") << "";

  const bool last_arrived = WaitFor(
      [&]
      {
        WritePointer(*bba, CEXIETHERNET::BBA_RRP, ReadPointer(*bba, CEXIETHERNET::BBA_RWP));
        WriteExi(*bba, 3, 0xFF);
        return (ReadMx(*bba, CEXIETHERNET::BBA_LRPS, 1) & CEXIETHERNET::DESC_MF) != 0;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(last_arrived);
  bba.reset();
}
} // namespace

namespace
{
using TapserverTest::PcapFrames;

TEST_F(EXIEthernetTest, CaptureFileHoldsTheFramesBothWays)
{
  if (!TestPeer::ProgramOnPath("tcpdump") || !TestPeer::ProgramOnPath("tshark"))
    GTEST_SKIP() << "tcpdump and tshark read the capture";
  TempFolder folder;
  const std::string old_user = File::GetUserPath(File::D_USER_IDX);
  File::SetUserPath(File::D_USER_IDX, folder / "user/");
  Config::SetCurrent(Config::MAIN_NETWORK_DUMP_AS_PCAP, true);
  Config::SetCurrent(Config::MAIN_NETWORK_DUMP_BBA, true);
  std::string path;
  {
    auto logger = m_system.GetPowerPC().GetDebugInterface().GetNetworkCaptureLogger();
    path = static_cast<IOS::Net::PCAPCaptureLogger&>(*logger).GetPath();
  }

  // The reply: from 02:00:00:00:00:01 (192.168.1.1) to the station (192.168.1.10).
  std::vector<u8> reply(kStation.begin(), kStation.end());
  const std::vector<u8> body{0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00,
                             0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02, 0x02, 0x00,
                             0x00, 0x00, 0x00, 0x01, 192,  168,  1,    1};
  reply.insert(reply.end(), body.begin(), body.end());
  reply.insert(reply.end(), kStation.begin(), kStation.end());
  const std::vector<u8> target{192, 168, 1, 10};
  reply.insert(reply.end(), target.begin(), target.end());
  reply.resize(60, 0);
  Peer peer(folder, "await 1\nframe " + TestPeer::Hex(reply) + "\n");

  auto bba = MakeAdapter(peer.Destination());
  SetRing(*bba, 1, 15, 1);
  WriteMx(*bba, CEXIETHERNET::BBA_NCRA, {CEXIETHERNET::NCRA_RESET | CEXIETHERNET::NCRA_SR});
  const std::vector<u8> arp = ArpRequest();
  WriteMx(*bba, CEXIETHERNET::BBA_WRTXFIFOD, arp);
  WriteMx(*bba, CEXIETHERNET::BBA_NCRA, {CEXIETHERNET::NCRA_SR | CEXIETHERNET::NCRA_ST1});
  ASSERT_TRUE(peer.AwaitFrames(1));
  ASSERT_TRUE(WaitFor([&] { return ReadPointer(*bba, CEXIETHERNET::BBA_RWP) == 2; },
                      std::chrono::seconds(20)));
  bba.reset();
  Config::SetCurrent(Config::MAIN_NETWORK_DUMP_AS_PCAP, false);
  m_system.GetPowerPC().GetDebugInterface().GetNetworkCaptureLogger();
  Config::SetCurrent(Config::MAIN_NETWORK_DUMP_BBA, false);
  File::SetUserPath(File::D_USER_IDX, old_user);

  EXPECT_EQ(PcapFrames(path),
            (std::vector<std::string>{peer.Frames().at(0), TestPeer::Hex(reply)}));
  const std::string quoted = TestPeer::ShellQuote(path);
  const std::string tcpdump = TestPeer::Run("tcpdump -n -r " + quoted + " 2>&1");
  EXPECT_NE(tcpdump.find("Request who-has 192.168.1.1 tell 192.168.1.10"), std::string::npos)
      << tcpdump;
  EXPECT_NE(tcpdump.find("Reply 192.168.1.1 is-at 02:00:00:00:00:01"), std::string::npos)
      << tcpdump;
  const std::string tshark =
      TestPeer::Run("tshark -r " + quoted + " -T fields -e arp.opcode -e eth.src -e eth.dst 2>&1");
  EXPECT_NE(tshark.find("1\t00:09:bf:12:34:56\tff:ff:ff:ff:ff:ff"), std::string::npos) << tshark;
  EXPECT_NE(tshark.find("2\t02:00:00:00:00:01\t00:09:bf:12:34:56"), std::string::npos) << tshark;
}
} // namespace

namespace
{
TEST_F(EXIEthernetTest, GuestProgramSendsAndReceivesThroughTheTapserver)
{
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/bba_guest.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  GuestMachine::SetUpBootTranslation(m_system);

  constexpr std::array<u8, 6> station{0x00, 0x09, 0xbf, 0xaa, 0xbb, 0xcc};
  const std::vector<u8> reply = FrameTo(station, 60, 0x5A);
  TempFolder folder;
  Peer peer(folder, "await 2\nframe " + TestPeer::Hex(reply) + "\n");
  Config::SetCurrent(Config::MAIN_BBA_TAPSERVER_DESTINATION, peer.Destination());
  auto& channel = *m_system.GetExpansionInterface().GetChannel(0);
  channel.AddDevice(ExpansionInterface::EXIDeviceKind::EthernetTapServer, 2);

  const auto result = [this](u32 index)
  { return m_system.GetMemory().Read_U32(0x2000 + 4 * index); };
  GuestMachine::StepInterpreterWhile(m_system, 2'000'000'000, [&] { return result(0) != 1; });
  channel.AddDevice(ExpansionInterface::EXIDeviceKind::None, 2);
  ASSERT_EQ(result(0), 1u) << "the program did not finish";

  EXPECT_EQ(result(1), 0xD1070000u);
  EXPECT_EQ(result(2), 0x3C000000u) << "60 bytes in the FIFO";
  EXPECT_EQ(result(3) >> 24, CEXIETHERNET::INT_T);
  EXPECT_EQ(result(4), 0u) << "the FIFO is empty after sending";
  EXPECT_EQ(result(5), 0x02000000u) << "the reply filled page 1";
  EXPECT_EQ(result(7) >> 24, CEXIETHERNET::EXI_INT_BBA);
  // Next page 2, 64 bytes with the descriptor, status 0.
  EXPECT_EQ(result(8), 0x02000400u);
  EXPECT_EQ(result(9), 0x0009bfaau);
  EXPECT_EQ(result(10), 0xbbcc5a5au);

  std::vector<u8> request = ArpRequest();
  std::copy(station.begin(), station.end(), request.begin() + 6);
  std::copy(station.begin(), station.end(), request.begin() + 22);
  EXPECT_EQ(peer.Frames(),
            (std::vector<std::string>{TestPeer::Hex(request), TestPeer::Hex(request)}));
}
} // namespace
