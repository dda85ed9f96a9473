// Compile-time evaluation of integer instructions, checked against the interpreter: what the
// evaluation says an instruction does must be all it does, and blocks that fold it on the JIT
// must leave the interpreter's state.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <array>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/JitCommon/ConstantPropagation.h"
#include "Core/PowerPC/JitInterface.h"
#include "GuestMachine.h"
#include "PPCDecode/PPCTables.h"
#include "TestSupport/PowerPC/Jit64Fixture.h"

namespace
{
using Asm::D;
using Asm::M;
using Asm::X;
using Asm::XO;

// A branch to itself, appended as the last word of each guest program below, so a run that gets
// through the program ends with the stop reason Halted.
constexpr u32 kHalt = 0x48000000; // b .
constexpr u32 kOnes = 0xFFFFFFFF;

// Every case reads r3 (rA or rS) and r4 (rB) and writes r5 unless its word says otherwise.
struct Case
{
  // Shown through SCOPED_TRACE, so a failing comparison tells which table row it belongs to.
  const char* name;
  u32 word;
  // An empty value means the evaluation is not told the register; the guest register then holds
  // filler, which the result must not depend on.
  std::optional<u32> r3;
  std::optional<u32> r4;
  // Whether EvaluateInstruction must report the instruction as executed with just the given inputs
  // known.
  bool folded;
};

// Rows with an unknown input fold where the outcome is the same for any value of it: slw by 32
// gives 0 whatever rS holds, while slw by 31 still depends on its lowest bit. The overflow forms
// are stricter: divwu of a known 0 gives 0 for any divisor, but divwuo must also set OV when the
// divisor is 0, so it cannot fold. A traced row is rlwimi: 0x12345678 rotated left by 8 is
// 0x34567812, its upper half replaces that of 0xAABBCCDD, and r4 becomes 0x3456CCDD.
const Case kCases[] = {
    {"li", D(14, 5, 0, 0xFFFF), {}, {}, true},
    {"addi", D(14, 5, 3, 1), 5, {}, true},
    {"addi unknown", D(14, 5, 3, 1), {}, {}, false},
    {"addis", D(15, 5, 3, 0x8000), 0x12345678, {}, true},
    {"mulli by 0 unknown", D(7, 5, 3, 0), {}, {}, true},
    {"mulli wraps", D(7, 5, 3, 0xFFFD), 0x40000001, {}, true},
    {"subfic 0 - 0 carries", D(8, 5, 3, 0), 0, {}, true},
    {"subfic borrow", D(8, 5, 3, 5), 6, {}, true},
    {"subfic equal carries", D(8, 5, 3, 5), 5, {}, true},
    {"addic carry", D(12, 5, 3, 1), kOnes, {}, true},
    {"addic. to zero", D(13, 5, 3, 1), kOnes, {}, true},
    {"addic. negative", D(13, 5, 3, 0xFFFF), 0, {}, true},
    {"rlwimi", M(20, 3, 4, 8, 0, 15), 0x12345678, 0xAABBCCDD, true},
    {"rlwimi full mask, rA unknown", M(20, 3, 4, 8, 0, 31), 0x12345678, {}, true},
    {"rlwimi rA unknown", M(20, 3, 4, 8, 0, 15), 0x12345678, {}, false},
    {"rlwinm wrapped mask", M(21, 3, 5, 4, 28, 3), 0x89ABCDEF, {}, true},
    {"rlwinm. negative", M(21, 3, 5, 0, 0, 31, 1), 0x80000000, {}, true},
    {"rlwnm", M(23, 3, 5, 4, 0, 31), 0x80000001, 36, true},
    {"rlwnm rB unknown", M(23, 3, 5, 4, 0, 31), 0x80000001, {}, false},
    {"ori r5, r5, 0 unknown", D(24, 5, 5, 0), {}, {}, true},
    {"xori r5, r6, 0 unknown", D(26, 6, 5, 0), {}, {}, false},
    {"oris", D(25, 3, 5, 0xFFFF), 1, {}, true},
    {"xoris", D(27, 3, 5, 0x8001), 0x80010001, {}, true},
    {"andi. zero", D(28, 3, 5, 0x00F0), 0x0000FF0F, {}, true},
    {"andis. negative", D(29, 3, 5, 0x8000), 0xFFFF0000, {}, true},
    {"andi. r5, r5, 0 unknown", D(28, 5, 5, 0), {}, {}, false},
    {"add", XO(5, 3, 4, 266, 0, 0), 0x7FFFFFFF, 1, true},
    {"addo overflows", XO(5, 3, 4, 266, 1, 0), 0x7FFFFFFF, 1, true},
    {"addco carries", XO(5, 3, 4, 10, 1, 1), kOnes, 1, true},
    {"addc. no carry", XO(5, 3, 4, 10, 0, 1), 1, 2, true},
    {"subfo overflows", XO(5, 3, 4, 40, 1, 0), 0x80000000, 0, true},
    {"subfc borrows", XO(5, 3, 4, 8, 0, 0), 1, 0, true},
    {"subfc rA, rA unknown", XO(5, 3, 3, 8, 0, 0), {}, {}, true},
    {"subfco rA, rA unknown", XO(5, 3, 3, 8, 1, 1), {}, {}, true},
    {"subf rA, rB unknown", XO(5, 3, 4, 40, 0, 0), {}, {}, false},
    {"mulhwu", XO(5, 3, 4, 11, 0, 0), kOnes, kOnes, true},
    {"mulhw", XO(5, 3, 4, 75, 0, 1), 0xFFFFFFFE, 3, true},
    {"mullwo overflows", XO(5, 3, 4, 235, 1, 0), 0x10000, 0x10000, true},
    {"mullwo in range", XO(5, 3, 4, 235, 1, 0), 0xFFFFFFFF, 0x7FFFFFFF, true},
    {"mullw by known 0", XO(5, 3, 4, 235, 0, 0), {}, 0, true},
    {"mullwo by known 0", XO(5, 3, 4, 235, 1, 0), 0, {}, true},
    {"mullw rB unknown", XO(5, 3, 4, 235, 0, 0), 3, {}, false},
    {"divwu by 0", XO(5, 3, 4, 459, 0, 0), 7, 0, true},
    {"divwuo by 0", XO(5, 3, 4, 459, 1, 0), 7, 0, true},
    {"divwuo big quotient", XO(5, 3, 4, 459, 1, 1), kOnes, 1, true},
    {"divwu by known 0 only", XO(5, 3, 4, 459, 0, 0), {}, 0, true},
    {"divwuo by known 0 only", XO(5, 3, 4, 459, 1, 0), {}, 0, true},
    {"divwu of known 0", XO(5, 3, 4, 459, 0, 0), 0, {}, true},
    {"divwuo of known 0", XO(5, 3, 4, 459, 1, 0), 0, {}, false},
    {"divw", XO(5, 3, 4, 491, 0, 1), static_cast<u32>(-7), 2, true},
    {"divw min by -1", XO(5, 3, 4, 491, 0, 0), 0x80000000, kOnes, true},
    {"divwo min by -1", XO(5, 3, 4, 491, 1, 1), 0x80000000, kOnes, true},
    {"divwo by 0", XO(5, 3, 4, 491, 1, 0), 5, 0, true},
    {"divw of known 0", XO(5, 3, 4, 491, 0, 0), 0, {}, true},
    {"divwo of known 0", XO(5, 3, 4, 491, 1, 0), 0, {}, false},
    {"slw", X(31, 3, 5, 4, 24), 1, 31, true},
    {"slw by 32 unknown rS", X(31, 3, 5, 4, 24), {}, 32, true},
    {"slw by 31 unknown rS", X(31, 3, 5, 4, 24), {}, 31, false},
    {"slw of 0", X(31, 3, 5, 4, 24), 0, {}, true},
    {"srw by 63 unknown rS", X(31, 3, 5, 4, 536), {}, 63, true},
    {"srw by 64 wraps", X(31, 3, 5, 4, 536), 0x80000000, 64, true},
    {"sraw by 4", X(31, 3, 5, 4, 792), 0xFFFFFFF0, 4, true},
    {"sraw by 40", X(31, 3, 5, 4, 792), 0xFFFFFFF0, 40, true},
    {"sraw. shifts a 1 out", X(31, 3, 5, 4, 792, 1), 0x80000001, 1, true},
    {"sraw positive by 33", X(31, 3, 5, 4, 792), 5, 33, true},
    {"sraw of 0", X(31, 3, 5, 4, 792), 0, {}, true},
    {"and", X(31, 3, 5, 4, 28), 0xF0F0F0F0, 0xFF00FF00, true},
    {"and with known 0", X(31, 3, 5, 4, 28, 1), {}, 0, true},
    {"andc", X(31, 3, 5, 4, 60), 0xF0F0F0F0, 0xFF00FF00, true},
    {"andc with all ones", X(31, 3, 5, 4, 60), {}, kOnes, true},
    {"andc same register", X(31, 3, 5, 3, 60), {}, {}, true},
    {"nor", X(31, 3, 5, 4, 124), 0xF0F0F0F0, 0xFF00FF00, true},
    {"nor with all ones", X(31, 3, 5, 4, 124), kOnes, {}, true},
    {"eqv", X(31, 3, 5, 4, 284), 0xF0F0F0F0, 0xFF00FF00, true},
    {"eqv same register", X(31, 3, 5, 3, 284, 1), {}, {}, true},
    {"xor.", X(31, 3, 5, 4, 316, 1), 0x1234, 0x1234, true},
    {"xor same register", X(31, 3, 5, 3, 316), {}, {}, true},
    {"orc", X(31, 3, 5, 4, 412), 0xF0F0F0F0, 0xFF00FF00, true},
    {"orc with known 0", X(31, 3, 5, 4, 412), {}, 0, true},
    {"orc same register", X(31, 3, 5, 3, 412), {}, {}, true},
    {"or", X(31, 3, 5, 4, 444), 0xF0F0F0F0, 0xFF00FF00, true},
    {"or with all ones", X(31, 3, 5, 4, 444), kOnes, {}, true},
    {"mr unknown", X(31, 3, 5, 3, 444), {}, {}, false},
    {"nand", X(31, 3, 5, 4, 476), 0xF0F0F0F0, 0xFF00FF00, true},
    {"nand with known 0", X(31, 3, 5, 4, 476), {}, 0, true},
    {"neg", XO(5, 3, 0, 104, 0, 1), 1, {}, true},
    {"nego of min", XO(5, 3, 0, 104, 1, 0), 0x80000000, {}, true},
    {"neg unknown", XO(5, 3, 0, 104, 0, 0), {}, {}, false},
    {"cntlzw of 0", X(31, 3, 5, 0, 26), 0, {}, true},
    {"cntlzw. of 1", X(31, 3, 5, 0, 26, 1), 1, {}, true},
    {"extsh", X(31, 3, 5, 0, 922), 0x00018000, {}, true},
    {"extsb.", X(31, 3, 5, 0, 954, 1), 0x00000180, {}, true},
    {"srawi shifts a 1 out", X(31, 3, 5, 1, 824), kOnes, {}, true},
    {"srawi by 0", X(31, 3, 5, 0, 824), kOnes, {}, true},
    {"srawi exact", X(31, 3, 5, 2, 824), static_cast<u32>(-4), {}, true},
    {"lwzx is not evaluated", X(31, 5, 3, 4, 23), 0x80100000, 0, false},
    {"cmpw is not evaluated", X(31, 0, 3, 4, 0), 1, 2, false},
    {"adde is not evaluated", XO(5, 3, 4, 138, 0, 0), 1, 2, false},
};

// Guest register values no case knows: distinct per register and per fill.
u32 Filler(u32 reg, u32 fill)
{
  // The multiplier is odd, so the 32 registers get different values modulo 2^32, and the second
  // term shifts them all for fill 1. A result that wrongly relied on an unknown register could not
  // match under both fills.
  return 0x9E3779B9u * (reg + 1) + fill * 0x01000193u;
}

class ConstantPropagationTest : public Jit64Fixture
{
protected:
  // All the guest state the comparisons look at. The whole register file and all eight CR fields
  // are kept, so a write to a register or field the instruction should leave alone shows up too.
  struct State
  {
    std::array<u32, 32> gpr;
    u8 ca;
    // SO is bit 1 and OV is bit 0, so 3 means both are set and 2 means an earlier overflow is
    // remembered while OV is clear.
    u8 so_ov;
    std::array<u32, 8> cr;
  };

