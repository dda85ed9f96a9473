/*
 * Turns a run of PowerPC instructions into CodeOp records that state what each one reads, writes
 * and may disturb. Analyze fetches the ops one by one and DescribeInstruction fills in each
 * record; once the block's end is known, MergePairs may reorder the buffer. Only then do a
 * backward pass (what later ops still need) and a forward pass (what FPRs hold) run, since their
 * results depend on the final order. ScanFunction and FunctionSignatureHash work apart from this:
 * they walk guest memory under a CPU thread guard to fill in a symbol's extent, calls, flags and
 * hash.
 */
#include "Core/PowerPC/PPCAnalyst.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <bit>

#include <fmt/format.h>

#include "Common/Debug/SymbolDB.h"
#include "Core/PowerPC/MMU.h"
#include "Core/System.h"
#include "PPCDecode/PPCTables.h"

namespace PPCAnalyst
{
namespace
{
// `low` counts from the least significant bit, and `count` must stay below 32 or the shift is
// undefined.
constexpr u32 Bits(u32 inst, u32 low, u32 count)
{
  return (inst >> low) & ((1u << count) - 1);
}

constexpr u32 Primary(u32 inst)
{
  return inst >> 26;
}

constexpr u32 Extended(u32 inst)
{
  return Bits(inst, 1, 10);
}

// The SPR field is encoded with its two 5-bit halves swapped. SPR 912 is 28 * 32 + 16, so bits 11
// to 15 hold 28 and bits 16 to 20 hold 16.
constexpr u32 SprNumber(u32 inst)
{
  return (Bits(inst, 11, 5) << 5) | Bits(inst, 16, 5);
}

bool IsMtspr(u32 inst)
{
  return Primary(inst) == 31 && Extended(inst) == 467;
}

bool IsMfspr(u32 inst)
{
  return Primary(inst) == 31 && Extended(inst) == 339;
}

// Matching a prefix takes in related forms too: "stfd" also covers stfdu and stfdx.
bool StartsWith(const OpInfo* info, std::string_view prefix)
{
  return std::string_view(info->opname).starts_with(prefix);
}

bool IsStore(const CodeOp& op)
{
  const OpType type = op.opinfo->type;
  return type == OpType::Store || type == OpType::StoreFP || type == OpType::StorePS;
}

// Flags whose instructions are never moved.
constexpr u64 kNoReorder = FL_TIMER | FL_EVIL | FL_SET_OE;
// The analysis buffer's size at the first block, in ops.
constexpr std::size_t kFirstBufferOps = 64;

// Instruction breakpoints and HLE hooks are not part of this build, so no address is a
// barrier for the liveness passes.
bool IsBarrier(u32)
{
  return false;
}
} // namespace

void PhysicalRanges::Add(u32 start, u32 end)
{
  // Merge with a range that ends at or after `start` and starts at or before it.
  auto it = m_ranges.upper_bound(start);
  if (it != m_ranges.begin())
  {
    auto prev = std::prev(it);
    // `>=` joins ranges that merely touch: [0x100, 0x104) and [0x104, 0x108) become [0x100,
    // 0x108), so straight-line code stays a single entry.
    if (prev->second >= start)
    {
      start = prev->first;
      end = std::max(end, prev->second);
      it = m_ranges.erase(prev);
    }
  }
  while (it != m_ranges.end() && it->first <= end)
  {
    end = std::max(end, it->second);
    it = m_ranges.erase(it);
  }
  // emplace does nothing when the key exists, so a range that began at `start` has to be erased
  // first, as it was above.
  m_ranges.emplace(start, end);
}

// The stored ranges are disjoint, so only the one starting at or before `start` and the one after
// it can matter. Both comparisons are strict: ranges that only touch do not overlap.
bool PhysicalRanges::Overlaps(u32 start, u32 end) const
{
  auto it = m_ranges.upper_bound(start);
  if (it != m_ranges.begin() && std::prev(it)->second > start)
    return true;
  return it != m_ranges.end() && it->first < end;
}

u32 BranchTarget(u32 inst, u32 address)
{
  const u32 primary = Primary(inst);
  if (primary != 16 && primary != 18)
    return 0xFFFFFFFF;
  // Shifting left by 6 brings the sign bit of b's offset to the top, and the arithmetic shift back
  // extends it. For 0x4BFFFFFC this gives 0xFFFFFF00, then 0xFFFFFFFC, an offset of -4. The masks
  // drop the AA and LK bits.
  const u32 offset = primary == 18
                         ? static_cast<u32>(static_cast<s32>(inst << 6) >> 6) & ~3u
                         : static_cast<u32>(static_cast<s32>(static_cast<s16>(inst & 0xFFFC)));
  return offset + ((inst & 2) != 0 ? 0 : address);
}

// Expects `inst` and `address` to be set in `code`, and m_fpa to point at the byte Analyze cleared
// at the block's start. The wants fields written here are the op's own needs; Analyze's backward
// pass later replaces wantsFPRF and wantsCA with the needs of what follows.
void PPCAnalyzer::DescribeInstruction(CodeBlock* block, CodeOp* code, const OpInfo* opinfo) const
{
  const u32 inst = code->inst.hex;
  const u64 flags = opinfo->flags;
  code->opinfo = opinfo;

  bool first_fp = false;
  if ((flags & FL_USE_FPU) != 0)
  {
    // Only the first FPU op of a block counts as able to raise an exception for using the FPU;
    // m_fpa is 1 for those after it.
    first_fp = *block->m_fpa == 0;
    *block->m_fpa = 1;
  }

  code->crIn = 0;
  // Bit n of the CR masks stands for CR field n. A branch testing CR bit 10 reads field 10 >> 2 =
  // 2, mask 0x04. A CR logical op also reads its destination's field, because it changes one bit
  // there and the other three must survive.
  if ((flags & FL_READ_ALL_CR) != 0)
    code->crIn = 0xFF;
  else if ((flags & (FL_READ_CRn | FL_READ_CR_BI)) != 0)
    code->crIn = static_cast<u8>(1u << Bits(inst, 18, 3));
  else if (opinfo->type == OpType::CR)
    code->crIn = static_cast<u8>((1u << Bits(inst, 18, 3)) | (1u << Bits(inst, 13, 3)) |
                                 (1u << Bits(inst, 23, 3)));

  code->crOut = 0;
  const bool rc = (inst & 1) != 0;
  if ((flags & FL_SET_ALL_CR) != 0)
    code->crOut = 0xFF;
  else if ((flags & FL_SET_CRn) != 0)
    code->crOut = static_cast<u8>(1u << Bits(inst, 23, 3));
  else if ((flags & FL_SET_CR0) != 0 || ((flags & FL_RC_BIT) != 0 && rc))
    code->crOut = 0x01;
  else if ((flags & FL_SET_CR1) != 0 || ((flags & FL_RC_BIT_F) != 0 && rc))
    code->crOut = 0x02;
  if (opinfo->type == OpType::CR)
    code->crOut = static_cast<u8>(1u << Bits(inst, 23, 3));

  code->wantsFPRF = (flags & FL_READ_FPRF) != 0;
  code->outputFPRF = (flags & FL_SET_FPRF) != 0;
  code->canEndBlock = (flags & FL_ENDBLOCK) != 0;
  // Where mtspr is flagged as ending a block, that holds only for writes to MMCR0 and MMCR1; after
  // other SPR writes the block can go on.
  if (code->canEndBlock && IsMtspr(inst))
  {
    const u32 spr = SprNumber(inst);
    code->canEndBlock = spr == SPR_MMCR0 || spr == SPR_MMCR1;
  }
  code->canCauseException = first_fp || (flags & (FL_LOADSTORE | FL_PROGRAMEXCEPTION)) != 0 ||
                            (m_enable_float_exceptions && (flags & FL_FLOAT_EXCEPTION) != 0) ||
                            (m_enable_div_by_zero_exceptions && (flags & FL_FLOAT_DIV) != 0);

  code->wantsCA = (flags & FL_READ_CA) != 0;
  code->outputCA = (flags & FL_SET_CA) != 0;
  if (Primary(inst) == 31)
  {
    // This compares the raw, unswapped field: 0x20 is SPR 1, XER, which holds the carry bit.
    if (IsMfspr(inst) && Bits(inst, 11, 10) == 0x20)
      code->wantsCA = true;
    if (IsMtspr(inst) && Bits(inst, 11, 10) == 0x20)
      code->outputCA = true;
  }
  // Has to be worked out here, while wantsCA still means that this op reads the carry.
  code->wantsCAInFlags = HasOption(OPTION_CARRY_MERGE) && code->wantsCA && code->outputCA &&
                         opinfo->type == OpType::Integer;

  const u32 rd = Bits(inst, 21, 5);
  const u32 ra = Bits(inst, 16, 5);
  const u32 rb = Bits(inst, 11, 5);
  const u32 rc_reg = Bits(inst, 6, 5);

  code->regsOut = 0;
  if ((flags & FL_OUT_A) != 0)
    code->regsOut |= 1u << ra;
  if ((flags & FL_OUT_D) != 0)
    code->regsOut |= 1u << rd;
  // lmw loads every register from rd up to r31: rd = 29 writes r29, r30 and r31. Opcode 47 below,
  // stmw, reads the same span.
  if (Primary(inst) == 46)
  {
    for (u32 r = rd; r < 32; ++r)
      code->regsOut |= 1u << r;
  }

  code->regsIn = 0;
  // With FL_IN_A0 an ra of 0 means the constant zero, not r0, so there is no dependency on r0.
  if ((flags & FL_IN_A) != 0 || ((flags & FL_IN_A0) != 0 && ra != 0))
    code->regsIn |= 1u << ra;
  if ((flags & FL_IN_B) != 0)
    code->regsIn |= 1u << rb;
  if ((flags & FL_IN_C) != 0)
    code->regsIn |= 1u << rc_reg;
  if ((flags & FL_IN_S) != 0)
    code->regsIn |= 1u << rd;
  if (Primary(inst) == 47)
  {
    for (u32 r = rd; r < 32; ++r)
      code->regsIn |= 1u << r;
  }

  code->fregOut = (flags & FL_OUT_FLOAT_D) != 0 ? static_cast<s8>(rd) : s8{-1};
  code->fregsIn = 0;
  if ((flags & FL_IN_FLOAT_A) != 0)
    code->fregsIn |= 1u << ra;
  if ((flags & FL_IN_FLOAT_B) != 0)
    code->fregsIn |= 1u << rb;
  if ((flags & FL_IN_FLOAT_C) != 0)
    code->fregsIn |= 1u << rc_reg;
  if ((flags & (FL_IN_FLOAT_S | FL_IN_FLOAT_D)) != 0)
    code->fregsIn |= 1u << rd;

  code->branchTo = BranchTarget(inst, code->address);
  code->branchUsesCtr = false;
  const u32 primary = Primary(inst);
  // A clear 0x800000 bit in the BO field means the branch decrements CTR: BO 16 (bdnz) has it
  // clear, BO 20 (always) has it set.
  if (primary == 16 || (primary == 19 && (Extended(inst) == 16 || Extended(inst) == 528)))
    code->branchUsesCtr = (inst & 0x800000) == 0;
}

// Whether the b at `address` jumps forward over at most kMaxForwardSkip instructions that hold
// a loop: a bc whose target lies between the b and itself. The words read are on the b's own
// page, whose translation the b's fetch made already.
bool PPCAnalyzer::SkipsLoop(u32 address, u32 target) const
{
  // The first test rejects backward branches and a b to the next instruction. The page test uses
  // the last skipped word, so the target itself may be the first word of the next page.
  if (target <= address + 4 || target - address > 4 * (kMaxForwardSkip + 1) ||
      (target - 4) >> 12 != address >> 12)
  {
    return false;
  }
  for (u32 at = address + 4; at < target; at += 4)
  {
    const PowerPC::TryReadInstResult fetch = m_mmu->TryReadInstruction(at);
    if (!fetch.valid)
      return false;
    const u32 inst = fetch.hex;
    if (Primary(inst) != 16 || (inst & 2) != 0)
      continue;
    const u32 bc_target = BranchTarget(inst, at);
    // A bc back to the b itself does not count. With a b at 0x1000 to 0x1010, a bc at 0x100C to
    // 0x1004 does.
    if (bc_target > address && bc_target <= at)
      return true;
  }
  return false;
}

// A loop is idle when no iteration hands a register value to the next. `read` gathers registers
// read before the loop writes them; writing one of those later means progress. lwz r3 / cmpwi r3 /
// beq passes, as r3 is written first, while addi r3,r3,1 fails. Expects ops still in program
// order, so Analyze calls it before MergePairs.
bool PPCAnalyzer::IsIdleLoop(const CodeBlock* block, const std::vector<CodeOp>& buffer,
                             std::size_t end) const
{
  u32 read = 0;
  u32 written = 0;
  for (std::size_t i = 0; i <= end; ++i)
  {
    const CodeOp& op = buffer[i];
    const OpType type = op.opinfo->type;
    if (type == OpType::Branch)
    {
      // A CTR loop counts down, so it ends by itself.
      if (op.branchUsesCtr)
        return false;
      if (op.branchTo == block->m_address && i == end)
        return true;
      continue;
    }
    if (type != OpType::Integer && type != OpType::Load)
      return false;
    read |= op.regsIn & ~written;
    if ((op.regsOut & read) != 0)
      return false;
    written |= op.regsOut;
  }
  return false;
}

// `a` is the op being moved and `b` the neighbour it passes, in pass order. The dependency tests
// are symmetric, so the same check serves forward and reverse passes.
bool PPCAnalyzer::CanSwapAdjacentOps(const CodeOp& a, const CodeOp& b) const
{
  if (m_is_debugging_enabled && (IsBarrier(a.address) || IsBarrier(b.address)))
    return false;
  if (a.canEndBlock || b.canEndBlock || a.canCauseException || b.canCauseException)
    return false;
  if ((a.opinfo->flags & kNoReorder) != 0 || (b.opinfo->flags & kNoReorder) != 0)
    return false;
  // Two ops that touch the carry keep their order, even if both only read it.
  const u64 ca = FL_SET_CA | FL_READ_CA;
  if ((a.opinfo->flags & ca) != 0 && (b.opinfo->flags & ca) != 0)
    return false;
  if (b.opinfo->type != OpType::Integer)
    return false;
  // Blocks read-after-write, write-after-read and write-after-write; two ops reading the same
  // register may still swap.
  if ((a.regsOut & (b.regsIn | b.regsOut)) != 0 || (b.regsOut & (a.regsIn | a.regsOut)) != 0)
    return false;
  if ((a.crOut & (b.crIn | b.crOut)) != 0 || (b.crOut & (a.crIn | a.crOut)) != 0)
    return false;
  return true;
}

// Moves each candidate in the pass direction until a swap is refused or another candidate is in
// the way: later in the block going forward, earlier when `reverse` is set. Going forward, [cmpwi,
// addi, bc] can become [addi, cmpwi, bc], with the compare next to its branch.
void PPCAnalyzer::MergePass(std::size_t count, std::vector<CodeOp>& buffer, bool reverse,
                            MergeKind kind) const
{
  if (count < 2)
    return;
  // Position p counts in pass order; the neighbour in the pass direction is p + 1.
  const auto at = [&](std::size_t p) -> CodeOp& { return buffer[reverse ? count - 1 - p : p]; };
  const auto is_candidate = [&](std::size_t p)
  {
    const CodeOp& op = at(p);
    switch (kind)
    {
    case MergeKind::Carry:
    {
      const u64 flags = op.opinfo->flags;
      if (op.opinfo->type != OpType::Integer || (flags & FL_SET_CA) == 0 ||
          (flags & FL_SET_OE) != 0)
        return false;
      if (p == 0)
        return true;
      const CodeOp& prev = at(p - 1);
      // An op already next to its carry partner stays put. Going in reverse, the previous position
      // is the following op in the block, hence the mirrored test.
      if (!reverse)
        return !(op.wantsCA && prev.outputCA);
      return !(op.outputCA && prev.wantsCA);
    }
    case MergeKind::Compare:
      return op.crOut != 0;
    case MergeKind::Cror:
      return Primary(op.inst.hex) == 19 && Extended(op.inst.hex) == 449;
    }
    return false;
  };

  // A candidate never passes another candidate: three independent ones in a row (compares into
  // three CR fields, say) would otherwise trade places with the re-examined one forever.
  std::size_t p = 0;
  while (p + 1 < count)
  {
    if (is_candidate(p) && !is_candidate(p + 1) && CanSwapAdjacentOps(at(p), at(p + 1)))
    {
      std::swap(at(p), at(p + 1));
      if (p > 0)
      {
        // Re-examine the instruction before the pair, then go on with the candidate.
        const std::size_t before = p - 1;
        // A candidate held back by the one behind it may now be free. With candidates A and C, [A,
        // C, x] becomes [A, x, C], then [x, A, C]; without this step A would be left behind, as
        // the pass does not return to it.
        if (is_candidate(before) && CanSwapAdjacentOps(at(before), at(before + 1)))
        {
          std::swap(at(before), at(before + 1));
          p = before + 1;
          continue;
        }
      }
      p = p + 1;
      continue;
    }
    ++p;
  }
}

// Carry setters and compares sink towards later users, while crors rise towards what set their
// inputs. The second carry pass lifts setters that the first one could not pair.
void PPCAnalyzer::MergePairs(std::size_t count, std::vector<CodeOp>& buffer) const
{
  if (HasOption(OPTION_CARRY_MERGE))
  {
    MergePass(count, buffer, false, MergeKind::Carry);
    MergePass(count, buffer, true, MergeKind::Carry);
  }
  if (HasOption(OPTION_COMPARE_MERGE))
    MergePass(count, buffer, false, MergeKind::Compare);
  if (HasOption(OPTION_CROR_MERGE))
    MergePass(count, buffer, true, MergeKind::Cror);
}

// The caller must supply m_stats, m_gpa and m_fpa, which are written unconditionally. Only the
// first m_num_instructions ops of the buffer belong to this block; anything beyond may be left
// from an earlier one. When a fetch fails, the returned address is the one that could not be read.
u32 PPCAnalyzer::Analyze(u32 address, CodeBlock* block, std::vector<CodeOp>* buffer,
                         std::size_t block_size) const
{
  PowerPC::MMU& mmu = *m_mmu;
  std::vector<CodeOp>& code = *buffer;

  block->m_stats->numCycles = 0;
  *block->m_gpa = 1;
  *block->m_fpa = 0;
  block->m_address = address;
  block->m_broken = false;
  block->m_memory_exception = false;
  block->m_num_instructions = 0;
  block->m_gqr_used = 0;
  block->m_gqr_modified = 0;
  block->m_physical_addresses.Clear();

  bool call_pending = false;
  std::size_t caller = 0;
  u32 branches_followed = 0;
  bool found_exit = false;
  const bool follow_enabled = HasOption(OPTION_BRANCH_MERGE) && m_enable_branch_following;

  std::size_t i = 0;
  for (; i < block_size; ++i)
  {
    const PowerPC::TryReadInstResult fetch = mmu.TryReadInstruction(address);
    if (!fetch.valid)
    {
      // A failed first fetch is reported as a memory exception. A later one just ends the block
      // before that op and leaves it marked broken.
      if (i == 0)
        block->m_memory_exception = true;
      break;
    }
    const u32 inst = fetch.hex;
    const OpInfo* opinfo = PPCTables::GetOpInfo(inst, address);
    // The buffer grows with the longest block yet: each op is written here before it is read,
    // and a buffer of the longest possible block would be written whole at the first block.
    if (i == code.size())
      code.resize(std::min(block_size, std::max<std::size_t>(2 * i, kFirstBufferOps)));
    // Taken after the resize, which may move the storage. For the same reason `caller` is kept as
    // an index, not a pointer.
    CodeOp& op = code[i];
    op = CodeOp{};
    op.inst.hex = inst;
    op.opinfo = opinfo;
    op.address = address;
    block->m_stats->numCycles += opinfo->num_cycles;
    block->m_physical_addresses.Add(fetch.physical_address, fetch.physical_address + 4);
    DescribeInstruction(block, &op, opinfo);

    bool follow = false;
    bool conditional_continue = false;
    const u32 primary = Primary(inst);
    const bool lk = (inst & 1) != 0;
    // Takes precedence over following: the b stays in the block and analysis goes on at the next
    // address. The size test leaves room for the longest possible skip.
    if (HasOption(OPTION_FORWARD_SKIP_CONTINUE) && primary == 18 && !lk &&
        i + kMaxForwardSkip < block_size && SkipsLoop(address, op.branchTo))
    {
      conditional_continue = true;
    }
    else if (follow_enabled)
    {
      if (primary == 18 && block_size > 1)
      {
        follow = true;
        if (lk)
        {
          call_pending = true;
          caller = i;
        }
      }
      else if (primary == 16 && (inst & 0x2800000) == 0x2800000 && block_size > 1)
      {
        // With both bits of 0x2800000 set, the bc tests neither CTR nor a condition, so it is
        // always taken.
        follow = true;
        if (lk)
        {
          call_pending = true;
          caller = i;
        }
      }
      else if (primary == 19 && Extended(inst) == 16 && !lk && call_pending)
      {
        // The block contains the call, so the return target is known: after a bl at 0x100, the blr
        // goes to 0x104.
        op.branchTo = code[caller].address + 4;
        // Call and return both count towards the limit of two, so one inlined call uses it up.
        if ((inst & 0x2800000) == 0x2800000 && branches_followed < 2)
        {
          follow = true;
          call_pending = false;
          op.skip = true;
          code[caller].skipLRStack = true;
        }
      }
      else if (IsMtspr(inst) && SprNumber(inst) == SPR_LR)
      {
        // LR no longer holds the followed call's return address, so a later blr cannot be matched
        // to it.
        call_pending = false;
      }
    }
    if (HasOption(OPTION_CONDITIONAL_CONTINUE))
    {
      const bool always = (inst & 0x2800000) == 0x2800000;
      // Conditional branches and the trap instructions twi and tw have a fall-through path, so the
      // block can go on past them.
      if ((primary == 16 && !always) || (primary == 19 && Extended(inst) == 16 && !always) ||
          (primary == 19 && Extended(inst) == 528 && (inst & 0x2000000) == 0) || primary == 3 ||
          (primary == 31 && Extended(inst) == 4))
      {
        conditional_continue = true;
      }
    }

    op.branchIsIdleLoop = op.branchTo == block->m_address && IsIdleLoop(block, code, i);

    // The limit keeps a b that targets its own block from unrolling until block_size is reached.
    if (follow && branches_followed < 2)
    {
      ++branches_followed;
      address = op.branchTo;
      continue;
    }
    address += 4;
    if (conditional_continue)
    {
      call_pending = false;
    }
    else if (op.canEndBlock)
    {
      found_exit = true;
      // break skips the loop's increment, so the ending op is counted here.
      ++i;
      break;
    }
  }

  block->m_num_instructions = static_cast<u32>(i);
  if (i > 1)
    MergePairs(i, code);
  // Broken means the block stopped without an op that ends it, at the size limit or a failed
  // fetch. A limit of one instruction always counts as broken; an empty block does not otherwise.
  block->m_broken = (!found_exit && i > 0) || block_size == 1;

  // Backward pass: what later instructions of the block still need.
  u32 gpr_discardable = 0;
  u32 fpr_discardable = 0;
  u8 cr_discardable = 0;
  u8 cr_used = 0;
  u32 gpr_used = 0;
  u32 fpr_used = 0;
  u32 fpr_read_not_stfd = 0;
  // Code after the block may read FPRF and the carry, so both start out as wanted.
  bool wants_fprf = true;
  bool wants_ca = true;
  u32 gpr_inputs = 0;
  for (std::size_t n = i; n-- > 0;)
  {
    CodeOp& op = code[n];
    if (IsStore(op) || (Primary(op.inst.hex) == 31 && Extended(op.inst.hex) == 854))
    {
      gpr_discardable = 0;
      fpr_discardable = 0;
      cr_discardable = 0;
    }
    const bool barrier = IsBarrier(op.address);
    const bool blocker = barrier || op.canEndBlock || op.canCauseException;
    // The op's own needs are saved before the fields are overwritten. From here on wantsFPRF and
    // wantsCA say whether this op's result must be kept for something later.
    const bool reads_fprf = op.wantsFPRF;
    const bool reads_ca = op.wantsCA;

    op.wantsFPRF = wants_fprf || blocker;
    op.wantsCA = blocker || wants_ca;
    // Recorded before this op's own effects are added, so these masks describe later ops only.
    op.crUsedLater = cr_used;
    op.gprInUse = gpr_used;
    op.fprInUse = fpr_used;
    op.gprDiscardable = gpr_discardable;
    op.fprDiscardable = fpr_discardable;
    op.crDiscardable = cr_discardable;
    op.fprInXmm = fpr_read_not_stfd;

    if (op.outputFPRF && !reads_fprf)
      wants_fprf = false;
    else
      wants_fprf = wants_fprf || blocker || reads_fprf;
    // An op that sets the carry without reading it ends the demand from below. One that does both,
    // such as adde, keeps it alive for earlier ops.
    if (op.outputCA && !reads_ca)
      wants_ca = false;
    else
      wants_ca = wants_ca || blocker || reads_ca;

    const u32 fpr_out = op.fregOut >= 0 ? 1u << op.fregOut : 0;
    if (barrier)
    {
      gpr_discardable = fpr_discardable = fpr_used = gpr_used = fpr_read_not_stfd = 0;
      cr_discardable = cr_used = 0;
    }
    else
    {
      cr_used |= op.crIn | op.crOut;
      gpr_used |= op.regsIn | op.regsOut;
      fpr_used |= op.fregsIn | fpr_out;
      // Sources of stfd are left out, so this mask holds registers that some later op uses for
      // more than that store.
      if (!StartsWith(op.opinfo, "stfd"))
        fpr_read_not_stfd |= op.fregsIn;
      if (op.canEndBlock || op.canCauseException)
      {
        // Control may leave the block here, so no earlier register value can be treated as dead.
        gpr_discardable = fpr_discardable = 0;
        cr_discardable = 0;
      }
      else
      {
        // A register is discardable when a later op overwrites it before any reads it. Inputs are
        // removed last, so addi r3,r3,1 leaves r3 needed.
        gpr_discardable = (gpr_discardable | op.regsOut) & ~op.regsIn;
        fpr_discardable = (fpr_discardable | fpr_out) & ~op.fregsIn;
        cr_discardable = static_cast<u8>((cr_discardable | op.crOut) & ~op.crIn);
      }
    }
    // Here inputs are added last, so a register both read and written counts as needed at block
    // entry.
    gpr_inputs = op.regsIn | (gpr_inputs & ~op.regsOut);
  }

  // Forward pass: which FPRs hold single-precision values.
  u32 single = 0;
  u32 duplicated = 0;
  u32 single_exact = 0;
  for (std::size_t n = 0; n < i; ++n)
  {
    CodeOp& op = code[n];
    op.fprIsSingle = single;
    op.fprIsDuplicated = duplicated;
    op.fprIsStoreSafeBeforeInst = single_exact;
    const OpType type = op.opinfo->type;
    if (op.fregOut >= 0)
    {
      const u32 m = 1u << op.fregOut;
      const u64 flags = op.opinfo->flags;
      const u32 inst = op.inst.hex;
      // `h` collects the sources whose bits pass unchanged into the result; the result can inherit
      // their properties only if all of them have them.
      u32 h = 0;
      if ((flags & FL_IN_FLOAT_A_BITEXACT) != 0)
        h |= 1u << Bits(inst, 16, 5);
      if ((flags & FL_IN_FLOAT_B_BITEXACT) != 0)
        h |= 1u << Bits(inst, 11, 5);
      if ((flags & FL_IN_FLOAT_C_BITEXACT) != 0)
        h |= 1u << Bits(inst, 6, 5);

      if (type == OpType::SingleFP || StartsWith(op.opinfo, "frsp") || StartsWith(op.opinfo, "lfs"))
      {
        single |= m;
        duplicated |= m;
      }
      else
      {
        // fmr f2,f1 keeps f2 single if f1 is, though no longer marked as duplicated.
        duplicated &= ~m;
        if ((h != 0 && (h & single) == h) ||
            (h == 0 && (type == OpType::LoadPS || type == OpType::PS)))
          single |= m;
        else
          single &= ~m;
      }

      // mtfs ops write FPSCR, and that withdraws the store-safe mark from every register, not just
      // the destination.
      if (StartsWith(op.opinfo, "mtfs"))
        single_exact = 0;
      else if ((h != 0 && (h & single_exact) == h) ||
               (h == 0 &&
                (type == OpType::SingleFP || type == OpType::PS || StartsWith(op.opinfo, "frsp"))))
        single_exact |= m;
      else
        single_exact &= ~m;
    }
    else if (StartsWith(op.opinfo, "mtfs"))
    {
      single_exact = 0;
    }
    op.fprIsStoreSafeAfterInst = single_exact;

    if (type == OpType::LoadPS || type == OpType::StorePS)
    {
      // Indexed paired-single forms (opcode 4) hold the GQR index at bit 7, the others at bit 12.
      const u32 gqr =
          Primary(op.inst.hex) == 4 ? Bits(op.inst.hex, 7, 3) : Bits(op.inst.hex, 12, 3);
      block->m_gqr_used |= static_cast<u8>(1u << gqr);
    }
    if (IsMtspr(op.inst.hex))
    {
      const u32 spr = SprNumber(op.inst.hex);
      if (spr >= SPR_GQR0 && spr < SPR_GQR0 + 8)
        block->m_gqr_modified |= static_cast<u8>(1u << (spr - SPR_GQR0));
    }
  }

  block->m_gpr_inputs = gpr_inputs;
  return address;
}

namespace
{
constexpr u32 kBlr = 0x4E800020;
constexpr u32 kRfi = 0x4C000064;
constexpr u32 kBlrl = 0x4E800021;
constexpr u32 kBctr = 0x4E800420;
constexpr u32 kBctrl = 0x4E800421;
// Functions longer than this are taken for a walk into data.
constexpr u32 kMaxFunctionSize = 128000;

// Picks the bits below the primary opcode that enter the hash. Immediates and branch displacements
// drop out, so moved code or changed offsets hash alike.
u32 SignatureBits(u32 word)
{
  const u32 primary = word >> 26;
  switch (primary)
  {
  case 4:
  {
    const u32 sub = word & 0x3F;
    return (sub == 0 || sub == 8 || sub == 16 || sub == 21 || sub == 22) ? word & 0x7FF : sub;
  }
  case 7:
  case 8:
  case 10:
  case 11:
  case 12:
  case 13:
  case 14:
  case 15:
    // These keep bits 16 to 25, the two register fields, and drop the 16-bit immediate.
    return word & 0x3FF0000;
  case 19:
  case 31:
  case 63:
    return word & 0x7FF;
  case 59:
    return (word & 0x30) == 0 ? word & 0x7FF : word & 0x3F;
  default:
    if (primary >= 32 && primary <= 55)
      return word & 0x3FF0000;
    return 0;
  }
}
} // namespace

u32 PPCAnalyzer::FunctionSignatureHash(const Core::CPUThreadGuard& guard, u32 first, u32 last)
{
  u32 hash = 0;
  // The counter is 64-bit so that a `last` of 0xFFFFFFFC cannot wrap it into an endless loop.
  // `last` is included, and an empty range hashes to 0.
  for (u64 address = first; address <= last; address += 4)
  {
    const u32 word = PowerPC::MMU::HostReadInstruction(guard, static_cast<u32>(address));
    // The rotation makes the order of instructions count, where a plain XOR would not.
    hash = std::rotl(hash, 17) ^ ((word & 0xFC000000) | SignatureBits(word));
  }
  return hash;
}

// Returns at once for an analysed symbol. When the walk fails, `analyzed` is not set and the
// symbol keeps partial calls, flags and size, which the next attempt resets.
bool PPCAnalyzer::ScanFunction(const Core::CPUThreadGuard& guard, u32 start, Common::Symbol& symbol,
                               u32 max_size)
{
  if (symbol.name.empty())
    symbol.Rename(fmt::format("zz_{:08x}_", start));
  if (symbol.analyzed)
    return true;
  symbol.calls.clear();
  symbol.callers.clear();
  symbol.flags = Common::Symbol::kFlagLeaf;
  // The size includes the word being examined: address is start + size - 4 on each turn.
  symbol.size = 4;

  u32 furthest_internal_target = 0;
  u32 internal_branches = 0;
  u32 address = start;
  const auto finish = [&](u32 last)
  {
    symbol.analyzed = true;
    symbol.address = start;
    symbol.hash = FunctionSignatureHash(guard, start, last);
    if (internal_branches == 0)
      symbol.flags |= Common::Symbol::kFlagStraight;
    return true;
  };

  while (true)
  {
    // Code is read without going through the emulated instruction cache.
    if (!PowerPC::MMU::HostIsInstructionRAMAddress(guard, address))
      return false;
    const u32 word = PowerPC::MMU::HostReadInstruction(guard, address);
    if (!PPCTables::IsValidInstruction(word, address))
      return false;
    // With max_size 8, the third word finds size 12, so the size goes back to 8 and the function
    // ends at start + 4.
    if (max_size != 0 && max_size < symbol.size)
    {
      symbol.size -= 4;
      return finish(address - 4);
    }

    if (word == kBlr || word == kRfi)
    {
      // A return short of a known branch target is an early exit. After a bc to 0x120, a blr at
      // 0x110 does not end the walk, but one at 0x120 does.
      if (address >= furthest_internal_target)
        return finish(address);
    }
    else if (word == kBlrl || word == kBctr || word == kBctrl)
    {
      symbol.flags &= ~Common::Symbol::kFlagLeaf;
      symbol.flags |= Common::Symbol::kFlagIndirectBranch;
    }
    else
    {
      const u32 primary = word >> 26;
      if (primary == 16 || primary == 18)
      {
        const bool absolute = (word & 2) != 0;
        const bool link = (word & 1) != 0;
        const u32 displacement = primary == 18
                                     ? static_cast<u32>(static_cast<s32>(word << 6) >> 6) & ~3u
                                     : static_cast<u32>(static_cast<s16>(word & 0xFFFC));
        const u32 target = absolute ? displacement : address + displacement;
        // The 64-bit sum keeps start + max_size from wrapping. Without a limit, only targets
        // before `start` count as outside.
        const bool outside =
            max_size != 0 ? target < start || u64{target} >= u64{start} + max_size : target < start;
        if (outside || link)
        {
          symbol.calls.push_back({target, address});
          symbol.flags &= ~Common::Symbol::kFlagLeaf;
        }
        else if (primary == 16)
        {
          // Only a conditional branch extends the walk and clears the way to the straight flag; a
          // plain b inside the function does neither.
          furthest_internal_target = std::max(furthest_internal_target, target);
          ++internal_branches;
        }
      }
    }

    address += 4;
    symbol.size += 4;
    if (symbol.size >= kMaxFunctionSize)
      return false;
  }
}
} // namespace PPCAnalyst
