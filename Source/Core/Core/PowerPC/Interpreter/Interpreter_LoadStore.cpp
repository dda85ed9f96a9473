/*
 * Interpreter handlers for the guest's load, store and cache-line instructions. Most handlers are
 * one-line instantiations of four templates that compute the effective address, access memory
 * through GuestMemoryPort and then commit registers. The port calls are not checked through a
 * status value: a failed access shows up as the DSI bit in pending_exceptions, so each load tests
 * that bit before it changes its destination. The string, multiple, reservation and
 * external-control handlers keep the same order by hand, after their own checks. lwarx and stwcxd
 * also share the reservation flag and address held in PowerPCState.
 */
#include "Common/Assert.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Swap.h"
#include "Core/Config/MainSettings.h"
#include "Core/PowerPC/GuestMemoryPort.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "Core/PowerPC/Interpreter/Interpreter_Util.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "PPCDecode/Gekko.h"

using namespace InterpreterUtil;
namespace Port = PowerPC::GuestMemoryPort;

namespace
{
constexpr u32 kEAR_E = 0x80000000;

// How an instruction forms its effective address.
enum class Addr
{
  D,       // (rA|0) + d
  DUpdate, // rA + d
  X,       // (rA|0) + rB
  XUpdate, // rA + rB
};

// Computes the address modulo 2^32. The signed displacement is cast to u32 so that the sum wraps:
// rA = 0x80001000 with d = -8 adds 0xFFFFFFF8 and gives 0x80000FF8. The plain forms go through
// RegOrZero, where an rA field of 0 stands for the value zero; the update forms read gpr[RA]
// directly, since they write the address back there.
template <Addr A> u32 EffectiveAddress(const PowerPC::PowerPCState& state, UGeckoInstruction inst)
{
  if constexpr (A == Addr::D)
    return RegOrZero(state, inst.RA) + static_cast<u32>(inst.SIMM_16);
  else if constexpr (A == Addr::DUpdate)
    return state.gpr[inst.RA] + static_cast<u32>(inst.SIMM_16);
  else if constexpr (A == Addr::X)
    return RegOrZero(state, inst.RA) + state.gpr[inst.RB];
  else
    return state.gpr[inst.RA] + state.gpr[inst.RB];
}

constexpr bool IsUpdate(Addr a)
{
  return a == Addr::DUpdate || a == Addr::XUpdate;
}

// Tells the helpers here whether the access just made has failed. It reads a pending flag rather
// than a result, so call it right after the access, before any register write, and with no DSI
// pending on entry.
bool HasDSI(const PowerPC::PowerPCState& state)
{
  return (state.pending_exceptions & PowerPC::ExceptionBit::DSI) != 0;
}

// Extends the sign through s16 and s32: 0xFFFE loads as 0xFFFFFFFE, while 0x7FFF stays 0x00007FFF.
u32 ReadHalfSigned(PowerPC::MMU& mmu, u32 ea)
{
  return static_cast<u32>(static_cast<s32>(static_cast<s16>(Port::ReadU16(mmu, ea))));
}
u32 ReadHalfReversed(PowerPC::MMU& mmu, u32 ea)
{
  return Common::swap16(Port::ReadU16(mmu, ea));
}
u32 ReadWordReversed(PowerPC::MMU& mmu, u32 ea)
{
  return Common::swap32(Port::ReadU32(mmu, ea));
}

using Reader = u32 (*)(PowerPC::MMU&, u32);
using Writer = void (*)(PowerPC::MMU&, u32, u32);

// The reader returns a full 32-bit register value, so every width shares this body. The value
// waits in a local until the DSI test passes; a faulting load thus leaves both rD and rA as they
// were, and the guest can run the instruction again.
template <Addr A, Reader Read> void LoadInteger(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 ea = EffectiveAddress<A>(state, inst);
  const u32 value = Read(interpreter.GetMMU(), ea);
  if (HasDSI(state))
    return;
  state.gpr[inst.RD] = value;
  // rA is written after rD, so if both fields name the same register the address is what remains.
  if constexpr (IsUpdate(A))
    state.gpr[inst.RA] = ea;
}

template <Addr A, Writer Write> void StoreInteger(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 ea = EffectiveAddress<A>(state, inst);
  // Port writers take the value first and the address second. rS is read before rA changes, so a
  // store with update where rS is rA, as in stwu r1,-16(r1), saves the old register value.
  Write(interpreter.GetMMU(), state.gpr[inst.RS], ea);
  if constexpr (IsUpdate(A))
  {
    // A faulting store must leave rA alone, or running the instruction again would add the offset
    // twice.
    if (!HasDSI(state))
      state.gpr[inst.RA] = ea;
  }
}

// Floating-point transfers need word alignment; a misaligned one only records the exception.
bool CheckWordAligned(PowerPC::PowerPCState& state, u32 ea)
{
  // Only the low two bits count, so 0x1004 passes even for a 64-bit transfer, while 0x1002 raises
  // the exception. A false return tells the caller to stop before touching memory.
  if ((ea & 3) == 0)
    return true;
  RaiseAlignment(state, ea);
  return false;
}

enum class Precision
{
  Single, // 32 bits in memory, widened into both halves of the pair
  Double, // 64 bits in memory, ps0 only
};

template <Addr A, Precision P> void LoadFloat(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 ea = EffectiveAddress<A>(state, inst);
  if (!CheckWordAligned(state, ea))
    return;
  PowerPC::MMU& mmu = interpreter.GetMMU();
  // Both arms yield a 64-bit register image. A single is widened first: 0x3F800000 (1.0f) becomes
  // 0x3FF0000000000000.
  const u64 value =
      P == Precision::Single ? SingleBitsToDouble(Port::ReadU32(mmu, ea)) : Port::ReadU64(mmu, ea);
  if (HasDSI(state))
    return;
  state.ps[inst.FD].first = value;
  if constexpr (P == Precision::Single)
    state.ps[inst.FD].second = value;
  if constexpr (IsUpdate(A))
    state.gpr[inst.RA] = ea;
}

template <Addr A, Precision P> void StoreFloat(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 ea = EffectiveAddress<A>(state, inst);
  if (!CheckWordAligned(state, ea))
    return;
  const u64 value = state.ps[inst.FS].first;
  if constexpr (P == Precision::Single)
    Port::WriteU32(interpreter.GetMMU(), DoubleToSingleBits(value), ea);
  else
    Port::WriteU64(interpreter.GetMMU(), value, ea);
  if constexpr (IsUpdate(A))
  {
    if (!HasDSI(state))
      state.gpr[inst.RA] = ea;
  }
}

// String transfers are undefined in little-endian mode; they raise an alignment exception.
bool StringAllowed(PowerPC::PowerPCState& state, u32 ea)
{
  if ((state.msr & MSR::LE) == 0)
    return true;
  RaiseAlignment(state, ea);
  return false;
}

// Loads n bytes at ea into registers from rd up, wrapping from r31 to r0. False after a DSI.
bool LoadString(Interpreter& interpreter, u32 ea, u32 n, u32 rd)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  // Bytes are read one at a time, and each register fills from its top byte down. With n = 5 and
  // rd = 31, bytes 0 to 3 go to r31 and byte 4 to the top of r0, whose other 24 bits become zero.
  // With n = 0 nothing is read and the result is true.
  for (u32 i = 0; i < n; ++i)
  {
    const u32 byte = Port::ReadU8(interpreter.GetMMU(), ea + i);
    // Registers filled before the fault keep their new contents; the current one is unchanged if
    // the fault hit its first byte.
    if (HasDSI(state))
      return false;
    const u32 reg = (rd + i / 4) % 32;
    const u32 shift = 24 - 8 * (i % 4);
    // Clearing on the first byte lets the later ones be merged with OR, and zeroes the tail of a
    // partly filled last register.
    if (i % 4 == 0)
      state.gpr[reg] = 0;
    state.gpr[reg] |= byte << shift;
  }
  return true;
}

