#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/CPUCoreBase.h"
#include "Core/PowerPC/PPCAnalyst.h"

class JitBaseBlockCache;
class PPCSymbolDB;
struct CachedBlock;
struct SContext;

namespace Core
{
class System;
}
namespace PowerPC
{
class MMU;
class PowerPCManager;
struct PowerPCState;
} // namespace PowerPC

// Kinds of addresses whose instruction needs an exception check after it.
enum class ExceptionCheckKind : u32
{
  GatherPipe = 0,
  FIFOWrite = 1,
  MemoryCheck = 2,
  // Blocks that must not assume the quantisation registers they read.
  QuantizerGuess = 3,
  // Blocks that must not assume the guessed constants of the GPRs they read.
  ConstantGuess = 4,
  // Blocks that must not assume XER.SO clear.
  SummaryOverflowGuess = 5,
};
constexpr std::array kExceptionCheckKinds = {
    ExceptionCheckKind::GatherPipe,    ExceptionCheckKind::FIFOWrite,
    ExceptionCheckKind::MemoryCheck,   ExceptionCheckKind::QuantizerGuess,
    ExceptionCheckKind::ConstantGuess, ExceptionCheckKind::SummaryOverflowGuess};

// The shared base of the cores that compile guest code: the cached interpreter, the x64 JIT
// and the static recompilation core.
class JitBase : public CPUCoreBase
{
public:
  // (name, bytes, ratio) of one code space.
  using CodeSpaceStat = std::tuple<std::string_view, std::size_t, double>;

  explicit JitBase(Core::System& system);
  JitBase(const JitBase&) = delete;
  JitBase& operator=(const JitBase&) = delete;
  ~JitBase() override;

  virtual JitBaseBlockCache* GetBlockCache() = 0;
  virtual void Jit(u32 em_address) = 0;
  virtual void EraseBlock(CachedBlock& block) = 0;
  virtual std::vector<CodeSpaceStat> GetCodeSpaceStats() const = 0;
  virtual std::size_t PrintMainCode(const CachedBlock& block, std::ostream& stream) const = 0;
  virtual std::size_t PrintFarCode(const CachedBlock& block, std::ostream& stream) const = 0;
  virtual const void* GetSharedRoutines() const = 0;
  virtual JitBase* GetBlockOwnerJit() { return this; }
  virtual bool WantsPageTableMappings() const;
  virtual bool HandleFault(uintptr_t access_address, SContext* ctx) = 0;

  void RefreshConfig();
  // Whether an analysed instruction can raise a floating-point exception the options show.
  bool GetFloatExceptionFlags(const PPCAnalyst::CodeOp& op) const;
  void CheckFastmemArena();

  // Stack guard of the return-address optimisation.
  bool HandleStackFault();
  void RecoverFromStackFault();
  // Closes the guard at this thread's stack end (with the BLR cache on); OpenStackGuard makes
  // those pages ordinary stack again, before the thread leaves the core.
  void ReserveStackGuarantee();
  void OpenStackGuard();
  bool IsStackGuardAddress(uintptr_t address) const;
  void UpdateBlrCacheOption();

  // Entry points for generated code.
  static const u8* DispatchThunk(JitBase& jit);
  // False where the compile stop holds at the address: the dispatcher leaves, nothing compiled.
  static bool CompileThunk(JitBase& jit, u32 address);

  // A run loop's own stopping places (a halt, an exception vector): the dispatcher leaves
  // instead of compiling a block that starts at an address the test accepts. A block is
  // compiled where pc first arrives, so the first arrival at such an address ends the run.
  // Empty, every block is compiled.
  void SetCompileStop(std::function<bool(u32 address)> stop) { m_compile_stop = std::move(stop); }

  // Whether the next `count` analysed instructions may be compiled as one unit with the
  // current one.
  bool CanMergeNextInstructions(int count) const;

  std::unordered_set<u32>& GetExceptionCheckSet(ExceptionCheckKind kind)
  {
    return m_exception_check_sets[static_cast<u32>(kind)];
  }
  const std::unordered_set<u32>& GetExceptionCheckSet(ExceptionCheckKind kind) const
  {
    return m_exception_check_sets[static_cast<u32>(kind)];
  }

