/*
 * Tests the DSP interpreter from its single helpers up to whole programs. DSPInterpreterTest calls
 * the helpers directly on an initialised core and reads the registers back. DSPProgramTest
 * assembles each row of s_programs, runs it from IRAM 0 until it halts and hands the core to the
 * row's check. The remaining tests cover cycle budgets, the external interrupt, the dispatch
 * tables and random code. Code is written with IRAM protection lifted and followed by Reset, then
 * pc and control_reg are set by hand, because Reset leaves the core halted.
 */
#include "Core/DSP/DSPInterpreter.h"

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPIntTables.h"
#include "Core/DSP/DSPTables.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/DSP/DSPAssembler.h"
#include "TestSupport/LogCapture.h"

namespace
{
// These cores run their cycles in the interpreter.
DSP::CoreInitOptions InterpreterOptions()
{
  DSP::CoreInitOptions options;
  options.core_type = DSP::CoreType::Interpreter;
  return options;
}

// One core per test. No is the answer to the question about the ROM hashes, as Yes would make
// Initialize fail.
class DSPInterpreterTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_alerts.AnswerQuestions(false);
    ASSERT_TRUE(m_core.Initialize(InterpreterOptions()));
  }

  DSP::DSPState& S() { return m_core.GetDSPState(); }
  DSP::Interpreter::Interpreter& I() { return m_core.GetInterpreter(); }

  AlertRecorder m_alerts;
  DSP::DSPCore m_core;
};

TEST_F(DSPInterpreterTest, RegistersByNumber)
{
  // Stack registers pop on read and push on write.
  I().OpStoreRegister(DSP::DSP_REG_ST0, 0x1111);
  // The second write pushes 0x1111 one level down, so the reads return the values in reverse order
  // and leave the stack pointer at 0.
  I().OpStoreRegister(DSP::DSP_REG_ST0, 0x2222);
  EXPECT_EQ(I().OpReadRegister(DSP::DSP_REG_ST0), 0x2222);
  EXPECT_EQ(I().OpReadRegister(DSP::DSP_REG_ST0), 0x1111);
  EXPECT_EQ(S().reg_stack_ptrs[DSP::CALL], 0);

  I().OpStoreRegister(DSP::DSP_REG_ACH0, 0x0080);
  // The accumulator is kept as a 40-bit value sign-extended to 64 bits. Setting bit 39 through the
  // high part 0x80 therefore fills bits 40 to 63 with ones, and the high part reads back as
  // 0xFF80.
  EXPECT_EQ(static_cast<u64>(S().r.ac[0]) >> 40, 0xFFFFFFu);
  EXPECT_EQ(I().OpReadRegister(DSP::DSP_REG_ACH0), 0xFF80);

  struct Masked
  {
    int reg;
    u16 written;
    u16 read;
  };
  // Some registers keep only part of what is written: bit 8 of SR stays 0, and CR and PROD.H keep
  // their low eight bits. AX1.H and WR3 keep all 16.
  for (const Masked& m :
       {Masked{DSP::DSP_REG_SR, 0xFFFF, 0xFEFF}, Masked{DSP::DSP_REG_CR, 0x1234, 0x34},
        Masked{DSP::DSP_REG_PRODH, 0x1234, 0x34}, Masked{DSP::DSP_REG_AXH1, 0xABCD, 0xABCD},
        Masked{DSP::DSP_REG_WR0 + 3, 0x0F0F, 0x0F0F}, Masked{0x20 + 2, 0x7777, 0x7777}})
  {
    I().OpStoreRegister(m.reg, m.written);
    EXPECT_EQ(I().OpReadRegister(m.reg), m.read) << m.reg;
  }
  // Numbers are five bits: 0x22 is AR2.
  EXPECT_EQ(S().r.ar[2], 0x7777);
}

TEST_F(DSPInterpreterTest, AccumulatorMidSaturatesInFortyBitMode)
{
  struct Case
  {
    s64 acc;
    bool mode40;
    u16 mid;
  };
  // In 40-bit mode a value outside the signed 32-bit range reads as the nearest limit: 0x80000000
  // is one too large and gives 0x7FFF, and one below -0x80000000 gives 0x8000. Without the mode,
  // bits 16 to 31 are returned as they are.
  for (const Case& c :
       {Case{0x0080000000, true, 0x7FFF}, Case{static_cast<s64>(0xFFFFFFFF7FFFFFFF), true, 0x8000},
        Case{0x0080000000, false, 0x8000},
        Case{static_cast<s64>(0xFFFFFFFF7FFFFFFF), false, 0x7FFF},
        Case{0x0012345678, true, 0x1234}})
  {
    S().r.sr = c.mode40 ? DSP::SR_40_MODE_BIT : 0;
    I().WriteAccumulator40(0, c.acc);
    EXPECT_EQ(I().OpReadRegister(DSP::DSP_REG_ACM0), c.mid) << std::hex << c.acc;
  }

  S().r.sr = DSP::SR_40_MODE_BIT;
  I().WriteAccumulator40(1, 0x12345678AB);
  I().OpStoreRegister(DSP::DSP_REG_ACM1, 0x9000);
  // In 40-bit mode a load into the middle word sets the whole accumulator: 0x9000 is negative, so
  // the high part becomes 0xFF, and the old low word 0x78AB is cleared.
  I().ExtendAccumulatorOnLoad(DSP::DSP_REG_ACM1);
  EXPECT_EQ(I().ReadAccumulator40(1), static_cast<s64>(0xFFFFFFFF90000000));
  S().r.sr = 0;
  I().OpStoreRegister(DSP::DSP_REG_ACM1, 0x1000);
  // With the mode off only the middle word changes, so the high part stays 0xFF from the load
  // before, although 0x1000 is positive.
  I().ExtendAccumulatorOnLoad(DSP::DSP_REG_ACM1);
  EXPECT_EQ(I().ReadAccumulator40(1), static_cast<s64>(0xFFFFFFFF10000000));
  // Carries beyond 40 bits are dropped.
  I().WriteAccumulator40(0, 0x8000000000);
  // Bit 39 is the sign, so 0x8000000000 comes back as the most negative 40-bit value.
  EXPECT_EQ(I().ReadAccumulator40(0), -0x8000000000);
}

