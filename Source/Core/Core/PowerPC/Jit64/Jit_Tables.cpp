/*
 * Chooses, for each guest instruction the JIT compiles, the Jit64 member function that emits its
 * host code. Short lists pair opcodes with emitters, and compile-time helpers expand them into
 * dense arrays in which each slot not listed points at the interpreter fallback.
 * CompileInstruction indexes the primary array with the 6-bit opcode; five of its entries are
 * RunTable functions that look again in a second array by extended opcode. FallBackToInterpreter
 * emits a call to the interpreter's function instead, so it must first write cached guest state to
 * memory and afterwards drop what the call made stale.
 */
#include <array>

#include "Common/x64/x64ABI.h"
#include "Core/CoreTiming.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "PPCDecode/PPCTables.h"

using namespace Common;

namespace
{
using Instruction = void (Jit64::*)(UGeckoInstruction);

// One row of a list: a slot number and the emitter for it. Rows may stand in any order, because
// BuildTable places them by number.
struct TableEntry
{
  // Index into the table the list is built into: the primary opcode for the kPrimary lists,
  // otherwise the extended opcode. It must be below the size of that table.
  u32 opcode;
  // The emitter gets the whole instruction word but not the slot that matched, so one shared by
  // several rows has to tell them apart from the word itself.
  Instruction compiler;
};

// Instructions compiled to nothing: their ordering effects are those of the host already.
constexpr TableEntry kTable19NoCode[] = {{150, &Jit64::DoNothing}}; // isync
constexpr TableEntry kTable31NoCode[] = {
    {598, &Jit64::DoNothing}, // sync
    {566, &Jit64::DoNothing}, // tlbsync
    {758, &Jit64::DoNothing}, // dcba
};

constexpr TableEntry kTable31CacheControl[] = {
    {246, &Jit64::dcbt}, // dcbtst
    {278, &Jit64::dcbt}, // dcbt
    {854, &Jit64::dcbt}, // eieio
    {54, &Jit64::dcbx},  // dcbst
    {86, &Jit64::dcbx},  // dcbf
    {470, &Jit64::dcbx}, // dcbi
    {1014, &Jit64::dcbz},
};

constexpr TableEntry kPrimaryLoadStore[] = {
    {32, &Jit64::lXXx}, {33, &Jit64::lXXx}, {34, &Jit64::lXXx}, {35, &Jit64::lXXx},
    {40, &Jit64::lXXx}, {41, &Jit64::lXXx}, {42, &Jit64::lXXx}, {43, &Jit64::lXXx},
    {36, &Jit64::stX},  {37, &Jit64::stX},  {38, &Jit64::stX},  {39, &Jit64::stX},
    {44, &Jit64::stX},  {45, &Jit64::stX},  {46, &Jit64::lmw},  {47, &Jit64::stmw},
};
// The extended opcode is used as a full 10-bit index here, so each indexed form takes exactly one
// slot.
constexpr TableEntry kTable31LoadStore[] = {
    {23, &Jit64::lXXx},  {55, &Jit64::lXXx},  {87, &Jit64::lXXx},  {119, &Jit64::lXXx},
    {279, &Jit64::lXXx}, {311, &Jit64::lXXx}, {343, &Jit64::lXXx}, {375, &Jit64::lXXx},
    {534, &Jit64::lXXx}, {790, &Jit64::lXXx}, {151, &Jit64::stXx}, {183, &Jit64::stXx},
    {215, &Jit64::stXx}, {247, &Jit64::stXx}, {407, &Jit64::stXx}, {439, &Jit64::stXx},
    {662, &Jit64::stXx}, {918, &Jit64::stXx},
};

constexpr TableEntry kPrimaryLoadStoreFloating[] = {
    {48, &Jit64::lfXXX},  {49, &Jit64::lfXXX},  {50, &Jit64::lfXXX},  {51, &Jit64::lfXXX},
    {52, &Jit64::stfXXX}, {53, &Jit64::stfXXX}, {54, &Jit64::stfXXX}, {55, &Jit64::stfXXX},
};
constexpr TableEntry kTable31LoadStoreFloating[] = {
    {535, &Jit64::lfXXX},  {567, &Jit64::lfXXX},  {599, &Jit64::lfXXX},
    {631, &Jit64::lfXXX},  {663, &Jit64::stfXXX}, {695, &Jit64::stfXXX},
    {727, &Jit64::stfXXX}, {759, &Jit64::stfXXX}, {983, &Jit64::stfiwx},
};

constexpr TableEntry kPrimaryLoadStorePaired[] = {
    {56, &Jit64::psq_lXX},
    {57, &Jit64::psq_lXX},
    {60, &Jit64::psq_stXX},
    {61, &Jit64::psq_stXX},
};
// The indexed forms have a 6-bit extended opcode: every slot with its low six bits.
struct PairedIndexedSlots
{
  // 16 values of the upper four bits times 4 forms. The struct exists because a function cannot
  // return a bare array.
  TableEntry entries[64];
};
// Expands the four 6-bit opcodes over the upper four bits of the 10-bit index, where these forms
// carry operand bits. For high = 2 and form = 1 the entry at index 9 gets opcode 38 | (2 << 6) =
// 166. The largest slot is 39 | (15 << 6) = 999.
constexpr PairedIndexedSlots Table4LoadStorePaired()
{
  PairedIndexedSlots slots{};
  // Each opcode here must stay below 64, or the OR with high << 6 would mix it into the upper bits
  // and two entries could claim one slot.
  constexpr TableEntry kForms[] = {
      {6, &Jit64::psq_lXX}, {38, &Jit64::psq_lXX}, {7, &Jit64::psq_stXX}, {39, &Jit64::psq_stXX}};
  for (u32 high = 0; high < 16; ++high)
  {
    for (u32 form = 0; form < 4; ++form)
      slots.entries[high * 4 + form] = {kForms[form].opcode | (high << 6), kForms[form].compiler};
  }
  return slots;
}
constexpr PairedIndexedSlots kTable4LoadStorePaired = Table4LoadStorePaired();

constexpr TableEntry kPrimaryInteger[] = {
    {10, &Jit64::cmpXX},   {11, &Jit64::cmpXX},   {12, &Jit64::reg_imm}, {13, &Jit64::reg_imm},
    {14, &Jit64::reg_imm}, {15, &Jit64::reg_imm}, {20, &Jit64::rlwimix}, {21, &Jit64::rlwinmx},
    {23, &Jit64::rlwnmx},  {24, &Jit64::reg_imm}, {25, &Jit64::reg_imm}, {26, &Jit64::reg_imm},
    {27, &Jit64::reg_imm}, {28, &Jit64::reg_imm}, {29, &Jit64::reg_imm}, {3, &Jit64::twX},
    {7, &Jit64::mulli},
};
// The overflow-enable bit is the top bit of the 10-bit index, so an instruction that has it needs
// two rows 512 apart: 266 and 778 both go to addXx, 235 and 747 to mullwx. Leaving out the second
// row would send the overflow form to the interpreter.
constexpr TableEntry kTable31Integer[] = {
    {0, &Jit64::cmpXX},          {32, &Jit64::cmpXX},         {28, &Jit64::boolX},
    {60, &Jit64::boolX},         {124, &Jit64::boolX},        {284, &Jit64::boolX},
    {316, &Jit64::boolX},        {412, &Jit64::boolX},        {444, &Jit64::boolX},
    {476, &Jit64::boolX},        {26, &Jit64::cntlzwx},       {922, &Jit64::extsXx},
    {954, &Jit64::extsXx},       {24, &Jit64::slwx_srwx},     {536, &Jit64::slwx_srwx},
    {792, &Jit64::srawx_srawix}, {824, &Jit64::srawx_srawix}, {4, &Jit64::twX},
    {11, &Jit64::mulhwXx},       {75, &Jit64::mulhwXx},       {235, &Jit64::mullwx},
    {747, &Jit64::mullwx},       {459, &Jit64::divwux},       {971, &Jit64::divwux},
    {491, &Jit64::divwx},        {1003, &Jit64::divwx},       {266, &Jit64::addXx},
    {778, &Jit64::addXx},        {10, &Jit64::addXx},         {522, &Jit64::addXx},
    {138, &Jit64::addXx},        {650, &Jit64::addXx},        {234, &Jit64::addXx},
    {746, &Jit64::addXx},        {202, &Jit64::addXx},        {714, &Jit64::addXx},
    {40, &Jit64::addXx},         {552, &Jit64::addXx},        {8, &Jit64::addXx},
    {520, &Jit64::addXx},        {136, &Jit64::addXx},        {648, &Jit64::addXx},
    {232, &Jit64::addXx},        {744, &Jit64::addXx},        {200, &Jit64::addXx},
    {712, &Jit64::addXx},        {104, &Jit64::addXx},        {616, &Jit64::addXx},
};

constexpr TableEntry kPrimaryBranch[] = {
    {16, &Jit64::bcx},
    {17, &Jit64::sc},
    {18, &Jit64::bx},
};
constexpr TableEntry kTable19System[] = {
    {0, &Jit64::mcrf},    {16, &Jit64::bclrx},  {33, &Jit64::crXXX},  {50, &Jit64::rfi},
    {129, &Jit64::crXXX}, {193, &Jit64::crXXX}, {225, &Jit64::crXXX}, {257, &Jit64::crXXX},
    {289, &Jit64::crXXX}, {417, &Jit64::crXXX}, {449, &Jit64::crXXX}, {528, &Jit64::bcctrx},
};
// Slot 371 is mftb, which shares the emitter of mfspr (339). mtsr (210) and mtsrin (242) have no
// row and therefore go to the interpreter, where MayDropBlocks accounts for them.
constexpr TableEntry kTable31System[] = {
    {19, &Jit64::mfcr},   {83, &Jit64::mfmsr},  {144, &Jit64::mtcrf}, {146, &Jit64::mtmsr},
    {339, &Jit64::mfspr}, {371, &Jit64::mfspr}, {467, &Jit64::mtspr}, {512, &Jit64::mcrxr},
};
constexpr TableEntry kTable63System[] = {
    {38, &Jit64::mtfsb1x},  {64, &Jit64::mcrfs},  {70, &Jit64::mtfsb0x},
    {134, &Jit64::mtfsfix}, {583, &Jit64::mffsx}, {711, &Jit64::mtfsfx},
};

// Opcode 59 is indexed by five bits only, so its table has 32 slots and needs no expansion over
// the operand bits above them.
constexpr TableEntry kTable59FloatingPoint[] = {
    {18, &Jit64::fp_arith}, {20, &Jit64::fp_arith}, {21, &Jit64::fp_arith},
    {25, &Jit64::fp_arith}, {24, &Jit64::fresx},    {28, &Jit64::fmaddXX},
    {29, &Jit64::fmaddXX},  {30, &Jit64::fmaddXX},  {31, &Jit64::fmaddXX},
};
// The multiply-adds of opcode 63 have a 5-bit extended opcode.
constexpr TableEntry kTable63FusedFiveBit[] = {
    {28, &Jit64::fmaddXX},
    {29, &Jit64::fmaddXX},
    {30, &Jit64::fmaddXX},
    {31, &Jit64::fmaddXX},
};

// Paired singles: the X-form instructions by their 10-bit extended opcode, the A-form ones
// by their 5-bit one.
constexpr TableEntry kTable4Paired[] = {
    {0, &Jit64::fcmpX},        {32, &Jit64::fcmpX},       {64, &Jit64::fcmpX},
    {96, &Jit64::fcmpX},       {40, &Jit64::fsign},       {136, &Jit64::fsign},
    {264, &Jit64::fsign},      {72, &Jit64::ps_mr},       {528, &Jit64::ps_mergeXX},
    {560, &Jit64::ps_mergeXX}, {592, &Jit64::ps_mergeXX}, {624, &Jit64::ps_mergeXX},
    {1014, &Jit64::dcbz},
};
// These are spread over the upper five bits by WithFiveBitSlots, since A-form instructions keep a
// register field there. No row of the 10-bit lists for opcode 4 ends in one of these five-bit
// values; a new one that did would be overwritten.
constexpr TableEntry kTable4PairedFiveBit[] = {
    {10, &Jit64::ps_sum},      {11, &Jit64::ps_sum},      {12, &Jit64::ps_muls},
    {13, &Jit64::ps_muls},     {14, &Jit64::fmaddXX},     {15, &Jit64::fmaddXX},
    {18, &Jit64::fp_arith},    {20, &Jit64::fp_arith},    {21, &Jit64::fp_arith},
    {23, &Jit64::fselx},       {24, &Jit64::ps_estimate}, {25, &Jit64::fp_arith},
    {26, &Jit64::ps_estimate}, {28, &Jit64::fmaddXX},     {29, &Jit64::fmaddXX},
    {30, &Jit64::fmaddXX},     {31, &Jit64::fmaddXX},
};
constexpr TableEntry kTable63FloatingPoint[] = {
    {18, &Jit64::fp_arith}, {20, &Jit64::fp_arith}, {21, &Jit64::fp_arith}, {25, &Jit64::fp_arith},
    {40, &Jit64::fsign},    {136, &Jit64::fsign},   {264, &Jit64::fsign},   {72, &Jit64::fmrx},
    {12, &Jit64::frspx},    {0, &Jit64::fcmpX},     {32, &Jit64::fcmpX},    {14, &Jit64::fctiwx},
    {15, &Jit64::fctiwx},   {26, &Jit64::frsqrtex},
};
// The select of opcode 63 has a 5-bit extended opcode: every slot with its low five bits.
constexpr TableEntry kTable63Select[] = {
    {23, &Jit64::fselx},  {55, &Jit64::fselx},  {87, &Jit64::fselx},  {119, &Jit64::fselx},
    {151, &Jit64::fselx}, {183, &Jit64::fselx}, {215, &Jit64::fselx}, {247, &Jit64::fselx},
    {279, &Jit64::fselx}, {311, &Jit64::fselx}, {343, &Jit64::fselx}, {375, &Jit64::fselx},
    {407, &Jit64::fselx}, {439, &Jit64::fselx}, {471, &Jit64::fselx}, {503, &Jit64::fselx},
    {535, &Jit64::fselx}, {567, &Jit64::fselx}, {599, &Jit64::fselx}, {631, &Jit64::fselx},
    {663, &Jit64::fselx}, {695, &Jit64::fselx}, {727, &Jit64::fselx}, {759, &Jit64::fselx},
    {791, &Jit64::fselx}, {823, &Jit64::fselx}, {855, &Jit64::fselx}, {887, &Jit64::fselx},
    {919, &Jit64::fselx}, {951, &Jit64::fselx}, {983, &Jit64::fselx}, {1015, &Jit64::fselx}};

// Every slot falls back to the interpreter but those the lists name.
template <std::size_t N, std::size_t... M>
constexpr std::array<Instruction, N> BuildTable(const TableEntry (&... lists)[M])
{
  // A constexpr function needs the array initialised; the null pointers are all replaced by the
  // loop below, so no lookup can meet one.
  std::array<Instruction, N> table{};
  for (Instruction& entry : table)
    entry = &Jit64::FallBackToInterpreter;
  // The attribute covers a call with no lists, where the fold below expands to nothing and the
  // lambda goes unused.
  [[maybe_unused]] const auto fill = [&table](const auto& list)
  {
    // Lists are applied in argument order, so a slot named in two of them keeps the entry of the
    // later one. An opcode of N or more indexes past the array, which is a compile error where the
    // result initialises a constexpr table.
    for (const TableEntry& entry : list)
      table[entry.opcode] = entry.compiler;
  };
  (fill(lists), ...);
  return table;
}

// Fills every 10-bit slot whose low five bits are an entry's opcode.
template <std::size_t M>
constexpr std::array<Instruction, 1024> WithFiveBitSlots(std::array<Instruction, 1024> table,
                                                         const TableEntry (&list)[M])
{
  // The table is a by-value copy, and entries already in a matching slot are replaced, so this has
  // to run on a finished BuildTable result. Opcode 28 lands in slots 28, 60, 92 and so on up to
  // (31 << 5) | 28 = 1020.
  for (const TableEntry& entry : list)
  {
    for (u32 high = 0; high < 32; ++high)
      table[(high << 5) | entry.opcode] = entry.compiler;
  }
  return table;
}

// Compares each pair within one list at compile time. It does not look across lists, so a new row
// must also be checked against the other lists passed to the same BuildTable call.
template <std::size_t M> constexpr bool EachSlotOnce(const TableEntry (&entries)[M])
{
  for (std::size_t i = 0; i < M; ++i)
  {
    for (std::size_t j = i + 1; j < M; ++j)
    {
      if (entries[i].opcode == entries[j].opcode)
        return false;
    }
  }
  return true;
}
static_assert(EachSlotOnce(kTable31NoCode), "two instructions claim one slot");
static_assert(EachSlotOnce(kTable31Integer), "two instructions claim one slot");
static_assert(EachSlotOnce(kPrimaryInteger), "two instructions claim one slot");
static_assert(EachSlotOnce(kTable19System), "two instructions claim one slot");
static_assert(EachSlotOnce(kTable31System), "two instructions claim one slot");
static_assert(EachSlotOnce(kTable63System), "two instructions claim one slot");
static_assert(EachSlotOnce(kPrimaryLoadStore), "two instructions claim one slot");
static_assert(EachSlotOnce(kTable31LoadStore), "two instructions claim one slot");
static_assert(EachSlotOnce(kPrimaryLoadStoreFloating), "two instructions claim one slot");
static_assert(EachSlotOnce(kTable31LoadStoreFloating), "two instructions claim one slot");
static_assert(EachSlotOnce(kPrimaryLoadStorePaired), "two instructions claim one slot");
static_assert(EachSlotOnce(kTable4LoadStorePaired.entries), "two instructions claim one slot");
static_assert(EachSlotOnce(kTable59FloatingPoint), "two instructions claim one slot");
static_assert(EachSlotOnce(kTable63FloatingPoint), "two instructions claim one slot");
static_assert(EachSlotOnce(kTable31CacheControl), "two instructions claim one slot");
static_assert(EachSlotOnce(kTable4Paired), "two instructions claim one slot");
static_assert(EachSlotOnce(kTable4PairedFiveBit), "two instructions claim one slot");

// These five opcodes lead to a second lookup by extended opcode rather than straight to an
// emitter.
constexpr TableEntry kPrimaryTables[] = {
    {4, &Jit64::RunTable4},   {19, &Jit64::RunTable19}, {31, &Jit64::RunTable31},
    {59, &Jit64::RunTable59}, {63, &Jit64::RunTable63},
};

// 64 slots cover each value of the 6-bit primary opcode, so the lookup needs no range check.
constexpr auto s_primary =
    BuildTable<64>(kPrimaryTables, kPrimaryInteger, kPrimaryBranch, kPrimaryLoadStore,
                   kPrimaryLoadStoreFloating, kPrimaryLoadStorePaired);
constexpr auto s_table4 = WithFiveBitSlots(
    BuildTable<1024>(kTable4Paired, kTable4LoadStorePaired.entries), kTable4PairedFiveBit);
constexpr auto s_table19 = BuildTable<1024>(kTable19NoCode, kTable19System);
constexpr auto s_table31 =
    BuildTable<1024>(kTable31NoCode, kTable31Integer, kTable31System, kTable31LoadStore,
                     kTable31LoadStoreFloating, kTable31CacheControl);
constexpr auto s_table59 = BuildTable<32>(kTable59FloatingPoint);
constexpr auto s_table63 = WithFiveBitSlots(
    BuildTable<1024>(kTable63System, kTable63FloatingPoint, kTable63Select), kTable63FusedFiveBit);
} // namespace

