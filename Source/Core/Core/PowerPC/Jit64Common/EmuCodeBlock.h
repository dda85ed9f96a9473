#pragma once

#include <unordered_map>

#include "Common/x64/CodeBlock.h"
#include "Common/x64/x64Emitter.h"
#include "Core/PowerPC/Jit64Common/ConstantPool.h"
#include "Core/PowerPC/Jit64Common/FarCodeCache.h"

namespace Core
{
class System;
}
namespace PowerPC
{
class MMU;
}

// Flags of the guarded loads and stores.
enum SafeAccessFlags : int
{
  // Stores: the value is already in guest byte order.
  NoSwap = 1,
  // The stack is 8 bytes off its alignment (inside a routine entered by CALL).
  NoProlog = 2,
  NoFastmem = 4,
  // Stores with an offset: address + offset goes to RAX, the address register stays.
  ClobberScratchNotAddress = 8,
  // Always the MMU's own accessors: no inline address check.
  ForceSlowPath = 16,
  // Data translation counts as on when choosing the inline address check.
  AssumeDataTranslation = 32,
  // The guest PC is not stored before the slow call.
  NoPcUpdate = 64,
};

// What the guarded accesses of the blocks being compiled may assume; the owner sets it before
// each block.
struct MemoryAccessOptions
{
  Core::System* system = nullptr;
  PowerPC::MMU* mmu = nullptr;
  // The fast-memory arena is mapped behind RBX.
  bool arena = false;
  // MSR.DR as the block runs (blocks are looked up by it).
  bool data_translation = false;
  // No data-cache emulation, no memory check and no access hook: RAM behind a fast BAT entry is
  // read and written directly, and hardware registers at constant addresses read in line.
  bool direct_ram = false;
  // Stores to the gather pipe at a constant address append to its buffer in line.
  bool gather_pipe = false;
  // With direct_ram and the arena: guarded accesses through a register go straight to the
  // arena, each leaving a FastmemAccessRecord; one that faults is repaired by the fault
  // handler, which sends it through a trampoline to the slow path from then on.
  bool fastmem = false;
};

// What the fault handler needs to redo one direct access on the slow path. The patchable
// bytes are [start, start + length); the access instruction itself keys the record.
struct FastmemAccessRecord
{
  u8* start = nullptr;
  u16 length = 0;
  u8 flags = 0;
  u8 size = 0; // bytes: 1, 2, 4 or 8
  bool read = false;
  bool sign_extend = false;
  u32 pc = 0;
  u32 registers_in_use = 0;
  // A store that byte-swapped this register in place before the faulting write.
  Common::X64Reg swap_source = Common::INVALID_REG;
  s32 offset = 0;
  // Loads: the destination; stores: the address register.
  Common::X64Reg reg = Common::INVALID_REG;
  // Loads: the address register; stores: the value (a register or an immediate).
  Common::X64OpArg operand;
  // The emitter's call-synced register and its word where the access was compiled: the slow
  // path's calls keep them in step too.
  Common::X64Reg call_synced_register = Common::INVALID_REG;
  Common::X64OpArg call_synced_word;
};

// The emitter that translated code is written through: near code in its own region, and the
// far code next to it, which SwitchToFarCode and SwitchToNearCode swap in and out.
class EmuCodeBlock : public Common::CodeBlock<Common::X64Emitter>
{
public:
  void SwitchToFarCode();
  void SwitchToNearCode();
  bool IsInFarCode() const { return m_in_far_code; }

  FarCodeCache& GetFarCode() { return m_far_code; }
  const FarCodeCache& GetFarCode() const { return m_far_code; }

  // A RIP-relative operand of element `index` of a static constant, copied into this block's
  // constant pool on first use.
  template <typename T> Common::X64OpArg MConst(const T& value, size_t index = 0)
  {
    return Common::MRip(m_const_pool.GetConstant(&value, sizeof(T), 1, index));
  }
  template <typename T, size_t N> Common::X64OpArg MConst(const T (&value)[N], size_t index = 0)
  {
    return Common::MRip(m_const_pool.GetConstant(&value, sizeof(T), N, index));
  }

  // dst = the single in the low 32 bits of src (an XMM register, or a general register when
  // src_is_gpr) widened to double in both lanes; a signalling NaN stays signalling. Clobbers RAX
  // when src is an XMM register.
  void EmitSingleToDouble(Common::X64Reg dst, Common::X64Reg src, bool src_is_gpr);
  // FPSCR's FPRF = the class of the low 32 bits of `xmm` as a single, or of its low 64 bits as
  // a double. Clobbers RAX and the host flags.
  void EmitSetFprf(Common::X64Reg xmm, bool single);

  // The guest XER carry byte (0 or 1) and the overflow byte (OV in bit 0, SO in bit 1).
  void EmitClearCarry();
  void EmitSetCarry();
  void EmitSetCarryIf(Common::CCFlags condition);
  // Moves the guest carry into the host carry flag (clearing the byte), after clearing OV when
  // `overflow` is set; the flags are then the consumer's.
  void EmitTakeCarryClearOverflow(bool overflow);

  ConstantPool& GetConstantPool() { return m_const_pool; }
  const ConstantPool& GetConstantPool() const { return m_const_pool; }