TEST_F(DSPInterpreterTest, ProductAndRounding)
{
  // The product is kept in four parts: low, M1, high and M2. 0xFFFF + 0x0001 in the middle gives
  // 0x100000000, and the high part 0xFF counts as -0x100000000. They cancel, and the low 1 is
  // left.
  S().r.prod[0] = 0x0001;
  S().r.prod[1] = 0xFFFF;
  S().r.prod[2] = 0x00FF;
  S().r.prod[3] = 0x0001;
  // M1 + M2 carries into the high part, which is signed.
  EXPECT_EQ(I().ReadProduct(), 0x0000000001 - 0x100000000 + 0x100000000);
  I().WriteProduct(0x12345678AB);
  EXPECT_EQ(S().r.prod[0], 0x78AB);
  EXPECT_EQ(S().r.prod[1], 0x3456);
  EXPECT_EQ(S().r.prod[2], 0x0012);
  // Writing a product puts the whole middle word in M1 and clears M2, so the same value can be
  // held in different parts after a multiplication and after a write.
  EXPECT_EQ(S().r.prod[3], 0x0000);
  // A low word of exactly 0x8000 is a tie and goes to the even neighbour: 0x18000 up to 0x20000,
  // and 0x28000 down to 0x20000, which is what the sum in the next check comes to. One more,
  // 0x28001, is past the tie and rounds up.
  EXPECT_EQ(DSP::Interpreter::RoundToEven16(0x18000), 0x20000);
  EXPECT_EQ(DSP::Interpreter::RoundToEven16(0x28000), 0x28000 + 0x7FFF - 0xFFFF);
  EXPECT_EQ(DSP::Interpreter::RoundToEven16(0x28001), 0x30000);
}

TEST_F(DSPInterpreterTest, FlagsFromResults)
{
  struct Case
  {
    s64 value;
    u16 flags;
  };
  // The flags are 0x04 for zero, 0x08 for negative, 0x10 for outside signed 32 bits, and 0x20 when
  // bits 31 and 30 are equal. 0x80000000 has bits 1 and 0 there, so only 0x10 is set. 0xC0000000
  // has 1 and 1 and gets 0x30.
  for (const Case& c : {Case{0, 0x24}, Case{0x0080000000, 0x10}, Case{0x00C0000000, 0x30},
                        Case{0x0040000000, 0x00}, Case{-1, 0x28}})
  {
    S().r.sr = 0xFFFF;
    I().SetFlags40(c.value, false, false);
    // Only the low six bits are recomputed. Everything from bit 6 up, the sticky overflow at 0x80
    // included, keeps the ones set before the call.
    EXPECT_EQ(S().r.sr, 0xFFC0 | c.flags) << std::hex << c.value;
  }
  S().r.sr = 0;
  // The three arguments after the value are carry, overflow and outside-32-bits. 0xBB is carry
  // 0x01, overflow 0x02, negative 0x08, outside 0x10, equal top bits 0x20 and sticky overflow
  // 0x80.
  I().SetFlags16(0xC000, true, true, true);
  EXPECT_EQ(S().r.sr, 0x00BB);
  // The sticky overflow stays when the flags are next computed.
  I().SetFlags16(0x4000, false, false, false);
  EXPECT_EQ(S().r.sr, 0x0080);

  // 0x7F'FFFF'FFFF + 1 overflows to the most negative 40-bit value.
  S().r.sr = 0;
  I().SetFlagsAdd(0x7FFFFFFFFF, 1, -0x8000000000);
  EXPECT_EQ(S().r.sr & 0x0B, 0x0A);
  // -1 + 1 carries out of the top and gives zero, hence 0x05.
  I().SetFlagsAdd(-1, 1, 0);
  EXPECT_EQ(S().r.sr & 0x0F, 0x05);
  // Carry after a subtraction means no borrow: 5 - 5 sets it together with zero, while 0 - 1
  // borrows and leaves only the sign.
  I().SetFlagsSub(5, 5, 0);
  EXPECT_EQ(S().r.sr & 0x0F, 0x05);
  I().SetFlagsSub(0, 1, -1);
  EXPECT_EQ(S().r.sr & 0x0F, 0x08);

  I().SetLogicZero(true);
  EXPECT_TRUE(I().IsSRBitSet(DSP::SR_LOGIC_ZERO));
  I().SetLogicZero(false);
  EXPECT_FALSE(I().IsSRBitSet(DSP::SR_LOGIC_ZERO));
}

