// The code analyst: block ends, branch following, register use and idle loops, and block
// boundaries over compiled C checked against objdump's disassembly.

#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Core/PowerPC/PPCAnalyst.h"
#include "GuestImage.h"
#include "TestSupport/LineMatcher.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

namespace
{
constexpr u32 kAddi3 = Asm::D(14, 3, 3, 1);
constexpr u32 kAddi4 = Asm::D(14, 4, 4, 1);
constexpr u32 kBlr = Asm::XL(20, 0, 16, 0);

class PPCAnalystTest : public InterpreterFixture
{
protected:
  u32 Analyze(u32 address, std::size_t limit = 32000)
  {
    m_block.m_stats = &m_stats;
    m_block.m_gpa = &m_gpa;
    m_block.m_fpa = &m_fpa;
    return m_analyzer.Analyze(address, &m_block, &m_buffer, limit);
  }

  PPCAnalyst::PPCAnalyzer m_analyzer{m_system.GetMMU()};
  PPCAnalyst::CodeBlock m_block;
  PPCAnalyst::BlockStats m_stats;
  u8 m_gpa = 0;
  u8 m_fpa = 0;
  // Empty, as a core's is before its first block: the analyst grows it.
  std::vector<PPCAnalyst::CodeOp> m_buffer;
};
} // namespace

TEST_F(PPCAnalystTest, TheBufferGrowsToTheLongestBlockAndTheLimitHolds)
{
  // Longer than the buffer's first sizes, so it grows several times within one block.
  constexpr u32 kLength = 300;
  for (u32 i = 0; i < kLength; ++i)
    WriteWord(kCodeAddress + 4 * i, kAddi3);
  WriteWord(kCodeAddress + 4 * kLength, kBlr);
  Code({});
  EXPECT_EQ(Analyze(kCodeAddress), kCodeAddress + 4 * (kLength + 1));
  ASSERT_EQ(m_block.m_num_instructions, kLength + 1);
  ASSERT_GE(m_buffer.size(), kLength + 1);
  for (u32 i = 0; i <= kLength; ++i)
  {
    ASSERT_EQ(m_buffer[i].address, kCodeAddress + 4 * i) << i;
    ASSERT_EQ(m_buffer[i].inst.hex, i < kLength ? kAddi3 : kBlr) << i;
  }
  EXPECT_FALSE(m_block.m_broken);

  // A lower limit stops the block although the buffer holds more.
  const std::size_t grown = m_buffer.size();
  EXPECT_EQ(Analyze(kCodeAddress, 100), kCodeAddress + 400);
  EXPECT_EQ(m_block.m_num_instructions, 100u);
  EXPECT_EQ(m_buffer.size(), grown);
}

TEST_F(PPCAnalystTest, BlockEndsAndFetchFailure)
{
  Code({kAddi3, kAddi3, kBlr, kAddi4});
  EXPECT_EQ(Analyze(kCodeAddress), kCodeAddress + 12);
  EXPECT_EQ(m_block.m_num_instructions, 3u);
  EXPECT_FALSE(m_block.m_broken);
  EXPECT_EQ(m_stats.numCycles, 3u);
  ASSERT_EQ(m_block.m_physical_addresses.Size(), 1u);
  EXPECT_EQ(m_block.m_physical_addresses.begin()->first, 0x3100u);
  EXPECT_EQ(m_block.m_physical_addresses.begin()->second, 0x310Cu);

  // One instruction is always a broken block.
  EXPECT_EQ(Analyze(kCodeAddress, 1), kCodeAddress + 4);
  EXPECT_EQ(m_block.m_num_instructions, 1u);
  EXPECT_TRUE(m_block.m_broken);

  // Nothing maps 0x90000000.
  EXPECT_EQ(Analyze(0x90000000), 0x90000000u);
  EXPECT_TRUE(m_block.m_memory_exception);
  EXPECT_EQ(m_block.m_num_instructions, 0u);
}

