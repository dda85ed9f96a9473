#pragma once

#include <cstddef>
#include <vector>

#include "Common/CodeBlock.h"
#include "Common/CommonTypes.h"
#include "Common/x64Emitter.h"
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
  void jmp(u16 inst);
  void call(u16 inst);
  void ret(u16 inst);
  void lri(u16 inst);

  using EmitterFunction = void (DSPEmitter::*)(u16);

private:
  void EmitDispatcher();
  void EmitCompileStub();
  void ResetCodeSpace();
  u16 CycleCharge(bool block_exit) const;
  void EmitExitToDispatcher(bool block_exit);
  // Leaves generated code with the cycles spent so far when the region has no room for the
  // block the dispatcher needs.
  bool RoomForBlock() const;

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
};
} // namespace DSP::JIT::x64