  // Guest memory accesses. Sizes are in bits (8, 16, 32; 64 for loads to a general register
  // and stores from one).
  // RAX and RDX are scratch; `registers_in_use` (bits 0-15 general, 16-31 XMM) are preserved
  // across the slow calls. After a slow access, a DSI leaves the block (EmitDsiCheck).
  //
  // dest = the value at address + offset (address: a register or an immediate), zero- or
  // sign-extended to 32 bits.
  // A load displacement of at most this size either way (every D-form's but -32768) stays in a
  // direct access: a 32-bit address plus or minus it that wraps lands in the 2 GiB guard around
  // the arena's views, faults, and the trampoline takes the wrapped address.
  static constexpr s32 kDisplacementInAccess = 0x8000;
  void SafeLoadToReg(Common::X64Reg dest, const Common::X64OpArg& address, int size, s32 offset,
                     u32 registers_in_use, bool sign_extend, int flags = 0);
  // Stores value (a register or an immediate) to address + offset. Without
  // ClobberScratchNotAddress a non-zero offset is added to the address register. A register
  // value keeps its contents.
  void SafeWriteRegToReg(const Common::X64OpArg& value, Common::X64Reg address, int size,
                         s32 offset, u32 registers_in_use, int flags = 0);
  void SafeWriteRegToReg(Common::X64Reg value, Common::X64Reg address, int size, s32 offset,
                         u32 registers_in_use, int flags = 0)
  {
    SafeWriteRegToReg(Common::R(value), address, size, offset, registers_in_use, flags);
  }
  void EmitConstAddressLoad(Common::X64Reg dest, u32 address, int size, u32 registers_in_use,
                            bool sign_extend);
  // True when the store went through the MMU, so that the caller checks for a DSI.
  bool EmitConstAddressStore(int size, const Common::X64OpArg& value, u32 address,
                             u32 registers_in_use);
  void EmitConstRamStore(int size, const Common::X64OpArg& value, u32 address, bool swap);
  // Branch taken when [address, address + size) is not plain RAM behind fast BAT entries.
  Common::X64JumpFixup EmitFastPathCheck(Common::X64Reg address, int size, u32 registers_in_use);
  // address = its entry in `table` (one of the MMU's BAT tables); the branch is taken when the
  // entry is not mapped. Clobbers `temporary`.
  Common::X64JumpFixup EmitBatLookup(Common::X64Reg address, Common::X64Reg temporary,
                                     const u32* table);
  // True when a byte-swapping store of that size swaps its source register in place.
  static bool SwapStoreClobbersSource(int size, bool swap);

  // Stores the current guest address into the guest PC; a DSI raised by the slow access just
  // emitted ends the block. The owner of the compile state provides both.
  virtual void EmitStorePc() {}
  virtual void EmitDsiCheck() {}

  MemoryAccessOptions& GetMemoryAccessOptions() { return m_memory; }

  // The gather pipe's checks, each moving the pipe's complete bursts to the command FIFO and
  // keeping `registers_in_use`: a call of the pipe's own check, and the exit's form, which
  // compares the pending count in line first and calls only with a burst pending. Both
  // clobber RAX and the host flags.
  void EmitGatherPipeCheck(u32 registers_in_use);
  void EmitGatherPipeExitCheck(u32 registers_in_use);

  // The record of the direct access whose instruction is at `access`, or null.
  const FastmemAccessRecord* FindBackpatchRecord(const u8* access) const;
  // The far-code exit taken when the slow path of the direct access at `access` raises a DSI,
  // or null.
  const u8* FindExceptionHandler(const u8* access) const;
  void ClearBackpatchRecords();

protected:
  // The guest address of the instruction being compiled, kept in access records.
  virtual u32 CurrentGuestAddress() const { return 0; }
  // Called after each direct access is emitted, with its instruction's address.
  virtual void EmitFastmemExceptionHandler(const u8*) {}
  // Called after `bytes` were appended to the gather pipe in line; the pipe is checked here
  // unless the owner checks it later.
  virtual void GatherPipeBytesAppended(u32 bytes, u32 registers_in_use);
  void SetExceptionHandler(const u8* access, const u8* handler)
  {
    m_exception_handlers[access] = handler;
  }

  FarCodeCache m_far_code;
  ConstantPool m_const_pool;
  MemoryAccessOptions m_memory;

private:
  void EmitSlowLoad(Common::X64Reg dest, Common::X64Reg address, int size, u32 registers_in_use,
                    bool sign_extend, int flags);
  void EmitSlowStore(const Common::X64OpArg& value, Common::X64Reg address, int size,
                     u32 registers_in_use, int flags);
  void EmitDirectStore(const Common::X64OpArg& value, Common::X64Reg address, int size, int flags,
                       Common::X64MoveInfo* info = nullptr);
  void EmitGatherPipeAppend(int size, const Common::X64OpArg& value, u32 registers_in_use);
  bool UseInlineCheck(int flags) const;
  bool UseBackpatch(int flags) const;
  // A record of the access about to be emitted here; RecordFastmemAccess keeps it once the
  // access is written.
  FastmemAccessRecord StartFastmemAccess(Common::X64Reg reg, const Common::X64OpArg& operand,
                                         int size, u32 registers_in_use, int flags);
  void RecordFastmemAccess(FastmemAccessRecord record, const Common::X64MoveInfo& info);

  std::unordered_map<const u8*, FastmemAccessRecord> m_backpatch_records;
  std::unordered_map<const u8*, const u8*> m_exception_handlers;

  u8* m_near_code = nullptr;
  const u8* m_near_code_end = nullptr;
  bool m_near_code_write_failed = false;
  bool m_in_far_code = false;
};
