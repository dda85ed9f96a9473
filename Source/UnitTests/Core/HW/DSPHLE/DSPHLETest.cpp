// The HLE DSP driven through the DSP interface's registers: control bits, the mail queue and its
// interrupt rule, microcode switches by the hash of uploaded code, and savestates.

#include <vector>

#include <gtest/gtest.h>

#include "Common/Math/Hash.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/DSPHLE/GBAUCode.h"
#include "Core/HW/DSPHLE/UCodes.h"
#include "Core/HW/Memmap.h"
#include "TestSupport/HW/DSPHLEFixture.h"
#include "TestSupport/LogCapture.h"

namespace
{
constexpr u32 kCARDCRC = 0x65D6CC6F;
constexpr u32 kGBACRC = 0xDD7E72D5;
constexpr u32 kAXCRC = 0x3DAF59B9;
constexpr u32 kCodeAddress = 0x00300000;
constexpr u32 kParameterAddress = 0x00310000;

using DSP::DSPManager;
using DSP::HLE::DSPHLE;

class DSPHLETest : public DSPHLEFixture
{
protected:
  void Boot(u32 address, u32 length)
  {
    for (const u32 mail : {0x80F3A001u, address, 0x80F3A002u, length, 0x80F3C002u, 0u, 0x80F3B002u,
                           0u, 0x80F3D001u, 0x10u})
    {
      Mail(mail);
    }
  }
  void PlaceCode(u32 crc, u32 length = 0x40)
  {
    const std::vector<u8> code = CodeWithCRC(crc, length);
    ASSERT_EQ(Common::HashRotateXor(code.data(), code.size()), crc);
    m_system.GetMemory().CopyToEmu(kCodeAddress, code.data(), code.size());
  }
  // The ten boot mails of a code upload that a running microcode takes.
  void Upload(u32 length, u32 count = 10)
  {
    const u32 mails[] = {0, 0, 0, kCodeAddress, length, 0, 0x10, 0, 0, 0};
    for (u32 i = 0; i < count; ++i)
      Mail(mails[i]);
  }
};
} // namespace

TEST_F(DSPHLETest, InitializeLeavesTheBootROMHaltedUntilTheGuestClearsHalt)
{
  EXPECT_EQ(Control(), 0x0804);
  EXPECT_EQ(ReadMail(), 0u) << "halted: the queue does not move";
  EXPECT_EQ(CurrentCRC(), DSP::HLE::kROMUCodeCRC);
  SetControl(kRunning);
  EXPECT_EQ(ReadMail(), 0x8071FEEDu);
  EXPECT_EQ(ReadMail(), 0x0071FEEDu) << "read again: shown as taken";
  EXPECT_FALSE(TakeInterrupt()) << "the ROM's greeting has no interrupt";

  // The CPU's mailbox shows its mail taken once the microcode has it.
  Mail(0x12345678);
  EXPECT_EQ(Read<u16>(kDSPBase + 0x00), 0x1234);
  Mail(0x80001234);
  EXPECT_EQ(Read<u16>(kDSPBase + 0x00), 0x0000);
  EXPECT_EQ(Read<u16>(kDSPBase + 0x02), 0x1234);
  EXPECT_EQ(ReadMail(), 0xFEEE5678u) << "the boot ROM echoes what is not a parameter";
  EXPECT_EQ(ReadMail(), 0xFEEE1234u);

  HLE().WriteMailboxLow(false, 0x1234);
  EXPECT_TRUE(m_alerts.Saw("CPU can't write 00001234 to DSP mailbox"));
  EXPECT_EQ(ReadMail(), 0x7EEE1234u) << "nothing changed";
}

