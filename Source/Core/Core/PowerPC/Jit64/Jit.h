#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/CachedInterpreter/FreeCodeRanges.h"
#include "Core/PowerPC/Jit64/JitAsm.h"
#include "Core/PowerPC/Jit64/JitBlockCache.h"
#include "Core/PowerPC/Jit64/RegCache/FPURegCache.h"
#include "Core/PowerPC/Jit64/RegCache/GPRRegCache.h"
#include "Core/PowerPC/Jit64Common/EmuCodeBlock.h"
#include "Core/PowerPC/Jit64Common/TrampolineCache.h"
#include "Core/PowerPC/JitCommon/ConstantPropagation.h"
#include "Core/PowerPC/JitCommon/JitBase.h"
#include "PPCDecode/Gekko.h"

namespace Common
{
class HostCodeDumper;
}
namespace PowerPC
{
class PowerPCManager;
}

// The x86-64 recompiler: translates guest blocks into host code at run time, links them to
// one another and runs them from the dispatcher loop.
class Jit64 : public JitBase, public EmuCodeBlock
{
public:
  // The one executable allocation, and the pieces carved off its end (memory checks off, on).
  struct CodeSpaceLayout
  {
    size_t region;
    size_t routines;
    size_t trampolines;
    size_t far_code;
    size_t constant_pool;
  };
  static constexpr CodeSpaceLayout kLayout{0xC80C000, 0x4000, 0x800000, 0x4000000, 0x8000};
  static constexpr CodeSpaceLayout kLayoutMemoryChecks{0x1200C000, 0x4000, 0x2000000, 0x8000000,
                                                       0x8000};
  // Below this much free trampoline space every compile starts with a cache clear.
  static constexpr size_t kMinimumTrampolineSpace = 0x10000;

  explicit Jit64(Core::System& system);
  ~Jit64() override;

  void Init() override;
  void Shutdown() override;
  void ClearCache() override;
  void Run() override;
  void SingleStep() override;
  const char* GetName() const override { return "JIT64"; }

  JitBaseBlockCache* GetBlockCache() override { return &m_block_cache; }
  void Jit(u32 address) override { Jit(address, true); }
  void EraseBlock(CachedBlock& block) override;
  std::vector<CodeSpaceStat> GetCodeSpaceStats() const override;
  std::size_t PrintMainCode(const CachedBlock& block, std::ostream& stream) const override;
  std::size_t PrintFarCode(const CachedBlock& block, std::ostream& stream) const override;
  const void* GetSharedRoutines() const override { return &m_asm_routines.GetTable(); }
  bool HandleFault(uintptr_t access_address, SContext* ctx) override;

  const Jit64RoutineTable& GetRoutineTable() const { return m_asm_routines.GetTable(); }
  Jit64AsmRoutineManager& GetRoutineManager() { return m_asm_routines; }
  const TrampolineCache& GetTrampolineCache() const { return m_trampolines; }
  bool IsTrampolineClearPending() const
  {
    return m_trampoline_clear_pending.load(std::memory_order_relaxed);
  }
  const void* GetTrampolineClearPendingPtr() const { return &m_trampoline_clear_pending; }
  // Called by the dispatcher at a timing check that a fault asked for, with the host stack
  // reset: the stack-fault clean-up and the clear of a nearly full trampoline cache.
  static void RecoverAtTimingCheck(Jit64& jit);
  size_t GetNearCodeSize() const { return m_near_code_size; }
  ConstantPropagation& GetConstantPropagation() { return m_constant_propagation; }
  const ConstantPropagation& GetConstantPropagation() const { return m_constant_propagation; }

  // Writes every cached guest register back to the guest state (dead ones are skipped).
  void FlushRegisterCaches();
  void FlushRegisterCachesOnSidePath();
  // After code that may have written any guest register: every register is in the guest state
  // and none is known.
  void ForgetRegisterCaches();
  // The guest-state effects of an instruction evaluated at compile time.
  void EmitConstantOverflow(bool overflow);
  void EmitConstantCarry(bool carry);
  void EmitConstantCR0(u32 value);

