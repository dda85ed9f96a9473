// Load and store rules that the differential kernels cannot reach: faults, alignment
// exceptions, floating-point conversions, the reservation and the cache-block forms.

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

using namespace Asm;

namespace
{
class LoadStoreTest : public InterpreterFixture
{
protected:
  // MMU emulation with an empty page table, and a 128 KiB data BAT at 0xA0000000 onto
  // physical 0x00100000: its last words are followed by an unmapped page.
  void UseFaultingWindow()
  {
    Config::SetCurrent(Config::MAIN_MMU, true);
    m_system.Initialize();
    m_ppc.spr[SPR_SDR] = 0x00F00000;
    m_ppc.spr[SPR_DBAT2U] = 0xA0000003;
    m_ppc.spr[SPR_DBAT2L] = 0x00100002;
    m_system.GetMMU().SDRUpdated();
    m_system.GetMMU().DBATUpdated();
  }

  static constexpr u32 kWindowEnd = 0xA0020000;
};
} // namespace

TEST_F(LoadStoreTest, UpdateFormWithSameRegisterKeepsTheAddress)
{
  WriteWord(kDataAddress + 4, 0x11223344);
  m_ppc.gpr[3] = kDataAddress;
  Execute(D(33, 3, 3, 4)); // lwzu r3, 4(r3)
  EXPECT_EQ(m_ppc.gpr[3], kDataAddress + 4);
}

TEST_F(LoadStoreTest, FloatingPointConversionsAreBitExact)
{
  struct LoadCase
  {
    u32 single;
    u64 expected;
  };
  m_ppc.gpr[3] = kDataAddress;
  for (const LoadCase& c : {LoadCase{0x7F800001, 0x7FF0000020000000},  // signalling NaN
                            LoadCase{0x00000001, 0x36A0000000000000},  // smallest denormal
                            LoadCase{0x80000000, 0x8000000000000000},  // -0
                            LoadCase{0x3F800000, 0x3FF0000000000000}}) // 1.0
  {
    WriteWord(kDataAddress, c.single);
    Execute(D(48, 1, 3, 0)); // lfs f1, 0(r3)
    EXPECT_EQ(m_ppc.ps[1].first, c.expected) << std::hex << c.single;
    EXPECT_EQ(m_ppc.ps[1].second, c.expected) << std::hex << c.single;
  }

  struct StoreCase
  {
    u64 value;
    u32 expected;
  };
  for (const StoreCase& c : {StoreCase{0x37D0000000000000, 0x00080000},  // 2^-130: denormal
                             StoreCase{0x3FF0000000010000, 0x3F800000},  // 1 + 2^-36 truncates
                             StoreCase{0x7FF0000020000000, 0x7F800001}}) // NaN payload kept
  {
    m_ppc.ps[2].first = c.value;
    Execute(D(52, 2, 3, 8)); // stfs f2, 8(r3)
    EXPECT_EQ(ReadWord(kDataAddress + 8), c.expected) << std::hex << c.value;
  }
}

TEST_F(LoadStoreTest, FloatingPointAccessesNeedWordAlignment)
{
  WriteWord(kDataAddress + 4, 0x3FF00000);
  WriteWord(kDataAddress + 8, 0x00000000);
  m_ppc.gpr[3] = kDataAddress;
  Execute(D(50, 1, 3, 4)); // lfd f1, 4(r3): 4 mod 8 is fine
  EXPECT_EQ(m_ppc.ps[1].first, 0x3FF0000000000000u);
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);

  Execute(D(50, 2, 3, 6)); // lfd f2, 6(r3)
  EXPECT_EQ(m_ppc.ps[2].first, 0u);
  EXPECT_EQ(m_ppc.pending_exceptions, PowerPC::ExceptionBit::Alignment);
  EXPECT_EQ(m_ppc.spr[SPR_DAR], kDataAddress + 6);
}

TEST_F(LoadStoreTest, StringTransfers)
{
  for (u32 i = 0; i < 8; ++i)
    WriteWord(kDataAddress + i * 4, 0x01020304 + i * 0x10101010);
  m_ppc.gpr[3] = kDataAddress;
  m_ppc.gpr[6] = 0xFFFFFFFF;
  Execute(X(31, 5, 3, 6, 597)); // lswi r5, r3, 6
  EXPECT_EQ(m_ppc.gpr[5], 0x01020304u);
  EXPECT_EQ(m_ppc.gpr[6], 0x11120000u);

  // stswx of 3 bytes at 1 mod 4 rewrites one aligned word and keeps its first byte.
  WriteWord(kDataAddress + 0x40, 0xAABBCCDD);
  m_ppc.gpr[7] = 0x11223344;
  m_ppc.gpr[8] = kDataAddress + 0x41;
  m_ppc.SetXER(3);
  Execute(X(31, 7, 8, 0, 661)); // stswx r7, r8, r0
  EXPECT_EQ(ReadWord(kDataAddress + 0x40), 0xAA112233u);

  // A zero byte count touches nothing, not even the word around the address.
  m_ppc.SetXER(0);
  m_ppc.gpr[8] = 0x90000001; // unmapped: any access would fault
  Execute(X(31, 7, 8, 0, 661));
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);
  EXPECT_TRUE(m_alerts.texts().empty());

  // Wrapping from r31 to r0.
  m_ppc.gpr[0] = 0;
  Execute(X(31, 31, 3, 0, 597) | (8u << 11)); // lswi r31, r3, 8
  EXPECT_EQ(m_ppc.gpr[31], 0x01020304u);
  EXPECT_EQ(m_ppc.gpr[0], 0x11121314u);
}

