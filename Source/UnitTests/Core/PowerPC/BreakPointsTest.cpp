// Breakpoint and memory-check containers and condition expressions.

#include <bit>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "Core/CPUThreadGuard.h"
#include "Core/HW/CPU.h"
#include "Core/PowerPC/BreakPoints.h"
#include "Core/PowerPC/Expression.h"
#include "Core/PowerPC/MMU.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"

namespace
{
// Checks instruction breakpoints, memory checks and the condition expressions that breakpoints
// carry, on a PowerPC state with kernel BATs mapped and address translation on. Tests fill
// registers or guest memory, add entries through m_bps or m_checks, and read the effect back
// through lookups, the data BAT table or CheckInstructionBreakPoint. Expression text goes through
// Parse and then Evaluate, which reads and can change the same registers and memory. Both
// containers belong to the PowerPC manager, not to the fixture, so TearDown empties them.
class BreakPointsTest : public PowerPCFixture
{
protected:
  void SetUp() override
  {
    PowerPCFixture::SetUp();
    MapKernelBATs();
    // A direct write to msr does not notify the PowerPC manager, so MSRUpdated has to follow it.
    m_ppc.msr |= MSR::DR | MSR::IR;
    m_power_pc.MSRUpdated();
  }

  void TearDown() override
  {
    m_power_pc.GetBreakPoints().Clear();
    m_power_pc.GetMemChecks().Clear();
    PowerPCFixture::TearDown();
  }

  static Expression Parse(const std::string& text)
  {
    std::string error;
    auto expression = Expression::TryParse(text, &error);
    EXPECT_TRUE(expression.has_value()) << text << ": " << error;
    return std::move(*expression);
  }

  double Eval(const std::string& text) { return Parse(text).Evaluate(m_system); }