TEST_F(DSPInterpreterTest, ConditionCodes)
{
  // One row of truths for codes 0-15 per status value.
  struct Case
  {
    u16 sr;
    u16 true_codes;
  };
  // Bit n of true_codes is the expected answer for code n. Codes come in opposite pairs: with Z
  // clear, code 4 is true and 5 false, and with Z set they change places. Code 15 is true in each
  // row.
  for (const Case& c : {
           Case{0x0000, 0b1001'1001'0101'0101}, Case{0x0004, 0b1001'1001'0110'1001}, // Z
           Case{0x0008, 0b1001'1001'0101'1010},                                      // S: less
           Case{0x000A, 0b1101'1001'0101'0101}, // S and O: not less
           Case{0x0011, 0b1001'0110'1001'0101}, // A and C
           Case{0x0060, 0b1010'0101'0101'0101}, // T and LZ
       })
  {
    S().r.sr = c.sr;
    for (u8 code = 0; code < 16; ++code)
      EXPECT_EQ(I().TestCondition(code), ((c.true_codes >> code) & 1) != 0)
          << c.sr << " " << int{code};
  }
}

TEST_F(DSPInterpreterTest, AddressRegistersWrapInTheirBuffer)
{
  // WR = 0x000F makes a buffer of 16 words, 0x1000 to 0x100F. From 0x1004, adding 14 would reach
  // 0x1012 and wraps to 0x1002, and taking 6 away would reach 0x0FFE and wraps to 0x100E.
  S().r.wr[0] = 0x000F;
  S().r.ar[0] = 0x100F;
  EXPECT_EQ(I().StepAddressRegisterUp(0), 0x1000);
  S().r.ar[0] = 0x1000;
  EXPECT_EQ(I().StepAddressRegisterDown(0), 0x100F);
  S().r.ar[0] = 0x1004;
  // The step functions return the new address and leave AR as it is, so the four checks from here
  // on all start at 0x1004.
  EXPECT_EQ(I().AddToAddressRegister(0, 14), 0x1002);
  EXPECT_EQ(I().AddToAddressRegister(0, -6), 0x100E);
  EXPECT_EQ(I().SubFromAddressRegister(0, 6), 0x100E);
  EXPECT_EQ(I().SubFromAddressRegister(0, -14), 0x1002);

  // With WR = 0xFFFF the sums are plain 16-bit arithmetic.
  S().r.wr[1] = 0xFFFF;
  for (const u16 ar : {u16{0x0000}, u16{0x7FFF}, u16{0xFFFF}, u16{0x1234}})
  {
    S().r.ar[1] = ar;
    EXPECT_EQ(I().StepAddressRegisterUp(1), static_cast<u16>(ar + 1));
    EXPECT_EQ(I().StepAddressRegisterDown(1), static_cast<u16>(ar - 1));
    // -32768 is included because its negation does not fit in an s16, which matters where a
    // subtraction is done by adding the negated index.
    for (const s16 ix : {s16{0}, s16{1}, s16{-1}, s16{0x7FFF}, s16{-32768}, s16{300}})
    {
      EXPECT_EQ(I().AddToAddressRegister(1, ix), static_cast<u16>(ar + ix)) << ar << " " << ix;
      EXPECT_EQ(I().SubFromAddressRegister(1, ix), static_cast<u16>(ar - ix)) << ar << " " << ix;
    }
  }
}

TEST_F(DSPInterpreterTest, WriteBackLogLandsInSlotOrder)
{
  // Writes wait in the log until the commit. Slots 1 and 2 both push on ST1 and land in slot
  // order, so 0x0002 ends on top.
  I().LogDeferredWrite(0, DSP::DSP_REG_ACH1, 0x00FF);
  I().LogDeferredWrite(1, DSP::DSP_REG_ST1, 0x0001);
  I().LogDeferredWrite(2, DSP::DSP_REG_ST1, 0x0002);
  I().CommitWriteBackLog();
  EXPECT_EQ(I().OpReadRegister(DSP::DSP_REG_ACH1), 0xFFFF);
  EXPECT_EQ(I().OpReadRegister(DSP::DSP_REG_ST1), 0x0002);
  EXPECT_EQ(I().OpReadRegister(DSP::DSP_REG_ST1), 0x0001);
  // Committed slots are empty again.
  S().r.ac[1] = 0;
  // A slot that kept its entry would write ACH1 again here and make the accumulator nonzero.
  I().CommitWriteBackLog();
  EXPECT_EQ(S().r.ac[1], 0);
}

TEST_F(DSPInterpreterTest, UnrecognisedOpcodesAreLogged)
{
  LogCapture log({"DSPLLE"});
  I().HandleNop(0x0000);
  I().HandleNop(0x0001);
  // 0x0000 is the real NOP and is not logged, so only 0x0001 counts.
  EXPECT_EQ(log.Count("LLE: Unrecognized opcode"), 1u);
  EXPECT_TRUE(log.Contains("LLE: Unrecognized opcode 0x0001"));
}
} // namespace

namespace
{
// A DSP program from IRAM 0, run until it halts; the check sees the core afterwards.
struct Program
{
  const char* name;
  const char* source;
  std::function<void(DSP::DSPCore&)> check;
};

// gtest finds this function by the argument's type and prints the program's name instead of the
// raw bytes of the struct.
void PrintTo(const Program& program, std::ostream* os)
{
  *os << program.name;
}

u16 Dram(DSP::DSPCore& core, u16 address)
{
  return core.GetDSPState().dram->Words()[address];
}

const DSP::DSPRegisters& Regs(DSP::DSPCore& core)
{
  return core.GetDSPState().r;
}

const Program s_programs[] = {
    {"LriIntoMidSignExtendsInFortyBitMode", R"(
        lri $SR, #0x4000
        lri $AC0.L, #0x1234
        lri $AC0.M, #0x8000
        lri $SR, #0x0000
        lri $AC1.L, #0x1234
        lri $AC1.M, #0x8000
        halt)",
     [](DSP::DSPCore& c)
     {
       // The same two loads differ only in SR. In 40-bit mode the load of 0x8000 extends the sign
       // and clears the low word, so 0x1234 is lost. Without it the low word stays and the high
       // part is 0.
       EXPECT_EQ(Regs(c).ac[0], -0x80000000LL);
       EXPECT_EQ(Regs(c).ac[1], 0x80001234LL);
     }},
    {"LrisSignExtendsItsByte", "lris $AX0.H, #0x80\nhalt",
     [](DSP::DSPCore& c) { EXPECT_EQ(Regs(c).ax[0][1], 0xFF80); }},
    {"MrrFromAStackPopsIt", R"(
        lri $ST0, #0x1234
        mrr $AX0.L, $ST0
        halt)",
     [](DSP::DSPCore& c)
     {
       // Reading ST0 as a source pops it, so the stack pointer is back at 0 after the one push.
       EXPECT_EQ(Regs(c).ax[0][0], 0x1234);
       EXPECT_EQ(c.GetDSPState().reg_stack_ptrs[DSP::CALL], 0);
     }},
    {"PagedStoresSaturateAndSignExtend", R"(
        lri $CR, #0x00
        lri $AC0.H, #0x0001
        lri $SR, #0x4000
        srs @0x0010, $AC0.M
        lri $AC1.H, #0x00FF
        srsh @0x0011, $AC1.H
        lri $AX0.L, #0x5678
        sr @0x0020, $AX0.L
        lri $CR, #0x00
        lrs $AX1.H, @0x0020
        halt)",
     [](DSP::DSPCore& c)
     {
       // AC0.H = 1 makes the value 0x100000000, too large for 32 bits, so the middle word is
       // stored as 0x7FFF in 40-bit mode. The high part 0xFF is stored sign-extended to a whole
       // word.
       EXPECT_EQ(Dram(c, 0x10), 0x7FFF);
       EXPECT_EQ(Dram(c, 0x11), 0xFFFF);
       EXPECT_EQ(Regs(c).ax[1][1], 0x5678);
     }},
    {"LoadThroughTheAddressRegisterItLoads", R"(
        lri $AX0.L, #0x0042
        sr @0x0005, $AX0.L
        lri $AR0, #0x0005
        lrri $AR0, @$AR0
        lri $AR1, #0x0007
        lri $AX1.L, #0x0099
        srrd @$AR1, $AX1.L
        halt)",
     [](DSP::DSPCore& c)
     {
       // The load writes 0x0042 into AR0 first and the step then makes it 0x0043. Stepping first
       // would lose the increment under the loaded value.
       EXPECT_EQ(Regs(c).ar[0], 0x0043);
       EXPECT_EQ(Dram(c, 7), 0x0099);
       EXPECT_EQ(Regs(c).ar[1], 0x0006);
     }},
    {"ShortAddressesReachTheMailbox", "si @DMBH, #0x1234\nsi @DMBL, #0x5678\nhalt",
     [](DSP::DSPCore& c)
     { EXPECT_EQ(c.GetDSPState().PeekMailbox(DSP::kDSPMailbox), 0x92345678u); }},
    {"StatusBitsBySetAndClear", R"(
        lri $SR, #0x0040
        sbset #0x07
        sbclr #0x00
        halt)",
     [](DSP::DSPCore& c) { EXPECT_EQ(Regs(c).sr, 0x2000); }},
    {"AddarnWrapsInItsBuffer", R"(
        lri $WR0, #0x00FF
        lri $AR0, #0x01F0
        lri $IX1, #0x0020
        addarn $AR0, $IX1
        halt)",
     [](DSP::DSPCore& c) { EXPECT_EQ(Regs(c).ar[0], 0x0110); }},
    {"InstructionMemoryLoadsIntoTheMiddleWord", R"(
        lri $AR2, #0x8003
        ilrri $AC1.M, @$AR2
        halt)",
     [](DSP::DSPCore& c)
     {
       // SetUp fills IROM word i with i * 7, so address 0x8003 holds 21, which lands in bits 16 to
       // 31.
       EXPECT_EQ(Regs(c).ac[1], 21 << 16);
       EXPECT_EQ(Regs(c).ar[2], 0x8004);
     }},
    {"LoopiRepeatsOneInstruction", "loopi #0x03\niar $AR1\nhalt",
     [](DSP::DSPCore& c)
     {
       // The instruction after loopi runs three times. The zeros below show that the loop took its
       // address and count off the stacks when it ended.
       EXPECT_EQ(Regs(c).ar[1], 3);
       EXPECT_EQ(Regs(c).st[DSP::CALL], 0);
       EXPECT_EQ(Regs(c).st[DSP::LOOP_ADDRESS], 0);
       EXPECT_EQ(Regs(c).st[DSP::LOOP_COUNTER], 0);
     }},
    {"LoopWithZeroCountSkipsATwoWordBody", R"(
        lri $AX0.L, #0x0000
        loop $AX0.L
        lri $AX1.L, #0x1111
        halt)",
     [](DSP::DSPCore& c) { EXPECT_EQ(Regs(c).ax[1][0], 0); }},
    {"BloopiRunsItsBody", R"(
        bloopi #0x02, last
        iar $AR0
last:   iar $AR1
        iar $AR2
        halt)",
     [](DSP::DSPCore& c)
     {
       // The end label names the last instruction of the body, which is repeated with it: AR0 and
       // AR1 both step twice, and AR2 steps once after the loop.
       EXPECT_EQ(Regs(c).ar[0], 2);
       EXPECT_EQ(Regs(c).ar[1], 2);
       EXPECT_EQ(Regs(c).ar[2], 1);
     }},
    {"BloopiWithZeroCountContinuesAfterTheBody", R"(
        bloopi #0x00, last
        iar $AR0
last:   iar $AR1
        iar $AR2
        halt)",
     [](DSP::DSPCore& c)
     {
       // A count of 0 skips the body together with its last instruction, so only AR2 steps.
       EXPECT_EQ(Regs(c).ar[0], 0);
       EXPECT_EQ(Regs(c).ar[1], 0);
       EXPECT_EQ(Regs(c).ar[2], 1);
     }},
    {"JumpOutOfALoopBodyLeavesTheLoop", R"(
        bloopi #0x03, last
        iar $AR0
last:   jmp out
out:    halt)",
     [](DSP::DSPCore& c)
     {
       // The jump at the end of the body takes pc out, so the loop does not count down or repeat.
       // Its entry stays on the stacks, and the counter still reads 3.
       EXPECT_EQ(Regs(c).ar[0], 1);
       EXPECT_EQ(Regs(c).st[DSP::LOOP_COUNTER], 3);
     }},
    {"CallAndReturn", R"(
        call sub
        iar $AR0
        lri $AR3, #sub
        callr $AR3
        iar $AR0
        halt
sub:    iar $AR1
        ret)",
     [](DSP::DSPCore& c)
     {
       // Both call forms return to the word after them: call takes two words and callr one. A
       // wrong return address would miss an iar on AR0.
       EXPECT_EQ(Regs(c).ar[0], 2);
       EXPECT_EQ(Regs(c).ar[1], 2);
       EXPECT_EQ(c.GetDSPState().reg_stack_ptrs[DSP::CALL], 0);
     }},
    {"RtiRestoresTheStatusAsPushed", R"(
        lri $ST0, #back
        lri $ST1, #0x0123
        rti
        iar $AR0
back:   halt)",
     [](DSP::DSPCore& c)
     {
       // rti takes the new pc from ST0 and the status from ST1. The iar between is jumped over, so
       // AR0 stays 0.
       EXPECT_EQ(Regs(c).sr, 0x0123);
       EXPECT_EQ(Regs(c).ar[0], 0);
     }},
    {"IfSkipsATwoWordInstruction", R"(
        lri $SR, #0x0000
        ifz
        lri $AX0.L, #0x5555
        lri $SR, #0x0004
        ifz
        lri $AX1.L, #0x6666
        halt)",
     [](DSP::DSPCore& c)
     {
       // A false condition must skip both words of the lri. Skipping one would run the immediate
       // 0x5555 as an instruction.
       EXPECT_EQ(Regs(c).ax[0][0], 0);
       EXPECT_EQ(Regs(c).ax[1][0], 0x6666);
     }},
    {"ConditionalJumps", R"(
        lri $SR, #0x0004
        jnz skip
        iar $AR0
skip:   jz done
        iar $AR1
done:   halt)",
     [](DSP::DSPCore& c)
     {
       // With Z set, jnz falls through to the iar on AR0, and jz jumps over the one on AR1.
       EXPECT_EQ(Regs(c).ar[0], 1);
       EXPECT_EQ(Regs(c).ar[1], 0);
     }},
    {"HaltStaysOnItself", "iar $AR0\nhalt",
     [](DSP::DSPCore& c)
     {
       // pc stays at 1, the address of the halt itself, and does not move past it.
       EXPECT_EQ(c.GetDSPState().pc, 1);
       EXPECT_NE(c.GetDSPState().control_reg & DSP::CR_HALT, 0);
     }},
    {"AddOverflowsIntoTheSign", R"(
        lri $AC0.H, #0x007F
        lri $AC0.M, #0xFFFF
        lri $AC0.L, #0xFFFF
        lri $AC1.L, #0x0001
        add $ACC0, $ACC1
        halt)",
     [](DSP::DSPCore& c)
     {
       // 0x7FFFFFFFFF + 1 wraps to the most negative 40-bit value. 0xBA is overflow 0x02, negative
       // 0x08, outside 32 bits 0x10, equal top bits 0x20 and sticky overflow 0x80. No carry leaves
       // bit 39.
       EXPECT_EQ(Regs(c).ac[0], -0x8000000000LL);
       EXPECT_EQ(Regs(c).sr & 0xFF, 0xBA);
     }},
    {"SubOfEqualValuesSetsZeroAndCarry", R"(
        lri $AC0.L, #0x0005
        lri $AC1.L, #0x0005
        sub $ACC0, $ACC1
        halt)",
     [](DSP::DSPCore& c)
     {
       EXPECT_EQ(Regs(c).ac[0], 0);
       // 0x25 is carry 0x01, which means no borrow, zero 0x04 and equal top bits 0x20.
       EXPECT_EQ(Regs(c).sr & 0xFF, 0x25);
     }},
    {"ClrlRoundsTiesToEven", R"(
        lri $AC0.M, #0x0001
        lri $AC0.L, #0x8000
        clrl $AC1.L
        sr @0x0000, $AC0.M
        lri $AC0.M, #0x0002
        lri $AC0.L, #0x8000
        clrl $AC1.L
        sr @0x0001, $AC0.M
        lri $AC0.M, #0x0001
        lri $AC0.L, #0x8001
        clrl $AC1.L
        sr @0x0002, $AC0.M
        lri $AC0.M, #0x0001
        lri $AC0.L, #0x7FFF
        clrl $AC1.L
        sr @0x0003, $AC0.M
        halt)",
     [](DSP::DSPCore& c)
     {
       // ACC0 starts as 0x18000, 0x28000, 0x18001 and 0x17FFF. The first two are ties and go to
       // the even 2, the third rounds up to 2 and the last down to 1. The low word is 0
       // afterwards.
       EXPECT_EQ(Dram(c, 0), 2);
       EXPECT_EQ(Dram(c, 1), 2);
       EXPECT_EQ(Dram(c, 2), 2);
       EXPECT_EQ(Dram(c, 3), 1);
       EXPECT_EQ(Regs(c).ac[0] & 0xFFFF, 0);
     }},
    {"ShiftCounts", R"(
        lri $AC0.L, #0x0004
        lsr $ACC0, #-1
        sr @0x0000, $AC0.L
        lsr $ACC0, #0
        sr @0x0001, $AC0.L
        lri $AC1.M, #0x0001
        lsrn
        sr @0x0002, $AC0.L
        lri $AC1.M, #0x007F
        lsrn
        sr @0x0003, $AC0.L
        lri $AC1.M, #0x0040
        lsrn
        sr @0x0004, $AC0.L
        lri $AC1.M, #0xFFFF
        lri $AC1.L, #0x0000
        lri $AC1.H, #0x00FF
        asr16 $ACC1
        halt)",
     [](DSP::DSPCore& c)
     {
       // Starting from 4, #-1 shifts right once to 2 and #0 changes nothing. The counts taken from
       // AC1.M then go on from there: 1 shifts right to 1, 0x007F counts as -1 and shifts left to
       // 2, and 0x0040 shifts by nothing. asr16 takes -0x10000 to -1.
       EXPECT_EQ(Dram(c, 0), 2);
       EXPECT_EQ(Dram(c, 1), 2);
       EXPECT_EQ(Dram(c, 2), 1);
       EXPECT_EQ(Dram(c, 3), 2);
       EXPECT_EQ(Dram(c, 4), 2);
       EXPECT_EQ(Regs(c).ac[1], -1);
     }},
    {"BitTestsSetLogicZero", R"(
        lri $AC0.M, #0x1234
        andf $AC0.M, #0x0000
        sr @0x0000, $SR
        andcf $AC0.M, #0x0000
        sr @0x0001, $SR
        andf $AC0.M, #0x0004
        sr @0x0002, $SR
        andcf $AC0.M, #0x1030
        sr @0x0003, $SR
        halt)",
     [](DSP::DSPCore& c)
     {
       // andf sets the flag when no masked bit is set, andcf when all of them are. A mask of 0
       // satisfies both. 0x1234 has bit 0x0004 set, so andf clears the flag there, and it contains
       // all of 0x1030, so andcf sets it.
       EXPECT_NE(Dram(c, 0) & DSP::SR_LOGIC_ZERO, 0);
       EXPECT_NE(Dram(c, 1) & DSP::SR_LOGIC_ZERO, 0);
       EXPECT_EQ(Dram(c, 2) & DSP::SR_LOGIC_ZERO, 0);
       EXPECT_NE(Dram(c, 3) & DSP::SR_LOGIC_ZERO, 0);
     }},
    {"TstaxhFlags", R"(
        lri $AX0.H, #0x4000
        tstaxh $AX0.H
        sr @0x0000, $SR
        lri $AX1.H, #0xC000
        tstaxh $AX1.H
        sr @0x0001, $SR
        halt)",
     [](DSP::DSPCore& c)
     {
       // 0x4000 has top bits 0 and 1, so no flag is set. 0xC000 is negative with equal top bits,
       // hence 0x08 and 0x20.
       EXPECT_EQ(Dram(c, 0) & 0x3F, 0x00);
       EXPECT_EQ(Dram(c, 1) & 0x3F, 0x28);
     }},
    {"LogicOnTheMiddleWord", R"(
        lri $AC0.M, #0x00FF
        ori $AC0.M, #0x0F00
        xori $AC0.M, #0x0011
        andi $AC0.M, #0x0FF0
        lri $AX1.H, #0xF0F0
        orr $AC0.M, $AX1.H
        lri $AC1.M, #0x1234
        not $AC1.M
        halt)",
     [](DSP::DSPCore& c)
     {
       // The logic writes the middle word alone; the high part stays 0.
       EXPECT_EQ(Regs(c).ac[0], 0xFFF00000LL);
       // AC0.M goes from 0x00FF through 0x0FFF, 0x0FEE and 0x0FE0 to 0xFFF0. For AC1 only the
       // middle word is compared, the complement of 0x1234.
       EXPECT_EQ(static_cast<u16>(Regs(c).ac[1] >> 16), 0xEDCB);
     }},
    {"IncrementsDecrementsAndNegation", R"(
        lri $AC1.L, #0x0003
        dec $ACC1
        neg $ACC1
        inc $ACC1
        incm $AC0.M
        decm $AC0.M
        decm $AC0.M
        halt)",
     [](DSP::DSPCore& c)
     {
       // ACC1 goes 3, 2, -2, -1. incm and decm count in the middle word, so each step on ACC0 is
       // 0x10000, and one up and two down leave -0x10000.
       EXPECT_EQ(Regs(c).ac[1], -1);
       EXPECT_EQ(Regs(c).ac[0], -0x10000);
     }},
    {"ExtensionReadsBeforeTheMainPartWrites", R"(
        lri $AC0.L, #0x0005
        inc'mv $ACC0 : $AX0.L, $AC0.L
        halt)",
     [](DSP::DSPCore& c)
     {
       // The extension copies the 5 that AC0.L held before the increment, although both parts
       // belong to one instruction.
       EXPECT_EQ(Regs(c).ac[0], 6);
       EXPECT_EQ(Regs(c).ax[0][0], 5);
     }},
    {"MulDoublesUnlessM0", R"(
        lri $AX0.H, #0x8000
        lri $AX0.L, #0x8000
        m2
        mul $AX0.L, $AX0.H
        movp $ACC0
        m0
        mul $AX0.L, $AX0.H
        movp $ACC1
        halt)",
     [](DSP::DSPCore& c)
     {
       // -0x8000 times itself is 0x40000000, and m2 doubles it to 0x80000000. That no longer fits
       // in signed 32 bits and must stay positive in the 40-bit accumulator.
       EXPECT_EQ(Regs(c).ac[0], 0x0080000000LL);
       EXPECT_EQ(Regs(c).ac[1], 0x0040000000LL);
     }},
    {"MulxUnsignedOperands", R"(
        lri $AX0.L, #0xFFFF
        lri $AX1.L, #0xFFFF
        set15
        m2
        mulx $AX0.L, $AX1.L
        movp $ACC0
        clr15
        mulx $AX0.L, $AX1.L
        movp $ACC1
        halt)",
     [](DSP::DSPCore& c)
     {
       // With set15 the low operands are unsigned: 0xFFFF * 0xFFFF is 0xFFFE0001, doubled to
       // 0x1FFFC0002. After clr15 the same bits mean -1, and 1 doubled is 2.
       EXPECT_EQ(Regs(c).ac[0], 0x1FFFC0002LL);
       EXPECT_EQ(Regs(c).ac[1], 2);
     }},
    {"MulxMixedSignedness", R"(
        lri $AX0.H, #0xFFFF
        lri $AX1.L, #0xFFFF
        set15
        m0
        mulx $AX0.H, $AX1.L
        movp $ACC0
        halt)",
     [](DSP::DSPCore& c) { EXPECT_EQ(Regs(c).ac[0], -65535); }},
    {"MulacAddsTheProductBeforeIt", R"(
        m0
        lri $AX0.L, #0x0002
        lri $AX0.H, #0x0003
        mulac $AX0.L, $AX0.H, $ACC0
        mulac $AX0.L, $AX0.H, $ACC0
        halt)",
     [](DSP::DSPCore& c) { EXPECT_EQ(Regs(c).ac[0], 6); }},
    {"MulmvzMovesTheRoundedProduct", R"(
        lri $PROD.M1, #0x0001
        lri $PROD.L, #0x8000
        mulmvz $AX0.L, $AX0.H, $ACC1
        halt)",
     [](DSP::DSPCore& c) { EXPECT_EQ(Regs(c).ac[1], 0x20000); }},
    {"ClrpIsZero", R"(
        clrp
        tstprod
        halt)",
     [](DSP::DSPCore& c)
     {
       // The cleared product is not four zero words: M1 holds 0xFFF0. Only the sum of the parts is
       // zero, which tstprod reports with zero 0x04 and equal top bits 0x20.
       EXPECT_EQ(Regs(c).sr & 0x3F, 0x24);
       EXPECT_EQ(Regs(c).prod[1], 0xFFF0);
     }},
    {"MaddKeepsFortyBits", R"(
        lri $PROD.M2, #0x0001
        m0
        lri $AX0.L, #0x0001
        lri $AX0.H, #0x0001
        madd $AX0.L, $AX0.H
        halt)",
     [](DSP::DSPCore& c)
     {
       // M2 = 1 alone makes the product 0x10000. Adding 1 * 1 gives 0x10001, written back with the
       // middle word in M1 and M2 cleared.
       EXPECT_EQ(Regs(c).prod[0], 1);
       EXPECT_EQ(Regs(c).prod[1], 1);
       EXPECT_EQ(Regs(c).prod[3], 0);
     }},
    {"ModeInstructionsSetTheirBits", R"(
        set40
        set15
        m0
        halt)",
     [](DSP::DSPCore& c) { EXPECT_EQ(Regs(c).sr & 0xE000, 0xE000); }},
    {"StoreAndLoadExtensions", R"(
        lri $AR0, #0x0010
        lri $AR1, #0x0020
        lri $AC0.M, #0x1234
        lri $AC1.L, #0x0077
        movr'sn $ACC0, $AX0.H : @$AR0, $AC0.M
        nx'l : $AX1.L, @$AR0
        nx's : @$AR1, $AC1.L
        halt)",
     [](DSP::DSPCore& c)
     {
       // MOVR wrote ACC0 after the store had taken the middle word from before it.
       EXPECT_EQ(Dram(c, 0x10), 0x1234);
       // AX0.H is 0, so movr clears ACC0. The store leaves AR0 at 0x0010, so nx'l reads back the
       // 0x1234 just stored and then steps AR0 to 0x0011.
       EXPECT_EQ(Regs(c).ac[0], 0);
       EXPECT_EQ(Regs(c).ax[1][0], 0x1234);
       EXPECT_EQ(Dram(c, 0x20), 0x0077);
       EXPECT_EQ(Regs(c).ar[0], 0x0011);
       EXPECT_EQ(Regs(c).ar[1], 0x0021);
     }},
    {"LoadExtensionWinsOverTheMainWrite", R"(
        lri $AR2, #0x0030
        lri $AX0.L, #0x4321
        sr @0x0030, $AX0.L
        lri $AC0.L, #0x0001
        lri $AC1.L, #0x0002
        add'l $ACC0, $ACC1 : $AC0.M, @$AR2
        halt)",
     [](DSP::DSPCore& c) { EXPECT_EQ(Regs(c).ac[0], 0x43210003LL); }},
    {"LoadExtensionInFortyBitMode", R"(
        lri $AR2, #0x0030
        lri $AX0.L, #0x8001
        sr @0x0030, $AX0.L
        lri $AC0.L, #0x0001
        lri $SR, #0x4000
        nx'l : $AC0.M, @$AR2
        halt)",
     [](DSP::DSPCore& c) { EXPECT_EQ(Regs(c).ac[0], static_cast<s64>(0xFFFFFFFF80010000)); }},
    {"PairedLoadsShareTheirArea", R"(
        lri $AX0.L, #0x1111
        sr @0x0010, $AX0.L
        lri $AX0.L, #0x2222
        sr @0x0400, $AX0.L
        lri $AR0, #0x0010
        lri $AR3, #0x0200
        nx'ld : $AX0.L, $AX1.L, @$AR0
        mrr $IX0, $AX0.L
        mrr $IX1, $AX1.L
        lri $AR0, #0x0010
        lri $AR3, #0x0400
        nx'ld : $AX0.H, $AX1.H, @$AR0
        halt)",
     [](DSP::DSPCore& c)
     {
       // When both addresses lie in the same area of 0x400 words, both loads take the word at AR0:
       // 0x0010 and 0x0200 share one, so both give 0x1111. 0x0400 is in the next area and supplies
       // its own 0x2222. Both address registers step either way.
       EXPECT_EQ(Regs(c).ix[0], 0x1111);
       EXPECT_EQ(Regs(c).ix[1], 0x1111);
       EXPECT_EQ(Regs(c).ax[0][1], 0x1111);
       EXPECT_EQ(Regs(c).ax[1][1], 0x2222);
       EXPECT_EQ(Regs(c).ar[0], 0x0011);
       EXPECT_EQ(Regs(c).ar[3], 0x0401);
     }},
    {"LoadStoreReadsWhatItStored", R"(
        lri $AR0, #0x0050
        lri $AR3, #0x0050
        lri $AC1.M, #0x0ABC
        nx'ls : $AX0.H, $AC1.M
        halt)",
     [](DSP::DSPCore& c)
     {
       // Both registers point at 0x0050, so the loaded 0x0ABC shows that the store comes before
       // the load.
       EXPECT_EQ(Regs(c).ax[0][1], 0x0ABC);
       EXPECT_EQ(Regs(c).ar[0], 0x0051);
       EXPECT_EQ(Regs(c).ar[3], 0x0051);
     }},
    {"LdaxLoadsAPair", R"(
        lri $AX0.L, #0x00AA
        sr @0x0060, $AX0.L
        lri $AX0.L, #0x00BB
        sr @0x0061, $AX0.L
        lri $AR1, #0x0060
        lri $AR3, #0x0061
        nx'ldax : $AX1, @$AR1
        halt)",
     [](DSP::DSPCore& c)
     {
       // 0x0060 and 0x0061 share an area, so both halves get 0x00AA from AR1 and the 0x00BB at AR3
       // is not used. Both registers still step.
       EXPECT_EQ(Regs(c).ax[1][1], 0x00AA);
       EXPECT_EQ(Regs(c).ax[1][0], 0x00AA);
       EXPECT_EQ(Regs(c).ar[1], 0x0061);
       EXPECT_EQ(Regs(c).ar[3], 0x0062);
     }},
    {"ExtensionLandsAfterTheMainPart", R"(
        lri $AR0, #0x0010
        nx'ir : $AR0
        lri $AC0.L, #0x0077
        nx'mv : $AX0.L, $AC0.L
        halt)",
     [](DSP::DSPCore& c)
     {
       EXPECT_EQ(Regs(c).ar[0], 0x0011);
       EXPECT_EQ(Regs(c).ax[0][0], 0x0077);
     }},
};