// Emits code for one analysed instruction through the primary table, then counts the compilation
// against the instruction's info and guest address.
void Jit64::CompileInstruction(PPCAnalyst::CodeOp& op)
{
  (this->*s_primary[op.inst.OPCD])(op.inst);
  PPCTables::CountInstructionCompile(op.opinfo, js.compilerPC);
}

void Jit64::RunTable4(UGeckoInstruction inst)
{
  (this->*s_table4[inst.SUBOP10])(inst);
}

void Jit64::RunTable19(UGeckoInstruction inst)
{
  (this->*s_table19[inst.SUBOP10])(inst);
}

void Jit64::RunTable31(UGeckoInstruction inst)
{
  (this->*s_table31[inst.SUBOP10])(inst);
}

void Jit64::RunTable59(UGeckoInstruction inst)
{
  (this->*s_table59[inst.SUBOP5])(inst);
}

void Jit64::RunTable63(UGeckoInstruction inst)
{
  (this->*s_table63[inst.SUBOP10])(inst);
}

void Jit64::DoNothing(UGeckoInstruction) {}

// Emits a test of the pending exceptions against the mask and a block exit taken when a masked bit
// is set. The guest PC is set to the current instruction, not the next. The exit sits in far code,
// so the usual path costs one untaken jump.
void Jit64::EmitExceptionCheck(u32 exception_mask)
{
  TEST(32, PPCSTATE(pending_exceptions), Imm32(exception_mask));
  // A near jump is needed because far code can lie beyond the reach of a short jump's 8-bit
  // displacement.
  const X64JumpFixup raised = J_CCForward(CC_NZ, Jump::Near);
  SwitchToFarCode();
  SetJumpTarget(raised);
  MOV(32, PPCSTATE(pc), Imm32(js.compilerPC));
  EmitExceptionExit();
  SwitchToNearCode();
}

