#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/x64/CodeBlock.h"
#include "Common/x64/x64Emitter.h"
#include "Core/DSP/Jit/DSPEmitterBase.h"
#include "Core/DSP/Jit/x64/DSPJitRegCache.h"

class PointerWrap;

namespace DSP
{
class DSPCore;
struct DSPState;
} // namespace DSP

namespace DSP::JIT::x64
{
// Bit 'bit' of an instruction word, for the emitters' operand fields.
constexpr int Bit(u16 inst, int bit)
{
  return (inst >> bit) & 1;
}

// Translates DSP instruction memory into x86-64 code one basic block at a time and runs it on
// the core's state record. R15 holds the state record's address in generated code; a finished
// block jumps to the dispatcher with the cycles it used in EAX.
class DSPEmitter final : public DSPRecompiler, public Common::CodeBlock<Common::X64Emitter>
{
public:
  static constexpr std::size_t kCodeSize = 0x200000;
  // A new block starts only with this much room left; a smaller region still holds one block.
  static constexpr std::size_t kMaxBlockBytes = 0x18000;
  static constexpr u16 kMaxBlockInstructions = 250;
  static constexpr u16 kIdleSkipCharge = 0x1000;
  // Passes of CompileAtPC over the pending links before the rest waits for the dispatcher.
  static constexpr int kMaxLinkPasses = 4;

  explicit DSPEmitter(DSPCore& core, std::size_t code_size = kCodeSize);
  ~DSPEmitter() override;
  DSPEmitter(const DSPEmitter&) = delete;
  DSPEmitter& operator=(const DSPEmitter&) = delete;

  u16 RunCycles(u16 cycles) override;
  void ClearIRAM() override;
  void DoState(PointerWrap& p) override;

  void Compile(u16 start);
  static void CompileAtPC(DSPEmitter& emitter);

  // Block exits shared by the flow-control emitters.
  // loop_end_check: the branch's target may follow a loop end, which the interpreter's rule
  // then applies to (checked when the block leaves).
  void EmitBlockExit(bool loop_end_check = false);
  void EmitBranchLoopEnd();
  void EmitBlockLink(u16 destination);
  void EmitLoopEnd(bool after_branch);
  void EmitExceptionCheck(u16 cycles);

  void EmitInstruction(u16 inst);
  void FallBackToInterpreter(u16 inst);

  DSPState& State() const;
  // The displacement of a field of the state record from R15.
  s32 StateOffset(const void* field) const;
  Common::X64OpArg StateField(const void* field) const
  {
    return Common::MDisp(Common::R15, StateOffset(field));
  }

  // Stack pushes and pops of the generated code, through EDX (and ECX as scratch).
  void EmitStackPush(int stack, Common::X64Reg value);
  void EmitStackPop(int stack, Common::X64Reg value_out);

  // The block tables, for tests and the debugger.
  u16 BlockLength(u16 address) const { return m_block_length[address]; }
  bool IsCompiled(u16 address) const { return m_block_entries[address] != m_compile_stub; }
  const u8* BlockEntry(u16 address) const { return m_block_entries[address]; }
  bool IsLinkable(u16 address) const { return m_link_entries[address] != nullptr; }
  const std::vector<u16>& PendingLinks(u16 address) const { return m_pending_links[address]; }
  u64 CodeSpaceResets() const { return m_code_space_resets; }
  DSPJitRegCache& Cache() { return m_cache; }

  // Instruction emitters.
  void nop(u16 inst);
  void halt(u16 inst);

  // Flow control: the conditional families (JMP, CALL, RET, RTI, IF and the register forms
  // are their "always" codes) and the hardware loops.
  void jcc(u16 inst);
  void callcc(u16 inst);
  void jmprcc(u16 inst);
  void callrcc(u16 inst);
  void retcc(u16 inst);
  void rticc(u16 inst);
  void ifcc(u16 inst);
  void loop(u16 inst);
  void loopi(u16 inst);
  void bloop(u16 inst);
  void bloopi(u16 inst);
  void lri(u16 inst);

