// Integer and floating-point loads and stores, byte-reversed ones and the multiple-word
// transfers.
#include <fmt/format.h>

#include "EmitContext.h"
#include "OpcodeTable.h"

namespace Recompiler
{
namespace
{
// Turns loads and stores into C blocks that compute ea once, make the access and only then write
// the address back to rA for the update forms. Integer transfers are templates over size, form,
// addressing mode and update, while the floating-point ones build their access text and hand it to
// FpTransfer for the FP and alignment checks. The memory access itself is written by the Load and
// Store members of e.n, so most emitters need not know whether they are in a kernel. The
// multiple-word transfers are the exception: they call the ctx accessors directly.
constexpr Treatment N = Treatment::Native;

// How the bytes in memory relate to the register. Load distinguishes all three; Store only asks
// for Reversed, so its ordinary entries use Zero to mean unchanged.
enum class Form
{
  Zero,      // zero-extended
  Algebraic, // sign-extended halfword
  Reversed,  // byte-reversed
};

// Gives the text of the effective address. update is passed on because an update form uses rA as
// its base even where a plain form would read a zero field as the value 0.
std::string Address(const EmitContext& e, bool indexed, bool update)
{
  return indexed ? e.EaX(update) : e.EaD(update);
}

template <u32 kSize, Form kForm, bool kIndexed, bool kUpdate> std::string Load(EmitContext& e)
{
  const char* read = "(uint32_t)v";
  // The cast to int16_t takes the low halfword and the next one copies its sign: 0x8001 becomes
  // 0xFFFF8001. This holds for halfwords only, the one size the table pairs with Algebraic. A
  // reversed halfword is zero-extended instead, so 0x1234 becomes 0x00003412.
  if (kForm == Form::Algebraic)
    read = "(uint32_t)(int32_t)(int16_t)v";
  else if (kForm == Form::Reversed)
    read =
        kSize == 2 ? "(uint32_t)__builtin_bswap16((uint16_t)v)" : "__builtin_bswap32((uint32_t)v)";
  // A load that takes a stored value does not read ea.
  return fmt::format("{{ const {} ea = {}; (void)ea; const uint64_t v = {}; {} = {};{} }}",
                     e.EaType(), Address(e, kIndexed, kUpdate), e.n.Load("ea", kSize, e.pc),
                     e.R(e.inst.RD), read, e.UpdateA(kUpdate));
}

template <u32 kSize, Form kForm, bool kIndexed, bool kUpdate> std::string Store(EmitContext& e)
{
  std::string value = e.R(e.inst.RS);
  // The swap is applied to the value before it is stored. The format string is chosen at run time,
  // which is why it goes through fmt::runtime.
  if (kForm == Form::Reversed)
    value = fmt::format(
        fmt::runtime(kSize == 2 ? "__builtin_bswap16((uint16_t){})" : "__builtin_bswap32({})"),
        value);
  // The store text reads the register before UpdateA changes rA. In stwu r1, -16(r1) the word
  // written is therefore the old r1, the back chain of a stack frame.
  return fmt::format("{{ const {} ea = {}; {}{} }}", e.EaType(), Address(e, kIndexed, kUpdate),
                     e.n.Store("ea", value, kSize, e.pc), e.UpdateA(kUpdate));
}

// lmw and stmw: the runtime takes a misaligned or little-endian one.
template <bool kLoad> std::string Multiple(EmitContext& e)
{
  const u32 d = e.inst.RD;
  // The misaligned or little-endian case is handed over before any word has moved, so no register
  // or memory is half done. ctx->pc is then set to this instruction ahead of the accesses. Since
  // ea is a constant copy, a load that overwrites rA does not shift the addresses after it.
  std::string code =
      fmt::format("{{ const uint32_t ea = {}; if ((ea & 3u) != 0 || (ctx->msr & 1u) != 0) "
                  "{{ {} }} ctx->pc = {};",
                  e.EaD(false), e.Handover(), Hex(e.pc));
  // Registers run from rD to r31 at consecutive words: rD = 29 moves r29, r30 and r31 at ea, ea +
  // 4 and ea + 8. stmw has its source register in the same field.
  for (u32 r = d; r < 32; ++r)
  {
    code += kLoad ? fmt::format(" {} = ppc_load_u32(ctx, ea + {}u);", e.R(r), 4 * (r - d))
                  : fmt::format(" ppc_store_u32(ctx, ea + {}u, {});", 4 * (r - d), e.R(r));
  }
  return code + " }";
}

// A floating-point transfer op at ea; a misaligned one goes to the runtime unless the kernel's
// entry test has shown it aligned.
std::string FpTransfer(const EmitContext& e, bool indexed, bool update, const std::string& op)
{
  const std::string ea = Address(e, indexed, update);
  // The kernel has already shown this address aligned, so the test and its handover are dropped.
  // ea may then go unused when a load takes a stored value, hence the void cast.
  if (e.n.aligned != nullptr && e.n.aligned->contains(e.pc))
    return e.FpCheck() + fmt::format("{{ const {} ea = {}; (void)ea; {}{} }}", e.EaType(), ea, op,
                                     e.UpdateA(update));
  // Only word alignment is asked for, for doubles as well: an ea of 0x1004 goes ahead, 0x1002 is
  // handed over. op must refer to the address as ea, and rA is updated after it.
  return e.FpCheck() + fmt::format("{{ const {} ea = {}; if ((ea & 3) != 0) {{ {} }} {}{} }}",
                                   e.EaType(), ea, e.Handover(), op, e.UpdateA(update));
}

template <bool kIndexed, bool kUpdate> std::string LoadSingle(EmitContext& e)
{
  // The word is widened to double format, as the registers hold doubles: 0x3F800000 (1.0f) becomes
  // 0x3FF0000000000000. Both halves of FD get the value.
  return FpTransfer(e, kIndexed, kUpdate,
                    fmt::format("const uint64_t v = ppc_single_to_double_bits((uint32_t){}); "
                                "{} = v; {} = v;",
                                e.n.Load("ea", 4, e.pc), e.F0(e.inst.FD), e.F1(e.inst.FD)));
}

template <bool kIndexed, bool kUpdate> std::string LoadDouble(EmitContext& e)
{
  // Only half 0 is replaced and the bits are not converted; half 1 keeps what it held.
  return FpTransfer(e, kIndexed, kUpdate,
                    fmt::format("{} = {};", e.F0(e.inst.FD), e.n.Load("ea", 8, e.pc)));
}

template <bool kIndexed, bool kUpdate> std::string StoreSingle(EmitContext& e)
{
  // Half 0 is narrowed to single format for the store; the register itself is not changed.
  return FpTransfer(
      e, kIndexed, kUpdate,
      e.n.Store("ea", fmt::format("ppc_double_to_single_bits({})", e.F0(e.inst.FS)), 4, e.pc));
}

template <bool kIndexed, bool kUpdate> std::string StoreDouble(EmitContext& e)
{
  return FpTransfer(e, kIndexed, kUpdate, e.n.Store("ea", e.F0(e.inst.FS), 8, e.pc));
}

std::string StoreIntegerWord(EmitContext& e)
{
  // Stores the low word of the register's bits with no conversion, which suits the integer left by
  // fctiw. A register holding 1.0 would store 0, because the low word of that pattern is zero. The
  // instruction exists only in indexed form without update.
  return FpTransfer(e, true, false,
                    e.n.Store("ea", fmt::format("(uint32_t){}", e.F0(e.inst.FS)), 4, e.pc));
}

constexpr bool D = false, X = true; // d-form or indexed
constexpr bool U = true;            // with update

// Each entry is its own template instance, so size, form and addressing are settled when the
// recompiler is built. lmw and stmw alone carry kEndsKernel.
constexpr OpcodeEntry kEntries[] = {
    {"lwz", N, 0, Load<4, Form::Zero, D, !U>},
    {"lwzu", N, 0, Load<4, Form::Zero, D, U>},
    {"lwzx", N, 0, Load<4, Form::Zero, X, !U>},
    {"lwzux", N, 0, Load<4, Form::Zero, X, U>},
    {"lbz", N, 0, Load<1, Form::Zero, D, !U>},
    {"lbzu", N, 0, Load<1, Form::Zero, D, U>},
    {"lbzx", N, 0, Load<1, Form::Zero, X, !U>},
    {"lbzux", N, 0, Load<1, Form::Zero, X, U>},
    {"lhz", N, 0, Load<2, Form::Zero, D, !U>},
    {"lhzu", N, 0, Load<2, Form::Zero, D, U>},
    {"lhzx", N, 0, Load<2, Form::Zero, X, !U>},
    {"lhzux", N, 0, Load<2, Form::Zero, X, U>},
    {"lha", N, 0, Load<2, Form::Algebraic, D, !U>},
    {"lhau", N, 0, Load<2, Form::Algebraic, D, U>},
    {"lhax", N, 0, Load<2, Form::Algebraic, X, !U>},
    {"lhaux", N, 0, Load<2, Form::Algebraic, X, U>},
    {"lhbrx", N, 0, Load<2, Form::Reversed, X, !U>},
    {"lwbrx", N, 0, Load<4, Form::Reversed, X, !U>},
    {"stw", N, 0, Store<4, Form::Zero, D, !U>},
    {"stwu", N, 0, Store<4, Form::Zero, D, U>},
    {"stwx", N, 0, Store<4, Form::Zero, X, !U>},
    {"stwux", N, 0, Store<4, Form::Zero, X, U>},
    {"stb", N, 0, Store<1, Form::Zero, D, !U>},
    {"stbu", N, 0, Store<1, Form::Zero, D, U>},
    {"stbx", N, 0, Store<1, Form::Zero, X, !U>},
    {"stbux", N, 0, Store<1, Form::Zero, X, U>},
    {"sth", N, 0, Store<2, Form::Zero, D, !U>},
    {"sthu", N, 0, Store<2, Form::Zero, D, U>},
    {"sthx", N, 0, Store<2, Form::Zero, X, !U>},
    {"sthux", N, 0, Store<2, Form::Zero, X, U>},
    {"sthbrx", N, 0, Store<2, Form::Reversed, X, !U>},
    {"stwbrx", N, 0, Store<4, Form::Reversed, X, !U>},
    {"lmw", N, kEndsKernel, Multiple<true>},
    {"stmw", N, kEndsKernel, Multiple<false>},
    {"lfs", N, kFloating, LoadSingle<D, !U>},
    {"lfsu", N, kFloating, LoadSingle<D, U>},
    {"lfsx", N, kFloating, LoadSingle<X, !U>},
    {"lfsux", N, kFloating, LoadSingle<X, U>},
    {"lfd", N, kFloating, LoadDouble<D, !U>},
    {"lfdu", N, kFloating, LoadDouble<D, U>},
    {"lfdx", N, kFloating, LoadDouble<X, !U>},
    {"lfdux", N, kFloating, LoadDouble<X, U>},
    {"stfs", N, 0, StoreSingle<D, !U>},
    {"stfsu", N, 0, StoreSingle<D, U>},
    {"stfsx", N, 0, StoreSingle<X, !U>},
    {"stfsux", N, 0, StoreSingle<X, U>},
    {"stfd", N, 0, StoreDouble<D, !U>},
    {"stfdu", N, 0, StoreDouble<D, U>},
    {"stfdx", N, 0, StoreDouble<X, !U>},
    {"stfdux", N, 0, StoreDouble<X, U>},
    {"stfiwx", N, 0, StoreIntegerWord},
};
} // namespace

std::span<const OpcodeEntry> LoadStoreOpcodes()
{
  return kEntries;
}
} // namespace Recompiler
