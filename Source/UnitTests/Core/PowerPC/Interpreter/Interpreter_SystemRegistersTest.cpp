#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/HW/Memmap.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

using namespace Asm;

namespace
{
class SystemRegistersTest : public InterpreterFixture
{
protected:
  void MoveToSPR(u32 spr, u32 value)
  {
    m_ppc.gpr[3] = value;
    Execute(MTSPR(spr, 3));
  }

  u32 MoveFromSPR(u32 spr)
  {
    Execute(MFSPR(4, spr));
    return m_ppc.gpr[4];
  }
};
} // namespace

TEST_F(SystemRegistersTest, XERIsComposedFromItsParts)
{
  MoveToSPR(SPR_XER, 0xE000007F);
  EXPECT_EQ(MoveFromSPR(SPR_XER), 0xE000007Fu);
  MoveToSPR(SPR_XER, 0xE00000FF);
  EXPECT_EQ(MoveFromSPR(SPR_XER), 0xE000007Fu);
  EXPECT_EQ(m_ppc.GetCarry(), 1u);
  EXPECT_EQ(m_ppc.GetXER_ByteCount(), 0x7Fu);
}

TEST_F(SystemRegistersTest, ReadRefreshes)
{
  m_ppc.spr[SPR_PMC1] = 0x1234;
  EXPECT_EQ(MoveFromSPR(SPR_UPMC1), 0x1234u);
  m_ppc.spr[SPR_IABR] = 0x80003101;
  EXPECT_EQ(MoveFromSPR(SPR_IABR), 0x80003100u);
  EXPECT_EQ(m_ppc.spr[SPR_IABR], 0x80003101u);
  m_ppc.spr[SPR_WPAR] = 0x0C008001;
  EXPECT_EQ(MoveFromSPR(SPR_WPAR), 0x0C008000u);
  // An expired (negative) decrementer reads as stored.
  m_ppc.spr[SPR_DEC] = 0xFFFFFFF0;
  EXPECT_EQ(MoveFromSPR(SPR_DEC), 0xFFFFFFF0u);
}

TEST_F(SystemRegistersTest, DecrementerWrittenNegativeRaisesItsException)
{
  LogCapture log;
  m_ppc.spr[SPR_DEC] = 1;
  MoveToSPR(SPR_DEC, 0xFFFFFFFF);
  EXPECT_EQ(m_ppc.pending_exceptions & PowerPC::ExceptionBit::Decrementer,
            PowerPC::ExceptionBit::Decrementer);
  m_ppc.pending_exceptions = 0;
  MoveToSPR(SPR_DEC, 0xFFFFFFFE);
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);
  EXPECT_EQ(log.Count("Software triggered Decrementer exception"), 1u);
}

TEST_F(SystemRegistersTest, ThermalSensors)
{
  struct Case
  {
    u32 thrm1; // written with V set; threshold in bits 23-29
    bool tiv;
    bool tin;
  };
  constexpr u32 kV = 1, kTID = 4, kTIV = 1u << 30, kTIN = 1u << 31;
  const Case cases[] = {
      {kV | kTID | (0u << 23), true, false}, // TID: threshold above 42?
      {kV | kTID | (43u << 23), true, true},
      {kV | (41u << 23), true, true}, // no TID: threshold below 42?
      {kV | (43u << 23), true, false},
      {(43u << 23), false, false}, // not valid
  };
  m_ppc.spr[SPR_THRM3] = 1;
  for (const Case& c : cases)
  {
    MoveToSPR(SPR_THRM1, c.thrm1);
    EXPECT_EQ((m_ppc.spr[SPR_THRM1] & kTIV) != 0, c.tiv) << std::hex << c.thrm1;
    EXPECT_EQ((m_ppc.spr[SPR_THRM1] & kTIN) != 0, c.tin) << std::hex << c.thrm1;
  }
  MoveToSPR(SPR_THRM3, 0);
  EXPECT_EQ(m_ppc.spr[SPR_THRM1] & kTIV, 0u);
}

TEST_F(SystemRegistersTest, UserModeAccessIsLimited)
{
  EnterUserMode();
  m_ppc.spr[SPR_LR] = 0x1111;
  EXPECT_EQ(MoveFromSPR(SPR_LR), 0x1111u);
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);

  m_ppc.gpr[4] = 0x5555;
  Execute(MFSPR(4, SPR_SRR0));
  EXPECT_EQ(m_ppc.gpr[4], 0x5555u);
  EXPECT_EQ(m_ppc.spr[SPR_SRR1], 0x40000u);
  EXPECT_NE(m_ppc.pending_exceptions & PowerPC::ExceptionBit::Program, 0u);

  // mtmsr in user mode changes nothing and is delivered at once.
  const u32 msr = m_ppc.msr;
  m_ppc.pending_exceptions = 0;
  m_ppc.gpr[3] = 0;
  Execute(X(31, 3, 0, 0, 146));
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 4);
  EXPECT_EQ(m_ppc.msr, msr);
  EXPECT_EQ(m_ppc.spr[SPR_SRR1], 0x40000u);
}