  // Instruction tables (Jit_Tables.cpp).
  void CompileInstruction(PPCAnalyst::CodeOp& op);
  void FallBackToInterpreter(UGeckoInstruction inst);
  void DoNothing(UGeckoInstruction inst);
  void RunTable4(UGeckoInstruction inst);
  void RunTable19(UGeckoInstruction inst);
  void RunTable31(UGeckoInstruction inst);
  void RunTable59(UGeckoInstruction inst);
  void RunTable63(UGeckoInstruction inst);

  // Integer compilers (Jit_Integer.cpp).
  void reg_imm(UGeckoInstruction inst);
  void cmpXX(UGeckoInstruction inst);
  void boolX(UGeckoInstruction inst);
  void cntlzwx(UGeckoInstruction inst);
  void extsXx(UGeckoInstruction inst);
  void slwx_srwx(UGeckoInstruction inst);
  void srawx_srawix(UGeckoInstruction inst);
  void rlwinmx(UGeckoInstruction inst);
  void rlwimix(UGeckoInstruction inst);
  void rlwnmx(UGeckoInstruction inst);
  // Record-form CR0: the signed comparison of the 32-bit value with 0, SO from XER.
  void StoreRecordCR0(const Common::X64OpArg& value, bool sign_extend);
  void AndWithMask(Common::X64Reg reg, u32 mask);
  void EmitRotateLeft(int bits, Common::X64Reg destination, const Common::X64OpArg& source,
                      u32 amount);

  // Add and subtract compilers with carry and overflow (Jit_Carry.cpp).
  void addXx(UGeckoInstruction inst);
  // Writes a carry the previous instruction left in the host carry flag to XER.CA.
  void FlushCarryToState();
  // The host carry flag holds the carry result; `flags_stay` when no flag-changing code follows
  // in this instruction.
  void FinalizeCarryFromFlags(bool flags_stay);

  // Multiply, divide and trap compilers (Jit_MultiplyDivide.cpp).
  void mulli(UGeckoInstruction inst);
  void mullwx(UGeckoInstruction inst);
  void mulhwXx(UGeckoInstruction inst);
  void divwux(UGeckoInstruction inst);
  void divwx(UGeckoInstruction inst);
  void twX(UGeckoInstruction inst);
  void EmitMultiplyByConstant(u32 k, u32 a, u32 d, bool overflow);

  // Condition-register and system-register compilers (Jit_SystemRegisters.cpp).
  void crXXX(UGeckoInstruction inst);
  void mcrf(UGeckoInstruction inst);
  void mcrxr(UGeckoInstruction inst);
  void mfcr(UGeckoInstruction inst);
  void mtcrf(UGeckoInstruction inst);
  void mfmsr(UGeckoInstruction inst);
  void mtmsr(UGeckoInstruction inst);
  void mfspr(UGeckoInstruction inst);
  void mtspr(UGeckoInstruction inst);
  void mcrfs(UGeckoInstruction inst);
  void mtfsb0x(UGeckoInstruction inst);
  void mtfsb1x(UGeckoInstruction inst);
  void mtfsfix(UGeckoInstruction inst);
  void mffsx(UGeckoInstruction inst);
  void mtfsfx(UGeckoInstruction inst);
  // CR bits as PowerPC numbers them within a field: 0 SO, 1 EQ, 2 GT, 3 LT. RAX and RDX are
  // the scratch registers.
  void GetCRFieldBit(u32 field, u32 bit, Common::X64Reg reg, bool negate);
  Common::X64JumpFixup JumpIfCRFieldBit(u32 field, u32 bit, bool jump_if_set);
  void SetCRFieldBit(u32 field, u32 bit);
  void ClearCRFieldBit(u32 field, u32 bit);
  void StoreCRFieldBit(u32 field, u32 bit, Common::X64Reg reg);
  void GuardGTBeforeCRBitWrite(Common::X64Reg reg);