  // Copies the values out, so a captured state stays valid when the next Prepare or run overwrites
  // the guest state.
  State Capture() const
  {
    State s{};
    s.gpr = m_ppc.gpr;
    s.ca = m_ppc.xer_ca;
    s.so_ov = m_ppc.xer_so_ov;
    for (u32 i = 0; i < 8; ++i)
      s.cr[i] = m_ppc.cr_fields.GetField(i);
    return s;
  }

  // Fill 0 starts with XER clear, fill 1 with CA, OV and SO set.
  void Prepare(const Case& c, u32 fill)
  {
    // Filler goes in first and the known inputs over it; the other way round the filler would wipe
    // r3 and r4.
    for (u32 r = 0; r < 32; ++r)
      m_ppc.gpr[r] = Filler(r, fill);
    if (c.r3)
      m_ppc.gpr[3] = *c.r3;
    if (c.r4)
      m_ppc.gpr[4] = *c.r4;
    // Starting once from clear and once from set flags shows both a flag that is wrongly left
    // alone and one that is wrongly changed: an instruction that must clear CA looks right from
    // fill 0 even if it never touches it.
    m_ppc.xer_ca = static_cast<u8>(fill);
    m_ppc.xer_so_ov = static_cast<u8>(fill * 3);
    // The fields alternate between 5 and 10, so none starts as zero and CR0 starts as 5, which
    // must survive an instruction without the record bit.
    m_ppc.cr_fields.Set(0x5A5A5A5A);
  }