  bool IsDebuggingEnabled() const { return m_enable_debugging; }
  bool IsProfilingEnabled() const { return m_enable_profiling && m_enable_debugging; }
  bool IsBranchFollowingEnabled() const { return m_enable_branch_following; }
  bool IsBlrCacheEnabled() const { return m_enable_blr_cache; }
  bool IsCleanupAfterStackFaultPending() const
  {
    return m_cleanup_after_stackfault.load(std::memory_order_relaxed);
  }
  // The pending clean-up as the dispatcher reads it, one byte.
  const void* GetStackFaultPendingPtr() const { return &m_cleanup_after_stackfault; }

  // The options read from the settings, in the table's order, with the fallback mode (never
  // read from the settings) between DivByZeroExceptions and LowDCBZHack.
  bool bJITOff = false;
  bool bJITLoadStoreOff = false;
  bool bJITLoadStorelXzOff = false;
  bool bJITLoadStorelwzOff = false;
  bool bJITLoadStorelbzxOff = false;
  bool bJITLoadStoreFloatingOff = false;
  bool bJITLoadStorePairedOff = false;
  bool bJITFloatingPointOff = false;
  bool bJITIntegerOff = false;
  bool bJITPairedOff = false;
  bool bJITSystemRegistersOff = false;
  bool bJITBranchOff = false;
  bool bJITRegisterCacheOff = false;
  bool m_enable_profiling = false;
  bool m_enable_debugging = false;
  bool m_enable_branch_following = false;
  bool m_enable_float_exceptions = false;
  bool m_enable_div_by_zero_exceptions = false;
  bool m_fallback_mode = false;
  bool m_low_dcbz_hack = false;
  bool m_fprf = false;
  bool m_accurate_nans = false;
  bool m_accurate_fmadds = false;
  bool m_fastmem_enabled = false;
  bool m_page_table_fastmem_enabled = false;
  bool m_accurate_cpu_cache_enabled = false;

  bool m_enable_blr_cache = false;
  std::function<bool(u32)> m_compile_stop;
  // Set by the fault handler, read by the dispatcher at every timing check.
  std::atomic<bool> m_cleanup_after_stackfault = false;
  static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);

  // Effective options.
  bool m_block_linking_enabled = true;
  bool m_fastmem_effective = false;
  bool m_fastmem_arena_available = false;
  bool m_mmu_check_mode = false;
  bool m_float_exceptions_effective = false;
  bool m_div_by_zero_exceptions_effective = false;

  // The block under analysis, its instructions and the analyst.
  static constexpr std::size_t kCodeBufferSize = 32000;
  // The most instructions one block may hold.
  std::size_t m_block_size_limit = kCodeBufferSize;
  PPCAnalyst::CodeBlock code_block;
  // Grown by the analyst to the longest block yet: the static core and its fallback core often
  // never analyse one, and most blocks are short.
  std::vector<PPCAnalyst::CodeOp> m_code_buffer;
  PPCAnalyst::PPCAnalyzer analyzer;

  // Compile state of the block being compiled.
  struct CompileState
  {
    u32 compilerPC = 0;
    u32 blockStart = 0;
    int instructionsLeft = 0;
    u32 downcountAmount = 0;
    u32 numLoadStoreInst = 0;
    u32 numFloatingPointInst = 0;
    bool firstFPInstructionFound = false;
    // Bytes appended to the gather pipe in line since its last check, and a barrier that
    // wants the pending ones checked before the next instruction.
    u32 gatherPipeBytes = 0;
    bool mustCheckGatherPipe = false;
    PPCAnalyst::BlockStats st;
    u8 gpa = 0;
    u8 fpa = 0;
    PPCAnalyst::CodeOp* op = nullptr;
    CachedBlock* curBlock = nullptr;
  };
  CompileState js;

  PowerPC::PowerPCState& GetPPCState() const { return m_ppc_state; }
  Core::System& GetSystem() const { return m_system; }

protected:
  struct OptionEntry;
  static const std::array<OptionEntry, 25> s_options;

  void OnConfigChanged();

  std::array<std::unordered_set<u32>, kExceptionCheckKinds.size()> m_exception_check_sets;

  Core::System& m_system;
  PowerPC::PowerPCState& m_ppc_state;
  PowerPC::MMU& m_mmu;

private:
  s64 m_registered_config_callback_id = -1;
  std::unique_ptr<u8[]> m_alt_stack;
  // The closed guard, null while it is open.
  u8* m_stack_guard = nullptr;
};
