// Cache and synchronisation instructions, the machine state and segment registers, special
// registers, and the kinds the runtime executes for the module.
#include <fmt/format.h>

#include "EmitContext.h"
#include "GuestFloat/GuestFloat.h"
#include "OpcodeTable.h"
#include "PPCDecode/Gekko.h"

namespace Recompiler
{
namespace
{
constexpr Treatment N = Treatment::Native;
constexpr Treatment H = Treatment::Handover;
constexpr Treatment Z = Treatment::NoEffect;

// The runtime performs the operation (kind) at rA|0 + rB; it may raise an exception.
std::string CacheOp(const EmitContext& e, const char* kind)
{
  return fmt::format("{{ const uint32_t ea = {}; ctx->pc = {}; ppc_cache_op(ctx, {}, ea, "
                     "{}); if (ctx->raised_exceptions != 0) {} }}",
                     e.EaX(false), Hex(e.pc), kind, Hex(e.pc), e.n.Exit());
}

std::string Icbi(EmitContext& e)
{
  // New code may now stand at any address: the runtime checks it before running more.
  return CacheOp(e, "STATICRECOMP_CACHE_ICBI") +
         fmt::format(" ctx->pc = {}; {}", Hex(e.pc + 4), e.n.Exit());
}

std::string Mtmsr(EmitContext& e)
{
  const std::string s = e.R(e.inst.RS);
  // FEX with either floating-point exception mode enabled: the runtime raises the exception.
  return e.Privileged() + fmt::format("if ((ctx->fpscr & 0x{:X}u) != 0 && ({} & 0x{:X}u) != 0) "
                                      "{{ {} }} ctx->msr = {};",
                                      GUEST_FPSCR_FEX, s, MSR::FE0 | MSR::FE1, e.Handover(), s);
}

// mfspr, mtspr (kTo) and mftb (kTimeBase): the registers the context holds are moved here, the
// time base is read through the runtime, and the others go to the runtime.
template <bool kTo, bool kTimeBase> std::string MoveSpr(EmitContext& e)
{
  const u32 spr = e.inst.GetSPR();
  const u32 d = e.inst.RD, s = e.inst.RS;
  const ContextSPR home = ContextSPROf(spr, kTo);
  if (home == ContextSPR::TimeBase)
  {
    return fmt::format("{{ const uint32_t v = ppc_mftb(ctx, {}u, {}); if "
                       "(ctx->raised_exceptions != 0) {} {} = v; }}",
                       spr, Hex(e.pc), e.n.Exit(), e.R(d));
  }
  if (home == ContextSPR::Gqr)
  {
    return e.Privileged() + (kTo ? fmt::format("ctx->gqr[{}] = {};", spr - 912, e.R(s))
                                 : fmt::format("{} = ctx->gqr[{}];", e.R(d), spr - 912));
  }
  std::string field;
  bool needs_supervisor = false;
  switch (home)
  {
  case ContextSPR::Xer:
    field = e.Xer();
    break;
  case ContextSPR::Lr:
    field = e.n.Lr();
    break;
  case ContextSPR::Ctr:
    field = e.n.Ctr();
    break;
  case ContextSPR::Srr0:
  case ContextSPR::Srr1:
    field = home == ContextSPR::Srr0 ? "ctx->srr0" : "ctx->srr1";
    needs_supervisor = true;
    break;
  default:
    break;
  }
  if (field.empty() || kTimeBase)
    return e.CountedHandover();
  const std::string value = kTo && home == ContextSPR::Xer ? e.R(s) + " & 0xE000FF7Fu" : e.R(s);
  return (needs_supervisor ? e.Privileged() : std::string()) +
         (kTo ? fmt::format("{} = {};", field, value) : fmt::format("{} = {};", e.R(d), field));
}

constexpr u32 kCache = kEndsBlock | kEndsKernel;

constexpr OpcodeEntry kEntries[] = {
    {"dcbst", N, kCache, [](EmitContext& e) { return CacheOp(e, "STATICRECOMP_CACHE_DCBST"); }},
    {"dcbf", N, kCache, [](EmitContext& e) { return CacheOp(e, "STATICRECOMP_CACHE_DCBF"); }},
    {"dcbi", N, kCache, [](EmitContext& e) { return CacheOp(e, "STATICRECOMP_CACHE_DCBI"); }},
    {"icbi", N, kCache | kInvalidatesCode, Icbi},
    {"sync", N, kEndsKernel, [](EmitContext&) { return std::string("ppc_sync();"); }},
    {"mfmsr", N, kEndsKernel,
     [](EmitContext& e) { return e.Privileged() + fmt::format("{} = ctx->msr;", e.R(e.inst.RD)); }},
    {"mtmsr", N, kEndsKernel, Mtmsr},
    {"mfspr", N, kMovesSpr, MoveSpr<false, false>},
    {"mtspr", N, kMovesSpr | kToSpr, MoveSpr<true, false>},
    {"mftb", N, kEndsKernel, MoveSpr<false, true>},
    {"mfsr", N, kEndsKernel,
     [](EmitContext& e)
     { return e.Privileged() + fmt::format("{} = ctx->sr[{}];", e.R(e.inst.RD), e.inst.SR); }},
    {"mfsrin", N, kEndsKernel,
     [](EmitContext& e)
     {
       return e.Privileged() +
              fmt::format("{} = ctx->sr[{} >> 28];", e.R(e.inst.RD), e.R(e.inst.RB));
     }},
    // String and reservation transfers, segment and TLB maintenance, FPSCR writes (which change
    // the host's rounding mode) and the cache-zeroing and external-control instructions.
    {"lswx", H, 0, nullptr},
    {"lswi", H, 0, nullptr},
    {"stswx", H, 0, nullptr},
    {"stswi", H, 0, nullptr},
    {"lwarx", H, 0, nullptr},
    {"stwcxd", H, 0, nullptr},
    {"eciwx", H, 0, nullptr},
    {"ecowx", H, 0, nullptr},
    {"tlbie", H, 0, nullptr},
    {"tlbsync", H, 0, nullptr},
    {"mtsr", H, 0, nullptr},
    {"mtsrin", H, 0, nullptr},
    {"dcbz", H, 0, nullptr},
    {"dcbz_l", H, 0, nullptr},
    {"dcba", H, 0, nullptr},
    {"mtfsb0x", H, 0, nullptr},
    {"mtfsb1x", H, 0, nullptr},
    {"mtfsfix", H, 0, nullptr},
    {"mtfsfx", H, 0, nullptr},
    {"mcrfs", H, 0, nullptr},
    {"dcbt", Z, 0, nullptr},
    {"dcbtst", Z, 0, nullptr},
    {"eieio", Z, 0, nullptr},
    {"isync", Z, 0, nullptr},
};
} // namespace

std::span<const OpcodeEntry> SystemOpcodes()
{
  return kEntries;
}
} // namespace Recompiler