  State RunInterpreter(const Case& c, u32 fill)
  {
    // The state is prepared here, so callers get the outcome for this case and fill whatever ran
    // before. The instruction is called directly, without guest memory or a block, and leaves the
    // guest state modified; callers must prepare it again before their own run.
    Prepare(c, fill);
    Interpreter::GetInterpreterOp(UGeckoInstruction(c.word))(m_interpreter,
                                                             UGeckoInstruction(c.word));
    return Capture();
  }

  // What the block compiler emits for a folded instruction, applied to the state.
  static State Model(State s, const EvaluationResult& r)
  {
    // A negative number means that no register is written, as for ori r5, r5, 0, which folds
    // although r5 is unknown because it changes nothing.
    if (r.gpr >= 0)
      s.gpr[static_cast<u32>(r.gpr)] = r.value;
    // SO is sticky: without an overflow OV is cleared but SO is kept, so 3 becomes 2 and 0 stays
    // 0. With an overflow both are set.
    if (r.sets_overflow)
      s.so_ov = r.overflow ? 3 : (s.so_ov & 2);
    if (r.sets_carry)
      s.ca = r.carry ? 1 : 0;
    if (r.compute_rc)
    {
      const s32 v = static_cast<s32>(r.value);
      // CR0 takes its lowest bit from SO, so this has to come after the overflow update above. For
      // addic. of 0 and -1 the value is negative, giving 8 from fill 0 and 9 from fill 1, where SO
      // is already set.
      s.cr[0] = (v < 0 ? 8u : v > 0 ? 4u : 2u) | (s.so_ov >> 1);
    }
    return s;
  }