TEST_F(LoadStoreTest, FailedStoreConditionalKeepsTheReservation)
{
  WriteWord(kDataAddress, 5);
  m_ppc.gpr[3] = kDataAddress;
  m_ppc.gpr[4] = kDataAddress + 16;
  m_ppc.gpr[5] = 9;
  Execute(X(31, 6, 0, 3, 20)); // lwarx r6, 0, r3
  EXPECT_EQ(m_ppc.gpr[6], 5u);

  Execute(X(31, 5, 0, 4, 150, 1)); // stwcx. r5, 0, r4
  EXPECT_EQ(m_ppc.cr_fields.GetField(0), 0u);
  EXPECT_EQ(ReadWord(kDataAddress + 16), 0u);

  Execute(X(31, 5, 0, 3, 150, 1)); // stwcx. r5, 0, r3
  EXPECT_EQ(m_ppc.cr_fields.GetField(0), static_cast<u32>(PowerPC::CR_EQ));
  EXPECT_EQ(ReadWord(kDataAddress), 9u);
  EXPECT_FALSE(m_ppc.reserve);

  Execute(X(31, 5, 0, 3, 150, 1)); // no reservation left
  EXPECT_EQ(m_ppc.cr_fields.GetField(0), 0u);
}

TEST_F(LoadStoreTest, LoadMultipleStopsAtTheFault)
{
  LogCapture log;
  UseFaultingWindow();
  m_ppc.gpr[3] = kWindowEnd - 8;
  WriteWord(0x0011FFF8, 0x29);
  WriteWord(0x0011FFFC, 0x30);
  m_ppc.gpr[31] = 0x31;
  Execute(D(46, 29, 3, 0)); // lmw r29, 0(r3)
  EXPECT_EQ(m_ppc.gpr[29], 0x29u);
  EXPECT_EQ(m_ppc.gpr[30], 0x30u);
  EXPECT_EQ(m_ppc.gpr[31], 0x31u);
  EXPECT_EQ(m_ppc.pc, 0x300u);
  EXPECT_EQ(m_ppc.spr[SPR_DAR], kWindowEnd);
  EXPECT_TRUE(m_alerts.Saw("DSI exception in lmw"));
  EXPECT_TRUE(log.Contains("DSI exception in lmw"));
}

TEST_F(LoadStoreTest, StoreWithFaultKeepsTheBaseRegister)
{
  UseFaultingWindow();
  m_ppc.gpr[3] = kWindowEnd - 4;
  Execute(D(37, 4, 3, 4)); // stwu r4, 4(r3)
  EXPECT_EQ(m_ppc.gpr[3], kWindowEnd - 4);
  EXPECT_EQ(m_ppc.pc, 0x300u);
  EXPECT_EQ(m_ppc.spr[SPR_DSISR], 0x42000000u);
}

TEST_F(LoadStoreTest, ExternalControlNeedsEAR)
{
  m_ppc.gpr[3] = kDataAddress;
  m_ppc.gpr[4] = 0x7777;
  Execute(X(31, 4, 0, 3, 310)); // eciwx r4, 0, r3
  EXPECT_EQ(m_ppc.gpr[4], 0x7777u);
  EXPECT_EQ(m_ppc.pc, 0x300u);
  EXPECT_EQ(m_ppc.spr[SPR_DAR], kDataAddress);

  ResetMSR();
  m_ppc.spr[SPR_EAR] = 0x80000000;
  WriteWord(kDataAddress, 0xABCD);
  Execute(X(31, 4, 0, 3, 310));
  EXPECT_EQ(m_ppc.gpr[4], 0xABCDu);
}

TEST_F(LoadStoreTest, CacheBlockZero)
{
  for (u32 i = 0; i < 16; ++i)
    WriteWord(kDataAddress + i * 4, 0xFFFFFFFF);
  m_ppc.gpr[3] = kDataAddress + 0x24;
  Execute(X(31, 0, 0, 3, 1014)); // dcbz 0, r3
  for (u32 i = 0; i < 16; ++i)
    EXPECT_EQ(ReadWord(kDataAddress + i * 4), (i >= 8 && i < 16) ? 0u : 0xFFFFFFFFu) << i;

  m_ppc.spr[SPR_HID0] &= ~HID0::DCE;
  WriteWord(kDataAddress, 1);
  m_ppc.gpr[3] = kDataAddress;
  Execute(X(31, 0, 0, 3, 1014));
  EXPECT_EQ(ReadWord(kDataAddress), 1u);
  EXPECT_EQ(m_ppc.pending_exceptions, PowerPC::ExceptionBit::Alignment);

  // dcbz_l without the locked cache is an illegal instruction (paired singles enabled).
  m_ppc.pending_exceptions = 0;
  m_ppc.spr[SPR_HID0] |= HID0::DCE;
  m_ppc.spr[SPR_HID2] = 0x20000000;
  Execute(X(4, 0, 0, 3, 1014));
  EXPECT_EQ(m_ppc.pending_exceptions, PowerPC::ExceptionBit::Program);
  EXPECT_EQ(m_ppc.spr[SPR_SRR1], 0x80000u);
  EXPECT_EQ(ReadWord(kDataAddress), 1u);
}