// Stores n bytes from registers rs up to ea with aligned word accesses only, merging the
// untouched bytes of partial words. Any DSI ends the operation.
void StoreString(Interpreter& interpreter, u32 ea, u32 n, u32 rs)
{
  // Without this, n = 0 at an unaligned address would still give a total above zero and so read
  // and rewrite one word.
  if (n == 0)
    return;
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  PowerPC::MMU& mmu = interpreter.GetMMU();
  // Example: ea = 0x1003, n = 6, rs = 5 gives lead 3, base 0x1000 and total 9, so three words are
  // visited. The first takes one byte from r5, the second the other three bytes of r5 and the top
  // byte of r6, the third the next byte of r6.
  const u32 lead = ea & 3;
  const u32 base = ea & ~3u;
  const u32 total = lead + n;
  for (u32 offset = 0; offset < total; offset += 4)
  {
    const u32 address = base + offset;
    const u32 first = offset < lead ? lead - offset : 0;     // bytes kept in front
    const u32 end = total - offset < 4 ? total - offset : 4; // bytes of this word in range
    u32 word = 0;
    // A partial word is read first so that its bytes outside the range are written back unchanged.
    // A word covered in full skips the read.
    if (first != 0 || end != 4)
    {
      word = Port::ReadU32(mmu, address);
      if (HasDSI(state))
        return;
    }
    for (u32 b = first; b < end; ++b)
    {
      // Index of this byte within the string. b starts at first, so the subtraction cannot go
      // below zero.
      const u32 i = offset + b - lead;
      const u32 byte = (state.gpr[(rs + i / 4) % 32] >> (24 - 8 * (i % 4))) & 0xFF;
      const u32 shift = 24 - 8 * b;
      word = (word & ~(0xFFu << shift)) | (byte << shift);
    }
    Port::WriteU32(mmu, word, address);
    if (HasDSI(state))
      return;
  }
}