  // Branch compilers (Jit_Branch.cpp).
  void bx(UGeckoInstruction inst);
  void bcx(UGeckoInstruction inst);
  void bclrx(UGeckoInstruction inst);
  void bcctrx(UGeckoInstruction inst);
  void sc(UGeckoInstruction inst);
  void rfi(UGeckoInstruction inst);
  // The next analysed instruction when it may be compiled together with the current one, else
  // null.
  const PPCAnalyst::CodeOp* MergeableNextInstruction() const;
  // Whether the next instruction is a conditional branch on `field` that tests it alone (no
  // CTR, not SO); the compare or record form then leaves its relation for the branch, in the
  // host flags or as a value in RDX.
  bool CanMergeCRBranch(u32 field) const;
  static bool IsFollowedBranch(std::span<const PPCAnalyst::CodeOp> code, u32 index);
  bool RetestCompare(u32 field, bool always = false);
  bool OnlyMergedBranchReadsCRField(u32 field) const;
  bool OnlyBranchReadsCRField(u32 branch_index, u32 field,
                              const std::function<bool(u32)>& base_known) const;
  const PPCAnalyst::CodeOp* HeldCompareBranch(u32 field, u32 operands) const;
  void ReleaseHeldCompare();
  bool FieldWrittenBeforeSeen(u32 index, u32 field,
                              const std::function<bool(u32)>& base_known) const;
  void MergeCRBranchOnRDX(u32 field, const Common::X64OpArg& value);
  // How the merged branch reads the relation its compare left: the sign of RDX, or the host
  // flags of a signed or unsigned comparison.
  enum class MergedTest
  {
    RDX,
    SignedFlags,
    UnsignedFlags,
  };
  // The comparison that sets the host flags again after the field's store: `left` against
  // `right`, 32-bit, signed or unsigned.
  struct FlagsCompare
  {
    Common::X64OpArg left;
    Common::X64OpArg right;
    bool is_signed;
  };
  // Integer loads and stores (Jit_LoadStore.cpp).
  void lXXx(UGeckoInstruction inst);
  void stX(UGeckoInstruction inst);
  void stXx(UGeckoInstruction inst);
  void lmw(UGeckoInstruction inst);
  void stmw(UGeckoInstruction inst);
  void EmitStorePc() override;
  void EmitDsiCheck() override;
  u32 CurrentGuestAddress() const override { return js.compilerPC; }
  void EmitFastmemExceptionHandler(const u8* access) override;
  void GatherPipeBytesAppended(u32 bytes, u32 registers_in_use) override;
  // Floating-point loads and stores (Jit_LoadStoreFloating.cpp).
  void lfXXX(UGeckoInstruction inst);
  void stfXXX(UGeckoInstruction inst);
  void stfiwx(UGeckoInstruction inst);
  // Quantised paired-single loads and stores (Jit_LoadStorePaired.cpp).
  void psq_lXX(UGeckoInstruction inst);
  void psq_stXX(UGeckoInstruction inst);

  // Floating-point arithmetic, sign, move, select, rounding, compare, convert and estimate
  // compilers (Jit_FloatingPoint.cpp).
  void fp_arith(UGeckoInstruction inst);
  void fsign(UGeckoInstruction inst);
  void fmrx(UGeckoInstruction inst);
  void fselx(UGeckoInstruction inst);
  void frspx(UGeckoInstruction inst);
  void fcmpX(UGeckoInstruction inst);
  void fctiwx(UGeckoInstruction inst);
  void fresx(UGeckoInstruction inst);
  void frsqrtex(UGeckoInstruction inst);
  void SetFprfIfWanted(Common::X64Reg xmm, bool single);
  // Multiply-adds of every precision (Jit_FloatingPoint.cpp).
  void fmaddXX(UGeckoInstruction inst);

  // Paired-single compilers (Jit_Paired.cpp).
  void ps_mergeXX(UGeckoInstruction inst);
  void ps_mr(UGeckoInstruction inst);
  void ps_muls(UGeckoInstruction inst);
  void ps_sum(UGeckoInstruction inst);
  void ps_estimate(UGeckoInstruction inst);

