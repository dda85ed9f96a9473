// Results this processor defines where the architecture leaves them open (and where qemu's
// model differs), plus the exceptions of the traps. Everything else is compared with qemu by
// the differential kernels.

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

using namespace Asm;

namespace
{
using IntegerTest = InterpreterFixture;

constexpr u32 kXER_SO = 0x80000000;
constexpr u32 kXER_OV = 0x40000000;
constexpr u32 kXER_CA = 0x20000000;
} // namespace

TEST_F(IntegerTest, DefinedResultsOfUndefinedCases)
{
  struct Case
  {
    const char* what;
    u32 word; // rD = r3, rA = r4, rB = r5
    u32 a;
    u32 b;
    u32 xer_in;
    u32 result;
    u32 xer;
    u32 cr0; // 4-bit field, checked only for Rc forms
  };
  const Case cases[] = {
      {"divw MIN/-1", XO(3, 4, 5, 491, 0, 0), 0x80000000, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0},
      {"divwo MIN/-1", XO(3, 4, 5, 491, 1, 0), 0x80000000, 0xFFFFFFFF, 0, 0xFFFFFFFF,
       kXER_SO | kXER_OV, 0},
      {"divw 5/0", XO(3, 4, 5, 491, 0, 0), 5, 0, 0, 0, 0, 0},
      {"divw -5/0", XO(3, 4, 5, 491, 0, 0), 0xFFFFFFFB, 0, 0, 0xFFFFFFFF, 0, 0},
      {"divwuo. 7/0", XO(3, 4, 5, 459, 1, 1), 7, 0, 0, 0, kXER_SO | kXER_OV, 0x2 | 0x1},
      {"divwu -1/0", XO(3, 4, 5, 459, 0, 0), 0xFFFFFFFF, 0, 0, 0, 0, 0},
      {"addme CA=1", XO(3, 4, 0, 234, 0, 0), 0x1234, 0, kXER_CA, 0x1234, kXER_CA, 0},
      {"addme CA=0 of 0", XO(3, 4, 0, 234, 0, 0), 0, 0, 0, 0xFFFFFFFF, 0, 0},
      {"subfic from 0", D(8, 3, 4, 0x1234), 0, 0, 0, 0x1234, kXER_CA, 0},
      {"sraw by 1", X(31, 4, 3, 5, 792), 0x80000001, 1, 0, 0xC0000000, kXER_CA, 0},
      {"sraw by 0", X(31, 4, 3, 5, 792), 0x80000001, 0, kXER_CA, 0x80000001, 0, 0},
      {"sraw by 40", X(31, 4, 3, 5, 792), 0x80000001, 40, 0, 0xFFFFFFFF, kXER_CA, 0},
      {"slw by 32", X(31, 4, 3, 5, 24), 0xFFFFFFFF, 32, 0, 0, 0, 0},
      {"slw by 63", X(31, 4, 3, 5, 24), 0xFFFFFFFF, 63, 0, 0, 0, 0},
      {"srawi by 0", X(31, 4, 3, 0, 824), 0x80000001, 0, kXER_CA, 0x80000001, 0, 0},
      {"rlwinm wrap", M(21, 4, 3, 0, 30, 1), 0xFFFFFFFF, 0, 0, 0xC0000003, 0, 0},
      {"addo keeps SO", XO(3, 4, 5, 266, 1, 0), 1, 2, kXER_SO | kXER_OV, 3, kXER_SO, 0},
      {"nego. MIN", XO(3, 4, 0, 104, 1, 1), 0x80000000, 0, 0, 0x80000000, kXER_SO | kXER_OV,
       0x8 | 0x1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    m_ppc.gpr[4] = c.a;
    m_ppc.gpr[5] = c.b;
    m_ppc.SetXER(c.xer_in);
    m_ppc.cr_fields.Set(0);
    Execute(c.word);
    EXPECT_EQ(m_ppc.gpr[3], c.result);
    EXPECT_EQ(m_ppc.GetXER() & 0xE0000000, c.xer);
    if (c.word & 1)
    {
      EXPECT_EQ(m_ppc.cr_fields.GetField(0), c.cr0);
    }
  }
}

TEST_F(IntegerTest, TrapsRaiseProgramExceptionOnlyWhenTheyFire)
{
  // tw 4, r4, r5 (equal): does not fire for 1 vs 2, fires for 2 vs 2.
  m_ppc.gpr[4] = 1;
  m_ppc.gpr[5] = 2;
  Execute(X(31, 4, 4, 5, 4));
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 4);
  EXPECT_EQ(m_ppc.pending_exceptions, 0u);

  m_ppc.gpr[4] = 2;
  Execute(X(31, 4, 4, 5, 4));
  EXPECT_EQ(m_ppc.pc, 0x700u);
  EXPECT_EQ(m_ppc.spr[SPR_SRR0], kCodeAddress);
  EXPECT_EQ(m_ppc.spr[SPR_SRR1] & 0x1F0000, 0x20000u);

  // twi 0x02 (less than, unsigned), r4, -1: 2 < 0xFFFFFFFF fires.
  ResetMSR();
  Execute(D(3, 2, 4, 0xFFFF));
  EXPECT_EQ(m_ppc.pc, 0x700u);
}