  // Accumulator arithmetic, comparisons, moves, logic on the middle word and shifts.
  void add(u16 inst);
  void addax(u16 inst);
  void addaxl(u16 inst);
  void addi(u16 inst);
  void addis(u16 inst);
  void addp(u16 inst);
  void addr(u16 inst);
  void inc(u16 inst);
  void incm(u16 inst);
  void sub(u16 inst);
  void subax(u16 inst);
  void subp(u16 inst);
  void subr(u16 inst);
  void dec(u16 inst);
  void decm(u16 inst);
  void neg(u16 inst);
  void cmp(u16 inst);
  void cmpaxh(u16 inst);
  void cmpi(u16 inst);
  void cmpis(u16 inst);
  void tst(u16 inst);
  void tstaxh(u16 inst);
  void tstprod(u16 inst);
  void clr(u16 inst);
  void clrl(u16 inst);
  void mov(u16 inst);
  void movax(u16 inst);
  void movr(u16 inst);
  void movp(u16 inst);
  void movnp(u16 inst);
  void movpz(u16 inst);
  void andr(u16 inst);
  void orr(u16 inst);
  void xorr(u16 inst);
  void andc(u16 inst);
  void orc(u16 inst);
  void xorc(u16 inst);
  void notc(u16 inst);
  void andi(u16 inst);
  void ori(u16 inst);
  void xori(u16 inst);
  void andf(u16 inst);
  void andcf(u16 inst);
  void lsr(u16 inst);
  void asr(u16 inst);
  void lsr16(u16 inst);
  void asr16(u16 inst);
  void lsl(u16 inst);
  void lsl16(u16 inst);
  void lsrn(u16 inst);
  void asrn(u16 inst);
  void lsrnr(u16 inst);
  void asrnr(u16 inst);
  void lsrnrx(u16 inst);
  void asrnrx(u16 inst);
  void abs(u16 inst);
  void addpaxz(u16 inst);

  // Multiplies into the product, some also moving or accumulating the old product.
  void mul(u16 inst);
  void mulac(u16 inst);
  void mulx(u16 inst);
  void mulxac(u16 inst);
  void mulc(u16 inst);
  void mulcac(u16 inst);
  void mulaxh(u16 inst);
  void madd(u16 inst);
  void maddc(u16 inst);
  void maddx(u16 inst);
  void clrp(u16 inst);
  // M2, M0, CLR15, SET15, SET16, SET40.
  void srbith(u16 inst);

  // Loads, stores and register moves.
  void lris(u16 inst);
  void mrr(u16 inst);
  void lr(u16 inst);
  void sr(u16 inst);
  void si(u16 inst);
  void lrr(u16 inst);
  void srr(u16 inst);
  void lrs(u16 inst);
  void srs(u16 inst);
  void srsh(u16 inst);
  void ilrr(u16 inst);

  // Address registers and single status bits.
  void dar(u16 inst);
  void iar(u16 inst);
  void subarn(u16 inst);
  void addarn(u16 inst);
  void sbset(u16 inst);
  void sbclr(u16 inst);

  // Extended operations (the low byte of an extended word). DR and IR are dar and iar.
  void nr(u16 inst);
  void mv(u16 inst);
  // S and SN.
  void ext_s(u16 inst);
  // L and LN.
  void ext_l(u16 inst);
  // LS, SL and their N/M forms.
  void ls(u16 inst);
  // LD and its N/M forms.
  void ld(u16 inst);
  // LDAX and its N/M forms.
  void ldax(u16 inst);
  // The staged register results of the extension, after the main instruction's code.
  void CommitExtendedResult();

  // Building blocks on host registers; the values come from and go back to the cache.
  void EmitReadAcc40(int acc, Common::X64Reg host);
  // The host register keeps the value as given; the cache sign-extends its copy from bit 39.
  void EmitWriteAcc40(int acc, Common::X64Reg host);
  void EmitReadAX32(int ax, Common::X64Reg host);
  void EmitReadAXHigh(int ax, Common::X64Reg host,
                      RegisterExtension extend = RegisterExtension::Sign);
  void EmitReadAXLow(int ax, Common::X64Reg host,
                     RegisterExtension extend = RegisterExtension::Sign);
  void EmitReadAccMid(int acc, Common::X64Reg host, RegisterExtension extend);
  void EmitWriteAccMid(int acc, Common::X64OpArg value);
  void EmitSignExtend40(Common::X64Reg host);
  void EmitReadProduct(Common::X64Reg host);
  void EmitReadProductRounded(Common::X64Reg host);
  void EmitRoundAcc(Common::X64Reg host);
  // The product register takes the low 40 bits of RAX (PROD.M2 becomes 0); RAX is clobbered.
  void EmitWriteProduct();