  // Cache-control compilers (Jit_CacheControl.cpp).
  void dcbt(UGeckoInstruction inst);
  void dcbx(UGeckoInstruction inst);
  void dcbz(UGeckoInstruction inst);
  // The operands and result of an instruction whose value compiled code hands to the guest's
  // floating-point rules (the cases its inline path does not cover).
  struct alignas(16) FloatRuleArgs
  {
    double a = 0;
    double b = 0;
    u64 old[2]{};
    u64 result[2]{};
    PowerPC::PowerPCState* state = nullptr;
    // Both lanes of the operands of the paired and multiply-add rules.
    alignas(16) u64 pair_a[2]{};
    alignas(16) u64 pair_b[2]{};
    alignas(16) u64 pair_c[2]{};
  };

  // Block exits (Jit_Exits.cpp).
  void EmitProfileStart();
  // profile false: the block is gone (a fallback dropped it), and its profile with it.
  bool EmitExitCleanup(bool profile = true);
  void EmitBlockExit(u32 destination, bool link, u32 return_address);
  void EmitLinkableExit(u32 destination, bool call, u32 return_address);
  void EmitIndirectExit(bool link, u32 return_address);
  void EmitExceptionExit(bool profile = true);
  void EmitExternalExceptionExit();
  void EmitIdleExit(u32 destination);
  // Destination in RAX.
  void EmitBlrExit();
  void EmitRfiExit();
  void EmitFakeCall(u32 return_address);
  void EmitHleCall(u32 hook_index);
  // Host registers that hold guest values and that a call may clobber.
  u32 CallerSavedRegistersInUse() const;
  // A retired block's back edges leave for the dispatcher instead of running on in it.
  void RetireLoopBackEdges(const CachedBlock& block);

  // The GPRs the loop being compiled keeps in host registers across its back edges.
  u32 GetLoopRegisters() const { return m_loop_registers; }

