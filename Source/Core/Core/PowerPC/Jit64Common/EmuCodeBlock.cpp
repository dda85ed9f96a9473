/*
 * Emits x86-64 code for guest loads and stores, FPRF and carry updates, single to double
 * conversion and gather pipe writes. Accesses to constant addresses are resolved at compile time.
 * Others become a bare access with a backpatch record, a BAT test with a fast and a slow path, or
 * a plain call to the guest memory port. Slow paths go to far code when it is enabled, and each
 * SwitchToFarCode needs its SwitchToNearCode. RAX is the usual scratch register, and callers pass
 * the set of registers that must survive a call.
 */
#include "Core/PowerPC/Jit64Common/EmuCodeBlock.h"

#include <algorithm>
#include <vector>

#include "Common/Assert.h"
#include "Common/Host/CPUDetect.h"
#include "Common/Swap.h"
#include "Common/x64/x64ABI.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/GuestMemoryPort.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/MMU.h"
#include "Core/System.h"
#include "GuestFloat/GuestFloat.h"
#include "MMIO/MMIO.h"

using namespace Common;

namespace
{
// Clears bit 51, the quiet bit of a double NaN, in the low lane and keeps the high lane.
alignas(16) constexpr u64 kQuietBitClear[2] = {0xFFF7FFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF};
// PTEST looks at all 128 bits, so the masks from here on are zero above the scalar to make only
// its bits count.
alignas(16) constexpr u64 kDoubleExponent[2] = {0x7FF0000000000000, 0};
alignas(16) constexpr u64 kDoubleFraction[2] = {0x000FFFFFFFFFFFFF, 0};
alignas(16) constexpr u64 kDoubleWithoutSign[2] = {0x7FFFFFFFFFFFFFFF, 0};
alignas(16) constexpr u32 kSingleExponent[4] = {0x7F800000, 0, 0, 0};
alignas(16) constexpr u32 kSingleFraction[4] = {0x007FFFFF, 0, 0, 0};
alignas(16) constexpr u32 kSingleWithoutSign[4] = {0x7FFFFFFF, 0, 0, 0};

// FPRF class codes, before the shift into place; the negative ones are the positive + 4,
// except for zero (+ 0x10) and NaN (one class).
constexpr s32 kClassNormal = 0x4;
constexpr s32 kClassInfinity = 0x5;
constexpr s32 kClassDenormal = 0x14;
constexpr s32 kClassZero = 0x2;
constexpr u32 kClassNaN = 0x11;

// The pipe's own checks: the bursts that are complete go to the command FIFO; the first one
// returns at once with less than a burst pending.
void CheckGatherPipeIfFull(GPFifo::GPFifoManager& gather_pipe)
{
  gather_pipe.FastCheckGatherPipe();
}
void UpdateGatherPipe(GPFifo::GPFifoManager& gather_pipe)
{
  gather_pipe.UpdateGatherPipe();
}

// The slow paths call the guest memory port.
const void* SlowReader(int size)
{
  namespace Port = PowerPC::GuestMemoryPort;
  switch (size)
  {
  case 8:
    return reinterpret_cast<const void*>(&Port::ReadU8);
  case 16:
    return reinterpret_cast<const void*>(&Port::ReadU16);
  case 32:
    return reinterpret_cast<const void*>(&Port::ReadU32);
  default:
    return reinterpret_cast<const void*>(&Port::ReadU64);
  }
}

// Stores made with NoSwap set reversed and get the Swap variants. A byte has no order, so it has a
// single writer.
const void* SlowWriter(int size, bool reversed)
{
  namespace Port = PowerPC::GuestMemoryPort;
  switch (size)
  {
  case 8:
    return reinterpret_cast<const void*>(&Port::WriteU8);
  case 16:
    return reinterpret_cast<const void*>(reversed ? &Port::WriteU16Swap : &Port::WriteU16);
  case 32:
    return reinterpret_cast<const void*>(reversed ? &Port::WriteU32Swap : &Port::WriteU32);
  default:
    return reinterpret_cast<const void*>(reversed ? &Port::WriteU64Swap : &Port::WriteU64);
  }
}

constexpr u32 Bit(X64Reg reg)
{
  return 1u << static_cast<u32>(reg);
}

// An immediate store value cut to the access width.
u32 StoreImmediate(const X64OpArg& value, int size)
{
  // For size 16, 0x12345678 is cut to 0x5678.
  const u32 raw = static_cast<u32>(value.ImmValue());
  return size == 8 ? raw & 0xFF : size == 16 ? raw & 0xFFFF : raw;
}

// A byte is returned as it is; for size 16, 0x5678 becomes 0x7856.
u32 SwapForSize(u32 value, int size)
{
  return size == 8    ? value
         : size == 16 ? Common::swap16(static_cast<u16>(value))
                      : Common::swap32(value);
}

// Generated code needs a plain function to call, so this one invokes the handler object for it.
// The object's address is embedded in the code and must stay valid as long as the code runs.
template <typename T> u32 CallMmioRead(const MMIO::ReadFunction<T>* read, u32 address)
{
  return (*read)(address);
}

// Emits a hardware register's read in line, by the kind of its handler.
template <typename T> class MmioReadEmitter final : public MMIO::ReadHandlingMethodVisitor<T>
{
public:
  MmioReadEmitter(EmuCodeBlock& code, u32 registers_in_use, X64Reg dest, u32 address,
                  bool sign_extend)
      : m_code(code), m_registers_in_use(registers_in_use), m_dest(dest), m_address(address),
        m_sign_extend(sign_extend)
  {
  }

  void VisitConstant(T value) override
  {
    // The extension is done at compile time: a u8 of 0x80 gives 0xFFFFFF80 when signed and 0x80
    // when not.
    const u32 extended =
        m_sign_extend
            ? static_cast<u32>(static_cast<s32>(static_cast<std::make_signed_t<T>>(value)))
            : static_cast<u32>(value);
    m_code.MOV(32, R(m_dest), Imm32(extended));
  }

  void VisitDirect(const T* address, u32 mask) override
  {
    // All bits of T, such as 0xFFFF for u16. A mask that covers them needs no AND, so one
    // extending load is enough.
    constexpr u32 kAll = static_cast<u32>(static_cast<T>(~T{0}));
    m_code.MOV(64, R(RAX), ImmPtr(address));
    if ((mask & kAll) == kAll)
    {
      Extend(MatR(RAX));
      return;
    }
    // The sign is extended after the mask, because the AND would cut the upper bits off again:
    // 0x8012 masked with 0xFF00 is 0x8000, which then becomes 0xFFFF8000.
    Load(MatR(RAX), false);
    m_code.AND(32, R(m_dest), Imm32(mask & kAll));
    if (m_sign_extend && kBits < 32)
      m_code.MOVSX(32, kBits, m_dest, R(m_dest));
  }

  void VisitComplex(const MMIO::ReadFunction<T>* read) override
  {
    // RAX carries the result past the register restore, so the saved set must not contain it.
    // EmitConstAddressLoad has removed both RAX and dest.
    m_code.PushRegistersAndAdjustStack(m_registers_in_use, 0);
    m_code.MOV(32, R(ABI_PARAM2), Imm32(m_address));
    m_code.MOV(64, R(ABI_PARAM1), ImmPtr(read));
    m_code.ABI_CallFunction(reinterpret_cast<const void*>(&CallMmioRead<T>));
    m_code.PopRegistersAndAdjustStack(m_registers_in_use, 0);
    Extend(R(RAX));
  }

private:
  static constexpr int kBits = static_cast<int>(sizeof(T) * 8);

  void Load(const X64OpArg& source, bool sign_extend)
  {
    if (kBits == 32)
      m_code.MOV(32, R(m_dest), source);
    else if (sign_extend)
      m_code.MOVSX(32, kBits, m_dest, source);
    else
      m_code.MOVZX(32, kBits, m_dest, source);
  }
  void Extend(const X64OpArg& source) { Load(source, m_sign_extend); }

  EmuCodeBlock& m_code;
  u32 m_registers_in_use;
  X64Reg m_dest;
  u32 m_address;
  bool m_sign_extend;
};

// The immediate's width has to match the operand size of the MOV that stores it.
X64OpArg ImmediateOfSize(int size, u32 value)
{
  return size == 8    ? Imm8(static_cast<u8>(value))
         : size == 16 ? Imm16(static_cast<u16>(value))
                      : Imm32(value);
}
} // namespace