TEST_F(PPCAnalystTest, BranchMergeFollowsACallAndItsReturn)
{
  // bl +0x10; addi r3; blr || at +0x10: addi r4; blr
  Code({0x48000011, kAddi3, kBlr, 0, kAddi4, kBlr});
  m_analyzer.SetOption(PPCAnalyst::PPCAnalyzer::OPTION_BRANCH_MERGE);
  m_analyzer.SetBranchFollowingEnabled(true);
  Analyze(kCodeAddress);
  ASSERT_EQ(m_block.m_num_instructions, 5u);
  const u32 expected[] = {kCodeAddress, kCodeAddress + 0x10, kCodeAddress + 0x14, kCodeAddress + 4,
                          kCodeAddress + 8};
  for (u32 i = 0; i < 5; ++i)
    EXPECT_EQ(m_buffer[i].address, expected[i]) << i;
  EXPECT_TRUE(m_buffer[0].skipLRStack);
  EXPECT_TRUE(m_buffer[2].skip);
  EXPECT_EQ(m_buffer[2].branchTo, kCodeAddress + 4);
  EXPECT_FALSE(m_buffer[4].skip);
  // [0x3100, 0x310C) and [0x3110, 0x3118): the gap keeps them apart.
  EXPECT_EQ(m_block.m_physical_addresses.Size(), 2u);

  // Without the option the call ends the block.
  PPCAnalyst::PPCAnalyzer plain(m_system.GetMMU());
  m_analyzer = plain;
  Analyze(kCodeAddress);
  EXPECT_EQ(m_block.m_num_instructions, 1u);
  EXPECT_EQ(m_buffer[0].branchTo, kCodeAddress + 0x10);
}

// A b forward over a loop (a bc back within the words it skips) is not followed with the forward
// skip on: the block goes on with the loop's words, in address order. A b over words with no such
// bc, one over more than kMaxForwardSkip words, or a bl is followed as before.
TEST_F(PPCAnalystTest, ForwardSkipKeepsTheLoopABJumpsOver)
{
  using PPCAnalyst::PPCAnalyzer;
  const u32 b_over_three = (18u << 26) | 16u;           // b +0x10
  const u32 bgt_back_one = Asm::B(12, 1, 0xFFFC, 0, 0); // bgt -4
  const u32 beq_forward = Asm::B(12, 2, 8, 0, 0);       // beq +8
  const u32 kCmpwi = Asm::D(11, 0, 3, 0);
  m_analyzer.SetOption(PPCAnalyzer::OPTION_BRANCH_MERGE | PPCAnalyzer::OPTION_CONDITIONAL_CONTINUE);
  m_analyzer.SetBranchFollowingEnabled(true);
  const auto addresses = [this]
  {
    std::vector<u32> out;
    for (u32 i = 0; i < m_block.m_num_instructions; ++i)
      out.push_back(m_buffer[i].address - kCodeAddress);
    return out;
  };
  // b over addi r3; cmpwi; bgt back to the cmpwi: the loop stays, the b's target follows it.
  Code({b_over_three, kAddi3, kCmpwi, bgt_back_one, kAddi4, kBlr});
  for (const bool skip : {false, true})
  {
    SCOPED_TRACE(skip);
    if (skip)
      m_analyzer.SetOption(PPCAnalyzer::OPTION_FORWARD_SKIP_CONTINUE);
    Analyze(kCodeAddress);
    const std::vector<u32> expected =
        skip ? std::vector<u32>{0, 4, 8, 12, 16, 20} : std::vector<u32>{0, 16, 20};
    EXPECT_EQ(addresses(), expected);
  }
  // No backward bc in the skipped words (a forward one), a bl over the loop, and a skip longer
  // than the limit: followed.
  Code({b_over_three, kAddi3, kCmpwi, beq_forward, kAddi4, kBlr});
  Analyze(kCodeAddress);
  EXPECT_EQ(addresses(), (std::vector<u32>{0, 16, 20}));
  WriteWord(kCodeAddress, b_over_three | 1u);
  WriteWord(kCodeAddress + 12, bgt_back_one);
  Code({});
  Analyze(kCodeAddress);
  ASSERT_GE(m_block.m_num_instructions, 2u);
  EXPECT_EQ(m_buffer[1].address, kCodeAddress + 16);
  // The same loop across a page boundary: the words past the b's page are not read ahead.
  constexpr u32 kPageEnd = 0x80004000;
  const u32 across[] = {b_over_three, kAddi3, kCmpwi, bgt_back_one, kAddi4, kBlr};
  for (u32 i = 0; i < std::size(across); ++i)
    WriteWord(kPageEnd - 8 + 4 * i, across[i]);
  Code({});
  Analyze(kPageEnd - 8);
  ASSERT_GE(m_block.m_num_instructions, 2u);
  EXPECT_EQ(m_buffer[1].address, kPageEnd + 8);
  constexpr u32 kLong = PPCAnalyzer::kMaxForwardSkip + 1;
  std::vector<u32> words{(18u << 26) | (4 * (kLong + 1))};
  for (u32 i = 0; i + 1 < kLong; ++i)
    words.push_back(kAddi3);
  words.push_back(bgt_back_one);
  words.push_back(kBlr);
  for (std::size_t i = 0; i < words.size(); ++i)
    WriteWord(kCodeAddress + static_cast<u32>(4 * i), words[i]);
  Code({});
  Analyze(kCodeAddress);
  EXPECT_EQ(addresses(), (std::vector<u32>{0, 4 * (kLong + 1)}));
}