TEST_F(DSPHLETest, ResetEmptiesTheQueueAndInitStartsTheInitBusyWindow)
{
  Run();
  Mail(0x00001111);
  Mail(0x00002222);
  SetControl(kRunning | DSPHLE::kControlReset);
  EXPECT_EQ(Control() & DSPHLE::kControlReset, 0) << "reset is never stored";
  EXPECT_EQ(ReadMail(), 0x8071FEEDu) << "the echoes went with the reset";
  EXPECT_EQ(ReadMail(), 0x0071FEEDu) << "nothing else waits";

  LogCapture log({"DSPHLE"});
  SetControl(0);
  EXPECT_EQ(CurrentCRC(), DSP::HLE::kINITUCodeCRC);
  EXPECT_EQ(ReadMail(), 0x80544348u);
  // 130 ticks of the time base are 1560 CPU cycles.
  EXPECT_EQ(Control() & DSPHLE::kControlInitBusy, DSPHLE::kControlInitBusy);
  AdvanceTicks(1548);
  EXPECT_EQ(Control() & DSPHLE::kControlInitBusy, DSPHLE::kControlInitBusy);
  AdvanceTicks(12);
  EXPECT_EQ(Control() & DSPHLE::kControlInitBusy, 0);
  EXPECT_TRUE(log.Contains("Switching to INIT ucode"));
}

TEST_F(DSPHLETest, TwoInterruptMailsGiveOneInterruptThenOneWhenTheFirstIsTaken)
{
  Run();
  DSP::HLE::MailHandler& mails = HLE().AccessMailHandler();
  mails.QueueMail(0x80000001, true, 0);
  mails.QueueMail(0x80000002, true, 0);
  EXPECT_TRUE(TakeInterrupt());
  EXPECT_FALSE(TakeInterrupt()) << "the second mail only flagged the first";

  EXPECT_EQ(Read<u16>(kDSPBase + 0x04), 0x8000);
  EXPECT_EQ(Read<u16>(kDSPBase + 0x04), 0x8000) << "a high read consumes nothing";
  EXPECT_FALSE(TakeInterrupt());
  EXPECT_EQ(Read<u16>(kDSPBase + 0x06), 0x0001);
  EXPECT_TRUE(TakeInterrupt()) << "taking the first mail raises the one it carried";
  EXPECT_EQ(ReadMail(), 0x80000002u);
  EXPECT_FALSE(TakeInterrupt());

  // A delayed interrupt waits its cycles.
  mails.QueueMail(0x80000003, true, 100);
  AdvanceTicks(90);
  EXPECT_FALSE((Control() & DSPManager::kDSPInt) != 0);
  AdvanceTicks(20);
  EXPECT_TRUE(TakeInterrupt());
}

TEST_F(DSPHLETest, BootROMSwitchesToUploadedCodeByItsHash)
{
  Run();
  PlaceCode(kAXCRC, 0x100);
  // A parameter the list does not name is dropped with its value; the next mail is an id again.
  Mail(0x80F3E000);
  Mail(0x80F3A002);
  LogCapture log({"DSPHLE"});
  // Only the low half counts for the length.
  Boot(kCodeAddress, 0x00010100);
  EXPECT_EQ(CurrentCRC(), kAXCRC);
  EXPECT_EQ(ReadMail(), 0xDCD10000u) << "AX greets";
  EXPECT_TRUE(TakeInterrupt());
  EXPECT_TRUE(log.Contains("CRC 3daf59b9: AX ucode chosen"));
  EXPECT_TRUE(log.Contains("CurrentUCode CRC:         0x3daf59b9"));

  // Code outside guest memory: the memory manager's alert, no hash, no switch.
  SetControl(kRunning | DSPHLE::kControlReset);
  ASSERT_EQ(ReadMail(), 0x8071FEEDu);
  Boot(0x0F000000, 0x100);
  EXPECT_EQ(CurrentCRC(), DSP::HLE::kROMUCodeCRC);
  EXPECT_TRUE(m_alerts.Saw("Unknown Pointer 0x0f000000"));
}