TEST_F(SystemRegistersTest, EnablingInterruptsTakesAPendingOneAtOnce)
{
  m_ppc.pending_exceptions = PowerPC::ExceptionBit::External;
  m_ppc.gpr[3] = m_ppc.msr | MSR::EE;
  Code({X(31, 3, 0, 0, 146), D(14, 4, 0, 1)}); // mtmsr r3; li r4, 1
  Step();
  EXPECT_EQ(m_ppc.pc, 0x500u);
  EXPECT_EQ(m_ppc.spr[SPR_SRR0], kCodeAddress + 4);
  EXPECT_EQ(m_ppc.pending_exceptions & PowerPC::ExceptionBit::External, 0u);
}

// mtmsr that enables either floating-point exception mode while FPSCR[FEX] is set takes the
// floating-point enabled program exception at once.
TEST_F(SystemRegistersTest, EnablingFloatingPointExceptionsTakesAPendingOne)
{
  for (const u32 mode : {0u, MSR::FE0, MSR::FE1, MSR::FE0 | MSR::FE1})
  {
    SCOPED_TRACE(mode);
    ResetMSR();
    m_ppc.fpscr = 0xE0800080; // FX, FEX, VX, VXISI, VE
    m_ppc.gpr[3] = m_ppc.msr | mode;
    Execute(X(31, 3, 0, 0, 146)); // mtmsr r3
    if (mode == 0)
    {
      EXPECT_EQ(m_ppc.pc, kCodeAddress + 4);
      EXPECT_EQ(m_ppc.pending_exceptions & PowerPC::ExceptionBit::Program, 0u);
      continue;
    }
    EXPECT_EQ(m_ppc.pc, 0x700u);
    EXPECT_NE(m_ppc.spr[SPR_SRR1] & 0x100000u, 0u);
  }
}

TEST_F(SystemRegistersTest, ConditionRegisterMoves)
{
  m_ppc.cr_fields.Set(0x12345678);
  m_ppc.gpr[3] = 0xFFFFFFFF;
  Execute((31u << 26) | (3u << 21) | (0x80u << 12) | (144u << 1)); // mtcrf 0x80, r3
  EXPECT_EQ(m_ppc.cr_fields.Get(), 0xF2345678u);
  Execute(X(31, 5, 0, 0, 19)); // mfcr r5
  EXPECT_EQ(m_ppc.gpr[5], 0xF2345678u);

  // mcrxr: SO, OV, CA into cr3, then cleared.
  m_ppc.SetXER(0xE0000000);
  Execute(X(31, 3u << 2, 0, 0, 512));
  EXPECT_EQ(m_ppc.cr_fields.GetField(3), 0xEu);
  EXPECT_EQ(m_ppc.GetXER() & 0xE0000000, 0u);
}

TEST_F(SystemRegistersTest, FloatingPointStatusMoves)
{
  // mcrfs cr2, 0: FX FEX VX OX into cr2, FX and OX cleared, FEX and VX recomputed.
  m_ppc.fpscr = 0x80000000 | 0x40000000 | 0x20000000 | 0x10000000 | 0x01000000 | 0x80;
  Execute(X(63, 2u << 2, 0, 0, 64));
  EXPECT_EQ(m_ppc.cr_fields.GetField(2), 0xFu);
  EXPECT_EQ(m_ppc.fpscr & 0xF0000000, 0x60000000u);

  // mtfsb1 of a set exception bit leaves FX clear.
  m_ppc.fpscr = 0x02000000;    // XX
  Execute(X(63, 6, 0, 0, 38)); // mtfsb1 6 (XX)
  EXPECT_EQ(m_ppc.fpscr & 0x80000000, 0u);
  m_ppc.fpscr = 0;
  Execute(X(63, 6, 0, 0, 38));
  EXPECT_EQ(m_ppc.fpscr, 0x82000000u);

  // mffs puts FPSCR in the low word of f1.
  Execute(X(63, 1, 0, 0, 583));
  EXPECT_EQ(m_ppc.ps[1].first, 0xFFF8000082000000u);

  // mtfsf 0xFF from f2: reserved bit 0x800 stays clear, FX is not set by the copy; the
  // invalid-operation bits give VX and, with VE among the enables, FEX.
  m_ppc.ps[2].first = 0x0000000000000FFF;
  Execute((63u << 26) | (0xFFu << 17) | (2u << 11) | (711u << 1));
  EXPECT_EQ(m_ppc.fpscr, 0x600007FFu);
}