// Cache-line maintenance common to dcbf, dcbst and dcbi: the data cache when it is emulated,
// otherwise only code compiled from that line is dropped.
void DataCacheLineOp(Interpreter& interpreter, u32 ea, void (PowerPC::MMU::*op)(u32))
{
  // op runs only with the data cache emulated. Without it the three instructions have the same
  // effect, whichever op was passed.
  if (interpreter.GetPPCState().m_enable_dcache)
    (interpreter.GetMMU().*op)(ea);
  else
    interpreter.GetSystem().GetJitInterface().InvalidateICacheLine(ea);
}

// eciwx and ecowx need EAR[E] (else a DSI) and an aligned address.
bool ExternalControlAllowed(PowerPC::PowerPCState& state, u32 ea)
{
  // EAR is tested before alignment, so a misaligned address with the bit clear gives a DSI, not an
  // alignment exception. DAR receives the address for the guest's handler.
  if ((state.spr[SPR_EAR] & kEAR_E) == 0)
  {
    state.spr[SPR_DAR] = ea;
    state.pending_exceptions |= PowerPC::ExceptionBit::DSI;
    return false;
  }
  return CheckWordAligned(state, ea);
}

u32 IndexedAddress(const PowerPC::PowerPCState& state, UGeckoInstruction inst)
{
  return EffectiveAddress<Addr::X>(state, inst);
}
} // namespace

void Interpreter::lbz(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::D, Port::ReadU8>(i, inst);
}
void Interpreter::lbzu(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::DUpdate, Port::ReadU8>(i, inst);
}
void Interpreter::lbzx(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::X, Port::ReadU8>(i, inst);
}
void Interpreter::lbzux(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::XUpdate, Port::ReadU8>(i, inst);
}
void Interpreter::lhz(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::D, Port::ReadU16>(i, inst);
}
void Interpreter::lhzu(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::DUpdate, Port::ReadU16>(i, inst);
}
void Interpreter::lhzx(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::X, Port::ReadU16>(i, inst);
}
void Interpreter::lhzux(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::XUpdate, Port::ReadU16>(i, inst);
}
void Interpreter::lha(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::D, ReadHalfSigned>(i, inst);
}
void Interpreter::lhau(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::DUpdate, ReadHalfSigned>(i, inst);
}
void Interpreter::lhax(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::X, ReadHalfSigned>(i, inst);
}
void Interpreter::lhaux(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::XUpdate, ReadHalfSigned>(i, inst);
}
void Interpreter::lwz(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::D, Port::ReadU32>(i, inst);
}
void Interpreter::lwzu(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::DUpdate, Port::ReadU32>(i, inst);
}
void Interpreter::lwzx(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::X, Port::ReadU32>(i, inst);
}
void Interpreter::lwzux(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::XUpdate, Port::ReadU32>(i, inst);
}
// The byte-reversed loads have only the plain indexed form, so rA is never written.
void Interpreter::lhbrx(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::X, ReadHalfReversed>(i, inst);
}
void Interpreter::lwbrx(Interpreter& i, UGeckoInstruction inst)
{
  LoadInteger<Addr::X, ReadWordReversed>(i, inst);
}

