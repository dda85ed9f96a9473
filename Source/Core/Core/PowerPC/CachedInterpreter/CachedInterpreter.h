#pragma once

#include <cstddef>
#include <iosfwd>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/CachedInterpreter/FreeCodeRanges.h"
#include "Core/PowerPC/CachedInterpreter/InterpreterBlockCache.h"
#include "Core/PowerPC/JitCommon/JitBase.h"

namespace PowerPC
{
struct PowerPCState;
}

// Runs guest blocks as pre-decoded lists of callbacks: each entry is a host function pointer
// followed by its operands; a callback returns the size of its entry, or 0 to end the block.
class CachedInterpreter final : public JitBase
{
public:
  using AnyCallback = s32 (*)(PowerPC::PowerPCState& ppc_state, const void* operands);
  static constexpr std::size_t kCodeSize = 0x8000000;

  explicit CachedInterpreter(Core::System& system);
  ~CachedInterpreter() override;

  void Init() override;
  void Shutdown() override;
  void ClearCache() override;
  void Run() override;
  void SingleStep() override;
  // The block at pc (compiled first when there is none), without advancing the scheduler: the
  // inner step of Run's slices.
  void ExecuteOneBlock();
  // What the block the last ExecuteOneBlock ran tells of a halt: a lone branch to itself, an
  // ordinary block (its first instruction is no such branch), or nothing known (no block ran,
  // the block began with a check, or it was retired while it ran).
  enum class LastBlock
  {
    Unknown,
    BranchToSelf,
    Other,
  };
  LastBlock ClassifyLastBlock() const;
  // Why RunBlocks returned: after the block that ended the slice's downcount, after the last
  // block allowed, after a block that left pc where it began (a branch to itself, a block not
  // known, or a compile),
  // or after one that left pc within the exception vectors' range (low or high), which the
  // caller looks at more closely.
  enum class BlockStop
  {
    SliceEnd,
    Count,
    BackToStart,
    VectorRange,
  };
  struct BlockRun
  {
    u64 blocks = 0;
    BlockStop stop = BlockStop::Count;
  };
  // ExecuteOneBlock over and over within a slice, at most `max_blocks` times (at least once),
  // with the stops checked once per block in this loop. A block that came back to its own start
  // stops the loop only where ClassifyLastBlock does not tell Other.
  BlockRun RunBlocks(u64 max_blocks);
  const char* GetName() const override { return "Cached Interpreter"; }

  JitBaseBlockCache* GetBlockCache() override { return &m_block_cache; }
  void Jit(u32 address) override { Jit(address, true); }
  void EraseBlock(CachedBlock& block) override;
  std::vector<CodeSpaceStat> GetCodeSpaceStats() const override;
  std::size_t PrintMainCode(const CachedBlock& block, std::ostream& stream) const override;
  std::size_t PrintFarCode(const CachedBlock& block, std::ostream& stream) const override;
  const void* GetSharedRoutines() const override { return nullptr; }
  bool HandleFault(uintptr_t, SContext*) override { return false; }

  // Writes one entry; sets the write-failed flag when it does not fit.
  template <typename Operands> void Write(AnyCallback callback, const Operands& operands);
  void Write(AnyCallback callback);
  // Writes a poison entry at `where`, bounded by `end`.
  static void WritePoison(u8* where, const u8* end);

private:
  void Jit(u32 address, bool clear_cache_and_retry_on_failure);
  bool DoJit(u32 address, CachedBlock* block, u32 next_pc);
  void ExecuteBlockAtPC();
  static LastBlock ClassifyEntry(const u8* entry);
  void WriteEndBlock();
  void ResetFreeMemoryRanges();
  void FreeRanges();
  static void Execute(PowerPC::PowerPCState& ppc_state, const u8* entry);

  u8* m_region = nullptr;
  // The entry the last ExecuteOneBlock ran, or null when it compiled instead.
  const u8* m_last_entry = nullptr;
  u8* m_code = nullptr;
  u8* m_code_end = nullptr;
  bool m_write_failed = false;

  FreeCodeRanges m_free_ranges;
  CachedInterpreterBlockCache m_block_cache;
};