  GPRRegCache gpr{*this};
  FPURegCache fpr{*this};

private:
  bool IntegerCompilersOff(UGeckoInstruction inst);
  bool SystemRegisterCompilersOff(UGeckoInstruction inst);
  bool BranchCompilersOff(UGeckoInstruction inst);
  void EmitPrivilegeCheck(UGeckoInstruction inst);
  void EmitMSRUpdated();
  bool FPSCRCompilersOff(UGeckoInstruction inst);
  void EmitFPSCRUpdate();
  void EmitBranchConditions(UGeckoInstruction inst, Common::X64JumpFixup* ctr_failed,
                            Common::X64JumpFixup* condition_failed);
  Common::X64JumpFixup JumpIfConditionFails(UGeckoInstruction inst);
  void EmitBranchNotTaken();
  bool EmitTakenExitInFarCode(UGeckoInstruction inst, u32 target,
                              const Common::X64JumpFixup& ctr_failed,
                              const Common::X64JumpFixup& condition_failed);
  void EmitNotTakenPath(UGeckoInstruction inst, const Common::X64JumpFixup& ctr_failed,
                        const Common::X64JumpFixup& condition_failed, u32 return_address);
  bool LoadStoreCompilersOff(UGeckoInstruction inst);
  bool FloatLoadStoreCompilersOff(UGeckoInstruction inst);
  void EmitFloatLoadStoreFallback(UGeckoInstruction inst);
  bool FloatCompilersOff(UGeckoInstruction inst);
  void EmitFloatRuleCall(UGeckoInstruction inst, Common::X64Reg a, Common::X64Reg b,
                         Common::X64Reg d);
  void EmitFloatRuleFallback(UGeckoInstruction inst,
                             std::initializer_list<Common::X64JumpFixup> entries, Common::X64Reg a,
                             Common::X64Reg b, Common::X64Reg d);
  bool PairedCompilersOff(UGeckoInstruction inst);
  void EmitOperandRuleCall(UGeckoInstruction inst, Common::X64Reg a, Common::X64Reg b,
                           Common::X64Reg c, Common::X64Reg d);
  void EmitOperandRuleFallback(UGeckoInstruction inst,
                               std::initializer_list<Common::X64JumpFixup> entries,
                               Common::X64Reg a, Common::X64Reg b, Common::X64Reg c,
                               Common::X64Reg d);
  Common::X64JumpFixup EmitRoundMultiplicand(bool packed);
  Common::X64JumpFixup EmitResultRangeCheck(bool single, bool packed);
  void EmitStorePairedResult(Common::X64Reg d, bool negate, bool fprf_from_ps1);
  void EmitPairedArith(UGeckoInstruction inst);
  void EmitInvalidateLines(Common::X64Reg address, Common::X64Reg count);
  void UpdateMemoryAccessOptions();
  bool PairedLoadStoreCompilersOff(UGeckoInstruction inst);
  void EmitPairedEnablesCheck(UGeckoInstruction inst);
  void EmitPairedAddress(UGeckoInstruction inst, bool indexed, bool update);
  void EmitPairedUpdate(UGeckoInstruction inst, bool indexed);
  void EmitQuantizedRoutineCall(const u8* const* table, u32 gqr, bool load);
  // Compares the quantisation registers the block reads and does not write with their values
  // at compile time; a mismatch has the block compiled again without the guess.
  void EmitQuantizerGuards(u32 address);
  // The GPRs the block reads before writing them that hold a gather-pipe address now are
  // compiled as that constant behind a comparison at the entry.
  void EmitConstantGuards(u32 address);
  // The pipe's check between two instructions once a burst may have been appended in line;
  // true when one was emitted.
  bool EmitGatherPipeBoundaryCheck();
  // After a burst moved to the command FIFO: an interrupt it raised (the command processor's,
  // the pixel engine's finish or token) is taken before the current instruction.
  void EmitGatherPipeInterruptCheck();
  // The check an exit of the block needs for the bytes appended since the last one.
  bool EmitGatherPipeExitCleanup(u32 registers_in_use);
  void EmitDsiExit();
  void EmitAlignmentCheck(UGeckoInstruction inst, bool little_endian_faults);
  // What a load or store's address is at compile time: rA (nothing for rA = 0) plus the
  // displacement or rB.
  struct AccessAddress
  {
    bool known; // rA and the index both known: `value` is the address
    u32 index;  // the displacement, or rB when known
    u32 value;
    bool update; // an update form whose index is not known to be 0, which leaves rA as it is
  };
  AccessAddress FormAccessAddress(UGeckoInstruction inst, bool indexed, bool update_form);
  void StoreCRFieldFromRAX(u32 field, const FlagsCompare* retest = nullptr);
  void StoreCRFieldHostForm(u32 field);
  static bool IsSignedCompare(UGeckoInstruction inst);
  static u32 CompareImmediate(UGeckoInstruction inst);
  bool EmitCompareDifference(Common::X64Reg value, Common::X64Reg scratch, UGeckoInstruction inst,
                             const Common::X64OpArg& left, const Common::X64OpArg& right);
  void StoreDeferredCRField();
  void EmitSummaryOverflowGuess(u32 address);
  void StoreRecordCR0Of(u32 reg);
  void EmitAddWithoutCarry(UGeckoInstruction inst, bool subtract_a, bool adds_b);
  void StoreOverflowFromFlags(Common::CCFlags overflow);
  void EmitSignedDivideByConstant(s32 divisor);
  void Jit(u32 address, bool retry);
  bool BackPatch(SContext* ctx);
  // With the trampoline region full: the sites patched so far get their direct accesses back,
  // the region starts over and the whole cache goes at the next exit; then the trampoline of
  // `record` is written again. Null when even an empty region cannot hold it.
  // The running code leaves at its next block exit and the dispatcher clears the cache
  // (signal-safe: a flag and the timing word).
  void RequestTrampolineClear();
  const u8* GenerateTrampolineInEmptyRegion(const FastmemAccessRecord& record, const u8* handler);
  bool DoJit(u32 address, CachedBlock* block, u32 next_pc);
  void EmitExceptionCheck(u32 exception_mask);
  void CompileWithRegisterCaches(PPCAnalyst::CodeOp& op);
  void EmitExceptionDelivery(void (*deliver)(PowerPC::PowerPCManager&), bool profile = true);
  bool EmitChargeForExit(bool link, u32 return_address);
  bool ExitCleanupEmitsCode() const;
  // A loop within one block keeps its most used GPRs in host registers across its back edge
  // (Jit_Exits.cpp): the head binds them once, each back edge jumps behind the head.
  void ChooseLoop();
  void EmitLoopHead(u32 index);
  void ArrangeLoopRegisters();
  bool EmitLoopBackEdge(u32 destination, bool link);
  bool EmitLoopForwardJump(u32 destination);
  bool HasForwardHead(u32 destination) const;
  struct LoopHead;
  const LoopHead* BackEdgeHead(u32 destination, u32 index) const;
  void EmitLoopRegisterStores();
  void StoreLoopCTR();
  void StartLoopDowncount();
  void EndLoopDowncount();
  void StoreLoopDowncount();
  void LoadLoopDowncount();
  void SubtractDowncount(u32 cycles);
  void ChargeDowncountForExit(u32 cycles);
  Common::X64OpArg DowncountOperand() const;
  void ResetFreeMemoryRanges();
  void FreeRanges();