namespace
{
// Instructions whose interpreter rule can retire compiled blocks: those that may end the block,
// the cache-line operations (dcbst, dcbf, dcbi, icbi) and the register writes that move
// translations or flush the instruction cache (mtspr to a BAT, HID0 or HID4; mtsr, mtsrin).
bool MayDropBlocks(const PPCAnalyst::CodeOp& op)
{
  const UGeckoInstruction inst = op.inst;
  if (op.canEndBlock)
    return true;
  if (inst.OPCD != 31)
    return false;
  // The answer depends on the opcode alone: mtspr (467) counts whichever register it writes, which
  // costs a flag test but misses none. icbi (982), mtsr (210) and mtsrin (242) have no row for
  // opcode 31 and so are compiled by the fallback.
  switch (inst.SUBOP10)
  {
  case 54:
  case 86:
  case 470:
  case 982:
  case 467:
  case 210:
  case 242:
    return true;
  default:
    return false;
  }
}
} // namespace

// Emits, in order: state write-back, the interpreter call, cache invalidation, then the checks
// that may leave the block. Exceptions are tested before the other exits because they must leave
// with the PC on this instruction, while the later exits move it on. The analyser's record is
// taken from js.op, which must describe the same instruction as inst.
void Jit64::FallBackToInterpreter(UGeckoInstruction inst)
{
  const PPCAnalyst::CodeOp& op = *js.op;
  // The interpreter works on the guest state in memory, so carry and cached registers have to be
  // written there before the call, or it would read old values.
  FlushCarryToState();
  FlushRegisterCaches();
  if (op.canEndBlock)
  {
    // A branch overwrites npc only when taken, so it starts as the following instruction. At PC
    // 0x80003000 an untaken branch leaves 0x80003004, which the compare at the end recognises as
    // falling through.
    MOV(32, PPCSTATE(pc), Imm32(js.compilerPC));
    MOV(32, PPCSTATE(npc), Imm32(js.compilerPC + 4));
  }

  // The interpreter's rule may drop blocks, this one among them (icbi of its own line, a BAT
  // or HID0 write): then the block leaves through the dispatcher instead of running on.
  u8* const retired = MayDropBlocks(op) ? m_block_cache.GetBlockRetiredFlagPtr() : nullptr;
  if (retired != nullptr)
  {
    // The byte is cleared right before the call, so a nonzero value found later was set since then
    // and is no leftover from an earlier run.
    MOV(64, R(RAX), ImmPtr(retired));
    MOV(8, MatR(RAX), Imm8(0));
  }
  ABI_CallFunctionPC(Interpreter::GetInterpreterOp(inst), &m_system.GetInterpreter(), inst.hex);

  // The outputs are in the guest state now. The string loads write registers beyond rD that
  // the analyser does not list.
  const bool string_load = inst.OPCD == 31 && (inst.SUBOP10 == 533 || inst.SUBOP10 == 597);
  if (string_load)
  {
    // With unlisted outputs nothing held at compile time can be relied on, so all of it is
    // forgotten rather than chosen registers.
    ForgetRegisterCaches();
  }
  else
  {
    // Only the outputs went stale. A negative fregOut means there is no floating-point output, and
    // shifting by it would be undefined.
    gpr.Reset(op.regsOut);
    if (op.fregOut >= 0)
      fpr.Reset(1u << op.fregOut);
    // A constant known for an output register predates the call; keeping it would make later code
    // use the old value.
    GetConstantPropagation().ClearGPRs(op.regsOut);
  }

  // RBX holds the memory base, and an MSR write can switch address translation, so the base is
  // read again before any later memory access uses it.
  if ((op.opinfo->flags & FL_SET_MSR) != 0)
    MOV(64, R(RBX), PPCSTATE(mem_ptr));

  // Exceptions that stop the block at this instruction, with the guest PC on it: a program
  // exception (a privileged instruction in user mode), a DSI under memory checks, and the
  // floating-point exceptions the options ask for.
  u32 exception_mask = 0;
  if ((op.opinfo->flags & FL_PROGRAMEXCEPTION) != 0 || GetFloatExceptionFlags(op))
    exception_mask |= PowerPC::ExceptionBit::Program;
  if (m_mmu_check_mode && (op.opinfo->flags & FL_LOADSTORE) != 0)
    exception_mask |= PowerPC::ExceptionBit::DSI;
  // An empty mask emits no test at all, so instructions that can raise none of these pay nothing.
  if (exception_mask != 0)
    EmitExceptionCheck(exception_mask);

  if (op.branchIsIdleLoop)
  {
    // The loop is idle only if the branch really went back to the start of the block; otherwise
    // the short jump skips the call.
    CMP(32, PPCSTATE(npc), Imm32(js.blockStart));
    const X64JumpFixup busy = J_CCForward(CC_NE, Jump::Short);
    ABI_CallFunction(&CoreTiming::IdleGlobal);
    SetJumpTarget(busy);
  }

  if (retired != nullptr)
  {
    // The address is loaded again because the calls above may have overwritten RAX. This test
    // comes before the early return below, since an instruction that does not end the block, such
    // as icbi, can drop blocks too.
    MOV(64, R(RDX), ImmPtr(retired));
    CMP(8, MatR(RDX), Imm8(0));
    const X64JumpFixup dropped = J_CCForward(CC_NZ, Jump::Near);
    SwitchToFarCode();
    SetJumpTarget(dropped);
    // npc was stored only for instructions that can end the block; for the others the next address
    // is known now and is used as a constant.
    if (op.canEndBlock)
      MOV(32, R(RAX), PPCSTATE(npc));
    else
      MOV(32, R(RAX), Imm32(js.compilerPC + 4));
    MOV(32, PPCSTATE(pc), R(RAX));
    EmitExceptionExit(false);
    SwitchToNearCode();
  }

  if (!op.canEndBlock)
    return;
  MOV(32, R(RAX), PPCSTATE(npc));
  X64JumpFixup fall_through;
  // In the middle of a block, npc equal to the next address means the branch was not taken and the
  // code emitted next may run. After the last instruction there is no such code, so the exit is
  // unconditional.
  if (!m_last_instruction)
  {
    CMP(32, R(RAX), Imm32(js.compilerPC + 4));
    fall_through = J_CCForward(CC_E, Jump::Near);
  }
  MOV(32, PPCSTATE(pc), R(RAX));
  EmitExceptionExit();
  // The fixup has a pointer only if the compare above was emitted; otherwise there is no jump to
  // patch.
  if (fall_through.ptr != nullptr)
    SetJumpTarget(fall_through);
}