  // Registers by number with the interpreter's rules: a stack register pops or pushes (the
  // host register must not be RAX or RCX, which the stack code uses), AC0.M and AC1.M saturate
  // in 40-bit mode, AC0.H and AC1.H keep the accumulator sign-extended from bit 39.
  void EmitReadRegister(int reg, Common::X64Reg host, RegisterExtension extend);
  void EmitWriteRegister(int reg, Common::X64Reg host);
  void EmitWriteRegisterImm(int reg, u16 value);
  // After a load into AC0.M or AC1.M in 40-bit mode: the high part takes the middle word's
  // sign, the low part is cleared. Nothing for other registers.
  void EmitExtendOnLoad(int reg);

  // RAX = RAX * RCX (both sign-extended), doubled unless SR's multiply-modify bit is set.
  void EmitMultiply();
  // RAX = the product register plus or minus EmitMultiply's result; RDX is clobbered.
  void EmitMultiplyAdd(bool subtract);
  // The MULX operand rules: with SR bit 15 set the low words selected count as unsigned.
  void EmitMultiplyMixedX(bool sel0_high, bool sel1_high);

  // Address-register arithmetic, stored into ARn; RAX, RCX and RDX are clobbered.
  void EmitStepAddressRegisterUp(int n);
  void EmitStepAddressRegisterDown(int n);
  // ARn plus or minus the index register ix (0-3), wrapped by WRn.
  void EmitAddToAddressRegister(int n, int ix);
  void EmitSubFromAddressRegister(int n);

  // Data memory through the interpreter's map: DRAM and the coefficient ROM inline, every
  // other address by a call of the core's own access. The loaded word is zero-extended in EAX.
  // The address register is clobbered and must not be RCX.
  void EmitDataRead(Common::X64Reg address);
  void EmitDataReadConst(u16 address);
  // Clobbers RCX and the address register (not RCX, nor the value register).
  void EmitDataWrite(Common::X64Reg address, Common::X64Reg value);
  void EmitDataWriteConst(u16 address, Common::X64Reg value);
  // Instruction memory: IRAM inline, the rest through the core's instruction-memory read.
  void EmitReadIMEM(Common::X64Reg address);

  // Status-register updates. Each clobbers its value register (it ends as value AND
  // 0xC0000000, or shifted right 14 for the 16-bit forms).
  void Update_SR_Register(Common::X64Reg val, Common::X64Reg scratch);
  void Update_SR_Register40(Common::X64Reg val, Common::X64Reg scratch);
  void Update_SR_Register40_AddSub(Common::X64Reg first, Common::X64Reg second,
                                   Common::X64Reg result, Common::X64Reg scratch, bool subtract);
  void Update_SR_Register16(Common::X64Reg val);
  void Update_SR_Register16_Over32(Common::X64Reg val, Common::X64Reg acc, Common::X64Reg scratch);
  // Whether the instruction being compiled must update the flags: always.
  bool FlagsNeeded() const { return true; }

  using EmitterFunction = void (DSPEmitter::*)(u16);

private:
  // The body runs only when the condition in the word's low 4 bits holds; the cache leaves
  // the conditional code as it came.
  template <typename Body> void EmitConditional(u16 inst, Body body);
  // Whether the interpreter's loop-end rule applies once pc is 'pc_after' (the address before
  // it ends a loop).
  bool LoopEndBefore(u16 pc_after) const;
  // pc after the instruction at 'address' is skipped.
  u16 SkipAddress(u16 address) const;
  // The loop instructions once the count is known: in EDX (when 'count' is empty) or fixed.
  void EmitLoopStart(u16 body_start, u16 body_end, u16 count_zero_pc, int count);
  void BuildConditionTable();