void Interpreter::stb(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::D, Port::WriteU8>(i, inst);
}
void Interpreter::stbu(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::DUpdate, Port::WriteU8>(i, inst);
}
void Interpreter::stbx(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::X, Port::WriteU8>(i, inst);
}
void Interpreter::stbux(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::XUpdate, Port::WriteU8>(i, inst);
}
void Interpreter::sth(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::D, Port::WriteU16>(i, inst);
}
void Interpreter::sthu(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::DUpdate, Port::WriteU16>(i, inst);
}
void Interpreter::sthx(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::X, Port::WriteU16>(i, inst);
}
void Interpreter::sthux(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::XUpdate, Port::WriteU16>(i, inst);
}
void Interpreter::stw(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::D, Port::WriteU32>(i, inst);
}
void Interpreter::stwu(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::DUpdate, Port::WriteU32>(i, inst);
}
void Interpreter::stwx(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::X, Port::WriteU32>(i, inst);
}
void Interpreter::stwux(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::XUpdate, Port::WriteU32>(i, inst);
}
// The reversed loads swap in this file after reading, while the reversed stores leave the swap to
// the port writer.
void Interpreter::sthbrx(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::X, Port::WriteU16Swap>(i, inst);
}
void Interpreter::stwbrx(Interpreter& i, UGeckoInstruction inst)
{
  StoreInteger<Addr::X, Port::WriteU32Swap>(i, inst);
}

void Interpreter::lfs(Interpreter& i, UGeckoInstruction inst)
{
  LoadFloat<Addr::D, Precision::Single>(i, inst);
}
void Interpreter::lfsu(Interpreter& i, UGeckoInstruction inst)
{
  LoadFloat<Addr::DUpdate, Precision::Single>(i, inst);
}
void Interpreter::lfsx(Interpreter& i, UGeckoInstruction inst)
{
  LoadFloat<Addr::X, Precision::Single>(i, inst);
}
void Interpreter::lfsux(Interpreter& i, UGeckoInstruction inst)
{
  LoadFloat<Addr::XUpdate, Precision::Single>(i, inst);
}
void Interpreter::lfd(Interpreter& i, UGeckoInstruction inst)
{
  LoadFloat<Addr::D, Precision::Double>(i, inst);
}
void Interpreter::lfdu(Interpreter& i, UGeckoInstruction inst)
{
  LoadFloat<Addr::DUpdate, Precision::Double>(i, inst);
}
void Interpreter::lfdx(Interpreter& i, UGeckoInstruction inst)
{
  LoadFloat<Addr::X, Precision::Double>(i, inst);
}
void Interpreter::lfdux(Interpreter& i, UGeckoInstruction inst)
{
  LoadFloat<Addr::XUpdate, Precision::Double>(i, inst);
}
void Interpreter::stfs(Interpreter& i, UGeckoInstruction inst)
{
  StoreFloat<Addr::D, Precision::Single>(i, inst);
}
void Interpreter::stfsu(Interpreter& i, UGeckoInstruction inst)
{
  StoreFloat<Addr::DUpdate, Precision::Single>(i, inst);
}
void Interpreter::stfsx(Interpreter& i, UGeckoInstruction inst)
{
  StoreFloat<Addr::X, Precision::Single>(i, inst);
}
void Interpreter::stfsux(Interpreter& i, UGeckoInstruction inst)
{
  StoreFloat<Addr::XUpdate, Precision::Single>(i, inst);
}
void Interpreter::stfd(Interpreter& i, UGeckoInstruction inst)
{
  StoreFloat<Addr::D, Precision::Double>(i, inst);
}
void Interpreter::stfdu(Interpreter& i, UGeckoInstruction inst)
{
  StoreFloat<Addr::DUpdate, Precision::Double>(i, inst);
}
void Interpreter::stfdx(Interpreter& i, UGeckoInstruction inst)
{
  StoreFloat<Addr::X, Precision::Double>(i, inst);
}
void Interpreter::stfdux(Interpreter& i, UGeckoInstruction inst)
{
  StoreFloat<Addr::XUpdate, Precision::Double>(i, inst);
}

