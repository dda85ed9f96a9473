// Paired singles: moves and merges, arithmetic through the module's helpers, compares and the
// quantized loads and stores.
#include <fmt/format.h>

#include "EmitContext.h"
#include "EmitFloat.h"
#include "OpcodeTable.h"

namespace Recompiler
{
namespace
{
// Turns paired-single instructions into C code that treats a register as two 64-bit halves, F0 and
// F1. Moves, merges and selects are expressions for the two halves joined by Pair. The arithmetic
// is described by Arithmetic constants and emitted by EmitArithmetic, as in the scalar code, with
// paired set so that the paired-single check is added. Quantized loads and stores are calls that
// may raise an exception, which is tested before the base register is updated.
constexpr Treatment N = Treatment::Native;

// rD's halves from the expressions p0 and p1.
std::string Pair(const EmitContext& e, const std::string& p0, const std::string& p1)
{
  // Both expressions are evaluated before either half is written, because FD may be a source.
  // ps_merge10 with all three registers the same swaps the halves; without p0 and p1 the second
  // half would read the first one's new value.
  return e.PsCheck() + e.FpCheck() +
         fmt::format("{{ const uint64_t p0 = {}, p1 = {}; {} = p0; {} = p1;{} }}", p0, p1,
                     e.F0(e.inst.FD), e.F1(e.inst.FD), e.Cr1());
}

// ps_mr, ps_neg, ps_abs and ps_nabs: rB's halves with the sign bit cleared, then flipped.
std::string Sign(const EmitContext& e, const char* clear, const char* flip)
{
  // Clearing and then flipping covers all four forms: a clear of 0ull masks nothing, so neg flips
  // the sign it finds, while nabs clears it first and so always ends with it set. Only bits are
  // changed, so NaNs pass through.
  return Pair(e, fmt::format("({} & ~{}) ^ {}", e.F0(e.inst.FB), clear, flip),
              fmt::format("({} & ~{}) ^ {}", e.F1(e.inst.FB), clear, flip));
}

// ps_mergeXY: rA's half X, then rB's half Y.
template <u32 kX, u32 kY> std::string Merge(EmitContext& e)
{
  // kX and kY are template constants, so each of the four merges has its own function to point to
  // from the table.
  return Pair(e, kX == 1 ? e.F1(e.inst.FA) : e.F0(e.inst.FA),
              kY == 1 ? e.F1(e.inst.FB) : e.F0(e.inst.FB));
}

std::string Select(EmitContext& e)
{
  const auto& i = e.inst;
  // Each half is decided by its own half of A, so the two can come from different registers.
  // Either zero selects C, and a NaN selects B.
  return Pair(e,
              fmt::format("recomp_f64({}) >= -0.0 ? {} : {}", e.F0(i.FA), e.F0(i.FC), e.F0(i.FB)),
              fmt::format("recomp_f64({}) >= -0.0 ? {} : {}", e.F1(i.FA), e.F1(i.FC), e.F1(i.FB)));
}

// The quantized transfers; GQR0 with its usual (unscaled float) setting has helpers of its own.
template <bool kLoad, bool kIndexed, bool kUpdate> std::string Quantized(EmitContext& e)
{
  const auto& i = e.inst;
  // The indexed and displacement encodings keep W and the GQR number in different bit positions,
  // so each has its own pair of fields.
  const u32 w = kIndexed ? i.Wx : i.W;
  const u32 gqr = kIndexed ? i.Ix : i.I;
  // The displacement is 12 bits wide here, so the address is built on the spot and not by EaD. The
  // cast turns -8 into 0xFFFFFFF8, which wraps to a subtraction in 32 bits. An update form uses rA
  // itself; a plain one reads an rA field of 0 as zero.
  const std::string ea = kIndexed
                             ? e.EaX(kUpdate)
                             : fmt::format("{} + {}", kUpdate ? e.R(i.RA) : e.n.GprOrZero(i.RA),
                                           Hex(static_cast<u32>(i.SIMM_12)));
  std::string transfer;
  // W means that one value is moved instead of two. The GQR0 helpers cover both kinds of load but
  // only the two-value store, so a store with W set takes the general helper even with GQR0, which
  // is passed true for W and 0 for the GQR.
  if (gqr == 0 && (kLoad || w == 0))
    transfer = fmt::format("{}(ctx, {}, ea, {})",
                           kLoad ? (w ? "ppc_psq_load_gqr0_w" : "ppc_psq_load_gqr0")
                                 : "ppc_psq_store_gqr0",
                           i.FD, Hex(e.pc));
  else
    transfer =
        fmt::format("{}(ctx, {}, ea, {}, {}, false, {})", kLoad ? "ppc_psq_load" : "ppc_psq_store",
                    i.FD, w ? "true" : "false", gqr, Hex(e.pc));
  // The order matters: the address of this instruction is stored before the call, and a raised
  // exception leaves before the update. A transfer that faults therefore leaves rA as it was, and
  // the instruction can be run again with the same address.
  return e.PsCheck() + e.FpCheck() +
         fmt::format("{{ const uint32_t ea = {}; {} {} if (ctx->raised_exceptions "
                     "!= 0) {{ {} }}{} }}",
                     ea, e.n.StorePc(e.pc), e.n.Call(transfer), e.n.Leave(), e.UpdateA(kUpdate));
}

// second_is_c follows from the operands, so the two-register multiplies read C in the Pair path.
// It stays false for the ACB forms, whose fast paths name C and B themselves. single also stays
// false, as both halves are always computed.
constexpr Arithmetic Paired(const char* helper, Operands operands, FastPath fast = FastPath::None,
                            const char* function = nullptr, u32 lane = 0)
{
  return {.helper = helper,
          .operands = operands,
          .fast = fast,
          .function = function,
          .second_is_c = operands == Operands::AC,
          .lane = lane,
          .paired = true};
}

// ps_madd and its kin share a helper that takes the negations.
constexpr Arithmetic MultiplyAdd(bool negate_b, bool negate_result)
{
  // No function is given because the Madd path names recomp_fast_ps_madd itself. For a = 2, c = 3,
  // b = 1 in a half, the four settings give 7, 5 (negate_b), -7 (negate_result) and -5 (both).
  Arithmetic a = Paired("ppc_ps_madd", Operands::ACB, FastPath::Madd);
  a.negate_b = negate_b;
  a.negate_result = negate_result;
  return a;
}

// Named constants, because EmitHelper needs an object to refer to as its template argument.
constexpr Arithmetic kAdd =
    Paired("ppc_ps_add", Operands::AB, FastPath::Pair, "recomp_fast_ps_add");
constexpr Arithmetic kSub =
    Paired("ppc_ps_sub", Operands::AB, FastPath::Pair, "recomp_fast_ps_sub");
constexpr Arithmetic kDiv =
    Paired("ppc_ps_div", Operands::AB, FastPath::Pair, "recomp_fast_ps_div");
constexpr Arithmetic kMul =
    Paired("ppc_ps_mul", Operands::AC, FastPath::Pair, "recomp_fast_ps_mul");
// lane steers only the fast path's choice of C's half, while the helper has a name for each lane.
// The helper, the function and the lane must therefore be changed together.
constexpr Arithmetic kMuls0 =
    Paired("ppc_ps_muls0", Operands::AC, FastPath::PairScalar, "recomp_fast_ps_muls0", 0);
constexpr Arithmetic kMuls1 =
    Paired("ppc_ps_muls1", Operands::AC, FastPath::PairScalar, "recomp_fast_ps_muls1", 1);
constexpr Arithmetic kMadd = MultiplyAdd(false, false);
constexpr Arithmetic kMsub = MultiplyAdd(true, false);
constexpr Arithmetic kNmadd = MultiplyAdd(false, true);
constexpr Arithmetic kNmsub = MultiplyAdd(true, true);
constexpr Arithmetic kMadds0 =
    Paired("ppc_ps_madds0", Operands::ACB, FastPath::Madds, "recomp_fast_ps_madds0", 0);
constexpr Arithmetic kMadds1 =
    Paired("ppc_ps_madds1", Operands::ACB, FastPath::Madds, "recomp_fast_ps_madds1", 1);
// For the sums lane tells which half receives a0 + b1; the other half is copied from C.
constexpr Arithmetic kSum0 =
    Paired("ppc_ps_sum0", Operands::ACB, FastPath::Sum, "recomp_fast_ps_sum0", 0);
constexpr Arithmetic kSum1 =
    Paired("ppc_ps_sum1", Operands::ACB, FastPath::Sum, "recomp_fast_ps_sum1", 1);
// The estimates have no fast path, so a kernel emits the helper call for them as well.
constexpr Arithmetic kRes = Paired("ppc_ps_res", Operands::B);
constexpr Arithmetic kRsqrte = Paired("ppc_ps_rsqrte", Operands::B);

constexpr u32 F = kFloating;

// Quantized takes load, indexed and update, so psq_stux is false, true, true. EmitFloatCompare
// takes ordered, paired and lane: ps_cmpo1 is an ordered compare of the second halves.
constexpr OpcodeEntry kEntries[] = {
    {"ps_mr", N, F, [](EmitContext& e) { return Sign(e, "0ull", "0ull"); }},
    {"ps_neg", N, F, [](EmitContext& e) { return Sign(e, "0ull", "0x8000000000000000ull"); }},
    {"ps_abs", N, F, [](EmitContext& e) { return Sign(e, "0x8000000000000000ull", "0ull"); }},
    {"ps_nabs", N, F,
     [](EmitContext& e) { return Sign(e, "0x8000000000000000ull", "0x8000000000000000ull"); }},
    {"ps_merge00", N, F, Merge<0, 0>},
    {"ps_merge01", N, F, Merge<0, 1>},
    {"ps_merge10", N, F, Merge<1, 0>},
    {"ps_merge11", N, F, Merge<1, 1>},
    {"ps_sel", N, F, Select},
    {"ps_add", N, F, EmitHelper<kAdd>},
    {"ps_sub", N, F, EmitHelper<kSub>},
    {"ps_div", N, F, EmitHelper<kDiv>},
    {"ps_mul", N, F, EmitHelper<kMul>},
    {"ps_muls0", N, F, EmitHelper<kMuls0>},
    {"ps_muls1", N, F, EmitHelper<kMuls1>},
    {"ps_madd", N, F, EmitHelper<kMadd>},
    {"ps_msub", N, F, EmitHelper<kMsub>},
    {"ps_nmadd", N, F, EmitHelper<kNmadd>},
    {"ps_nmsub", N, F, EmitHelper<kNmsub>},
    {"ps_madds0", N, F, EmitHelper<kMadds0>},
    {"ps_madds1", N, F, EmitHelper<kMadds1>},
    {"ps_sum0", N, F, EmitHelper<kSum0>},
    {"ps_sum1", N, F, EmitHelper<kSum1>},
    {"ps_res", N, F, EmitHelper<kRes>},
    {"ps_rsqrte", N, F, EmitHelper<kRsqrte>},
    {"ps_cmpu0", N, F, [](EmitContext& e) { return EmitFloatCompare(e, false, true, 0); }},
    {"ps_cmpo0", N, F, [](EmitContext& e) { return EmitFloatCompare(e, true, true, 0); }},
    {"ps_cmpu1", N, F, [](EmitContext& e) { return EmitFloatCompare(e, false, true, 1); }},
    {"ps_cmpo1", N, F, [](EmitContext& e) { return EmitFloatCompare(e, true, true, 1); }},
    {"psq_l", N, F, Quantized<true, false, false>},
    {"psq_lu", N, F, Quantized<true, false, true>},
    {"psq_lx", N, F, Quantized<true, true, false>},
    {"psq_lux", N, F, Quantized<true, true, true>},
    {"psq_st", N, F, Quantized<false, false, false>},
    {"psq_stu", N, F, Quantized<false, false, true>},
    {"psq_stx", N, F, Quantized<false, true, false>},
    {"psq_stux", N, F, Quantized<false, true, true>},
};
} // namespace

std::span<const OpcodeEntry> PairedOpcodes()
{
  return kEntries;
}
} // namespace Recompiler