// Points the emitter at the far region and parks the near position, end and failure flag, so that
// running out of space in one region isn't taken for a failure in the other. Switches can't be
// nested.
void EmuCodeBlock::SwitchToFarCode()
{
  ASSERT(!m_in_far_code);
  m_near_code = GetWritableCodePtr();
  m_near_code_end = GetCodeEnd();
  m_near_code_write_failed = WriteFailed();
  SetCodePtr(m_far_code.GetWritableCodePtr(), const_cast<u8*>(m_far_code.GetCodeEnd()),
             m_far_code.WriteFailed());
  m_in_far_code = true;
}

void EmuCodeBlock::SwitchToNearCode()
{
  ASSERT(m_in_far_code);
  // The far position is handed back before the near one is restored, so the next switch continues
  // behind the code just written.
  m_far_code.SetCodePtr(GetWritableCodePtr(), const_cast<u8*>(GetCodeEnd()), WriteFailed());
  SetCodePtr(m_near_code, const_cast<u8*>(m_near_code_end), m_near_code_write_failed);
  m_in_far_code = false;
}

// Emits code that sorts the value in xmm into its FPRF class and puts that into fpscr, overwriting
// RAX. The sign, 0 or 1, is scaled and added to the class: minus infinity gives 1 * 4 + 5 = 9.
void EmuCodeBlock::EmitSetFprf(X64Reg xmm, bool single)
{
  const int bits = single ? 32 : 64;
  // The old class is cleared first because the new one is ORed in at the end.
  AND(32, PPCSTATE(fpscr), Imm32(~GUEST_FPSCR_FPRF));

  // Leaves just the sign bit in RAX. The SHR changes the flags, so this can't stand between a test
  // and the jump that uses it.
  const auto take_sign = [&]
  {
    MOVQ_xmmStore(R(RAX), xmm);
    SHR(bits, R(RAX), Imm8(static_cast<u8>(bits - 1)));
  };
  std::vector<X64JumpFixup> done;
  const auto finish_class = [&] { done.push_back(JForward(Jump::Short)); };

  X64JumpFixup max_exponent, zero_exponent, nan, zero;
  if (cpu_info.bSSE4_1)
  {
    take_sign();
    // PTEST sets carry if all exponent bits are set (infinity or NaN) and zero if none is (zero or
    // denormal), so one test splits three ways. The sign in RAX survives on each of them.
    PTEST(xmm, single ? MConst(kSingleExponent) : MConst(kDoubleExponent));
    max_exponent = J_CCForward(CC_C);
    zero_exponent = J_CCForward(CC_Z);
    LEA(32, RAX, MScaled(RAX, SCALE_4, kClassNormal));
    finish_class();

    SetJumpTarget(max_exponent);
    // With the exponent all ones, any fraction bit means NaN and none means infinity.
    PTEST(xmm, single ? MConst(kSingleFraction) : MConst(kDoubleFraction));
    nan = J_CCForward(CC_NZ);
    LEA(32, RAX, MScaled(RAX, SCALE_4, kClassInfinity));
    finish_class();

    SetJumpTarget(zero_exponent);
    PTEST(xmm, single ? MConst(kSingleWithoutSign) : MConst(kDoubleWithoutSign));
    zero = J_CCForward(CC_Z);
    LEA(32, RAX, MScaled(RAX, SCALE_4, kClassDenormal));
    finish_class();
  }
  else
  {
    // Without PTEST the bits are tested in RAX, which loses the isolated sign, so the classes that
    // need it take it from xmm again.
    MOVQ_xmmStore(R(RAX), xmm);
    if (single)
      TEST(32, R(RAX), Imm32(0x7F800000));
    else
      TEST(64, R(RAX), MConst(kDoubleExponent));
    zero_exponent = J_CCForward(CC_Z);
    // Once the sign is removed, an integer compare with the infinity pattern tells NaN (above),
    // infinity (equal) and normal (below) apart.
    if (single)
    {
      AND(32, R(RAX), Imm32(0x7FFFFFFF));
      CMP(32, R(RAX), Imm32(0x7F800000));
    }
    else
    {
      AND(64, R(RAX), MConst(kDoubleWithoutSign));
      CMP(64, R(RAX), MConst(kDoubleExponent));
    }
    nan = J_CCForward(CC_A);
    max_exponent = J_CCForward(CC_E);
    take_sign();
    LEA(32, RAX, MScaled(RAX, SCALE_4, kClassNormal));
    finish_class();

    SetJumpTarget(max_exponent);
    take_sign();
    LEA(32, RAX, MScaled(RAX, SCALE_4, kClassInfinity));
    finish_class();

    SetJumpTarget(zero_exponent);
    if (single)
      TEST(32, R(RAX), Imm32(0x7FFFFFFF));
    else
      TEST(64, R(RAX), MConst(kDoubleWithoutSign));
    zero = J_CCForward(CC_Z);
    take_sign();
    LEA(32, RAX, MScaled(RAX, SCALE_4, kClassDenormal));
    finish_class();
  }

  SetJumpTarget(nan);
  // NaN has one class for both signs, so whatever RAX holds is replaced.
  MOV(32, R(RAX), Imm32(kClassNaN));
  finish_class();

  SetJumpTarget(zero);
  // The SSE4.1 path arrives here with the sign still in RAX.
  if (!cpu_info.bSSE4_1)
    take_sign();
  // The sign of a zero weighs 0x10 and not 4: minus zero gives 0x10 + 2 = 0x12.
  SHL(32, R(RAX), Imm8(4));
  ADD(32, R(RAX), Imm32(kClassZero));

  for (const X64JumpFixup& fixup : done)
    SetJumpTarget(fixup);
  SHL(32, R(RAX), Imm8(GUEST_FPSCR_FPRF_SHIFT));
  OR(32, PPCSTATE(fpscr), R(RAX));
}