// Compares move towards the branch that reads them, never past one another: three independent
// ones in a row once made the merge pass trade them back and forth forever.
TEST_F(PPCAnalystTest, CompareMergeKeepsTheOrderOfCompares)
{
  const u32 compares[] = {Asm::D(11, 0 << 2, 5, 0), Asm::D(11, 1 << 2, 6, 0),
                          Asm::D(11, 6 << 2, 7, 0)};
  Code({compares[0], compares[1], compares[2], kAddi3, kBlr});
  m_analyzer.SetOption(PPCAnalyst::PPCAnalyzer::OPTION_COMPARE_MERGE);
  Analyze(kCodeAddress);
  ASSERT_EQ(m_block.m_num_instructions, 5u);
  std::vector<u32> order;
  for (u32 i = 0; i < 5; ++i)
  {
    if (m_buffer[i].inst.hex != kAddi3 && m_buffer[i].inst.hex != kBlr)
      order.push_back(m_buffer[i].inst.hex);
  }
  EXPECT_EQ(order, std::vector<u32>(std::begin(compares), std::end(compares)));
  EXPECT_EQ(m_buffer[4].inst.hex, kBlr);
}

TEST_F(PPCAnalystTest, RegistersAndFieldsReadAndWritten)
{
  struct Case
  {
    const char* what;
    u32 inst;
    u32 in, out;
    u8 cr_in, cr_out;
    bool ca_in, ca_out;
  };
  const Case cases[] = {
      {"add r3,r4,r5", Asm::XO(3, 4, 5, 266, 0, 0), 0x30, 0x8, 0, 0, false, false},
      {"add. r3,r4,r5", Asm::XO(3, 4, 5, 266, 0, 1), 0x30, 0x8, 0, 0x01, false, false},
      {"addi r3,r0,1 (r0 reads as 0)", Asm::D(14, 3, 0, 1), 0, 0x8, 0, 0, false, false},
      {"stw r3,8(r1)", Asm::D(36, 3, 1, 8), 0xA, 0, 0, 0, false, false},
      {"lwzu r3,4(r1)", Asm::D(33, 3, 1, 4), 0x2, 0xA, 0, 0, false, false},
      {"lmw r29,0(r1)", Asm::D(46, 29, 1, 0), 0x2, 0xE0000000, 0, 0, false, false},
      {"cmpwi cr2,r3,0", Asm::D(11, 2 << 2, 3, 0), 0x8, 0, 0, 0x04, false, false},
      {"adde r3,r4,r5", Asm::XO(3, 4, 5, 138, 0, 0), 0x30, 0x8, 0, 0, true, true},
      {"mfxer r3", Asm::MFSPR(3, 1), 0, 0x8, 0, 0, true, false},
      {"cror 4*cr1+eq,4*cr2+lt,4*cr3+gt", Asm::X(19, 6, 8, 13, 449), 0, 0, 0x0E, 0x02, false,
       false},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.what);
    Code({test.inst});
    Analyze(kCodeAddress, 1);
    const PPCAnalyst::CodeOp& op = m_buffer[0];
    EXPECT_EQ(op.regsIn, test.in);
    EXPECT_EQ(op.regsOut, test.out);
    EXPECT_EQ(op.crIn, test.cr_in);
    EXPECT_EQ(op.crOut, test.cr_out);
    EXPECT_EQ(op.outputCA, test.ca_out);
  }
}

