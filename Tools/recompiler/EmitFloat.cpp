// Double and single floating point: moves, arithmetic through the module's helpers (with a loop
// kernel's inline fast paths), the fused forms, conversions, estimates and compares.
#include "EmitFloat.h"

#include <functional>

#include <fmt/format.h>

#include "EmitContext.h"
#include "OpcodeTable.h"

namespace Recompiler
{
namespace
{
// Turns each scalar floating-point instruction into a string of C code, built from the
// instruction's fields and the register names that EmitContext hands out. The table at the end
// pairs mnemonics with emitters; the plain arithmetic ones are Arithmetic constants that go
// through EmitHelper to EmitArithmetic. That emits a helper call on ctx, or inside a loop kernel
// an inline fast path that reads k_fpscr. A fast path that declines has written no register, and
// its else branch runs the text of LeaveAt for this instruction's own address. The FP check comes
// ahead of the operation in the emitted text, and the CR1 update, where there is one, comes after
// it.
constexpr Treatment N = Treatment::Native;

// Prints register numbers, not register contents, because the helper works on the registers
// itself. A multiply with FD 1, FA 2 and FC 3 gives "1, 2, 3". The order must match the helper's
// parameters, with C before B in the four-register form.
std::string OperandList(const EmitContext& e, Operands operands)
{
  const auto& i = e.inst;
  switch (operands)
  {
  case Operands::B:
    return fmt::format("{}, {}", i.FD, i.FB);
  case Operands::AC:
    return fmt::format("{}, {}, {}", i.FD, i.FA, i.FC);
  case Operands::ACB:
    return fmt::format("{}, {}, {}, {}", i.FD, i.FA, i.FC, i.FB);
  // AB leaves the switch so that the function ends in a return whatever value it is given.
  case Operands::AB:
    break;
  }
  return fmt::format("{}, {}, {}", i.FD, i.FA, i.FB);
}

// The kernel's fast path of a, or the helper call (slow writes it) when a has none. A text is
// written only where it is kept: what it writes goes into the operation's record.
std::string FastArithmetic(EmitContext& e, const Arithmetic& a,
                           const std::function<std::string()>& slow)
{
  const auto& i = e.inst;
  const Names& n = e.n;
  const u32 fd = i.FD, fa = i.FA;
  // The second operand of the Scalar and Pair paths. PowerPC encodes a multiply's second factor in
  // the C field, so reading B there would take an unrelated register. The paths with three
  // operands name C and B directly.
  const u32 y = a.second_is_c ? i.FC : i.FB;
  switch (a.fast)
  {
  case FastPath::None:
    return slow();
  // Both halves land in r0 and r1 first, and fd is assigned only when the fast path accepts, so
  // leaving for e.pc finds fd with its old value even if it is also a source. The pending result
  // class is that of half 0. The two negations print as true or false.
  case FastPath::Madd:
    return fmt::format("{{ uint64_t r0, r1; if (recomp_fast_ps_madd(&k_fpscr, {}, {}, {}, {}, {}, "
                       "{}, {}, {}, &r0, &r1)) {{ {} = r0; {} = r1;{} }} else {} }}",
                       e.F0(fa), e.F1(fa), e.F0(i.FC), e.F1(i.FC), e.F0(i.FB), e.F1(i.FB),
                       a.negate_b, a.negate_result, e.F0(fd), e.F1(fd),
                       n.Pending("RECOMP_FPRF_SINGLE", "r0"), n.LeaveAt(e.pc));
  // One half of C multiplies both halves of A: lane 0 passes C's half 0, lane 1 its half 1. B
  // still supplies both halves.
  case FastPath::Madds:
    return fmt::format("{{ uint64_t r0, r1; if ({}(&k_fpscr, {}, {}, {}, {}, {}, "
                       "&r0, &r1)) {{ {} = r0; {} = r1;{} }} else {} }}",
                       a.function, e.F0(fa), e.F1(fa), a.lane == 0 ? e.F0(i.FC) : e.F1(i.FC),
                       e.F0(i.FB), e.F1(i.FB), e.F0(fd), e.F1(fd),
                       n.Pending("RECOMP_FPRF_SINGLE", "r0"), n.LeaveAt(e.pc));
  // The sum is a0 + b1 and the other half is copied from C, so the lane picks the opposite half of
  // C: lane 0 passes c1 and lane 1 passes c0. The result class must follow the sum, hence r0 for
  // lane 0 and r1 for lane 1.
  case FastPath::Sum:
    return fmt::format("{{ uint64_t r0, r1; if ({}(&k_fpscr, {}, {}, {}, &r0, &r1)) "
                       "{{ {} = r0; {} = r1;{} }} else {} }}",
                       a.function, e.F0(fa), a.lane == 0 ? e.F1(i.FC) : e.F0(i.FC), e.F1(i.FB),
                       e.F0(fd), e.F1(fd),
                       n.Pending("RECOMP_FPRF_SINGLE", a.lane == 0 ? "r0" : "r1"), n.LeaveAt(e.pc));
  // The two forms differ only in the second operand: Pair expands it to two arguments, both halves
  // of y, while PairScalar passes the single half of C that lane selects.
  case FastPath::Pair:
  case FastPath::PairScalar:
    return fmt::format(
        "{{ uint64_t r0, r1; if ({}(&k_fpscr, {}, {}, {}, &r0, &r1)) {{ {} = r0; {} = r1;{} }} "
        "else {} }}",
        a.function, e.F0(fa), e.F1(fa),
        a.fast == FastPath::Pair ? e.F0(y) + ", " + e.F1(y)
        : a.lane == 0            ? e.F0(i.FC)
                                 : e.F1(i.FC),
        e.F0(fd), e.F1(fd), n.Pending("RECOMP_FPRF_SINGLE", "r0"), n.LeaveAt(e.pc));
  case FastPath::Scalar:
  {
    // On the registers' values: nothing passes through an integer register.
    const bool known =
        !a.single && n.finite != nullptr && n.finite->contains(fa) && n.finite->contains(y);
    // The finite variant is emitted only for a double operation whose two operands are both in
    // n.finite. Single operations, and kernels without such a set, get the general variant. A
    // single result goes to both halves of fd, a double one to half 0 alone.
    std::string fast = fmt::format(
        "{{ double r; if ({}(&k_fpscr, {}, {}, {}.v, {}.v, &r)) {{ {}.v = r;{}{} }} else {} }}",
        known ? "recomp_fast_finite_value" : "recomp_fast_scalar_value", a.op, a.single ? 1 : 0,
        e.F0(fa), e.F0(y), e.F0(fd), a.single ? fmt::format(" {}.v = r;", e.F1(fd)) : "",
        n.Pending(a.single ? "RECOMP_FPRF_SINGLE" : "RECOMP_FPRF_DOUBLE", "r", true),
        n.LeaveAt(e.pc));
    // Code after this point runs only if the fast path accepted, so the general variant adds its
    // operands and result to the set. The finite variant drops its result instead. From an empty
    // set, f1 = f2 + f3 leaves {f1, f2, f3}; f4 = f1 * f2 then uses the finite variant and f4 is
    // out, so the next operation on f4 uses the general one again. The choice above must be made
    // before this update, because fd may also be an operand.
    if (n.finite != nullptr && !a.single)
    {
      e.tracked = true;
      if (known)
        n.finite->erase(fd);
      else
        n.finite->insert({fa, y, fd});
    }
    return fast;
  }
  case FastPath::One:
    break;
  }
  // Reached by FastPath::One: a single source, B, passed as bits. The result is held in r, so a
  // declined conversion leaves fd alone.
  return fmt::format(
      "{{ uint64_t r; if ({}(&k_fpscr, {}, &r)) {{ {} = r;{}{} }} else {} }}", a.function,
      e.F0(i.FB), e.F0(fd), a.single ? fmt::format(" {} = r;", e.F1(fd)) : "",
      n.Pending(a.single ? "RECOMP_FPRF_SINGLE" : "RECOMP_FPRF_DOUBLE", "r"), n.LeaveAt(e.pc));
}

// expr is a format string with one {} for B's bits, known only at run time, hence fmt::runtime.
// The move works on the 64-bit pattern, so NaN payloads and the sign of zero survive, and only
// half 0 of FD is written. With the fneg pattern, 1.0 (0x3FF0000000000000) becomes
// 0xBFF0000000000000.
std::string Move(const EmitContext& e, const char* expr)
{
  return e.FpCheck() + fmt::format("{} = {};{}", e.F0(e.inst.FD),
                                   fmt::format(fmt::runtime(expr), e.F0(e.inst.FB)), e.Cr1());
}

std::string Mffs(EmitContext& e)
{
  // The settling text has to come before the read of FPSCR, or the value would lack a result class
  // that an earlier fast path left pending. FPSCR fills the low word under fixed upper bits:
  // 0x00000004 reads as 0xFFF8000000000004.
  return e.FpCheck() + fmt::format("{}{} = 0xFFF8000000000000ull | {};{}", e.n.SettleFprf(),
                                   e.F0(e.inst.FD), e.n.Fpscr(), e.Cr1());
}

std::string Fsel(EmitContext& e)
{
  const auto& i = e.inst;
  // Both zeros compare equal to -0.0 and so select C, while a NaN fails the comparison and selects
  // B. The chosen register is copied as bits, with no rounding or change to a NaN.
  return e.FpCheck() + fmt::format("{} = recomp_f64({}) >= -0.0 ? {} : {};{}", e.F0(i.FD),
                                   e.F0(i.FA), e.F0(i.FC), e.F0(i.FB), e.Cr1());
}

// fmadd and its kin: a * c + b with b and the result negated as the form says.
std::string MultiplyAdd(const EmitContext& e, bool single, bool negate_b, bool negate_result)
{
  const auto& i = e.inst;
  const Names& n = e.n;
  std::string full;
  // Outside a kernel the helper receives values and returns through r, so FloatCall gets an empty
  // register list and FD is written only when ok is set. In a kernel the same three flags go to
  // the inline version. For a = 2, c = 3, b = 1 the forms give 7 (fmadd), 5 (fmsub), -7 (fnmadd)
  // and -5 (fnmsub).
  if (!n.kernel)
    full = fmt::format("{{ double r; bool ok; {} if (ok) {{ {} = recomp_bits(r);{} }} }}",
                       n.FloatCall(fmt::format("ok = ppc_fmadd_core(ctx, recomp_f64({}), "
                                               "recomp_f64({}), recomp_f64({}), {}, {}, {}, &r)",
                                               e.F0(i.FA), e.F0(i.FC), e.F0(i.FB), single, negate_b,
                                               negate_result),
                                   {}),
                       e.F0(i.FD), single ? fmt::format(" {} = {};", e.F1(i.FD), e.F0(i.FD)) : "");
  else
    full = fmt::format("{{ double r; if (recomp_fast_fmadd_value(&k_fpscr, {}.v, {}.v, {}.v, {}, "
                       "{}, {}, &r)) {{ {}.v = r;{}{} }} else {} }}",
                       e.F0(i.FA), e.F0(i.FC), e.F0(i.FB), single, negate_b, negate_result,
                       e.F0(i.FD), single ? fmt::format(" {}.v = r;", e.F1(i.FD)) : "",
                       n.Pending(single ? "RECOMP_FPRF_SINGLE" : "RECOMP_FPRF_DOUBLE", "r", true),
                       n.LeaveAt(e.pc));
  // The CR1 text stands outside the ok test, so a record form updates CR1 even when the helper
  // withheld the result.
  return e.FpCheck() + full + e.Cr1();
}

// fctiw and fctiwz (toward zero), with their kernel fast paths.
std::string ConvertToInteger(const EmitContext& e, bool toward_zero)
{
  const auto& i = e.inst;
  std::string full;
  // The result is an integer's bit pattern in half 0 of FD, not a double. 2.7 converts to 2 toward
  // zero, but to 3 when the mode is round to nearest. No result class is left pending here, unlike
  // in the arithmetic fast paths.
  if (!e.n.kernel)
    full = fmt::format("{{ uint64_t r; bool ok; {} if (ok) {} = r; }}",
                       e.n.FloatCall(fmt::format("ok = ppc_fctiw(ctx, recomp_f64({}), {}, &r)",
                                                 e.F0(i.FB), toward_zero),
                                     {}),
                       e.F0(i.FD));
  else
    full = fmt::format("{{ uint64_t r; if ({}(&k_fpscr, {}, &r)) {} = r; else {} }}",
                       toward_zero ? "recomp_fast_fctiwz" : "recomp_fast_fctiw", e.F0(i.FB),
                       e.F0(i.FD), e.n.LeaveAt(e.pc));
  return e.FpCheck() + full + e.Cr1();
}

// fres (a single result) and frsqrte.
std::string Estimate(const EmitContext& e, const char* helper, bool single)
{
  const auto& i = e.inst;
  // There is no kernel branch: the helper is called in both cases, and FloatCall shapes the call.
  // A single result is copied from half 0 to half 1 after the first assignment, so the two halves
  // are identical.
  return e.FpCheck() +
         fmt::format(
             "{{ double r; bool ok; {} if (ok) {{ {} = recomp_bits(r);{} }}{} }}",
             e.n.FloatCall(fmt::format("ok = {}(ctx, recomp_f64({}), &r)", helper, e.F0(i.FB)), {}),
             e.F0(i.FD), single ? fmt::format(" {} = {};", e.F1(i.FD), e.F0(i.FD)) : "", e.Cr1());
}

// An add, subtract, multiply (of C, by_c) or divide whose kernel fast path works on the values.
constexpr Arithmetic Scalar(const char* helper, const char* op, bool single, bool by_c = false)
{
  // by_c sets two fields that must agree: operands chooses the registers the helper is told about,
  // second_is_c the one the fast path reads. function stays null because the Scalar path picks its
  // own function and passes op to it.
  return {.helper = helper,
          .operands = by_c ? Operands::AC : Operands::AB,
          .fast = FastPath::Scalar,
          .op = op,
          .single = single,
          .second_is_c = by_c};
}

// EmitHelper takes these by reference as template arguments, so they must be objects with static
// storage; each one yields an emitter function of its own.
constexpr Arithmetic kFadd = Scalar("ppc_fadd", "RECOMP_FAST_ADD", false);
constexpr Arithmetic kFsub = Scalar("ppc_fsub", "RECOMP_FAST_SUB", false);
constexpr Arithmetic kFmul = Scalar("ppc_fmul", "RECOMP_FAST_MUL", false, true);
constexpr Arithmetic kFdiv = Scalar("ppc_fdiv", "RECOMP_FAST_DIV", false);
constexpr Arithmetic kFadds = Scalar("ppc_fadds", "RECOMP_FAST_ADD", true);
constexpr Arithmetic kFsubs = Scalar("ppc_fsubs", "RECOMP_FAST_SUB", true);
constexpr Arithmetic kFmuls = Scalar("ppc_fmuls", "RECOMP_FAST_MUL", true, true);
constexpr Arithmetic kFdivs = Scalar("ppc_fdivs", "RECOMP_FAST_DIV", true);
// The One path prints function, so it has to be set here, while op is not used.
constexpr Arithmetic kFrsp{.helper = "ppc_frsp",
                           .operands = Operands::B,
                           .fast = FastPath::One,
                           .function = "recomp_fast_frsp",
                           .single = true};

constexpr u32 F = kFloating;

// The flags of MultiplyAdd are single, negate_b and negate_result, in that order, so fnmsubsx sets
// all three. The lambdas capture nothing and therefore convert to plain function pointers.
constexpr OpcodeEntry kEntries[] = {
    {"fmrx", N, F, [](EmitContext& e) { return Move(e, "{}"); }},
    {"fnegx", N, F, [](EmitContext& e) { return Move(e, "{} ^ 0x8000000000000000ull"); }},
    {"fabsx", N, F, [](EmitContext& e) { return Move(e, "{} & ~0x8000000000000000ull"); }},
    {"fnabsx", N, F, [](EmitContext& e) { return Move(e, "{} | 0x8000000000000000ull"); }},
    {"mffsx", N, F, Mffs},
    {"fselx", N, F, Fsel},
    {"faddx", N, F, EmitHelper<kFadd>},
    {"fsubx", N, F, EmitHelper<kFsub>},
    {"fmulx", N, F, EmitHelper<kFmul>},
    {"fdivx", N, F, EmitHelper<kFdiv>},
    {"faddsx", N, F, EmitHelper<kFadds>},
    {"fsubsx", N, F, EmitHelper<kFsubs>},
    {"fmulsx", N, F, EmitHelper<kFmuls>},
    {"fdivsx", N, F, EmitHelper<kFdivs>},
    {"frspx", N, F, EmitHelper<kFrsp>},
    {"fmaddx", N, F, [](EmitContext& e) { return MultiplyAdd(e, false, false, false); }},
    {"fmsubx", N, F, [](EmitContext& e) { return MultiplyAdd(e, false, true, false); }},
    {"fnmaddx", N, F, [](EmitContext& e) { return MultiplyAdd(e, false, false, true); }},
    {"fnmsubx", N, F, [](EmitContext& e) { return MultiplyAdd(e, false, true, true); }},
    {"fmaddsx", N, F, [](EmitContext& e) { return MultiplyAdd(e, true, false, false); }},
    {"fmsubsx", N, F, [](EmitContext& e) { return MultiplyAdd(e, true, true, false); }},
    {"fnmaddsx", N, F, [](EmitContext& e) { return MultiplyAdd(e, true, false, true); }},
    {"fnmsubsx", N, F, [](EmitContext& e) { return MultiplyAdd(e, true, true, true); }},
    {"fctiwx", N, F, [](EmitContext& e) { return ConvertToInteger(e, false); }},
    {"fctiwzx", N, F, [](EmitContext& e) { return ConvertToInteger(e, true); }},
    {"fresx", N, F, [](EmitContext& e) { return Estimate(e, "ppc_fres", true); }},
    {"frsqrtex", N, F, [](EmitContext& e) { return Estimate(e, "ppc_frsqrte", false); }},
    {"fcmpu", N, F, [](EmitContext& e) { return EmitFloatCompare(e, false, false, 0); }},
    {"fcmpo", N, F, [](EmitContext& e) { return EmitFloatCompare(e, true, false, 0); }},
};
} // namespace

// Chooses between the helper call and the kernel's fast path, then wraps the choice in the checks
// and the CR1 update. Outside a kernel a.fast affects only the extra arguments of the madd helper.
std::string EmitArithmetic(EmitContext& e, const Arithmetic& a)
{
  const auto& i = e.inst;
  std::string flags;
  // The text starts with its own comma, so an empty one adds nothing to the argument list. With FD
  // 1, FA 2, FC 3, FB 4 and negate_b set, the call reads ppc_ps_madd(ctx, 1, 2, 3, 4, true,
  // false).
  if (a.fast == FastPath::Madd)
    flags = fmt::format(", {}, {}", a.negate_b, a.negate_result);
  // The register list names all four fields, whichever of them the form uses.
  const auto slow = [&]
  {
    return e.n.FloatCall(fmt::format("{}(ctx, {}{})", a.helper, OperandList(e, a.operands), flags),
                         {i.FD, i.FA, i.FB, i.FC});
  };
  const std::string fast = e.n.kernel ? FastArithmetic(e, a, slow) : slow();
  // The paired-single check precedes the FP check, and both precede any register access.
  return (a.paired ? e.PsCheck() : std::string()) + e.FpCheck() + fast + e.Cr1();
}

// Compares one half of A with the same half of B; lane 1 takes the second halves, any other value
// the first. No CR1 text follows, since the compares have no record form.
std::string EmitFloatCompare(EmitContext& e, bool ordered, bool paired, u32 lane)
{
  const auto& i = e.inst;
  const std::string x = lane == 1 ? e.F1(i.FA) : e.F0(i.FA);
  const std::string y = lane == 1 ? e.F1(i.FB) : e.F0(i.FB);
  std::string full;
  // Outside a kernel the helper is given the CR field's number and stores the outcome itself. In a
  // kernel the fast path returns it in field, and SetCrField writes it only if the path accepted.
  if (!e.n.kernel)
    full = e.n.FloatCall(
        fmt::format("ppc_fcmp(ctx, {}, recomp_f64({}), recomp_f64({}), {})", i.CRFD, x, y, ordered),
        {});
  // The compare sets FPCC and keeps C: the pending class goes in first.
  else
    full = fmt::format("{{ {}uint32_t field; if (recomp_fast_fcmp(&k_fpscr, {}, {}, {}, "
                       "&field)) {} else {} }}",
                       e.n.SettleFprf(), x, y, ordered, e.n.SetCrField(i.CRFD, "field"),
                       e.n.LeaveAt(e.pc));
  return (paired ? e.PsCheck() : std::string()) + e.FpCheck() + full;
}

std::span<const OpcodeEntry> FloatOpcodes()
{
  return kEntries;
}
} // namespace Recompiler