// MOV leaves the host flags alone, so this can stand between a compare and its jump.
void EmuCodeBlock::EmitClearCarry()
{
  MOV(8, PPCSTATE(xer_ca), Imm8(0));
}

void EmuCodeBlock::EmitSetCarry()
{
  MOV(8, PPCSTATE(xer_ca), Imm8(1));
}

// Reads the host flags, so nothing that changes them may come between the deciding instruction and
// this. SETcc stores exactly 0 or 1.
void EmuCodeBlock::EmitSetCarryIf(CCFlags condition)
{
  SETcc(condition, PPCSTATE(xer_ca));
}

// Moves the guest carry into the host carry flag for the instruction that follows and leaves
// xer_ca at 0: shifting a byte of 1 right by one pushes the 1 into CF.
void EmuCodeBlock::EmitTakeCarryClearOverflow(bool overflow)
{
  // AND clears the host carry flag, so it has to come before the shift. The mask clears bit 0 and
  // keeps the others.
  if (overflow)
    AND(8, PPCSTATE(xer_so_ov), Imm8(0xFE));
  SHR(8, PPCSTATE(xer_ca), Imm8(1));
}

// Widens a single to a double in both lanes of dst and keeps a signalling NaN signalling. src may
// be the same XMM register as dst. RAX is overwritten only when src is an XMM register.
void EmuCodeBlock::EmitSingleToDouble(X64Reg dst, X64Reg src, bool src_is_gpr)
{
  X64Reg bits = src;
  if (src_is_gpr)
  {
    MOVD_xmm(dst, R(src));
  }
  else
  {
    if (dst != src)
      MOVAPS(dst, R(src));
    // The raw bits are saved before the conversion, which overwrites src when it is also dst.
    MOVD_xmmStore(R(RAX), src);
    bits = RAX;
  }

  // Only a NaN sets parity; the conversion quietens a signalling one, which is undone far away.
  UCOMISS(dst, R(dst));
  // CVTSS2SD doesn't change the integer flags, so the jump below still sees the parity of the
  // compare.
  CVTSS2SD(dst, R(dst));
  const X64JumpFixup nan = J_CCForward(CC_P, Jump::Near);
  const u8* back = GetCodePtr();

  SwitchToFarCode();
  SetJumpTarget(nan);
  // Bit 22 set means that the NaN was quiet to begin with. Otherwise the quiet bit is taken out
  // again: 0x7F800001 converts to 0x7FF8000020000000 and ends as 0x7FF0000020000000.
  TEST(32, R(bits), Imm32(0x00400000));
  J_CC(CC_NZ, back);
  ANDPD(dst, MConst(kQuietBitClear));
  JMP(back, true);
  SwitchToNearCode();

  // Both paths join before this, so a corrected NaN reaches both lanes too.
  MOVDDUP(dst, R(dst));
}

