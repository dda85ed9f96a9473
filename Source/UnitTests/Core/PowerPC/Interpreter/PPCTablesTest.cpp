#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "PPCDecode/PPCTables.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// One word per primary opcode and per sub-table slot. objdump checks the fields an instruction
// leaves unused or restricts, so each slot is asked about in several variants of its register
// fields (D, A, B), its low bits (Rc, AA/LK) and, for the A-form families, with C cleared.
constexpr u32 kRegisterVariants = 2 * 5;
constexpr u32 kLowVariants = 3;
constexpr u32 kVariants = kRegisterVariants * kLowVariants * 2;

bool IsSubtable(u32 primary)
{
  return primary == 4 || primary == 19 || primary == 31 || primary == 59 || primary == 63;
}

u32 SlotWord(u32 primary, u32 xo, u32 variant)
{
  constexpr u32 kAB[5][2] = {{4, 5}, {4, 0}, {0, 5}, {0, 0}, {12, 8}}; // (12, 8): time base
  const u32 registers = variant % kRegisterVariants;
  const u32 low = (variant / kRegisterVariants) % kLowVariants;
  const bool clear_c = variant >= kRegisterVariants * kLowVariants;
  const u32 d = (registers & 1) ? 0 : 3;
  const u32 base =
      (primary << 26) | (d << 21) | (kAB[registers / 2][0] << 16) | (kAB[registers / 2][1] << 11);
  if (!IsSubtable(primary))
    return base | (low == 0 ? 8 : low == 1 ? 9 : 2);
  const u32 rc = low == 0 ? 0 : 1;
  if (primary == 59)
    return base | ((clear_c ? 0 : 6u) << 6) | (xo << 1) | rc;
  return base | ((clear_c ? xo & 0x1F : xo) << 1) | rc;
}

u32 SlotCount(u32 primary)
{
  if (primary == 4 || primary == 19 || primary == 31 || primary == 63)
    return 1024;
  return primary == 59 ? 32 : 1;
}

std::vector<u32> EveryOpcodeSlot()
{
  std::vector<u32> words;
  for (u32 primary = 0; primary < 64; ++primary)
  {
    for (u32 xo = 0; xo < SlotCount(primary); ++xo)
    {
      for (u32 variant = 0; variant < kVariants; ++variant)
        words.push_back(SlotWord(primary, xo, variant));
    }
  }
  return words;
}

// Word -> mnemonic for every word objdump decodes (as the 750CL) into an instruction.
std::map<u32, std::string> DecodeWithObjdump(const std::vector<u32>& words)
{
  const std::string path = ::testing::TempDir() + "ppc_opcode_slots.bin";
  {
    std::ofstream out(path, std::ios::binary);
    for (u32 word : words)
    {
      const char bytes[4] = {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
                             static_cast<char>(word >> 8), static_cast<char>(word)};
      out.write(bytes, 4);
    }
  }
  const std::string command =
      fmt::format("powerpc-linux-gnu-objdump -D -b binary -m powerpc:common -M750cl -EB {}", path);
  std::map<u32, std::string> decoded;
  for (const std::string& line : TestPeer::RunLines(command))
  {
    unsigned offset = 0;
    char mnemonic[64] = {};
    // "   1c:\t7c 64 2a 14 \tadd     r3,r4,r5"
    if (std::sscanf(line.c_str(), " %x:\t%*x %*x %*x %*x \t%63s", &offset, mnemonic) == 2 &&
        std::string(mnemonic) != ".long")
    {
      decoded[words[offset / 4]] = mnemonic;
    }
  }
  std::remove(path.c_str());
  return decoded;
}
} // namespace

TEST(PPCTables, ValidityAgreesWithObjdump)
{
  const std::vector<u32> words = EveryOpcodeSlot();
  const std::map<u32, std::string> decoded = DecodeWithObjdump(words);
  ASSERT_GT(decoded.size(), 200u) << "objdump produced no decodings";

  // objdump decodes these, but this processor lacks them: the 64-bit forms and a few
  // instructions of later cores, by mnemonic.
  const std::set<std::string> not_on_this_cpu = {
      "tdi",  "td",    "mulhdu", "mulhd",  "ldx",   "ldux",  "cntlzd",
      "stdx", "stdux", "fsqrt",  "fsqrts", "tlbia", "tlbld", "tlbli",
  };
  // Decoded here though objdump (as the 750CL) does not: mftb, which it only knows as mfspr,
  // and dcba, kept in the tables so that its handler can report it.
  const std::set<std::pair<u32, u32>> only_ours = {{31, 371}, {31, 758}};
  // A-form families decode on their 5-bit XO alone; objdump insists on C = 0 where unused.
  const std::set<std::string> a_form = {
      "ps_sum0",   "ps_sum1", "ps_muls0", "ps_muls1", "ps_madds0", "ps_madds1",
      "ps_div",    "ps_sub",  "ps_add",   "ps_sel",   "ps_res",    "ps_mul",
      "ps_rsqrte", "ps_msub", "ps_madd",  "ps_nmsub", "ps_nmadd",  "fdivs",
      "fsubs",     "fadds",   "fres",     "fmuls",    "fmsubs",    "fmadds",
      "fnmsubs",   "fnmadds", "fdiv",     "fsub",     "fadd",      "fsel",
      "fmul",      "frsqrte", "fmsub",    "fmadd",    "fnmsub",    "fnmadd"};

  std::vector<std::string> mismatches;
  for (u32 primary = 0; primary < 64; ++primary)
  {
    for (u32 xo = 0; xo < SlotCount(primary); ++xo)
    {
      std::string mnemonic;
      for (u32 variant = 0; variant < kVariants && mnemonic.empty(); ++variant)
      {
        const auto it = decoded.find(SlotWord(primary, xo, variant));
        const bool c_cleared = variant >= kRegisterVariants * kLowVariants;
        if (it != decoded.end() && (!c_cleared || a_form.contains(it->second)))
          mnemonic = it->second;
      }
      const bool objdump_valid = (!mnemonic.empty() && !not_on_this_cpu.contains(mnemonic)) ||
                                 only_ours.contains({primary, xo});
      const u32 word = SlotWord(primary, xo, 0);
      if (objdump_valid != PPCTables::IsValidInstruction(word, 0))
      {
        mismatches.push_back(fmt::format("{:08x} ours={} objdump={}", word, !objdump_valid,
                                         mnemonic.empty() ? "-" : mnemonic));
      }
    }
  }
  EXPECT_TRUE(mismatches.empty()) << fmt::format("{}", fmt::join(mismatches, "\n"));
}