  PowerPC::BreakPoints& m_bps = m_power_pc.GetBreakPoints();
  PowerPC::MemoryChecks& m_checks = m_power_pc.GetMemChecks();
};

TEST_F(BreakPointsTest, ReAddingKeepsEnabledStateAndReplacesSettings)
{
  m_bps.Add(0x80003100);
  m_bps.Find(0x80003100)->enabled = false;
  m_bps.Add(0x80003100, false, true, Parse("r3 == 1"));
  ASSERT_EQ(m_bps.GetBreakPoints().size(), 1u);
  const PowerPC::InstructionBreakPoint& bp = m_bps.GetBreakPoints()[0];
  EXPECT_FALSE(bp.enabled);
  EXPECT_FALSE(bp.stop_on_hit);
  EXPECT_TRUE(bp.log_hits);
  ASSERT_TRUE(bp.condition.has_value());
  EXPECT_EQ(bp.condition->GetText(), "r3 == 1");
}

TEST_F(BreakPointsTest, ToggleAndTemporary)
{
  EXPECT_TRUE(m_bps.Toggle(0x80003200));
  const auto* bp = m_bps.Find(0x80003200);
  ASSERT_NE(bp, nullptr);
  EXPECT_TRUE(bp->enabled && bp->stop_on_hit && !bp->log_hits);
  EXPECT_FALSE(m_bps.Toggle(0x80003200));
  EXPECT_FALSE(m_bps.IsAddressBreakPoint(0x80003200));

  m_bps.Add(0x80003300);
  // With the list entry disabled, an enabled result from Find can only be the temporary one.
  m_bps.Find(0x80003300)->enabled = false;
  m_bps.PlaceTemporary(0x80003300);
  // The temporary one wins the lookup and survives Remove of the list entry.
  EXPECT_TRUE(m_bps.Find(0x80003300)->enabled);
  EXPECT_TRUE(m_bps.Remove(0x80003300));
  EXPECT_TRUE(m_bps.IsAddressBreakPoint(0x80003300));
  // Remove looks only at the list, so it returns false once that entry is gone, while the
  // temporary one stays until ClearTemporary.
  EXPECT_FALSE(m_bps.Remove(0x80003300));
  m_bps.ClearTemporary();
  EXPECT_FALSE(m_bps.IsAddressBreakPoint(0x80003300));
}

TEST_F(BreakPointsTest, CheckInstructionBreakPointFollowsConditionAndFlags)
{
  m_ppc.pc = 0x80003100;
  m_ppc.gpr[3] = 7;
  struct Case
  {
    const char* condition;
    bool stop;
    bool expected;
  };
  const Case cases[] = {
      {nullptr, true, true},
      {nullptr, false, false},
      {"r3 == 7", true, true},
      {"r3 == 8", true, false},
      // NaN does not suppress a hit, -0.0 does.
      {"0/0", true, true},
      {"-0.0", true, false},
  };
  for (const Case& c : cases)
  {
    std::optional<Expression> condition;
    if (c.condition != nullptr)
      condition = Parse(c.condition);
    // Each Add replaces the flags and condition of the previous case. The expected value is
    // whether execution should stop, so a hit with stop off gives false.
    m_bps.Add(0x80003100, c.stop, false, std::move(condition));
    EXPECT_EQ(m_power_pc.CheckInstructionBreakPoint(), c.expected)
        << (c.condition ? c.condition : "(none)");
    m_system.GetCPU().Continue();
  }
  m_bps.Find(0x80003100)->enabled = false;
  // This re-add asks for an unconditional stop, which returned true in the first case; here the
  // kept disabled flag makes it false.
  m_bps.Add(0x80003100);
  EXPECT_FALSE(m_power_pc.CheckInstructionBreakPoint());
}

TEST_F(BreakPointsTest, MemoryCheckReAddAndOverlap)
{
  constexpr u32 a = 0x80001000;
  {
    PowerPC::MemoryCheck check;
    check.start = a;
    check.end = a + 3;
    auto guard = m_checks.Add(std::move(check));
  }
  // Both fields get non-default values so that the re-add shows the difference: the hit count
  // starts over at 0, while the disabled flag is carried over.
  m_checks.FindOverlapping(a, 4)->hit_count = 5;
  m_checks.FindOverlapping(a, 4)->enabled = false;
  {
    // Entries are matched by start address, so a longer range from the same start replaces the old
    // one instead of adding a second.
    PowerPC::MemoryCheck check;
    check.start = a;
    check.end = a + 7;
    auto guard = m_checks.Add(std::move(check));
  }
  ASSERT_EQ(m_checks.GetMemoryChecks().size(), 1u);
  const PowerPC::MemoryCheck& check = m_checks.GetMemoryChecks()[0];
  EXPECT_EQ(check.hit_count, 0u);
  EXPECT_FALSE(check.enabled);
  EXPECT_EQ(check.end, a + 7);

  {
    PowerPC::MemoryCheck small;
    small.start = 0x80002000;
    small.end = 0x80002003;
    auto guard = m_checks.Add(std::move(small));
  }
  // Four bytes from 0x80001FFD end on the first watched byte; from 0x80001FFC they end one byte
  // short. The check's end is inclusive, so 0x80002004 is already past it.
  EXPECT_NE(m_checks.FindOverlapping(0x80002000 - 3, 4), nullptr);
  EXPECT_EQ(m_checks.FindOverlapping(0x80002000 - 4, 4), nullptr);
  EXPECT_EQ(m_checks.FindOverlapping(0x80002004, 4), nullptr);
  // Remove wants the exact start address; one inside the range changes nothing.
  EXPECT_FALSE(m_checks.Remove(0x80002001).WasChanged());
  EXPECT_TRUE(m_checks.Remove(0x80002000).WasChanged());
}

TEST_F(BreakPointsTest, OverlapsBlockCoversEveryTouchedBlock)
{
  PowerPC::MemoryCheck check;
  check.start = 0x80010800;
  check.end = 0x80012800; // three 4 KiB blocks
  auto guard = m_checks.Add(std::move(check));
  EXPECT_TRUE(m_checks.OverlapsBlock(0x80010000, 4096));
  // This block holds neither end of the check, so comparing the ends alone would miss it. The next
  // address, 0x80012FFF, lies past the check's end but still in its last block, and counts as
  // touched.
  EXPECT_TRUE(m_checks.OverlapsBlock(0x80011000, 4096));
  EXPECT_TRUE(m_checks.OverlapsBlock(0x80012FFF, 4096));
  EXPECT_FALSE(m_checks.OverlapsBlock(0x80013000, 4096));
  EXPECT_FALSE(m_checks.OverlapsBlock(0x8000F000, 4096));
}

TEST_F(BreakPointsTest, WatchedBlockLeavesTheFastBAT)
{
  // One table entry covers a whole BAT block, so a four-byte check takes the bit away from every
  // address in that block.
  const auto fast = [this](u32 address)
  {
    return (m_mmu.GetDBATTable()[address >> PowerPC::BAT_INDEX_SHIFT] &
            PowerPC::BAT_PHYSICAL_BIT) != 0;
  };
  EXPECT_TRUE(fast(0x80040000));
  {
    PowerPC::MemoryCheck check;
    check.start = 0x80040010;
    check.end = 0x80040013;
    auto guard = m_checks.Add(std::move(check));
  }
  EXPECT_FALSE(fast(0x80040000));
  EXPECT_TRUE(fast(0x80060000));
  m_checks.Clear();
  EXPECT_TRUE(fast(0x80040000));
}

TEST_F(BreakPointsTest, ExpressionValues)
{
  m_ppc.gpr[3] = 10;
  m_ppc.gpr[4] = 0xFFFFFFFF;
  m_ppc.spr[SPR_LR] = 0x80003104;
  m_ppc.pc = 0x80003100;
  m_ppc.SetPS0(1, 2.5);
  Core::CPUThreadGuard guard(m_system);
  PowerPC::MMU::HostWrite_U32(guard, std::bit_cast<u32>(1.0f), 0x80001000);
  // Guest memory is big-endian, so the bytes are 80 FF 7F 01: read_u8 gives 128, read_s8 -128 and
  // read_s16 0x80FF, which is -32513.
  PowerPC::MMU::HostWrite_U32(guard, 0x80FF7F01, 0x80001004);
  PowerPC::MMU::HostWrite_U32(guard, 0x61626300, 0x80001010); // "abc"

  struct Case
  {
    const char* text;
    double value;
  };
  // ** groups from the right, so 2 ** 3 ** 2 is 2 ** 9. A shift by 64 acts as a shift by 0, and
  // NaN becomes 0 before ~. || yields the operand itself, 5 rather than 1, and treats NaN as
  // false, unlike a breakpoint's condition. streq takes a number as the guest address of a text,
  // and an unknown name reads as 0.
  const Case cases[] = {
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"2 ** 3 ** 2", 512},
      {"10 - 4 - 3", 3},
      {"-r3 + 1", -9},
      {"7 % 4", 3},
      {"1 << 64", 1},
      {"-8 >> 1", -4},
      {"~(0/0)", -1},
      {"!0 + !5", 1},
      {"1 < 2 == 1", 1},
      // "|" binds tighter than "^".
      {"1 ^ 1 | 2", 2},
      {"6 & 3", 2},
      {"0x10 + 1.5", 17.5},
      {"r3 == 10 && lr == 0x80003104", 1},
      {"1 || write_u32(5, 0x80001020)", 1},
      {"0 || 5", 5},
      {"0 || 0", 0},
      {"(0/0) || 4", 4},
      {"r4", 4294967295.0},
      {"pc", 0x80003100},
      {"f1 * 2", 5},
      {"u8(300)", 44},
      {"s8(200)", -56},
      {"u16(0x12345)", 0x2345},
      {"s16(0xFFFF)", -1},
      {"s32(4294967295)", -1},
      {"u32(-1)", 4294967295.0},
      {"read_f32(0x80001000)", 1.0},
      {"read_u8(0x80001004)", 0x80},
      {"read_s8(0x80001004)", -128},
      {"read_s16(0x80001004)", static_cast<s16>(0x80FF)},
      {"read_u32(0x80001004)", 0x80FF7F01},
      {"streq(\"abc\", \"abc\")", 1},
      {"streq(0x80001010, \"abc\")", 1},
      {"streq(0x80001010, \"abd\")", 0},
      {"streq(0/0, \"abc\")", 0},
      {"1, 2, 3", 3},
      {"nothing + 1", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Eval(c.text), c.value) << c.text;
  // The short-circuited write did not happen.
  EXPECT_EQ(PowerPC::MMU::HostRead_U32(guard, 0x80001020), 0u);
}

TEST_F(BreakPointsTest, ExpressionSideEffects)
{
  m_ppc.gpr[5] = 1;
  EXPECT_EQ(Eval("r5 = r5 + 41"), 42);
  EXPECT_EQ(m_ppc.gpr[5], 42u);
  // write_u16 returns what it stored, the low 16 bits of 0x12345.
  EXPECT_EQ(Eval("write_u16(0x12345, 0x80001030)"), 0x2345);
  EXPECT_EQ(Eval("0 && write_u8(1, 0x80001032)"), 0);
  Core::CPUThreadGuard guard(m_system);
  // Had && evaluated its right side, the byte at 0x80001032 would make this word 0x23450100.
  EXPECT_EQ(PowerPC::MMU::HostRead_U32(guard, 0x80001030), 0x23450000u);
  // A NaN in a variable is reported even though the result is 0.
  EXPECT_EQ(Eval("f2 = 0/0, 0"), 0);
  EXPECT_TRUE(std::isnan(m_ppc.PS0AsDouble(2)));

  Expression masks = Parse("r3 + r31 + f7 + lr");
  // The getters are read after this call. r3 and r31 give 0x80000008, f7 gives 0x80 in its own
  // mask, and lr shows up in neither.
  masks.ComputeRegisterMasks();
  EXPECT_EQ(masks.GetGPRMask(), (1u << 3) | (1u << 31));
  EXPECT_EQ(masks.GetFPRMask(), 1u << 7);
}

TEST_F(BreakPointsTest, BadExpressionsGiveAnError)
{
  struct Case
  {
    const char* text;
    const char* message;
  };
  // Unknown functions, wrong argument counts and bad assignment targets are refused while parsing,
  // before anything is evaluated. Each message is only a part of the error text; the common prefix
  // is checked separately.
  const Case cases[] = {
      {"", "unexpected end"},
      {"1 +", "unexpected end"},
      {"(1 + 2", "expected ')'"},
      {"1 2", "unexpected '2'"},
      {"nosuch(1)", "unknown function 'nosuch'"},
      {"u8(1, 2)", "'u8' takes 1 argument, not 2"},
      {"streq(1)", "'streq' takes 2 arguments, not 1"},
      {"\"open", "unterminated text"},
      {"3 = 4", "left side of '='"},
      {"12abc", "bad number"},
      {"r3 $ 1", "unexpected '$'"},
  };
  for (const Case& c : cases)
  {
    std::string error;
    EXPECT_FALSE(Expression::TryParse(c.text, &error).has_value()) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
    EXPECT_TRUE(error.starts_with("Invalid condition: ")) << error;
  }
}

// Conditions deeper than the parser's limit are refused with an error instead of running the
// parser, the evaluator or the tree's destructor off the end of the stack; a deep but allowed
// one still works.
TEST_F(BreakPointsTest, DeeplyNestedConditionsAreRefused)
{
  const auto repeat = [](std::string_view piece, int count)
  {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += piece;
    return text;
  };
  // The long sum has no brackets, yet counts as nesting, since each + takes the whole sum before
  // it as its left operand.
  const std::string cases[] = {
      repeat("(", 10000) + "1" + repeat(")", 10000),
      repeat("-", 100000) + "1",
      "1" + repeat(" + 1", 100000),
      "r3" + repeat(" = r3", 5000),
      repeat("u8(", 5000) + "1" + repeat(")", 5000),
  };
  for (const std::string& text : cases)
  {
    std::string error;
    EXPECT_FALSE(Expression::TryParse(text, &error).has_value()) << text.substr(0, 20);
    EXPECT_NE(error.find("nests deeper than 256 levels"), std::string::npos) << error;
  }
  EXPECT_EQ(Eval(repeat("(", 100) + "7" + repeat(")", 100)), 7.0);
  // An even number of minus signs cancels out, leaving 7.
  EXPECT_EQ(Eval(repeat("-", 100) + "7"), 7.0);
}

} // namespace