  // Builds the knowledge a block would have before the instruction: r3 and r4 where the case gives
  // them, and nothing about any other register, r5 included.
  static ConstantPropagation Known(const Case& c)
  {
    ConstantPropagation cp;
    if (c.r3)
      cp.SetGPR(3, *c.r3);
    if (c.r4)
      cp.SetGPR(4, *c.r4);
    return cp;
  }

  void WriteWords(const std::vector<u32>& words)
  {
    // Programs are all written to the same address, so whatever was cached for the previous one
    // has to go before the new one runs.
    u32 at = kCodeAddress;
    for (u32 word : words)
    {
      WriteWord(at, word);
      at += 4;
    }
    // Starts at the 32-byte line that contains the first word and steps by whole lines until past
    // the last word, so a program that crosses a line boundary is covered entirely.
    for (u32 line = kCodeAddress & ~31u; line < at; line += 32)
      m_power_pc.ScheduleCacheLineInvalidation(line);
    // Without this the block compiled for the previous program at this address could run again in
    // place of the new words.
    m_jit->ClearCache();
  }

  void WriteProgram(const Case& c)
  {
    std::vector<u32> words;
    // Two instructions give any 32-bit value. ori does not sign-extend its immediate, so the
    // halves need no correction: 0xAABBCCDD is loaded as 0xAABB and 0xCCDD. Neither instruction
    // touches XER or CR, so the loads do not disturb the state that Prepare set up.
    const auto load = [&words](u32 reg, u32 value)
    {
      words.push_back(D(15, reg, 0, value >> 16));      // lis
      words.push_back(D(24, reg, reg, value & 0xFFFF)); // ori
    };
    // An input the case leaves unknown gets no load, so the compiler knows nothing about it and
    // the block finds the filler in the register at run time.
    if (c.r3)
      load(3, *c.r3);
    if (c.r4)
      load(4, *c.r4);
    words.push_back(c.word);
    words.push_back(kHalt);
    WriteWords(words);
  }