// MOVBE swaps on the way to memory and a byte needs no swap. In the remaining case the value is
// swapped in its own register before the store.
bool EmuCodeBlock::SwapStoreClobbersSource(int size, bool swap)
{
  return swap && !cpu_info.bMOVBE && size > 8;
}

// The inline test reads the data BAT table, so it needs data translation to be on, or a caller
// that vouches for it with AssumeDataTranslation.
bool EmuCodeBlock::UseInlineCheck(int flags) const
{
  if ((flags & ForceSlowPath) != 0 || !m_memory.arena || !m_memory.direct_ram)
    return false;
  return m_memory.data_translation || (flags & AssumeDataTranslation) != 0;
}

// Decides whether a bare access with a backpatch record is emitted. If not, callers go on to
// UseInlineCheck and then to the slow call, which is why ForceSlowPath is refused in both tests.
bool EmuCodeBlock::UseBackpatch(int flags) const
{
  if ((flags & (NoFastmem | ForceSlowPath | NoPcUpdate)) != 0 || m_in_far_code)
    return false;
  return m_memory.fastmem && m_memory.arena && m_memory.direct_ram;
}

// Must be called right before the access is emitted, since start marks the first byte that a patch
// may replace. The size is kept in bytes: 32 becomes 4.
FastmemAccessRecord EmuCodeBlock::StartFastmemAccess(X64Reg reg, const X64OpArg& operand, int size,
                                                     u32 registers_in_use, int flags)
{
  FastmemAccessRecord record;
  record.start = GetWritableCodePtr();
  record.flags = static_cast<u8>(flags);
  record.size = static_cast<u8>(size / 8);
  record.registers_in_use = registers_in_use;
  record.reg = reg;
  record.operand = operand;
  record.call_synced_register = GetCallSyncedRegister();
  record.call_synced_word = GetCallSyncedWord();
  return record;
}

// The patch is a 5-byte jump at most: shorter accesses are padded. An access that is the only
// instruction of its site takes the padding as segment prefixes, which 64-bit code ignores, so
// that no nop runs after it; the access still starts where the site does.
void EmuCodeBlock::RecordFastmemAccess(FastmemAccessRecord record, const X64MoveInfo& info)
{
  constexpr std::ptrdiff_t kPatchSize = 5;
  constexpr u8 kSegmentPrefix = 0x3E;
  const std::ptrdiff_t short_by = kPatchSize - (GetCodePtr() - record.start);
  if (short_by > 0 && info.address == record.start && !info.non_atomic_swap_store)
  {
    u8* const end = GetWritableCodePtr();
    // These writes only claim the space and detect a full buffer; the bytes are put in order
    // below.
    for (std::ptrdiff_t i = 0; i < short_by; ++i)
      Write8(kSegmentPrefix);
    if (!WriteFailed())
    {
      // The ranges overlap and the access moves up, so it is copied from its end. A 3-byte access
      // is short by 2: its bytes 0 to 2 go to 2 to 4, and prefixes fill 0 and 1.
      std::copy_backward(record.start, end, end + short_by);
      std::fill_n(record.start, short_by, kSegmentPrefix);
    }
  }
  // Sites that took no prefixes are padded behind the access instead.
  while (GetCodePtr() - record.start < kPatchSize)
    NOP(static_cast<size_t>(kPatchSize - (GetCodePtr() - record.start)));
  record.length = static_cast<u16>(GetCodePtr() - record.start);
  record.pc = CurrentGuestAddress();
  if (info.non_atomic_swap_store)
    record.swap_source = info.non_atomic_swap_store_src;
  // The key is the address of the memory instruction itself, which can lie behind record.start
  // when a move or swap comes first.
  m_backpatch_records[info.address] = record;
  EmitFastmemExceptionHandler(info.address);
}

// Finds only the exact address of a recorded access and gives null for any other. The pointer
// refers into the table, so it must not be kept across ClearBackpatchRecords.
const FastmemAccessRecord* EmuCodeBlock::FindBackpatchRecord(const u8* access) const
{
  const auto found = m_backpatch_records.find(access);
  return found != m_backpatch_records.end() ? &found->second : nullptr;
}

const u8* EmuCodeBlock::FindExceptionHandler(const u8* access) const
{
  const auto found = m_exception_handlers.find(access);
  return found != m_exception_handlers.end() ? found->second : nullptr;
}

void EmuCodeBlock::ClearBackpatchRecords()
{
  m_backpatch_records.clear();
  m_exception_handlers.clear();
}