// Stores the low 32 bits of the ps0 image without conversion: 0xFFF8000000000005 writes
// 0x00000005.
void Interpreter::stfiwx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 ea = IndexedAddress(state, inst);
  if (!CheckWordAligned(state, ea))
    return;
  Port::WriteU32(interpreter.GetMMU(), static_cast<u32>(state.ps[inst.FS].first), ea);
}

// Loads RD up to r31 from consecutive words: RD = 29 reads ea, ea + 4 and ea + 8. The address is
// computed once up front, so it does not matter if rA is among the registers overwritten.
void Interpreter::lmw(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  u32 ea = EffectiveAddress<Addr::D>(state, inst);
  if ((ea & 3) != 0 || (state.msr & MSR::LE) != 0)
  {
    RaiseAlignment(state, ea);
    return;
  }
  for (u32 reg = inst.RD; reg < 32; ++reg, ea += 4)
  {
    const u32 value = Port::ReadU32(interpreter.GetMMU(), ea);
    // Registers loaded before the fault keep their new values, since each is committed as it is
    // read.
    if (HasDSI(state))
    {
      PanicAlertFmt("DSI exception in lmw");
      NOTICE_LOG_FMT(POWERPC, "DSI exception in lmw");
      return;
    }
    state.gpr[reg] = value;
  }
}

void Interpreter::stmw(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  u32 ea = EffectiveAddress<Addr::D>(state, inst);
  if ((ea & 3) != 0 || (state.msr & MSR::LE) != 0)
  {
    RaiseAlignment(state, ea);
    return;
  }
  // Words stored before a DSI stay in memory; the loop simply stops at the one that failed.
  for (u32 reg = inst.RS; reg < 32; ++reg, ea += 4)
  {
    Port::WriteU32(interpreter.GetMMU(), state.gpr[reg], ea);
    if (HasDSI(state))
    {
      PanicAlertFmt("DSI exception in stmw");
      NOTICE_LOG_FMT(POWERPC, "DSI exception in stmw");
      return;
    }
  }
}

void Interpreter::lswi(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 ea = RegOrZero(state, inst.RA);
  if (!StringAllowed(state, ea))
    return;
  // A count field of 0 stands for 32 bytes, which fills eight whole registers.
  const u32 n = inst.NB == 0 ? 32 : inst.NB;
  if (!LoadString(interpreter, ea, n, inst.RD))
    PanicAlertFmt("DSI exception in lsw.");
}

void Interpreter::lswx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 ea = IndexedAddress(state, inst);
  if (!StringAllowed(state, ea))
    return;
  // Here a count of 0 means no bytes, so rD stays unchanged; the rule that 0 means 32 belongs to
  // the immediate forms.
  if (!LoadString(interpreter, ea, state.GetXER_ByteCount(), inst.RD))
    NOTICE_LOG_FMT(POWERPC, "DSI exception in lswx");
}

void Interpreter::stswi(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 ea = RegOrZero(state, inst.RA);
  if (!StringAllowed(state, ea))
    return;
  StoreString(interpreter, ea, inst.NB == 0 ? 32 : inst.NB, inst.RS);
}

void Interpreter::stswx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 ea = IndexedAddress(state, inst);
  if (!StringAllowed(state, ea))
    return;
  StoreString(interpreter, ea, state.GetXER_ByteCount(), inst.RS);
}

void Interpreter::lwarx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 ea = IndexedAddress(state, inst);
  if (!CheckWordAligned(state, ea))
    return;
  const u32 value = Port::ReadU32(interpreter.GetMMU(), ea);
  if (HasDSI(state))
    return;
  // The reservation is set only once the load has succeeded, so a faulting lwarx leaves an earlier
  // reservation as it was.
  state.gpr[inst.RD] = value;
  state.reserve = true;
  state.reserve_address = ea;
}

void Interpreter::stwcxd(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 ea = IndexedAddress(state, inst);
  if (!CheckWordAligned(state, ea))
    return;
  // The store needs a reservation at exactly this address: after lwarx at 0x1000, a stwcxd at
  // 0x1004 writes nothing and CR0 gets only the SO bit.
  if (state.reserve && state.reserve_address == ea)
  {
    Port::WriteU32(interpreter.GetMMU(), state.gpr[inst.RS], ea);
    if (!HasDSI(state))
    {
      // Using up the reservation makes a second stwcxd fail until another lwarx. EQ in CR0 tells
      // the guest that the store was done.
      state.reserve = false;
      state.cr_fields.SetField(0, PowerPC::CR_EQ | state.GetXER_SO());
      return;
    }
  }
  state.cr_fields.SetField(0, state.GetXER_SO());
}

