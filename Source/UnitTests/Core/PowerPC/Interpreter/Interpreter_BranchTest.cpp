// Branch forms whose register effects the differential kernels cannot observe (LR values,
// rfi and sc, which need supervisor state).

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

using namespace Asm;

namespace
{
using BranchTest = InterpreterFixture;
} // namespace

TEST_F(BranchTest, CounterAndLinkRules)
{
  struct Case
  {
    const char* what;
    u32 word;
    u32 ctr;
    u32 lr;
    u32 npc;
    u32 ctr_after;
    u32 lr_after;
  };
  constexpr u32 pc = kCodeAddress;
  const Case cases[] = {
      // BO 0x10: decrement, branch while CTR != 0, no condition.
      {"bdnz with CTR 1", B(0x10, 0, 0x40, 0, 0), 1, 0, pc + 4, 0, 0},
      {"bdnz with CTR 2", B(0x10, 0, 0x40, 0, 0), 2, 0, pc + 0x40, 1, 0},
      {"bcctr ignores the counter", XL(0x10, 0, 528, 0), 0x80004003, 0, 0x80004000, 0x80004003, 0},
      {"bclrl to the old LR", XL(0x14, 0, 16, 1), 0, 0x80005002, 0x80005000, 0, pc + 4},
      {"bcctrl links", XL(0x14, 0, 528, 1), 0x80006000, 0, 0x80006000, 0x80006000, pc + 4},
      {"bla absolute", (18u << 26) | 0x1000 | 3, 0, 0, 0x1000, 0, pc + 4},
      {"b backwards", (18u << 26) | (0x3FFFFF0u & 0x3FFFFFC), 0, 0, pc - 0x10, 0, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    m_ppc.spr[SPR_CTR] = c.ctr;
    m_ppc.spr[SPR_LR] = c.lr;
    Code({c.word});
    m_interpreter.SingleStepInner();
    EXPECT_EQ(m_ppc.pc, c.npc);
    EXPECT_EQ(m_ppc.spr[SPR_CTR], c.ctr_after);
    EXPECT_EQ(m_ppc.spr[SPR_LR], c.lr_after);
  }
}

// bc on each bit of a field holding each of the 16 values, wanting it set and clear: the branch
// is taken exactly when the bit (LT, GT, EQ, SO from the most significant) is as wanted.
TEST_F(BranchTest, ConditionTestsReadTheNamedBit)
{
  constexpr u32 pc = kCodeAddress;
  constexpr u32 kField = 5;
  for (u32 value = 0; value < 16; ++value)
  {
    for (u32 bit = 0; bit < 4; ++bit)
    {
      for (const u32 bo : {0x0Cu, 0x04u}) // branch if true, if false; no counter
      {
        SCOPED_TRACE(testing::Message() << "field " << value << " bit " << bit << " BO " << bo);
        m_ppc.cr_fields.SetField(kField, value);
        Code({B(bo, kField * 4 + bit, 0x40, 0, 0)});
        m_interpreter.SingleStepInner();
        const bool set = ((value >> (3 - bit)) & 1) != 0;
        const bool taken = set == ((bo & 0x08) != 0);
        EXPECT_EQ(m_ppc.pc, taken ? pc + 0x40 : pc + 4);
      }
    }
  }
}

TEST_F(BranchTest, ReturnFromInterruptRestoresMSR)
{
  m_ppc.spr[SPR_SRR0] = 0x80004000;
  m_ppc.spr[SPR_SRR1] = 0xFFFFFFFF;
  m_ppc.msr = 0x783F0000 | MSR::IR | MSR::DR;
  m_power_pc.MSRUpdated();
  Execute(XL(0, 0, 50, 0)); // rfi
  EXPECT_EQ(m_ppc.pc, 0x80004000u);
  // Bits 0x783F0000 stay from the old MSR, the rest from SRR1, POW cleared.
  EXPECT_EQ(m_ppc.msr, (0x87C0FFFFu | 0x783F0000u) & ~MSR::POW);
}

TEST_F(BranchTest, ReturnFromInterruptIsPrivileged)
{
  m_ppc.spr[SPR_SRR0] = 0x80004000;
  EnterUserMode();
  const u32 msr = m_ppc.msr;
  Execute(XL(0, 0, 50, 0));
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 4);
  EXPECT_EQ(m_ppc.msr, msr);
  EXPECT_EQ(m_ppc.spr[SPR_SRR1], 0x40000u);
  EXPECT_NE(m_ppc.pending_exceptions & PowerPC::ExceptionBit::Program, 0u);
}

TEST_F(BranchTest, SystemCallIsDeliveredAtOnce)
{
  Execute(0x44000002); // sc
  EXPECT_EQ(m_ppc.pc, 0xC00u);
  EXPECT_EQ(m_ppc.spr[SPR_SRR0], kCodeAddress + 4);
  EXPECT_EQ(m_ppc.pending_exceptions & PowerPC::ExceptionBit::SystemCall, 0u);
}