// The BAT entry of each end of the access must have its fast-RAM bit: an access that runs into
// the next 128 KiB block tests that block as well. RAX and RCX are the temporaries, saved
// around the test when they are live.
X64JumpFixup EmuCodeBlock::EmitFastPathCheck(X64Reg address, int size, u32 registers_in_use)
{
  // Counting address as live makes the test preserve it when it is RAX or RCX, since the second
  // test and the access itself read it again.
  registers_in_use |= Bit(address);
  const bool save_rax = (registers_in_use & Bit(RAX)) != 0;
  const bool save_rcx = (registers_in_use & Bit(RCX)) != 0;
  const auto test_byte = [&](s32 byte)
  {
    if (save_rax)
      PUSHReg(RAX);
    if (save_rcx)
      PUSHReg(RCX);
    // RCX is filled before RAX receives the table's address, because the guest address may be in
    // RAX.
    if (byte == 0)
    {
      if (address != RCX)
        MOV(32, R(RCX), R(address));
    }
    else
    {
      LEA(32, RCX, MDisp(address, byte));
    }
    MOV(64, R(RAX), ImmPtr(m_memory.mmu->GetDBATTable().data()));
    SHR(32, R(RCX), Imm8(PowerPC::BAT_INDEX_SHIFT));
    TEST(32, MComplex(RAX, RCX, SCALE_4, 0), Imm32(PowerPC::BAT_PHYSICAL_BIT));
    // POP doesn't change the flags, so the result of TEST reaches the jump behind the restore.
    if (save_rcx)
      POPReg(RCX);
    if (save_rax)
      POPReg(RAX);
  };

  test_byte(0);
  if (size == 8)
    return J_CCForward(CC_Z, Jump::Near);
  const X64JumpFixup first = J_CCForward(CC_Z, Jump::Short);
  // Tests the last byte: a 32-bit access at 0x0001FFFE ends at 0x00020001, in the next block. Both
  // ends are enough, as an access spans at most 8 bytes.
  test_byte(size / 8 - 1);
  const X64JumpFixup passed = J_CCForward(CC_NZ, Jump::Short);
  // Both failures are gathered into one near jump, so the caller has a single fixup to place and
  // can put its target in far code.
  SetJumpTarget(first);
  const X64JumpFixup slow = JForward(Jump::Near);
  SetJumpTarget(passed);
  return slow;
}

// Replaces address with its BAT table entry and jumps if bit 0 of that is clear. Both registers
// are overwritten, so a caller that still needs the address must keep its own copy.
X64JumpFixup EmuCodeBlock::EmitBatLookup(X64Reg address, X64Reg temporary, const u32* table)
{
  MOV(64, R(temporary), ImmPtr(table));
  SHR(32, R(address), Imm8(PowerPC::BAT_INDEX_SHIFT));
  MOV(32, R(address), MComplex(temporary, address, SCALE_4, 0));
  BT(32, R(address), Imm8(0));
  return J_CCForward(CC_NC, GetFarCode().Enabled() ? Jump::Near : Jump::Short);
}

// Calls the memory port and moves the result to dest. RAX carries it past the register restore, so
// RAX must not be in registers_in_use.
void EmuCodeBlock::EmitSlowLoad(X64Reg dest, X64Reg address, int size, u32 registers_in_use,
                                bool sign_extend, int flags)
{
  if ((flags & NoPcUpdate) == 0)
    EmitStorePc();
  const size_t alignment = (flags & NoProlog) != 0 ? 8 : 0;
  PushRegistersAndAdjustStack(registers_in_use, alignment);
  // The address moves first, since it may be in the first argument's register, which is
  // overwritten next.
  if (address != ABI_PARAM2)
    MOV(32, R(ABI_PARAM2), R(address));
  MOV(64, R(ABI_PARAM1), ImmPtr(m_memory.mmu));
  ABI_CallFunction(SlowReader(size));
  PopRegistersAndAdjustStack(registers_in_use, alignment);
  // Placed after the restore, so that the saved registers are back, and before dest is written.
  EmitDsiCheck();

  if (sign_extend && size < 32)
    MOVSX(32, size, dest, R(RAX));
  else if (dest != RAX)
    MOV(size == 64 ? 64 : 32, R(dest), R(RAX));
}