  static void ExpectSame(const State& actual, const State& expected)
  {
    EXPECT_EQ(actual.gpr, expected.gpr);
    EXPECT_EQ(actual.ca, expected.ca);
    EXPECT_EQ(actual.so_ov, expected.so_ov);
    EXPECT_EQ(actual.cr, expected.cr);
  }
};

// A folded instruction's result must describe all that the interpreter does, whatever the
// registers the evaluation did not know and whatever XER held.
TEST_F(ConstantPropagationTest, EvaluationDescribesTheWholeInstruction)
{
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.name);
    const OpInfo* info = PPCTables::GetOpInfo(c.word, kCodeAddress);
    ASSERT_NE(info, nullptr);
    // The evaluation sees the case's known inputs and the instruction word, never the guest state,
    // so one result has to hold for both fills.
    const EvaluationResult r = Known(c).EvaluateInstruction(c.word, info->flags);
    ASSERT_EQ(r.executed, c.folded);
    if (!r.executed)
    {
      // An instruction that was not evaluated must not name a destination, since a caller that
      // looks at the register number alone would take the value for a result.
      EXPECT_EQ(r.gpr, -1);
      continue;
    }
    for (u32 fill = 0; fill < 2; ++fill)
    {
      SCOPED_TRACE(fill);
      const State expected = RunInterpreter(c, fill);
      // The interpreter has just changed the guest state, so it is set up again with the same
      // fill; the model then starts exactly where the interpreter did.
      Prepare(c, fill);
      ExpectSame(Model(Capture(), r), expected);
    }
  }
}

