// Branches, system calls, the return from interrupt and the traps.
#include "EmitBranch.h"

#include <fmt/format.h>

#include "EmitContext.h"
#include "OpcodeTable.h"

namespace Recompiler
{
namespace
{
// Shorthand for the treatment column of the table below.
constexpr Treatment N = Treatment::Native;

// bx displaces by LI, bcx by BD; AA makes the displacement the address.
u32 Target(UGeckoInstruction inst, u32 pc, bool long_displacement)
{
  // Both fields count words, so the shift puts back the two low zero bits. The sum is taken in
  // u32, where a displacement of 0xFFFFFFF8 wraps round to pc - 8.
  const u32 displacement = static_cast<u32>(long_displacement ? inst.LI << 2 : inst.BD << 2);
  return inst.AA ? displacement : pc + displacement;
}

// Whether the branch is taken: CTR counted down (when BO asks and use_ctr), then the CR bit BI.
std::string Condition(const EmitContext& e, bool use_ctr)
{
  // BO is read bit by bit: 4 means CTR is not tested, 2 asks for CTR == 0 instead of != 0, 0x10
  // means CR is not tested, and 8 is the value the CR bit must have. BO 16 gives "(ctr != 0) &&
  // (1)", BO 12 gives "(1) && (bit set)", and BO 20 is always taken. The count-down itself is not
  // written here: the caller must put it before the test.
  const u32 bo = e.inst.BO;
  std::string ctr_test = "1";
  if (use_ctr && (bo & 4) == 0)
    ctr_test = e.n.Ctr() + ((bo & 2) ? " == 0" : " != 0");
  std::string cr_test = "1";
  if ((bo & 0x10) == 0)
    cr_test = fmt::format("{}{}", (bo & 8) ? "" : "!", e.n.CrBitTest(e.inst.BI));
  return fmt::format("({}) && ({})", ctr_test, cr_test);
}

// A linking conditional branch writes LR when it is not taken too, as on the console.
std::string NotTakenLink(const EmitContext& e)
{
  // The text starts with "else", so it fits only straight after the closing brace of the caller's
  // if.
  return e.inst.LK ? fmt::format(" else {{ {} = {}; }}", e.n.Lr(), Hex(e.pc + 4)) : std::string();
}

std::string Direct(const EmitContext& e, u32 target)
{
  return e.inst.LK ? e.flow.call(target, e.pc) : e.flow.jump(target, e.pc);
}

std::string Bx(EmitContext& e)
{
  return Direct(e, Target(e.inst, e.pc, true));
}

std::string Bcx(EmitContext& e)
{
  std::string code;
  // The count-down stands outside the if, so it happens whether or not the branch is taken, and
  // the condition sees the new value: with BO 16, a CTR of 1 becomes 0 and the branch falls
  // through.
  if ((e.inst.BO & 4) == 0)
    code = fmt::format("--{}; ", e.n.Ctr());
  return code + fmt::format("if ({}) {{ {} }}{}", Condition(e, true),
                            Direct(e, Target(e.inst, e.pc, false)), NotTakenLink(e));
}

// bclr and bcctr: to LR or CTR.
std::string Indirect(const EmitContext& e, bool via_lr)
{
  std::string code;
  // bcctr takes its target from CTR and so never counts it down. The same via_lr goes to Condition
  // as use_ctr, which keeps the count-down and its test together.
  if (via_lr && (e.inst.BO & 4) == 0)
    code = fmt::format("--{}; ", e.n.Ctr());
  // The target is copied to t before the link below overwrites LR; otherwise a linking bclr would
  // jump to its own pc + 4. The mask clears the two low bits, as instructions are word aligned.
  std::string taken = fmt::format("const uint32_t t = {} & ~3u; ", via_lr ? e.n.Lr() : e.n.Ctr());
  if (e.inst.LK)
    taken += fmt::format("{} = {}; ctx->pc = t; {}", e.n.Lr(), Hex(e.pc + 4), e.n.Leave());
  else
    taken += e.flow.local_return("t");
  return code + fmt::format("if ({}) {{ {} }}{}", Condition(e, via_lr), taken, NotTakenLink(e));
}

std::string Trap(const EmitContext& e, const std::string& rhs)
{
  return fmt::format("if (ppc_trap_test({}u, (int32_t){}, (int32_t){})) {{ {} }}", e.inst.TO,
                     e.R(e.inst.RA), rhs,
                     e.n.CallAndLeave(fmt::format(
                         "ppc_raise_program_exception(ctx, PPC_PROGRAM_TRAP, {})", Hex(e.pc))));
}

constexpr u32 kDirectBranch = kBranch | kDirect | kEndsBlock;
constexpr u32 kIndirectBranch = kBranch | kEndsBlock | kEndsKernel;
// Unlike these, the traps in the table end the kernel but not the block: when the test fails, the
// next instruction runs.
constexpr u32 kLeaves = kEndsBlock | kEndsKernel;

constexpr OpcodeEntry kEntries[] = {
    {"bx", N, kDirectBranch | kLongDisplacement, Bx},
    {"bcx", N, kDirectBranch, Bcx},
    {"bclrx", N, kIndirectBranch, [](EmitContext& e) { return Indirect(e, true); }},
    {"bcctrx", N, kIndirectBranch, [](EmitContext& e) { return Indirect(e, false); }},
    {"sc", N, kLeaves,
     [](EmitContext& e)
     { return fmt::format("recomp_system_call(ctx, {}); {}", Hex(e.pc), e.n.Exit()); }},
    {"rfi", N, kLeaves,
     [](EmitContext& e) {
       return fmt::format("ctx->pc = {}; ppc_rfi(ctx, {}); {}", Hex(e.pc), Hex(e.pc), e.n.Exit());
     }},
    {"tw", N, kEndsKernel, [](EmitContext& e) { return Trap(e, e.R(e.inst.RB)); }},
    {"twi", N, kEndsKernel, [](EmitContext& e) { return Trap(e, e.Simm()); }},
};
} // namespace

u32 BranchTarget(const OpcodeEntry& entry, UGeckoInstruction inst, u32 pc)
{
  // This shares Target with the emitters, so the address reported here and the one in the
  // generated code cannot differ. An entry without kLongDisplacement is read through BD.
  return Target(inst, pc, entry.Has(kLongDisplacement));
}

std::span<const OpcodeEntry> BranchOpcodes()
{
  return kEntries;
}
} // namespace Recompiler