void Interpreter::eciwx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 ea = IndexedAddress(state, inst);
  if (!ExternalControlAllowed(state, ea))
    return;
  const u32 value = Port::ReadU32(interpreter.GetMMU(), ea);
  if (!HasDSI(state))
    state.gpr[inst.RD] = value;
}

void Interpreter::ecowx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  const u32 ea = IndexedAddress(state, inst);
  if (ExternalControlAllowed(state, ea))
    Port::WriteU32(interpreter.GetMMU(), state.gpr[inst.RS], ea);
}

void Interpreter::dcba(Interpreter&, UGeckoInstruction)
{
  ASSERT_MSG(POWERPC, 0, "dcba - Not implemented - not a Gekko instruction");
}

void Interpreter::dcbf(Interpreter& interpreter, UGeckoInstruction inst)
{
  DataCacheLineOp(interpreter, IndexedAddress(interpreter.GetPPCState(), inst),
                  &PowerPC::MMU::FlushDCacheLine);
}

void Interpreter::dcbst(Interpreter& interpreter, UGeckoInstruction inst)
{
  DataCacheLineOp(interpreter, IndexedAddress(interpreter.GetPPCState(), inst),
                  &PowerPC::MMU::StoreDCacheLine);
}

void Interpreter::dcbi(Interpreter& interpreter, UGeckoInstruction inst)
{
  // dcbi is a supervisor instruction. The test comes first so that a refused attempt leaves the
  // line alone.
  if (interpreter.IsPrivilegedFault())
    return;
  DataCacheLineOp(interpreter, IndexedAddress(interpreter.GetPPCState(), inst),
                  &PowerPC::MMU::InvalidateDCacheLine);
}

// Cache touches are only hints in the architecture, so the address is not even computed and no
// exception can arise.
void Interpreter::dcbt(Interpreter&, UGeckoInstruction) {}

void Interpreter::dcbtst(Interpreter&, UGeckoInstruction) {}

// Shared by dcbz and dcbz_l. The order of the checks decides which exception the guest sees:
// dcbz_l with LCE clear is an illegal instruction even when the data cache is also disabled.
void Interpreter::ZeroDataCacheLine(Interpreter& interpreter, u32 ea, bool locked)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  if (locked && (state.spr[SPR_HID2] & HID2::LCE) == 0)
  {
    RaiseProgram(state, kProgramIllegal);
    return;
  }
  if ((state.spr[SPR_HID0] & HID0::DCE) == 0)
  {
    RaiseAlignment(state, ea);
    return;
  }
  // With the option on, a dcbz into the first 32 KiB from 0x80000000 is dropped without an
  // exception and memory keeps its contents. This covers only plain dcbz while the data cache is
  // not emulated. The setting is looked up last, so other addresses skip the lookup.
  if (!locked && !state.m_enable_dcache && ea >= 0x80000000 && ea <= 0x80007FFF &&
      Config::Get(Config::MAIN_LOW_DCBZ_HACK))
  {
    return;
  }
  // Rounds down to the start of the 32-byte line: 0x80012345 becomes 0x80012340.
  interpreter.GetMMU().ClearDCacheLine(ea & ~31u);
}

void Interpreter::dcbz(Interpreter& interpreter, UGeckoInstruction inst)
{
  ZeroDataCacheLine(interpreter, IndexedAddress(interpreter.GetPPCState(), inst), false);
}

void Interpreter::dcbz_l(Interpreter& interpreter, UGeckoInstruction inst)
{
  ZeroDataCacheLine(interpreter, IndexedAddress(interpreter.GetPPCState(), inst), true);
}

// There is no privilege test as in dcbi, because icbi is a user-level instruction.
void Interpreter::icbi(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPC::PowerPCState& state = interpreter.GetPPCState();
  Core::System& system = interpreter.GetSystem();
  state.instruction_cache.Invalidate(system.GetMemory(), system.GetJitInterface(),
                                     IndexedAddress(state, inst));
}