// The same instructions as compiled blocks: the loads of the inputs fold, the instruction
// folds or falls back to the interpreter with its known inputs written back, and the block ends
// with the interpreter's state.
TEST_F(ConstantPropagationTest, FoldedBlocksMatchTheInterpreter)
{
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.name);
    for (u32 fill = 0; fill < 2; ++fill)
    {
      SCOPED_TRACE(fill);
      // Captured before the program is written and run, because both runs share one guest state.
      // The loads in the compiled program write r3 and r4 with the values Prepare gives them, so
      // the single interpreted instruction and the whole block must end alike.
      const State expected = RunInterpreter(c, fill);
      WriteProgram(c);
      Prepare(c, fill);
      m_ppc.pc = kCodeAddress;
      // Compiled explicitly before the run, so that the compiler's knowledge at the end of this
      // block can be examined below.
      m_jit->Jit(kCodeAddress);
      const EvaluationResult r =
          Known(c).EvaluateInstruction(c.word, PPCTables::GetOpInfo(c.word, kCodeAddress)->flags);
      // Skipped for instructions that are not folded or write no register. Otherwise the compiler
      // must still know the destination at the block's end, with the value the interpreter
      // computed.
      if (r.gpr >= 0)
      {
        const u32 dest = static_cast<u32>(r.gpr);
        ASSERT_TRUE(m_jit->GetConstantPropagation().HasGPR(dest));
        EXPECT_EQ(m_jit->GetConstantPropagation().GetGPR(dest), expected.gpr[dest]);
      }
      EXPECT_EQ(GuestMachine::RunUntilHalt(m_system, 1000).reason,
                GuestMachine::StopReason::Halted);
      ExpectSame(Capture(), expected);
    }
  }
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}
// Registers that an interpreted instruction writes stop being known, also those beyond rD that
// a string load fills; with the register cache off nothing is folded at all.
TEST_F(ConstantPropagationTest, InterpretedWritesEndWhatIsKnown)
{
  struct Program
  {
    const char* name;
    std::vector<u32> words; // followed by b .
    bool cache_off;
    u32 reg;      // checked after the run
    u32 expected; // its value
  };
  // Loads just the upper half of the address, which is enough only because the programs need
  // kDataAddress to have a zero lower half.
  const u32 lis_data = D(15, 3, 0, kDataAddress >> 16);
  // Stale knowledge would give a visibly different result. In the first program r4 is known as 9
  // until lwz replaces it, so a wrong fold leaves 10 in r5 instead of 0x11223345. In the second,
  // lswi loads eight bytes into r6 and r7, so r7 must no longer count as 2 when it is copied to
  // r8.
  const Program programs[] = {
      {"lwz over a known rD",
       {D(14, 4, 0, 9), lis_data, D(32, 4, 3, 0), D(14, 5, 4, 1)},
       false,
       5,
       0x11223345},
      {"lswi over a known register after rD",
       {D(14, 7, 0, 2), lis_data, X(31, 6, 3, 8, 597), D(14, 8, 7, 0)},
       false,
       8,
       0x55667788},
      {"register cache off", {D(14, 3, 0, 5), D(14, 4, 3, 1)}, true, 4, 6},
  };
  WriteWord(kDataAddress, 0x11223344);
  WriteWord(kDataAddress + 4, 0x55667788);
  for (const Program& p : programs)
  {
    SCOPED_TRACE(p.name);
    // Has to be set before the block is compiled, since folding is decided then and not when the
    // block runs.
    Config::SetCurrent(Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, p.cache_off);
    std::vector<u32> words = p.words;
    words.push_back(kHalt);
    WriteWords(words);
    m_ppc.pc = kCodeAddress;
    m_jit->Jit(kCodeAddress);
    // The checked register is computed from one that is no longer known, or with folding off, so
    // it must not be known itself.
    EXPECT_EQ(m_jit->GetConstantPropagation().HasGPR(p.reg), false);
    EXPECT_EQ(GuestMachine::RunUntilHalt(m_system, 1000).reason, GuestMachine::StopReason::Halted);
    EXPECT_EQ(m_ppc.gpr[p.reg], p.expected);
  }
  // Put back so that the setting does not carry over into later tests.
  Config::SetCurrent(Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, false);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

// A known value that a later instruction still reads lives only at compile time; every way out
// of the block writes it to the guest state first.
TEST_F(ConstantPropagationTest, ExitsWriteKnownRegistersBack)
{
  struct Exit
  {
    const char* name;
    u32 word; // between li r3, 5 and addi r5, r3, 1
    bool fp_off;
    // In guest instructions; 0 keeps the JIT's own limit.
    u32 block_size;
    u32 vector; // where the run halts; 0 for the end of the program
  };
  constexpr u32 kLfd = D(50, 1, 4, 0); // lfd f1, 0(r4)
  constexpr u32 kSc = 0x44000002;
  constexpr u32 kNop = D(24, 0, 0, 0); // ori r0, r0, 0
  // Each row leaves the block after li has made r3 known and before addi reads it. With a limit of
  // 2 the block holds li and the nop, so addi is compiled into another block and must find 5 in
  // the guest state.
  constexpr Exit kExits[] = {
      {"floating point unavailable", kLfd, true, 0, 0x800},
      {"system call", kSc, false, 0, 0xC00},
      {"block size limit", kNop, false, 2, 0},
  };
  const size_t limit = m_jit->m_block_size_limit;
  for (const Exit& e : kExits)
  {
    SCOPED_TRACE(e.name);
    // An earlier row may have cleared FP or taken an exception, both of which change the MSR.
    ResetMSR();
    m_jit->m_block_size_limit = e.block_size != 0 ? e.block_size : limit;
    WriteWords({D(14, 3, 0, 5), e.word, D(14, 5, 3, 1), kHalt});
    // Cleared so that the 5 checked after the run can only have come from the block writing its
    // known value back.
    m_ppc.gpr[3] = 0;
    m_ppc.gpr[4] = kDataAddress;
    m_ppc.gpr[5] = 0;
    if (e.fp_off)
      m_ppc.msr &= ~MSR::FP;
    m_ppc.pc = kCodeAddress;
    EXPECT_EQ(GuestMachine::RunUntilHalt(m_system, 1000).reason,
              e.vector != 0 ? GuestMachine::StopReason::Exception
                            : GuestMachine::StopReason::Halted);
    EXPECT_EQ(m_ppc.gpr[3], 5u);
    if (e.vector != 0)
    {
      // Compares the offset alone, as the upper address bits depend on where the MSR places the
      // exception vectors.
      EXPECT_EQ(m_ppc.pc & 0xFFFF, e.vector);
    }
    else
    {
      // addi is reached only when no exception ends the run, and 6 shows that it read the 5 that
      // was written back.
      EXPECT_EQ(m_ppc.gpr[5], 6u);
    }
  }
  // The limit is a member of the JIT, so the last row's value of 2 would otherwise stay in force.
  m_jit->m_block_size_limit = limit;
  ResetMSR();
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}
} // namespace