// Emits a guest load in the first way that applies: constant address, bare access with a record,
// inline BAT test, slow call. dest and RAX are taken out of the saved set, since restoring them
// would overwrite the result.
void EmuCodeBlock::SafeLoadToReg(X64Reg dest, const X64OpArg& address, int size, s32 offset,
                                 u32 registers_in_use, bool sign_extend, int flags)
{
  registers_in_use &= ~(Bit(dest) | Bit(RAX));
  if (address.IsImm())
  {
    EmitConstAddressLoad(dest, static_cast<u32>(address.ImmValue()) + static_cast<u32>(offset),
                         size, registers_in_use, sign_extend);
    return;
  }
  if (!address.IsSimpleReg())
  {
    ASSERT_MSG(JIT, false, "Incorrect use of SafeLoadToReg (address isn't register or immediate)");
    return;
  }

  X64Reg reg = address.GetSimpleReg();
  // A small displacement stays in the access; any other is added in RAX in front of it, which
  // the patch leaves in place.
  const bool displaced =
      UseBackpatch(flags) && offset > -kDisplacementInAccess && offset < kDisplacementInAccess;
  if (offset != 0 && !displaced)
  {
    // The 32-bit LEA wraps the sum: 0xFFFFFFFC + 8 gives 4. The register passed in keeps its
    // value.
    LEA(32, RAX, MDisp(reg, offset));
    reg = RAX;
    offset = 0;
  }

  if (UseBackpatch(flags))
  {
    FastmemAccessRecord record = StartFastmemAccess(dest, R(reg), size, registers_in_use, flags);
    record.read = true;
    record.sign_extend = sign_extend;
    record.offset = offset;
    X64MoveInfo info;
    LoadWithSwap(size, dest, MComplex(RBX, reg, SCALE_1, offset), sign_extend, &info);
    RecordFastmemAccess(record, info);
    return;
  }

  if (!UseInlineCheck(flags))
  {
    EmitSlowLoad(dest, reg, size, registers_in_use, sign_extend, flags);
    return;
  }

  // Only the registers that must survive the slow call are saved there, and the address.
  const X64JumpFixup slow = EmitFastPathCheck(reg, size, registers_in_use);
  // dest is written only if the test passed, so the slow path still finds the address even when
  // reg and dest are the same register.
  LoadWithSwap(size, dest, MComplex(RBX, reg, SCALE_1, 0), sign_extend);
  if (GetFarCode().Enabled())
  {
    const u8* join = GetCodePtr();
    SwitchToFarCode();
    SetJumpTarget(slow);
    EmitSlowLoad(dest, reg, size, registers_in_use, sign_extend, flags);
    JMP(join, true);
    SwitchToNearCode();
  }
  else
  {
    const X64JumpFixup done = JForward(Jump::Near);
    SetJumpTarget(slow);
    EmitSlowLoad(dest, reg, size, registers_in_use, sign_extend, flags);
    SetJumpTarget(done);
  }
}

// The form is chosen at compile time from the mapping in force, so the emitted code fits only as
// long as that mapping stands.
void EmuCodeBlock::EmitConstAddressLoad(X64Reg dest, u32 address, int size, u32 registers_in_use,
                                        bool sign_extend)
{
  registers_in_use &= ~(Bit(dest) | Bit(RAX));
  if (m_memory.arena && m_memory.direct_ram && m_memory.mmu->IsFastRAMRange(address, size))
  {
    // dest holds the address until the load replaces it, so no scratch register is needed.
    MOV(32, R(dest), Imm32(address));
    LoadWithSwap(size, dest, MComplex(RBX, dest, SCALE_1, 0), sign_extend);
    return;
  }
  // A result of 0 means that the address has no direct hardware register access. 64-bit reads go
  // to the slow call.
  const u32 physical =
      m_memory.direct_ram && size != 64 ? m_memory.mmu->GetFastMMIOAddress(address, size) : 0;
  if (physical != 0)
  {
    MMIO::Mapping& mapping = *m_memory.system->GetMemory().GetMMIOMapping();
    switch (size)
    {
    case 8:
    {
      MmioReadEmitter<u8> emitter(*this, registers_in_use, dest, physical, sign_extend);
      mapping.GetHandlerForRead<u8>(physical).Visit(emitter);
      break;
    }
    case 16:
    {
      MmioReadEmitter<u16> emitter(*this, registers_in_use, dest, physical, sign_extend);
      mapping.GetHandlerForRead<u16>(physical).Visit(emitter);
      break;
    }
    default:
    {
      MmioReadEmitter<u32> emitter(*this, registers_in_use, dest, physical, sign_extend);
      mapping.GetHandlerForRead<u32>(physical).Visit(emitter);
      break;
    }
    }
    return;
  }

  EmitStorePc();
  PushRegistersAndAdjustStack(registers_in_use, 0);
  MOV(32, R(ABI_PARAM2), Imm32(address));
  MOV(64, R(ABI_PARAM1), ImmPtr(m_memory.mmu));
  ABI_CallFunction(SlowReader(size));
  PopRegistersAndAdjustStack(registers_in_use, 0);
  EmitDsiCheck();
  if (sign_extend && size < 32)
    MOVSX(32, size, dest, R(RAX));
  else if (dest != RAX)
    MOV(size == 64 ? 64 : 32, R(dest), R(RAX));
}

// A register value that the swap would change in place is copied into RAX first; when RAX is
// the address, the register is swapped in place and swapped back.
void EmuCodeBlock::EmitDirectStore(const X64OpArg& value, X64Reg address, int size, int flags,
                                   X64MoveInfo* info)
{
  const X64OpArg target = MComplex(RBX, address, SCALE_1, 0);
  const bool swap = (flags & NoSwap) == 0;
  // A plain move is itself the memory instruction, so its address has to be noted before it is
  // emitted.
  const auto plain_move_here = [&]
  {
    if (info != nullptr)
      *info = {GetCodePtr(), false, INVALID_REG};
  };
  if (value.IsImm())
  {
    const u32 immediate = StoreImmediate(value, size);
    plain_move_here();
    // An immediate is swapped at compile time: 0x12345678 is emitted as 0x78563412.
    MOV(size, target, ImmediateOfSize(size, swap ? SwapForSize(immediate, size) : immediate));
    return;
  }
  X64Reg source = value.GetSimpleReg();
  if (!swap || size == 8)
  {
    plain_move_here();
    MOV(size, target, R(source));
    return;
  }
  // RAX counts as scratch, so a value that is already there may be left swapped.
  if (!SwapStoreClobbersSource(size, swap) || source == RAX)
  {
    StoreWithSwap(size, target, source, info);
    return;
  }
  if (address != RAX)
  {
    MOV(size == 64 ? 64 : 32, R(RAX), R(source));
    StoreWithSwap(size, target, RAX, info);
    return;
  }
  ASSERT_MSG(JIT, source != address, "A swapped store of its own address needs a scratch");
  StoreWithSwap(size, target, source, info);
  // Swapping a second time gives source its old value back, as it may hold a live guest register.
  BSWAP(size, source);
}

