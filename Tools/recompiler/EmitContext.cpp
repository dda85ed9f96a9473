/*
 * Turns one guest instruction into C text. Translate finds the opcode's entry, wraps a copy of the
 * caller's Names in an EmitContext and lets the entry's emitter write the code, which it builds
 * from the context's shared pieces and the register names, accesses and exits that Names spells.
 * Names has two spellings, ctx fields for chunk functions and k_ locals or RECOMP_KERNEL macros
 * for kernels. While spelling, it also notes in the Operation record what the text touches, so
 * asking for a name counts as using it even if the string is then dropped.
 */
#include "EmitContext.h"

#include <fmt/format.h>

#include "LoopAnalysis.h"
#include "OpcodeTable.h"
#include "PPCDecode/PPCTables.h"

namespace Recompiler
{
std::string Hex(u32 v)
{
  return fmt::format("0x{:08X}u", v);
}

std::string Label(u32 address)
{
  return fmt::format("L_{:08X}", address);
}

std::string Names::Gpr(u32 r) const
{
  // A name does not tell a read from a write, so either marks the register. The mask keeps the
  // shift below 32.
  if (KernelLocals* named = Named())
    named->gpr |= 1u << (r & 31);
  return kernel ? fmt::format("k_r{}", r) : fmt::format("ctx->gpr[{}]", r);
}

std::string Names::F0(u32 r) const
{
  if (KernelLocals* named = Named())
    named->ps0 |= 1u << (r & 31);
  return kernel ? fmt::format("k_f{}", r) : fmt::format("ctx->ps0[{}]", r);
}

std::string Names::F1(u32 r) const
{
  if (KernelLocals* named = Named())
    named->ps1 |= 1u << (r & 31);
  return kernel ? fmt::format("k_p{}", r) : fmt::format("ctx->ps1[{}]", r);
}

std::string Names::Field(std::string_view field) const
{
  if (kernel && record != nullptr && field == "xer")
    record->names_xer = true;
  if (KernelLocals* named = Named())
  {
    named->xer = named->xer || field == "xer";
    named->ctr = named->ctr || field == "ctr";
    named->lr = named->lr || field == "lr";
    named->fpscr = named->fpscr || field == "fpscr";
    named->msr = named->msr || field == "msr";
    named->hid2 = named->hid2 || field == "hid2";
  }
  // The format string is chosen at run time, hence fmt::runtime. A field with no flag above is
  // still spelled but leaves no mark.
  return fmt::format(fmt::runtime(kernel ? "k_{}" : "ctx->{}"), field);
}

std::string Names::CompareSo() const
{
  // In a kernel this text is dropped, but the call is still needed: it marks XER as named, in case
  // the printer puts XER's local in place of the mark.
  const std::string xer = Xer();
  return kernel ? std::string(1, kCompareSoMark) : xer;
}

std::string Names::Cr() const
{
  // A read of the whole register has its own flag; no field bits are set in named->cr.
  if (kernel && record != nullptr)
    record->reads_whole_cr = true;
  return kernel ? "RECOMP_KCR()" : "ctx->cr";
}

std::string Names::CrField(u32 field) const
{
  // All four bits are handed out, SO among them, so the fields can no longer count as ordered.
  if (kernel && record != nullptr)
    record->fields_ordered = false;
  if (KernelLocals* named = Named())
    named->cr |= 1u << (field & 7);
  // Field 0 is the most significant: it is shifted down by 28, field 7 by 0.
  return kernel ? fmt::format("k_c{}", field)
                : fmt::format("((ctx->cr >> {}) & 0xFu)", 28 - 4 * field);
}

std::string Names::SetCrField(u32 field, const std::string& value) const
{
  // The value may be anything, not just a compare's result, which is the one difference from
  // SetCrFieldByCompare.
  if (kernel && record != nullptr)
    record->fields_ordered = false;
  return SetCrFieldByCompare(field, value);
}

std::string Names::SetCrFieldByCompare(u32 field, const std::string& value) const
{
  if (KernelLocals* named = Named())
    named->cr |= 1u << (field & 7);
  return kernel ? fmt::format("k_c{} = {};", field, value)
                : fmt::format("recomp_set_crf(&ctx->cr, {}, {});", field, value);
}

std::string Names::SetCr(const std::string& value) const
{
  if (kernel && record != nullptr)
    record->sets_whole_cr = true;
  return kernel ? fmt::format("RECOMP_KCR_SET({});", value) : fmt::format("ctx->cr = {};", value);
}

std::string Names::CrBit(u32 bit) const
{
  if (kernel && record != nullptr)
    record->fields_ordered = false;
  if (KernelLocals* named = Named())
    named->cr |= 1u << ((bit / 4) & 7);
  // Bit 6 is bit 1 of k_c1 in a kernel and bit 25 of ctx->cr otherwise; both are EQ of field 1.
  return kernel ? fmt::format("((k_c{} >> {}) & 1u)", bit / 4, 3 - bit % 4)
                : fmt::format("((ctx->cr >> {}) & 1u)", 31 - bit);
}

std::string Names::SetCompare(u32 field, const std::string& value, u32 gprs) const
{
  // The compare is kept as text that CrBitTest can write again at a branch, which is right only
  // while the registers in it still hold the same values. The record has room for one compare: a
  // second call replaces the first.
  if (kernel && record != nullptr)
    record->compare = FieldCompare{.field = field, .value = value, .gprs = gprs};
  return SetCrFieldByCompare(field, value);
}

std::string Names::CrBitTest(u32 bit) const
{
  // The SO bit: a field's local that holds it apart from XER's, or a compare's value taken
  // without XER's SO, would give the wrong bit.
  if (kernel && record != nullptr && bit % 4 == 3)
    record->fields_ordered = false;
  // With a known compare the text reads the compare's operands and not the field's local, so those
  // operands are marked and the field is not. Testing EQ, bit 2 of field 0, gives "(value & 2u)".
  if (kernel && known_fields != nullptr && (*known_fields)[bit / 4])
  {
    const FieldCompare& known = *(*known_fields)[bit / 4];
    if (KernelLocals* named = Named())
    {
      named->gpr |= known.gprs;
      named->xer = named->xer || known.xer;
    }
    return fmt::format("({} & {}u)", known.value, 8u >> (bit % 4));
  }
  if (KernelLocals* named = Named())
    named->cr |= 1u << ((bit / 4) & 7);
  // The result is the masked bit, not 0 or 1: for bit 2 it is 2 in a kernel and 0x20000000 from
  // ctx->cr.
  return kernel ? fmt::format("(k_c{} & {}u)", bit / 4, 8u >> (bit % 4))
                : fmt::format("(ctx->cr & {})", Hex(0x80000000u >> bit));
}

std::string Names::StorePc(u32 pc) const
{
  if (!kernel)
    return fmt::format("ctx->pc = {};", Hex(pc));
  if (record != nullptr)
    record->stores_pc = true;
  // The rebuild text is pasted in as it stands, so it must consist of complete statements.
  return fmt::format("{}ctx->pc = {};", exit_rebuilds != nullptr ? *exit_rebuilds : "", Hex(pc));
}

std::string Names::CallAndLeave(const std::string& call) const
{
  if (kernel && record != nullptr)
    record->hands_over = true;
  // The flush must come first so that the called function finds the guest registers in ctx. Exit()
  // then suffices, where Leave() would store the locals a second time. The call is passed without
  // its semicolon.
  return (kernel ? "RECOMP_KERNEL_FLUSH(); " : "") + call + "; " + Exit();
}

std::string Names::Call(const std::string& call) const
{
  if (kernel && record != nullptr)
    record->calls = true;
  return kernel ? "RECOMP_KERNEL_CALL(" + call + ");" : call + ";";
}

std::string Names::SettleFprf() const
{
  if (KernelLocals* named = Named())
    named->fpscr = named->fprf = true;
  // The kind is reset only after the settling has read it, so settling again has nothing pending.
  // The text ends in a space so that it can be put before other code.
  return kernel ? "k_fpscr = recomp_fprf_settle(k_fpscr, k_fprf_kind, k_fprf_src); "
                  "k_fprf_kind = RECOMP_FPRF_NONE; "
                : "";
}

std::string Names::Pending(const char* kind, const std::string& result, bool value) const
{
  if (KernelLocals* named = Named())
    named->fprf = true;
  // A newer result simply replaces the pending one, with no settling in between. The text names
  // kernel locals whatever the mode, so it belongs in kernel code only.
  return fmt::format(" k_fprf_src{} = {}; k_fprf_kind = {};", value ? ".v" : "", result, kind);
}

std::string Names::FloatCall(const std::string& call, std::initializer_list<u32> registers) const
{
  if (!kernel)
    return call + ";";
  if (KernelLocals* named = Named())
    named->fpscr = true;
  // The pending class is settled before k_fpscr is copied out; otherwise the helper would work on
  // an outdated FPRF.
  std::string before = SettleFprf() + "ctx->fpscr = k_fpscr; ctx->cr = " + Cr() + ";";
  std::string after = " k_fpscr = ctx->fpscr; " + SetCr("ctx->cr");
  std::set<u32> seen;
  for (u32 r : registers)
  {
    // An instruction may name a register twice, as source and destination; one copy each way is
    // enough.
    if (!seen.insert(r).second)
      continue;
    if (KernelLocals* named = Named())
    {
      named->ps0 |= 1u << (r & 31);
      named->ps1 |= 1u << (r & 31);
    }
    before += fmt::format(" ctx->ps0[{}] = k_f{}; ctx->ps1[{}] = k_p{};", r, r, r, r);
    after += fmt::format(" k_f{} = ctx->ps0[{}]; k_p{} = ctx->ps1[{}];", r, r, r, r);
  }
  return fmt::format("{{ {} {};{} }}", before, call, after);
}

std::string Names::LeaveAt(u32 pc) const
{
  // There is no test of the mode here: the text is a kernel's, and chunk functions must not ask
  // for it.
  if (record != nullptr)
    record->leaves = record->fast_path = true;
  // A fast path works on FPSCR's local.
  if (KernelLocals* named = Named())
    named->fpscr = true;
  return fmt::format("RECOMP_KERNEL_LEAVE(0x{:08X}u, {});", pc, refund);
}

const char* Names::KernelForm(u32 pc) const
{
  return uncached != nullptr && uncached->contains(pc) ? "_IO" : "";
}

std::string Names::Load(const std::string& ea, u32 size, u32 pc) const
{
  if (!kernel)
  {
    if (record != nullptr)
      record->load_size = size;
    if (uncached != nullptr && uncached->contains(pc))
      return fmt::format("ppc_chunk_load_io(ctx, {}, {}u, 0x{:08X}u)", ea, size, pc);
    return fmt::format("ppc_chunk_load(ctx, &mem, {}, {}u, 0x{:08X}u)", ea, size, pc);
  }
  // The size is noted before any shortcut, so forwarded and slot accesses are listed too. The
  // shortcuts then go from cheapest to dearest: a stored value, a slot's local, unchecked RAM, and
  // last the checked form.
  if (accesses != nullptr)
    (*accesses)[pc] = size;
  // A forwarded load takes a stored value, a slot's its local: neither reads memory.
  if (forwarding != nullptr && forwarding->loads.contains(pc))
    return forwarding->loads.at(pc);
  // The comma expression still evaluates the address but yields the slot's local.
  if (slot_of != nullptr && slot_of->contains(pc))
    return fmt::format("((void)({}), {})", ea, slot_of->at(pc));
  // Set only from here on, because the two cases above read no memory.
  if (record != nullptr)
    record->load_size = size;
  // The RAM form is given neither pc nor refund, as it has no way out; only the checked form below
  // marks the operation as leaving.
  if (in_ram != nullptr && in_ram->contains(pc))
    return fmt::format("RECOMP_KERNEL_LOAD_RAM({}, {}u)", ea, size);
  if (record != nullptr)
    record->leaves = true;
  return fmt::format("RECOMP_KERNEL_LOAD{}({}, {}u, 0x{:08X}u, {})", KernelForm(pc), ea, size, pc,
                     refund);
}

std::string Names::Store(const std::string& ea, const std::string& value, u32 size, u32 pc) const
{
  if (!kernel)
  {
    if (record != nullptr)
      record->store_size = size;
    if (uncached != nullptr && uncached->contains(pc))
      return fmt::format("ppc_chunk_store_io(ctx, {}, {}, {}u, 0x{:08X}u);", ea, value, size, pc);
    return fmt::format("ppc_chunk_store(ctx, &mem, {}, {}, {}u, 0x{:08X}u);", ea, value, size, pc);
  }
  if (accesses != nullptr)
    (*accesses)[pc] = size;
  const bool captures = forwarding != nullptr && forwarding->captures.contains(pc);
  // The value's text appears twice, in the store and in this copy, so it must have no side
  // effects. The copy follows the store.
  const std::string keep = captures ? fmt::format(" k_s{:08X} = {};", pc, value) : std::string();
  if (captures && record != nullptr)
    record->captures = true;
  if (slot_of != nullptr && slot_of->contains(pc))
    return fmt::format("(void)({}); {} = {};", ea, slot_of->at(pc), value) + keep;
  if (record != nullptr)
    record->store_size = size;
  if (in_ram != nullptr && in_ram->contains(pc))
    return fmt::format("RECOMP_KERNEL_STORE_RAM({}, {}, {}u);", ea, value, size) + keep;
  if (record != nullptr)
    record->leaves = true;
  return fmt::format("RECOMP_KERNEL_STORE{}({}, {}, {}u, 0x{:08X}u, {});", KernelForm(pc), ea,
                     value, size, pc, refund) +
         keep;
}

Operation Translate(const Names& names, const Flow& flow, u32 pc, u32 hex, u32 op,
                    u64* handover_count)
{
  const OpcodeEntry& entry = OpcodeAt(op);
  Operation operation = Describe(pc, hex, op);
  // The copy lets record point to this operation without changing the caller's names. What the
  // other pointers lead to, such as accesses and finite, is still shared with the caller.
  Names n = names;
  n.record = &operation;
  // The context keeps a reference to n, not a copy, so n has to outlive it. Its tracked flag is
  // read after the emitter has run, as the emitter is what sets it.
  EmitContext e(n, flow, pc, hex, PPCTables::GetOpInfoByIndex(op).flags, handover_count);
  if (entry.treatment == Treatment::Handover)
    operation.text = e.CountedHandover();
  else if (entry.treatment == Treatment::NoEffect)
    operation.text = "/* no effect */";
  else
    operation.text = entry.emit(e);
  // Any other floating-point instruction may change an FPR: what is known finite is forgotten.
  if (n.finite != nullptr && entry.Has(kFloating) && !e.tracked)
    n.finite->clear();
  return operation;
}

EmitContext::EmitContext(const Names& names, const Flow& flow_, u32 pc_, u32 hex_, u64 op_flags,
                         u64* handover_count)
    : n(names), flow(flow_), pc(pc_), hex(hex_), inst(hex_), m_op_flags(op_flags),
      m_handover_count(handover_count)
{
}

std::string EmitContext::Cr0(const std::string& value) const
{
  // This goes round SetCompare, so the record gets no compare for a result's CR0, and the fields
  // stay ordered.
  if (n.kernel)
    return " " + n.SetCrFieldByCompare(
                     0, fmt::format("recomp_cmp_signed({}, (int32_t){}, 0)", n.CompareSo(), value));
  return fmt::format(" recomp_cr0(&{}, {}, {});", Cr(), Xer(), value);
}

std::string EmitContext::Rc() const
{
  if (!inst.Rc)
    return std::string();
  // The result is read back from its register, so this text must follow the assignment.
  // Instructions flagged FL_OUT_A write rA, the others rD.
  return Cr0(R((m_op_flags & FL_OUT_A) != 0 ? inst.RA : inst.RD));
}

std::string EmitContext::Cr1() const
{
  if (!inst.Rc)
    return std::string();
  // OX lands in the position of SO, so this is no compare value and has to go through SetCrField.
  if (n.kernel)
    return " " + n.SetCrField(1, fmt::format("({} >> 28)", n.Fpscr()));
  return fmt::format(" recomp_cr1(&{}, {});", Cr(), n.Fpscr());
}

std::string EmitContext::SetCa(const std::string& carry) const
{
  return fmt::format("recomp_set_ca(&{}, {});", Xer(), carry);
}

std::string EmitContext::SetOv(const std::string& overflow) const
{
  return fmt::format(" recomp_set_ov(&{}, {});", Xer(), overflow);
}

std::string EmitContext::Ca() const
{
  return fmt::format("recomp_ca({})", Xer());
}

std::string EmitContext::FpCheck() const
{
  // Inside a kernel whose entry has tested the units, the check vanishes and the record does not
  // ask for that test. Otherwise the text must precede the instruction's effects, because it may
  // leave with an exception at pc.
  if (n.units_checked)
    return std::string();
  if (n.record != nullptr)
    n.record->tests_fp_unit = true;
  return fmt::format("if (({} & RECOMP_MSR_FP) == 0) {{ {} }} ", n.Msr(),
                     n.CallAndLeave(fmt::format("ppc_raise_fp_unavailable(ctx, {})", Hex(pc))));
}

std::string EmitContext::PsCheck() const
{
  // Only HID2 is tested here; an emitter that needs the floating-point unit as well must also ask
  // for FpCheck.
  if (n.units_checked)
    return std::string();
  if (n.record != nullptr)
    n.record->tests_ps_unit = true;
  return fmt::format("if (({} & RECOMP_HID2_PSE) == 0) {{ {} }} ", n.Hid2(),
                     n.CallAndLeave(fmt::format(
                         "ppc_raise_program_exception(ctx, PPC_PROGRAM_ILLEGAL, {})", Hex(pc))));
}

std::string EmitContext::Privileged() const
{
  // This test is written even when units_checked is set, since that covers only the floating-point
  // and paired-single units.
  return fmt::format("if (({} & RECOMP_MSR_PR) != 0) {{ {} }} ", n.Msr(),
                     n.CallAndLeave(fmt::format(
                         "ppc_raise_program_exception(ctx, PPC_PROGRAM_PRIVILEGED, {})", Hex(pc))));
}

std::string EmitContext::Handover() const
{
  return n.CallAndLeave(
      fmt::format("ppc_untranslated_instruction(ctx, {}, {})", Hex(hex), Hex(pc)));
}

std::string EmitContext::CountedHandover()
{
  // Counting happens here alone: a direct call of Handover() leaves the counter as it is.
  if (m_handover_count != nullptr)
    ++*m_handover_count;
  return Handover();
}

bool EmitContext::Proven() const
{
  return n.in_ram != nullptr && n.in_ram->contains(pc);
}

std::string EmitContext::Disp() const
{
  // A 64-bit sum needs a signed literal: -8 is written "(-8)", because 0xFFFFFFF8u would be added
  // as nearly 4 GiB. In a 32-bit sum that same unsigned literal wraps to the right address.
  return n.Wide(inst.RA) || Proven() ? fmt::format("({})", inst.SIMM_16) : Simm();
}

std::string EmitContext::EaD(bool update) const
{
  // The cast binds to the base alone, which makes the whole sum 64 bits wide: a proven access at
  // -8 from r1 becomes "(uint64_t)k_r1 + (-8)". A wide base has that width already.
  return (Proven() && !n.Wide(inst.RA) ? "(uint64_t)" : "") +
         (update ? R(inst.RA) : n.GprOrZero(inst.RA)) + " + " + Disp();
}

std::string EmitContext::EaX(bool update) const
{
  const std::string sum = (update ? R(inst.RA) : n.GprOrZero(inst.RA)) + " + " + R(inst.RB);
  if (Proven())
    return "(uint64_t)" + sum;
  // Without proof, a sum with a wide register is cut back to 32 bits, as the guest would wrap it;
  // two 32-bit operands wrap by themselves.
  return n.Wide(inst.RA) || n.Wide(inst.RB) ? "(uint32_t)(" + sum + ")" : sum;
}

std::string EmitContext::UpdateA(bool update) const
{
  // The text relies on a variable ea that the emitter has declared. Placed after the access, it
  // leaves rA unchanged if the access leaves the code.
  return update ? fmt::format(" {} = ea;", R(inst.RA)) : std::string();
}
} // namespace Recompiler