  JitBlockCache m_block_cache;
  TrampolineCache m_trampolines;
  Jit64AsmRoutineManager m_asm_routines;
  FreeCodeRanges m_free_ranges_near;
  FreeCodeRanges m_free_ranges_far;
  std::unique_ptr<Common::HostCodeDumper> m_disassembler;

  ConstantPropagation m_constant_propagation;
  size_t m_near_code_size = 0;
  u8* m_constant_pool = nullptr;
  FloatRuleArgs m_float_args;
  // Whether the instruction being compiled is the block's last.
  bool m_last_instruction = false;
  // Set by the fault handler when a trampoline left the cache nearly full.
  std::atomic<bool> m_trampoline_clear_pending = false;
  // A site the fault handler patched: where, how long, and where its bytes before and after
  // lie in `m_patched_site_bytes`. The handler runs in a signal and allocates nothing: both
  // tables get their room at Init, and a site finding none is lost.
  struct PatchedSite
  {
    u8* start;
    u32 length;
    u32 bytes;
  };
  static constexpr size_t kPatchedSiteCapacity = 0x4000;
  static constexpr size_t kPatchedSiteByteCapacity = 0x100000;
  std::unique_ptr<PatchedSite[]> m_patched_sites;
  std::unique_ptr<u8[]> m_patched_site_bytes;
  size_t m_patched_site_count = 0;
  size_t m_patched_site_bytes_used = 0;
  // A patched site went unrecorded: the trampoline region cannot start over under it.
  bool m_patched_site_lost = false;
  void ForgetPatchedSites();
  // The GQRs the block being compiled may take as constants (a bit each), and their values.
  u8 m_constant_gqr_valid = 0;
  // The HID2 enables the block being compiled has tested since its start or its last SPR write.
  u32 m_paired_enables_checked = 0;
  u32 m_constant_gqr[8]{};
  // The branch that tests the relation its preceding compare left (as `m_merged_test` says)
  // instead of its CR field.
  const PPCAnalyst::CodeOp* m_merged_branch = nullptr;
  MergedTest m_merged_test = MergedTest::RDX;
  // The CR field of the merged compare left unstored (-1: none): its branch is its only reader,
  // and that branch's ways out of the block store it (StoreDeferredCRField), from RDX or, where
  // m_deferred_compare is set, from that compare's operands, which only host flags were left of.
  int m_cr_field_in_rdx = -1;
  const PPCAnalyst::CodeOp* m_deferred_compare = nullptr;
  // The branch a few instructions on that m_deferred_compare was held for: nothing was emitted
  // for the compare, the instructions between cannot leave the block, read or write CR or write
  // the compare's operands (`m_held_operands`, kept from being discarded), and the branch
  // compares them (HeldCompareBranch).
  const PPCAnalyst::CodeOp* m_held_branch = nullptr;
  u32 m_held_operands = 0;
  // The block's last compiled compare, whose operands a later branch on its field may compare
  // again.
  const PPCAnalyst::CodeOp* m_last_compare = nullptr;
  // The block was entered with XER.SO clear and none of its instructions sets it: the fields of
  // its compares and record forms are stored without testing it.
  bool m_summary_overflow_clear = false;
  // The instruction that takes XER.CA from the host carry flag, where its predecessor left it.
  const PPCAnalyst::CodeOp* m_carry_in_flags = nullptr;
  // Instructions after the current one that its compiler consumed.
  u32 m_skip_instructions = 0;
  // The loops of the block being compiled, in spans of loops nested in or overlapping one
  // another; the spans are disjoint and compiled one after the other. The active span's GPRs and
  // the host register of each, and its heads (an outer loop's and those of the loops nested in
  // it), each with where its back edges continue (null until compiled). No registers are kept
  // when m_loop_registers is 0.
  // A head that does not charge leaves what its fall-through owes to the code after it: the
  // back edges to it charge what they owe less that (`owed`), and their ways out of the block
  // the rest. Heads that forward jumps join, the span's first head, and those whose owed cycles
  // would let a pass run on past the slice or exceed what a back edge to them owes, charge.
  struct LoopHead
  {
    u32 index;
    u32 address;
    const u8* code = nullptr;
    bool joined = false;
    bool charges = true;
    u32 owed = 0;
  };
  struct LoopSpan
  {
    u32 first;
    u32 last;
    u32 registers;
    std::array<Common::X64Reg, 32> bindings;
    std::vector<LoopHead> heads;
    bool keeps_ctr;
    bool downcount_planned;
    Common::X64Reg downcount_register;
  };
  // The spans after the active one, first to last.
  std::vector<LoopSpan> m_loop_spans;
  std::size_t m_next_loop_span = 0;
  void ActivateNextLoopSpan();
  static void PlanHeadCharges(std::span<const PPCAnalyst::CodeOp> code, u32 last,
                              std::vector<LoopHead>& heads);
  void EndLoopSpan();
  u32 m_loop_registers = 0;
  std::array<Common::X64Reg, 32> m_loop_bindings{};
  std::vector<LoopHead> m_loop_heads;
  u32 m_loop_last_back_edge = 0;
  // Forward jumps of the active span to heads not compiled yet: the head's index and the 5-byte
  // jmp, which leaves the block from far code until the head is compiled and it is aimed there.
  std::vector<std::pair<u32, u8*>> m_forward_jumps;
  // A single loop's own bdnz is its span's only use of CTR: CTR stays in kLoopCTR from the head
  // on, its guest copy written on each way out of the span's code (the caches' flushes, the back
  // edges' timing path and the span's end).
  bool m_loop_ctr = false;
  bool m_loop_keeps_ctr = false;
  static constexpr Common::X64Reg kLoopCTR = Common::R12;
  // A kept loop holds the downcount in m_loop_downcount_register (R12, or R15 beside a kept CTR;
  // both callee-saved) from its first head to its last back edge: its passes charge and test a
  // register. The guest copy is written on each way out of that code and around each call from
  // it (the emitter's call-synced register), and read back after the call, which may have
  // shortened the slice.
  bool m_loop_downcount = false;
  bool m_loop_downcount_planned = false;
  Common::X64Reg m_loop_downcount_register = Common::R12;
  // Back edges: the 5-byte jump to the head and the far code that leaves for the dispatcher;
  // those of the block being compiled, then those of every block by its normal entry.
  using LoopBackEdge = std::pair<u8*, const u8*>;
  std::vector<LoopBackEdge> m_pending_back_edges;
  std::unordered_map<const u8*, std::vector<LoopBackEdge>> m_loop_back_edges;
};