void EmuCodeBlock::EmitSlowStore(const X64OpArg& value, X64Reg address, int size,
                                 u32 registers_in_use, int flags)
{
  if ((flags & NoPcUpdate) == 0)
    EmitStorePc();
  const size_t alignment = (flags & NoProlog) != 0 ? 8 : 0;
  PushRegistersAndAdjustStack(registers_in_use, alignment);
  // value to the second argument, address to the third, in either order.
  if (value.IsImm())
  {
    // The address moves first because it may be in the second argument's register.
    if (address != ABI_PARAM3)
      MOV(32, R(ABI_PARAM3), R(address));
    MOV(32, R(ABI_PARAM2), Imm32(StoreImmediate(value, size)));
  }
  else
  {
    const X64Reg source = value.GetSimpleReg();
    const int value_bits = size == 64 ? 64 : 32;
    if (source == ABI_PARAM3 && address == ABI_PARAM2)
    {
      // Each value sits in the other's place, so two plain moves in either order would lose one of
      // them.
      XCHG(value_bits, R(ABI_PARAM2), R(ABI_PARAM3));
    }
    else if (source == ABI_PARAM3)
    {
      // The value has to leave the third argument's register before the address is written there.
      MOV(value_bits, R(ABI_PARAM2), R(source));
      if (address != ABI_PARAM3)
        MOV(32, R(ABI_PARAM3), R(address));
    }
    else
    {
      // Here the address may be in the second argument's register, so it moves before the value.
      if (address != ABI_PARAM3)
        MOV(32, R(ABI_PARAM3), R(address));
      if (source != ABI_PARAM2)
        MOV(value_bits, R(ABI_PARAM2), R(source));
    }
  }
  // Set last, since the value or the address may have come from the first argument's register.
  MOV(64, R(ABI_PARAM1), ImmPtr(m_memory.mmu));
  ABI_CallFunction(SlowWriter(size, (flags & NoSwap) != 0));
  PopRegistersAndAdjustStack(registers_in_use, alignment);
  EmitDsiCheck();
}

// Emits a guest store with the same choice as SafeLoadToReg between a bare access, an inline test
// and a slow call. The value isn't changed for the caller unless it is in RAX.
void EmuCodeBlock::SafeWriteRegToReg(const X64OpArg& value, X64Reg address, int size, s32 offset,
                                     u32 registers_in_use, int flags)
{
  ASSERT_MSG(JIT, size == 8 || size == 16 || size == 32 || (size == 64 && !value.IsImm()),
             "Invalid store size {}", size);
  const X64OpArg stored = value.IsImm() ? Imm32(StoreImmediate(value, size)) : value;
  if (offset != 0)
  {
    // With the flag, the sum goes to RAX and the address register keeps its value. Without it,
    // that register is left holding address + offset after the store.
    if ((flags & ClobberScratchNotAddress) != 0)
    {
      LEA(32, RAX, MDisp(address, offset));
      address = RAX;
    }
    else
    {
      ADD(32, R(address), Imm32(static_cast<u32>(offset)));
    }
  }

  if (UseBackpatch(flags))
  {
    FastmemAccessRecord record = StartFastmemAccess(address, stored, size, registers_in_use, flags);
    X64MoveInfo info;
    EmitDirectStore(stored, address, size, flags, &info);
    RecordFastmemAccess(record, info);
    return;
  }

  if (!UseInlineCheck(flags))
  {
    EmitSlowStore(stored, address, size, registers_in_use, flags);
    return;
  }

  // The test uses RAX and RCX as temporaries, so the value has to count as live there, even if it
  // need not survive the slow call.
  u32 live = registers_in_use;
  if (stored.IsSimpleReg())
    live |= Bit(stored.GetSimpleReg());
  const X64JumpFixup slow = EmitFastPathCheck(address, size, live);
  EmitDirectStore(stored, address, size, flags);
  if (GetFarCode().Enabled())
  {
    const u8* join = GetCodePtr();
    SwitchToFarCode();
    SetJumpTarget(slow);
    EmitSlowStore(stored, address, size, registers_in_use, flags);
    JMP(join, true);
    SwitchToNearCode();
  }
  else
  {
    const X64JumpFixup done = JForward(Jump::Near);
    SetJumpTarget(slow);
    EmitSlowStore(stored, address, size, registers_in_use, flags);
    SetJumpTarget(done);
  }
}

void EmuCodeBlock::EmitConstRamStore(int size, const X64OpArg& value, u32 address, bool swap)
{
  if (value.IsImm())
  {
    const u32 immediate = StoreImmediate(value, size);
    // RAX is free for the address, because an immediate needs no swapped copy.
    MOV(32, R(RAX), Imm32(address));
    MOV(size, MComplex(RBX, RAX, SCALE_1, 0),
        ImmediateOfSize(size, swap ? SwapForSize(immediate, size) : immediate));
    return;
  }
  // RDX takes the address so that RAX stays free for the swapped copy in EmitDirectStore.
  MOV(32, R(RDX), Imm32(address));
  EmitDirectStore(value, RDX, size, swap ? 0 : NoSwap);
}