// Runs one row of s_programs per test on a new core. The core type is left at its default, and
// IROM word i is filled with i * 7 so that a program can load a known value from it.
class DSPProgramTest : public testing::TestWithParam<Program>
{
protected:
  void SetUp() override
  {
    m_alerts.AnswerQuestions(false);
    DSP::BuildOpcodeLookupTables();
    DSP::CoreInitOptions roms;
    for (std::size_t i = 0; i < roms.irom_contents.size(); ++i)
      roms.irom_contents[i] = static_cast<u16>(i * 7);
    ASSERT_TRUE(m_core.Initialize(std::move(roms)));
  }

  // Loads the program at IRAM 0 and runs it from there until it halts.
  void Run(const std::vector<u16>& code)
  {
    DSP::DSPState& s = m_core.GetDSPState();
    s.iram->Protect(false);
    std::copy(code.begin(), code.end(), s.iram->Words());
    s.iram->Protect(true);
    // Reset comes before the two writes below because it leaves the core halted. Clearing
    // control_reg takes the halt bit away, and pc is set to the first word of the program.
    m_core.Reset();
    s.pc = 0;
    s.control_reg = 0;
    // At most 100 slices of 100 cycles, so a program that never halts fails the check below and
    // does not hang the test.
    for (int slice = 0; slice < 100 && (s.control_reg & DSP::CR_HALT) == 0; ++slice)
      m_core.RunCycles(100);
    ASSERT_NE(s.control_reg & DSP::CR_HALT, 0) << "the program did not halt";
  }

