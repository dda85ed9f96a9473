#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "Common/CommonTypes.h"
#include "PPCDecode/Gekko.h"

struct OpInfo;
namespace Common
{
struct Symbol;
}
namespace Core
{
class CPUThreadGuard;
}

namespace PowerPC
{
class MMU;
}

namespace PPCAnalyst
{
// The target of the b or bc `inst` at `address` (absolute where its AA bit is set); 0xFFFFFFFF
// for any other instruction.
u32 BranchTarget(u32 inst, u32 address);

// One analysed instruction.
struct CodeOp
{
  UGeckoInstruction inst{};
  const OpInfo* opinfo = nullptr;
  u32 address = 0;
  u32 branchTo = 0xFFFFFFFF;
  u32 regsIn = 0;
  u32 regsOut = 0;
  u32 fregsIn = 0;
  s8 fregOut = -1;
  u8 crIn = 0;
  u8 crOut = 0;
  bool branchUsesCtr = false;
  bool branchIsIdleLoop = false;
  bool reserved0 = false;
  bool wantsFPRF = false;
  bool wantsCA = false;
  bool wantsCAInFlags = false;
  bool reserved1 = false;
  bool outputFPRF = false;
  bool outputCA = false;
  bool canEndBlock = false;
  bool canCauseException = false;
  bool skipLRStack = false;
  bool skip = false;
  u8 crDiscardable = 0;
  u8 crUsedLater = 0;
  u32 fprInUse = 0;
  u32 gprInUse = 0;
  u32 gprDiscardable = 0;
  u32 fprDiscardable = 0;
  u32 fprInXmm = 0;
  u32 fprIsSingle = 0;
  u32 fprIsDuplicated = 0;
  u32 fprIsStoreSafeBeforeInst = 0;
  u32 fprIsStoreSafeAfterInst = 0;
};
using AnalyzedOp = CodeOp;

// Merged, ordered [start, end) ranges of physical addresses.
class PhysicalRanges
{
public:
  void Add(u32 start, u32 end);
  void Clear() { m_ranges.clear(); }
  bool Empty() const { return m_ranges.empty(); }
  bool Overlaps(u32 start, u32 end) const;
  auto begin() const { return m_ranges.begin(); }
  auto end() const { return m_ranges.end(); }
  std::size_t Size() const { return m_ranges.size(); }

private:
  std::map<u32, u32> m_ranges;
};

struct BlockStats
{
  u32 numCycles = 0;
};

// The block being analysed.
struct CodeBlock
{
  u32 m_address = 0;
  u32 m_num_instructions = 0;
  BlockStats* m_stats = nullptr;
  u8* m_gpa = nullptr;
  u8* m_fpa = nullptr;
  bool m_broken = false;
  bool m_memory_exception = false;
  u8 m_gqr_used = 0;
  u8 m_gqr_modified = 0;
  u32 m_gpr_inputs = 0;
  PhysicalRanges m_physical_addresses;
};
using AnalyzedBlock = CodeBlock;

class PPCAnalyzer
{
public:
  enum AnalystOption : u32
  {
    OPTION_CONDITIONAL_CONTINUE = 0x01,
    OPTION_BRANCH_MERGE = 0x02,
    OPTION_CROR_MERGE = 0x40,
    OPTION_CARRY_MERGE = 0x20,
    OPTION_BRANCH_FOLLOW = 0x02,
    OPTION_COMPARE_MERGE = 0x10,
    // A b forward over a short loop on its page (a bc back within the code it skips) is not
    // followed: the block goes on with the loop, and the b's target comes later in the block.
    OPTION_FORWARD_SKIP_CONTINUE = 0x80,
  };

  // The analysis reads guest code through the instruction address translation of this MMU.
  explicit PPCAnalyzer(PowerPC::MMU& mmu) : m_mmu(&mmu) {}

  void SetOption(u32 option) { m_options |= option; }
  void ClearOption(u32 option) { m_options &= ~option; }
  bool HasOption(u32 option) const { return (m_options & option) != 0; }

  void SetDebuggingEnabled(bool enabled) { m_is_debugging_enabled = enabled; }
  // The most instructions a b that OPTION_FORWARD_SKIP_CONTINUE keeps in the block skips.
  static constexpr u32 kMaxForwardSkip = 24;
  void SetBranchFollowingEnabled(bool enabled) { m_enable_branch_following = enabled; }
  void SetFloatExceptionsEnabled(bool enabled) { m_enable_float_exceptions = enabled; }
  void SetDivByZeroExceptionsEnabled(bool enabled) { m_enable_div_by_zero_exceptions = enabled; }

  // Analyses the block at `address` into `block` and `buffer` (at most `block_size`
  // instructions, the buffer grown to hold them); returns the address after the block.
  u32 Analyze(u32 address, CodeBlock* block, std::vector<CodeOp>* buffer,
              std::size_t block_size) const;
  void DescribeInstruction(CodeBlock* block, CodeOp* code, const OpInfo* opinfo) const;
  bool IsIdleLoop(const CodeBlock* block, const std::vector<CodeOp>& buffer, std::size_t end) const;
  bool SkipsLoop(u32 address, u32 target) const;

  enum class MergeKind
  {
    Carry,
    Compare,
    Cror,
  };
  void MergePairs(std::size_t count, std::vector<CodeOp>& buffer) const;
  void MergePass(std::size_t count, std::vector<CodeOp>& buffer, bool reverse,
                 MergeKind kind) const;

  // Finds the extent, calls and flags of the function at start; max_size 0 means no limit.
  // False when the walk meets something that is not code.
  static bool ScanFunction(const Core::CPUThreadGuard& guard, u32 start, Common::Symbol& symbol,
                           u32 max_size = 0);
  // A checksum of the instruction kinds (register numbers and offsets left out) over
  // [first, last].
  static u32 FunctionSignatureHash(const Core::CPUThreadGuard& guard, u32 first, u32 last);

private:
  bool CanSwapAdjacentOps(const CodeOp& a, const CodeOp& b) const;

  PowerPC::MMU* m_mmu;
  u32 m_options = 0;
  bool m_is_debugging_enabled = false;
  bool m_enable_branch_following = false;
  bool m_enable_float_exceptions = false;
  bool m_enable_div_by_zero_exceptions = false;
};
} // namespace PPCAnalyst