// Returns true if the store became a call to the memory port, and false for a gather pipe append
// or a direct RAM store. Unlike EmitSlowStore, it emits no DSI check after the call, so the caller
// has to act on the result.
bool EmuCodeBlock::EmitConstAddressStore(int size, const X64OpArg& value, u32 address,
                                         u32 registers_in_use)
{
  const X64OpArg stored = value.IsImm() ? Imm32(StoreImmediate(value, size)) : value;
  if (m_memory.gather_pipe && m_memory.mmu->IsGatherPipeAddress(address))
  {
    EmitGatherPipeAppend(size, stored, registers_in_use);
    return false;
  }
  if (m_memory.arena && m_memory.direct_ram && m_memory.mmu->IsFastRAMRange(address, size))
  {
    EmitConstRamStore(size, stored, address, true);
    return false;
  }

  EmitStorePc();
  PushRegistersAndAdjustStack(registers_in_use, 0);
  // The value moves before the address is written, as it may be in the third argument's register.
  if (stored.IsImm())
    MOV(32, R(ABI_PARAM2), stored);
  else if (!stored.IsSimpleReg(ABI_PARAM2))
    MOV(size == 64 ? 64 : 32, R(ABI_PARAM2), stored);
  MOV(32, R(ABI_PARAM3), Imm32(address));
  MOV(64, R(ABI_PARAM1), ImmPtr(m_memory.mmu));
  ABI_CallFunction(SlowWriter(size, false));
  PopRegistersAndAdjustStack(registers_in_use, 0);
  return true;
}

// The value goes in guest byte order behind the pending bytes and the pipe's pointer moves on.
// RDX holds the pointer, so a value there is moved to RAX first. The bytes are handed to
// GatherPipeBytesAppended, which decides where the pipe is checked.
void EmuCodeBlock::EmitGatherPipeAppend(int size, const X64OpArg& value, u32 registers_in_use)
{
  // A register is stored from directly if it isn't RDX and the store would not swap a live value
  // in place. Anything else goes through RAX, where the swap may stay.
  X64Reg source = RAX;
  if (value.IsSimpleReg() && value.GetSimpleReg() != RDX &&
      (size == 8 || cpu_info.bMOVBE || value.IsSimpleReg(RAX)))
  {
    source = value.GetSimpleReg();
  }
  else if (value.IsImm())
  {
    MOV(32, R(RAX), value);
  }
  else
  {
    MOV(size == 64 ? 64 : 32, R(RAX), value);
  }
  MOV(64, R(RDX), PPCSTATE(gather_pipe_ptr));
  if (size == 8)
    MOV(8, MatR(RDX), R(source));
  else
    StoreWithSwap(size, MatR(RDX), source);
  // A 32-bit append moves the pointer on by 4.
  ADD(64, R(RDX), Imm8(static_cast<s8>(size / 8)));
  MOV(64, PPCSTATE(gather_pipe_ptr), R(RDX));
  GatherPipeBytesAppended(static_cast<u32>(size / 8), registers_in_use);
}

// Without a compile state that counts the bytes, the pipe is checked after every append.
void EmuCodeBlock::GatherPipeBytesAppended(u32, u32 registers_in_use)
{
  EmitGatherPipeExitCheck(registers_in_use);
}

// Calls the pipe's check each time it is reached, unlike EmitGatherPipeExitCheck, which first
// compares the pending bytes in line and calls only for a full burst.
void EmuCodeBlock::EmitGatherPipeCheck(u32 registers_in_use)
{
  PushRegistersAndAdjustStack(registers_in_use, 0);
  MOV(64, R(ABI_PARAM1), ImmPtr(&m_memory.system->GetGPFifo()));
  ABI_CallFunction(reinterpret_cast<const void*>(&CheckGatherPipeIfFull));
  PopRegistersAndAdjustStack(registers_in_use, 0);
}

void EmuCodeBlock::EmitGatherPipeExitCheck(u32 registers_in_use)
{
  // The pending bytes are the pointer minus the base. RAX is overwritten.
  MOV(64, R(RAX), PPCSTATE(gather_pipe_ptr));
  SUB(64, R(RAX), PPCSTATE(gather_pipe_base_ptr));
  // The size is encoded as a signed byte, so it must not exceed 127.
  CMP(64, R(RAX), Imm8(static_cast<s8>(GPFifo::GATHER_PIPE_SIZE)));
  const auto update = [&]
  {
    PushRegistersAndAdjustStack(registers_in_use, 0);
    MOV(64, R(ABI_PARAM1), ImmPtr(&m_memory.system->GetGPFifo()));
    ABI_CallFunction(reinterpret_cast<const void*>(&UpdateGatherPipe));
    PopRegistersAndAdjustStack(registers_in_use, 0);
  };
  // SwitchToFarCode can't be used from within far code, so there the call is emitted in line and
  // jumped over.
  if (GetFarCode().Enabled() && !IsInFarCode())
  {
    const X64JumpFixup burst = J_CCForward(CC_GE, Jump::Near);
    const u8* join = GetCodePtr();
    SwitchToFarCode();
    SetJumpTarget(burst);
    update();
    JMP(join, true);
    SwitchToNearCode();
    return;
  }
  // The register saving can be longer than a short jump reaches.
  const X64JumpFixup no_burst = J_CCForward(CC_L, Jump::Near);
  update();
  SetJumpTarget(no_burst);
}