  AlertRecorder m_alerts;
  DSP::DSPCore m_core;
};

TEST_P(DSPProgramTest, RunsToItsResult)
{
  const std::vector<u16> code = AssembleDSPOrFail(GetParam().source);
  ASSERT_FALSE(code.empty());
  Run(code);
  GetParam().check(m_core);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(DSPInterpreterTest, DSPProgramTest, testing::ValuesIn(s_programs),
                         [](const testing::TestParamInfo<Program>& info)
                         { return std::string(info.param.name); });

TEST(DSPInterpreterRunTest, BudgetsHaltsAndUnknownWords)
{
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  DSP::BuildOpcodeLookupTables();
  DSP::DSPCore core;
  ASSERT_TRUE(core.Initialize(InterpreterOptions()));
  DSP::DSPState& s = core.GetDSPState();
  // Five one-word instructions, with the halt at address 4. The two cw words have no instruction
  // of their own.
  const std::vector<u16> code = AssembleDSPOrFail("iar $AR0\niar $AR0\ncw 0x0001\ncw 0x02E0\nhalt");
  s.iram->Protect(false);
  std::copy(code.begin(), code.end(), s.iram->Words());
  s.iram->Protect(true);
  core.Reset();
  s.pc = 0;

  // Halted: nothing runs.
  core.RunCycles(1);
  EXPECT_EQ(s.pc, 0);
  // With the halt bit gone, a budget of 1 runs exactly one instruction.
  s.control_reg = 0;
  core.RunCycles(1);
  EXPECT_EQ(s.pc, 1);
  EXPECT_EQ(s.r.ar[0], 1);
  EXPECT_EQ(s.step_counter, 1u);

  LogCapture log({"DSPLLE"});
  // The budget of 10 is more than the four remaining words need. The unknown words are logged and
  // passed over one word at a time, and the halt holds pc at 4.
  core.RunCycles(10);
  EXPECT_EQ(s.pc, 4);
  EXPECT_EQ(s.r.ar[0], 2);
  const std::string text = log.Take();
  EXPECT_NE(text.find("LLE: Unrecognized opcode 0x0001"), std::string::npos) << text;
  EXPECT_NE(text.find("LLE: Unrecognized opcode 0x02e0"), std::string::npos) << text;
}

TEST(DSPInterpreterRunTest, ThreadedRunTakesTheExternalInterrupt)
{
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  DSP::BuildOpcodeLookupTables();
  DSP::DSPCore core;
  ASSERT_TRUE(core.Initialize(InterpreterOptions()));
  DSP::DSPState& s = core.GetDSPState();
  // IAR loops at 0x0010; the interrupt vector 0x000E halts.
  const std::vector<u16> code = AssembleDSPOrFail(R"(
        halt
        halt
        halt
        halt
        halt
        halt
        halt
        halt
        halt
        halt
        halt
        halt
        halt
        halt
        iar $AR1
        halt
spin:   iar $AR0
        jmp spin)");
  // The fourteen halts fill 0x0000 to 0x000D, which puts the iar on AR1 at the vector 0x000E, its
  // halt at 0x000F and spin at 0x0010. A wrong vector would stop at another halt or miss the iar.
  s.iram->Protect(false);
  std::copy(code.begin(), code.end(), s.iram->Words());
  s.iram->Protect(true);
  core.Reset();
  s.pc = 0x0010;
  s.control_reg = 0;
  // Four cycles are two rounds of iar and jmp, so AR0 is 2 and pc is back at spin.
  EXPECT_EQ(core.GetInterpreter().RunCyclesThreaded(4), 0);
  EXPECT_EQ(s.r.ar[0], 2);
  EXPECT_EQ(s.pc, 0x0010);

  core.SetExternalInterrupt(true);
  // The waiting interrupt is taken at the start of this run: 0x0010 is pushed as the return
  // address and the enable bit in SR is cleared. The handler halts after two instructions, and 0
  // is returned although most of the budget was not needed.
  EXPECT_EQ(core.GetInterpreter().RunCyclesThreaded(100), 0);
  EXPECT_FALSE(s.external_interrupt_waiting.load());
  EXPECT_EQ(s.r.ar[1], 1);
  EXPECT_EQ(s.pc, 0x000F);
  EXPECT_EQ(s.r.st[DSP::CALL], 0x0010);
  EXPECT_EQ(s.r.sr & DSP::SR_EXT_INT_ENABLE, 0);
}

// Every word with a template has its instruction's handler; only the others fall to NOP.
TEST(DSPInterpreterRunTest, DispatchCoversEveryTemplate)
{
  DSP::Interpreter::Interpreter::BuildDispatchTables();
  // The loop starts at 4, past the real NOP at 0x0000, which has both a template and the Nop
  // handler and would not fit the rule.
  for (u32 w = 4; w < 0x10000; ++w)
  {
    const u16 word = static_cast<u16>(w);
    const bool is_nop = DSP::Interpreter::GetOpHandler(word) == &DSP::Interpreter::Ops::Nop;
    ASSERT_EQ(is_nop, DSP::FindOpcode(word) == nullptr) << std::hex << w;
  }
  // Extension bytes from 4 up must each have a handler of their own, so none may fall back to
  // ExtNone.
  for (u32 b = 4; b < 0x100; ++b)
  {
    ASSERT_NE(DSP::Interpreter::GetExtOpHandler(static_cast<u8>(b)),
              &DSP::Interpreter::Ops::ExtNone)
        << b;
  }
}

} // namespace