TEST_F(DSPHLETest, UnknownCodeFallsBackToAXAndCARDEndsOnItsFirstMail)
{
  Run();
  PlaceCode(0x12345678);
  Boot(kCodeAddress, 0x40);
  EXPECT_EQ(CurrentCRC(), 0x12345678u) << "the fallback keeps the unknown CRC";
  EXPECT_TRUE(m_alerts.Saw("Unknown ucode (CRC = 12345678) - forcing AX."));

  HLE().ReplaceUCode(kCARDCRC);
  EXPECT_EQ(ReadMail(), 0xDCD10000u);
  LogCapture log({"DSPHLE"});
  Mail(0xFF000000);
  EXPECT_EQ(CurrentCRC(), DSP::HLE::kROMUCodeCRC);
  EXPECT_EQ(ReadMail(), 0xDCD10003u);
  EXPECT_EQ(ReadMail(), 0x8071FEEDu);
  EXPECT_FALSE(log.Contains("CARDUCode - unknown command"));
}

TEST_F(DSPHLETest, SideProgramHandsBackToTheMainMicrocodeWithItsState)
{
  Run();
  HLE().ReplaceUCode(kAXCRC);
  ASSERT_EQ(ReadMail(), 0xDCD10000u);
  DSP::HLE::UCodeInterface* const ax = HLE().GetUCode();
  // A command list that ends at once, then the new-microcode task.
  Memory::MemoryManager& memory = m_system.GetMemory();
  memory.Write_U16(15, 0x00200000);
  Mail(0xBABE0001);
  Mail(0x00200000);
  ASSERT_EQ(ReadMail(), 0xDCD10002u);
  Mail(0xCDD10001);

  PlaceCode(kGBACRC);
  Upload(0x40, 9);
  EXPECT_EQ(HLE().GetUCode(), ax) << "nine mails leave AX waiting";
  Upload(0x40, 10);
  EXPECT_EQ(CurrentCRC(), kGBACRC);
  EXPECT_EQ(HLE().GetLastUCode(), ax) << "AX is set aside";

  // The GBA's key, then the upload of AX's code again.
  ASSERT_EQ(ReadMail(), 0xDCD10000u);
  memory.Write_U32(0x00000002, kParameterAddress + 4);
  memory.Write_U32(0x000000FE, kParameterAddress + 8);
  memory.Write_U32(0x1F8, kParameterAddress + 12);
  memory.Write_U32(kParameterAddress + 0x100, kParameterAddress + 16);
  Mail(0xABBA0000);
  Mail(0x80000000 | kParameterAddress);
  EXPECT_EQ(ReadMail(), 0xDCD10003u);
  Mail(0xCDD10001);
  PlaceCode(kAXCRC);
  Upload(0x40);
  EXPECT_EQ(HLE().GetUCode(), ax) << "the same object, not a new one";
  EXPECT_EQ(HLE().GetLastUCode(), nullptr);
  EXPECT_EQ(ReadMail() & 0x7FFFFFFF, 0x5CD10003u) << "no greeting: AX is not initialised again";

  HLE().Update(0);
  EXPECT_EQ(ReadMail(), 0xDCD10001u) << "the resume mail";
  HLE().Update(0);
  EXPECT_EQ(ReadMail(), 0x5CD10001u) << "sent once";
}

