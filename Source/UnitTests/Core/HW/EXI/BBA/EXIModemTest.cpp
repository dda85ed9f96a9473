#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/EXI/EXI_DeviceModem.h"
#include "TapserverPeer.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using ExpansionInterface::CEXIModem;
using TapserverTest::Peer;

constexpr u32 kWrite = 0x40000000;
constexpr u32 kData = 0x20000000;

u32 RegisterAccess(u32 reg)
{
  return reg << 24;
}
u32 DataTransfer(u32 kind, u32 bytes)
{
  return kData | (kind << 24) | (bytes << 8);
}

class EXIModemTest : public BlockFixture
{
protected:
  std::unique_ptr<CEXIModem> MakeModem(const std::string& destination)
  {
    Config::SetCurrent(Config::MAIN_MODEM_TAPSERVER_DESTINATION, destination);
    return std::make_unique<CEXIModem>(m_system);
  }

  static u32 ReadRegisters(CEXIModem& modem, u32 reg, u32 size)
  {
    modem.SetCS(1);
    modem.ImmWrite(RegisterAccess(reg), 4);
    return modem.ImmRead(size);
  }
  // Data bytes in transfers of up to 4 bytes.
  static void WriteData(CEXIModem& modem, u32 kind, const std::string& bytes)
  {
    modem.SetCS(1);
    modem.ImmWrite(kWrite | DataTransfer(kind, static_cast<u32>(bytes.size())), 4);
    for (std::size_t at = 0; at < bytes.size(); at += 4)
    {
      const std::size_t n = std::min<std::size_t>(4, bytes.size() - at);
      u32 value = 0;
      for (std::size_t i = 0; i < n; ++i)
        value |= u32{static_cast<u8>(bytes[at + i])} << ((3 - i) * 8);
      modem.ImmWrite(value, static_cast<u32>(n));
    }
  }
  static std::string ReadData(CEXIModem& modem, u32 kind, u32 size)
  {
    modem.SetCS(1);
    modem.ImmWrite(DataTransfer(kind, size), 4);
    std::string bytes;
    for (u32 at = 0; at < size; at += 4)
    {
      const u32 n = std::min<u32>(4, size - at);
      const u32 value = modem.ImmRead(n);
      for (u32 i = 0; i < n; ++i)
        bytes += static_cast<char>(value >> ((3 - i) * 8));
    }
    return bytes;
  }
  static std::string ReadReplies(CEXIModem& modem)
  {
    const u32 length = ReadRegisters(modem, 5, 1) >> 24;
    return ReadData(modem, 3, length);
  }
};

TEST_F(EXIModemTest, RegistersAndAnswers)
{
  auto modem = MakeModem("127.0.0.1:1");
  EXPECT_EQ(ReadRegisters(*modem, 0, 4), 0x02020000u);

  modem->SetCS(1);
  modem->ImmWrite(kWrite | RegisterAccess(2), 4);
  modem->ImmWrite(0x06000000, 1);
  EXPECT_EQ(ReadRegisters(*modem, 2, 1), 0x06000000u);
  EXPECT_TRUE(modem->IsInterruptSet()) << "register 1 is 0x02";
  modem->SetCS(1);
  modem->ImmWrite(kWrite | RegisterAccess(30), 4);
  modem->ImmWrite(0xABCDEF12, 4);
  EXPECT_EQ(ReadRegisters(*modem, 30, 2), 0xABCD0000u);
  EXPECT_EQ(ReadRegisters(*modem, 30, 4), 0xABCD0000u);
  modem->SetCS(1);
  modem->ImmWrite(kWrite | RegisterAccess(2), 4);
  modem->ImmWrite(0, 1);

  WriteData(*modem, 3, "ATZ\r\n");
  EXPECT_EQ(ReadRegisters(*modem, 5, 1), 0x06000000u);
  EXPECT_TRUE(modem->IsInterruptSet());
  EXPECT_EQ(ReadReplies(*modem), "OK\rOK\r");
  EXPECT_FALSE(modem->IsInterruptSet()) << "the replies are read";

  LogCapture capture({"SP1"});
  WriteData(*modem, 3, "ATD5551234\r");
  EXPECT_EQ(ReadReplies(*modem), "OK\rNO ANSWER\r");

  // Wrong directions are refused and cancel the transfer.
  modem->SetCS(1);
  modem->ImmWrite(RegisterAccess(2), 4);
  modem->ImmWrite(0x12345678, 4);
  EXPECT_TRUE(capture.Contains("after read command"));
}

TEST_F(EXIModemTest, DialsAndCarriesFramesThroughTheTapserver)
{
  TempFolder folder;
  Peer peer(folder,
            "await 1\nraw 0a00" +
                TestPeer::Hex(std::vector<u8>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}) +
                "\n");
  auto modem = MakeModem(peer.Destination());
  WriteData(*modem, 3, "ATD5551234\r");
  EXPECT_EQ(ReadReplies(*modem), "OK\rCONNECT 115200\r");

  // One whole frame and the start of the next: the first goes, the rest waits.
  WriteData(*modem, 8, "~hello~~wor");
  EXPECT_NE(ReadRegisters(*modem, 2, 1) & 0x10000000, 0u);
  ASSERT_TRUE(peer.AwaitFrames(1));
  EXPECT_EQ(peer.Frames(), std::vector<std::string>{
                               TestPeer::Hex(std::vector<u8>{'~', 'h', 'e', 'l', 'l', 'o', '~'})});

  ASSERT_TRUE(WaitFor([&] { return ReadRegisters(*modem, 11, 2) == 0x000A0000u; },
                      std::chrono::seconds(20)));
  EXPECT_EQ(ReadData(*modem, 8, 4), "0123");
  EXPECT_EQ(ReadRegisters(*modem, 11, 2), 0x00060000u);
  EXPECT_EQ(ReadData(*modem, 8, 6), "456789");

  WriteData(*modem, 3, "ATH0\r");
  EXPECT_EQ(ReadReplies(*modem), "OK\r");
}
} // namespace