  void EmitDispatcher();
  void EmitCompileStub();
  void ResetCodeSpace();
  u16 CycleCharge(bool block_exit) const;
  void EmitExitToDispatcher(bool block_exit);
  // Leaves generated code with the cycles spent so far when the region has no room for the
  // block the dispatcher needs.
  bool RoomForBlock() const;
  // The 16-bit word after the instruction being compiled.
  u16 ImmediateWord() const;
  // ACC[d] +/- operand (RDX), stored, flagged from the stored value.
  void EmitAddSubAcc(int d, bool subtract);
  // Flags of first (RAX) - second (RDX); nothing is stored.
  void EmitCompare();
  // ACC[d] = value (RAX), flagged from the value as given.
  void EmitStoreAccFlagged(int d);
  // AC[d].M = RAX, flagged from the new word and the whole accumulator.
  void EmitStoreMidFlagged(int d);
  // ACC[d] = value (RAX), flagged from the stored value read back.
  void EmitStoreAccFlaggedStored(int d);
  // ACC[d] shifted by a count word in RCX: rule A shifts right for a positive count, rule B
  // left; logical forms take the accumulator as 40-bit unsigned.
  void EmitShiftByCount(int d, bool rule_a, bool arithmetic);
  // The old product moved, rounded or added into ACC[r] after the new product is written;
  // the multiply's operands are already in RAX and RCX.
  void EmitMultiplyAndAccumulate(u16 inst, int r, bool mixed, bool sel0_high, bool sel1_high);
  // The wrap mask of an address-register update from WRn in EDX.
  void EmitWrapMask(Common::X64Reg mask);
  // The wrap of an indexed address-register update: EAX = the bits that carried into the
  // buffer's range, EDX = WRn, next = the unwrapped value; 'first_rule' selects the branch
  // that subtracts the buffer length.
  void EmitIndexedWrap(Common::X64Reg next, Common::X64Reg scratch, Common::CCFlags first_rule);
  // EAX = words[address AND mask] for an address up to 'last', then a jump to the end (the
  // fixup returned); 'beyond' is taken for the addresses above.
  Common::X64JumpFixup EmitArrayRead(Common::X64Reg address, u16 last, u32 mask, const u16* words,
                                     Common::X64JumpFixup& beyond);
  // The core's own read on a path of its own: the cache leaves it as it came.
  void EmitReadCall(const void* function, Common::X64Reg address);
  // A scratch register holding (CR << 8) OR the word's low byte; the caller puts it back.
  Common::X64Reg EmitPagedAddress(u16 inst);
  // SRS and SRSH: the source's value to the paged address.
  void EmitStorePaged(u16 inst, int source);
  // A call of the core's data or instruction memory access from generated code.
  void EmitMemoryCall(const void* function, Common::X64OpArg address,
                      Common::X64Reg value = Common::INVALID_REG);
  // ACC[d] canonical again after a write of its high part.
  void EmitSignExtendAccumulator(int d);
  // ACC[d] = its low 32 bits sign-extended with the low word cleared, when 'condition' has a
  // bit of 'mask' set.
  void EmitExtendAccumulatorIf(int d, Common::X64Reg condition, u32 mask);
  // Extension loads and moves staged in RBX: the first value in bits 0-15, the second (or,
  // for L and LN into a middle word, a copy of SR) in bits 16-31.
  void StageExtendedFromRegister(int dest, int source);
  void StageExtendedFromMemory(int dest, Common::X64Reg address);
  void StageExtendedFromMemoryHigh(int dest, Common::X64Reg address);
  // The paired loads: the first through ARn, the second through ARn too when it shares
  // AR3's 1024-word area, else through AR3; then ARn and AR3 step or add their index.
  void EmitPairedLoad(u16 inst, int n, int first, int second);

  DSPCore& m_core;
  // Built after the core reference: it addresses the core's state record.
  DSPJitRegCache m_cache;
  u16 m_emit_pc = 0;
  u16 m_block_start = 0;
  std::vector<const u8*> m_block_entries;
  std::vector<u16> m_block_length;
  std::vector<const u8*> m_link_entries;
  const u8* m_current_link_entry = nullptr;
  std::vector<std::vector<u16>> m_pending_links;
  u16 m_cycles_remaining = 0;
  const u8* m_dispatcher_entry = nullptr;
  const u8* m_dispatcher_return = nullptr;
  const u8* m_compile_stub = nullptr;
  // The region had no room: the run stops, the region resets, and the run goes on.
  bool m_code_space_full = false;
  u16 m_cycles_before_full = 0;
  u64 m_code_space_resets = 0;
  bool m_dsp_thread_at_emission = false;
  // Where the extension's staged values go after the main instruction; -1 for none.
  int m_ext_dest = -1;
  int m_ext_dest2 = -1;
  // For each condition code and each value of SR's seven flag bits, whether the condition
  // holds: filled from the interpreter's own test.
  std::array<std::array<u8, 128>, 16> m_condition_table{};
};
} // namespace DSP::JIT::x64