TEST_F(PPCAnalystTest, IdleLoops)
{
  struct Case
  {
    const char* what;
    u32 first;
    bool idle;
  };
  const u32 cmpwi = Asm::D(11, 0, 3, 0);
  const u32 beq_back = Asm::B(12, 2, static_cast<u32>(-8), 0, 0);
  const Case cases[] = {
      {"lwz r3,0(r4)", Asm::D(32, 3, 4, 0), true},
      {"lwz r3,0(r3): r3 written after being read", Asm::D(32, 3, 3, 0), false},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.what);
    Code({test.first, cmpwi, beq_back});
    Analyze(kCodeAddress);
    ASSERT_EQ(m_block.m_num_instructions, 3u);
    EXPECT_EQ(m_buffer[2].branchTo, kCodeAddress);
    EXPECT_EQ(m_buffer[2].branchIsIdleLoop, test.idle);
  }
  // bdnz back to the start is never idle.
  Code({Asm::D(32, 3, 4, 0), Asm::B(16, 0, static_cast<u32>(-4), 0, 0)});
  Analyze(kCodeAddress);
  EXPECT_TRUE(m_buffer[1].branchUsesCtr);
  EXPECT_FALSE(m_buffer[1].branchIsIdleLoop);
}

// Every branch target objdump shows in the compiled C program starts a block that ends at the
// first branch, sc or rfi at or after it, with the branch target objdump gives.
TEST_F(PPCAnalystTest, BlocksOfCompiledCAgreeWithObjdump)
{
  const std::string elf = VELMORA_TEST_BINARY_DIR "/guest/c_program.elf";
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/c_program.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  m_ppc.instruction_cache.Reset(m_system.GetJitInterface());

  bool ok = false;
  const std::string listing =
      TestPeer::Run(fmt::format("powerpc-linux-gnu-objdump -d --no-show-raw-insn {}", elf), &ok);
  ASSERT_TRUE(ok);

  struct Line
  {
    std::string mnemonic;
    u32 target = 0xFFFFFFFF;
  };
  std::map<u32, Line> code;
  const TestSupport::LineMatcher line_re(R"(^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$)");
  const TestSupport::LineMatcher target_re(R"((?:^|[ ,])([0-9a-f]{8}) <)");
  std::istringstream in(listing);
  for (std::string text; std::getline(in, text);)
  {
    const auto m = line_re.Match(text);
    if (!m)
      continue;
    Line line{(*m)[2]};
    const std::string& operands = (*m)[3];
    if (line.mnemonic[0] == 'b')
    {
      if (const auto t = target_re.Search(operands))
        line.target = static_cast<u32>(std::stoul((*t)[1], nullptr, 16));
    }
    code[static_cast<u32>(std::stoul((*m)[1], nullptr, 16))] = line;
  }
  ASSERT_GT(code.size(), 500u);

  const auto ends_block = [](const std::string& mnemonic)
  { return mnemonic[0] == 'b' || mnemonic == "sc" || mnemonic == "rfi"; };

  std::vector<u32> starts = {image->entry_point};
  for (const auto& [address, line] : code)
  {
    if (line.target != 0xFFFFFFFF && code.contains(line.target))
      starts.push_back(line.target);
  }
  ASSERT_GT(starts.size(), 100u);

  for (const u32 start : starts)
  {
    SCOPED_TRACE(fmt::format("block at {:08x}", start));
    auto end = code.find(start);
    ASSERT_NE(end, code.end());
    while (end != code.end() && !ends_block(end->second.mnemonic))
      ++end;
    ASSERT_NE(end, code.end());

    Analyze(start);
    ASSERT_FALSE(m_block.m_memory_exception);
    EXPECT_FALSE(m_block.m_broken);
    ASSERT_EQ(m_block.m_num_instructions, (end->first - start) / 4 + 1);
    const PPCAnalyst::CodeOp& last = m_buffer[m_block.m_num_instructions - 1];
    EXPECT_EQ(last.address, end->first);
    EXPECT_TRUE(last.canEndBlock);
    if (end->second.target != 0xFFFFFFFF)
    {
      EXPECT_EQ(last.branchTo, end->second.target) << end->second.mnemonic;
    }
    for (u32 i = 0; i + 1 < m_block.m_num_instructions; ++i)
      EXPECT_FALSE(m_buffer[i].canEndBlock) << fmt::format("{:08x}", m_buffer[i].address);
  }
}