TEST_F(DSPHLETest, GbaBootKeyFollowsTheBootProtocol)
{
  struct Case
  {
    u32 challenge, palette, speed, length;
    u16 code;
    u32 pairs;
  };
  // Speed byte -2 with palette 3 gives code 0x38, speed 0 gives 0x76; 0x1F8 bytes are no packet
  // pair past the header, 0x208 bytes one; a count with bit 14 sets the code's low bit.
  const Case cases[] = {
      {0x00000000, 3, 0xFE, 0x1F8, 0x38, 0},
      {0x12345678, 3, 0x00, 0x208, 0x76, 1},
      {0xCAFEF00D, 1, 0x05, 0x200 + 8 * 0x4001, 0x19, 0x4001},
  };
  Memory::MemoryManager& memory = m_system.GetMemory();
  for (const Case& c : cases)
  {
    memory.Write_U32_Raw(c.challenge, kParameterAddress);
    memory.Write_U32(c.palette, kParameterAddress + 4);
    memory.Write_U32(c.speed, kParameterAddress + 8);
    memory.Write_U32(c.length, kParameterAddress + 12);
    memory.Write_U32(kParameterAddress + 0x40, kParameterAddress + 16);
    DSP::HLE::ComputeGbaBootKey(memory, kParameterAddress);

    EXPECT_EQ(memory.Read_U32(kParameterAddress + 0x40), c.challenge ^ 0x6F646573u);
    const u32 a = u32{c.code} << 16;
    const u32 b = ((c.pairs & 0x7F) << 16) | ((c.pairs & 0x3F80) << 17);
    u32 t = ((((a + b) << 8) + b) & 0xFF808080) | (b >> 16) | a | 0x80808080;
    t ^= (t & 0x200) != 0 ? 0x6F646573u : 0x6177614Bu;
    EXPECT_EQ(memory.Read_U32(kParameterAddress + 0x44), t) << "code " << c.code;
  }
  // The two words the protocol fixes: "sedo" and "Kawa".
  EXPECT_EQ(DSP::HLE::kGbaBootKey1, 0x6F646573u);
  EXPECT_EQ(DSP::HLE::kGbaBootKey2, 0x6177614Bu);
}

TEST_F(DSPHLETest, EachMicrocodeSavesLoadsAndSavesTheSameBytes)
{
  Run();
  for (const u32 crc : {DSP::HLE::kROMUCodeCRC, DSP::HLE::kINITUCodeCRC, kCARDCRC, kGBACRC, kAXCRC,
                        0x4E8A8B21u, 0x347112BAu, 0xADBC06BDu, 0xFA450138u})
  {
    HLE().ReplaceUCode(crc);
    HLE().AccessMailHandler().QueueMail(0x80001234, true, 0);
    std::vector<u8> saved = SaveHLE();
    ASSERT_TRUE(LoadHLE(saved)) << std::hex << crc;
    EXPECT_EQ(SaveHLE(), saved) << std::hex << crc;
  }
}

TEST_F(DSPHLETest, SavestateBringsBackTheCurrentAndTheLastMicrocode)
{
  Run();
  HLE().ReplaceUCode(kAXCRC);
  HLE().SwitchToUploadedUCode(kCARDCRC);
  ASSERT_EQ(CurrentCRC(), kCARDCRC);
  ASSERT_EQ(LastCRC(), kAXCRC);
  std::vector<u8> saved = SaveHLE();

  // Same kinds in place: their objects take the state over.
  DSP::HLE::UCodeInterface* const card = HLE().GetUCode();
  ASSERT_TRUE(LoadHLE(saved));
  EXPECT_EQ(HLE().GetUCode(), card);

  HLE().Initialize(false, false);
  ASSERT_EQ(LastCRC(), 0xFFFFFFFFu);
  ASSERT_TRUE(LoadHLE(saved));
  EXPECT_EQ(CurrentCRC(), kCARDCRC);
  EXPECT_EQ(LastCRC(), kAXCRC);
  EXPECT_EQ(Control() & DSPManager::kEmulatorBits, kRunning);
  EXPECT_EQ(SaveHLE(), saved);

  // A state of the other engine is refused and changes nothing.
  std::vector<u8> other = saved;
  other[0] = 0;
  LogCapture log({"DSPHLE"});
  HLE().ReplaceUCode(kGBACRC);
  EXPECT_FALSE(LoadHLE(other));
  EXPECT_EQ(CurrentCRC(), kGBACRC);
  EXPECT_TRUE(log.Contains("State is incompatible with current DSP engine. Aborting load state."));
}