TEST(PPCTables, FamiliesFillTheirSlots)
{
  struct Case
  {
    u32 primary;
    u32 mask; // low bits of the sub-table index that select the family
    u32 xo;
    const char* name;
    u32 slots;
  };
  const Case cases[] = {
      {4, 0x1F, 29, "ps_madd", 32}, {4, 0x3F, 6, "psq_lx", 16},  {63, 0x1F, 18, "fdivx", 32},
      {63, 0x3FF, 72, "fmrx", 1},   {31, 0x3FF, 266, "addx", 1}, {31, 0x3FF, 778, "addox", 1},
  };
  for (const Case& c : cases)
  {
    u32 found = 0;
    for (u32 slot = 0; slot < 1024; ++slot)
    {
      const OpInfo* info = PPCTables::GetOpInfo((c.primary << 26) | (slot << 1), 0);
      if (std::string(info->opname) == c.name)
      {
        ++found;
        EXPECT_EQ(slot & c.mask, c.xo) << c.name;
      }
    }
    EXPECT_EQ(found, c.slots) << c.name;
  }
}

TEST(PPCTables, UndefinedWordsMapToEntryZero)
{
  for (u32 primary : {0u, 1u, 2u, 5u, 6u, 9u, 22u, 30u, 58u, 62u})
  {
    const OpInfo* info = PPCTables::GetOpInfo(primary << 26, 0);
    EXPECT_STREQ(info->opname, "unknown_instruction") << primary;
    EXPECT_EQ(info->type, OpType::Unknown);
    EXPECT_EQ(info->num_cycles, 0u);
    EXPECT_EQ(info->flags, FL_ENDBLOCK);
    EXPECT_FALSE(PPCTables::IsValidInstruction(primary << 26, 0));
  }
  // An empty slot of a sub-table.
  EXPECT_EQ(PPCTables::GetOpInfo((31u << 26) | (1u << 1), 0), &PPCTables::GetOpInfoByIndex(0));
}

TEST(PPCTables, InformationOfSampleInstructions)
{
  struct Case
  {
    u32 word;
    const char* name;
    OpType type;
    u32 cycles;
    u64 flags;
  };
  const Case cases[] = {
      {0x7C632B96, "divwux", OpType::Integer, 40, FL_RC_BIT | FL_IN_A | FL_IN_B | FL_OUT_D},
      {0x7C6C42E6, "mftb", OpType::System, 1, FL_OUT_D | FL_TIMER | FL_PROGRAMEXCEPTION},
      {0xB8610008, "lmw", OpType::System, 11, FL_IN_A0 | FL_LOADSTORE},
      {0x44000002, "sc", OpType::System, 2, FL_ENDBLOCK},
      {0xC0230000, "lfs", OpType::LoadFP, 1, FL_IN_A | FL_USE_FPU | FL_LOADSTORE | FL_OUT_FLOAT_D},
      {0x7C0004AC, "sync", OpType::System, 3, 0},
  };
  for (const Case& c : cases)
  {
    const OpInfo* info = PPCTables::GetOpInfo(c.word, 0);
    EXPECT_STREQ(info->opname, c.name);
    EXPECT_EQ(info->type, c.type) << c.name;
    EXPECT_EQ(info->num_cycles, c.cycles) << c.name;
    EXPECT_EQ(info->flags, c.flags) << c.name;
  }
}

TEST(PPCTables, CompileCountsAreKeptPerKind)
{
  const OpInfo* info = PPCTables::GetOpInfo(0x7C632214, 0); // add r3, r3, r4
  const u32 before = info->stats->compile_count;
  PPCTables::CountInstructionCompile(info, 0x80003100);
  PPCTables::CountInstructionCompile(info, 0x80003200);
  EXPECT_EQ(info->stats->compile_count, before + 2);
  EXPECT_EQ(info->stats->last_use, 0x80003200u);
}