namespace
{
// Random words as code and data: jumps anywhere, stack overruns and unknown words are logged or
// wrap, and the run ends with its budget.
TEST(DSPInterpreterRunTest, RandomCodeRunsWithinItsBudget)
{
  AlertRecorder alerts;
  alerts.AnswerQuestions(false);
  DSP::BuildOpcodeLookupTables();
  for (u32 seed = 0; seed < 16; ++seed)
  {
    DSP::DSPCore core;
    ASSERT_TRUE(core.Initialize(InterpreterOptions()));
    DSP::DSPState& s = core.GetDSPState();
    // Fixed seeds give the same sequence on each run, so a failing seed can be repeated.
    std::mt19937 random(seed);
    s.iram->Protect(false);
    for (std::size_t i = 0; i < DSP::kIRAMWords; ++i)
      s.iram->Words()[i] = static_cast<u16>(random());
    s.iram->Protect(true);
    for (std::size_t i = 0; i < DSP::kDRAMWords; ++i)
      s.dram->Words()[i] = static_cast<u16>(random());
    // Covers all 32 register numbers, the stacks included, where the write is a push.
    for (int reg = 0; reg < 32; ++reg)
      core.GetInterpreter().OpStoreRegister(reg, static_cast<u16>(random()));
    core.Reset();
    s.pc = 0;
    for (int slice = 0; slice < 20; ++slice)
    {
      // Random code may reach a halt. Clearing the bit lets the next slice go on from there.
      s.control_reg &= ~DSP::CR_HALT;
      // 0 means that no cycles are left over, even when the code halts or hits unknown words
      // within the slice.
      EXPECT_EQ(core.RunCycles(100), 0);
    }
    EXPECT_GT(s.step_counter, 0u);
  }
}
} // namespace
