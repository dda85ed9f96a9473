#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "Common/CommonTypes.h"
#include "Operation.h"
#include "PPCDecode/Gekko.h"

namespace Recompiler
{
struct Forwarding;

std::string Hex(u32 v);
std::string Label(u32 address);

// In a kernel's code until it is printed: the SO operand of a compare (Names::CompareSo).
constexpr char kCompareSoMark = '\x03';

// Where translated code finds the guest registers: in the context (chunk functions) or in
// locals that a loop kernel keeps in host registers, and how it leaves or calls out.
struct Names
{
  bool kernel = false;
  // In a part of a chunk split in several (a function that returns whether the chunk goes on).
  bool part = false;
  // In a kernel, what leaving at this instruction gives back: the charge of the block that
  // starts here, which the chunk's code charges again when it runs the instruction, less what a
  // function's region still owes for the blocks run so far (it charges them at its ways out).
  s64 refund = 0;
  // Kernel memory: where accesses are recorded (pc -> bytes), the loads that take a stored
  // value and the stores that keep theirs, and the accesses the entry test has put in RAM.
  std::map<u32, u32>* accesses = nullptr;
  const Forwarding* forwarding = nullptr;
  const std::set<u32>* in_ram = nullptr;
  // The kernel's entry has found the floating-point unit on and paired singles enabled (MSR
  // and HID2 do not change inside a kernel).
  bool units_checked = false;
  // In the entry-tested body: accesses of memory slots kept in locals (pc -> the local).
  const std::map<u32, std::string>* slot_of = nullptr;
  // The entry test has also found FPSCR's non-IEEE mode off (nothing in a kernel sets it).
  bool ieee = false;
  // Registers the entry-tested body keeps in 64 bits (LoopAnalysis::WideRegisters): their
  // displacements are added signed, and indexed addresses formed from them wrap at 32 bits.
  const std::set<u32>* wide = nullptr;

  bool Wide(u32 r) const { return wide != nullptr && r != 0 && wide->contains(r); }
  // The accesses that most likely reach the uncached segment (FindUncachedSegmentAccesses),
  // which take the checked forms: in chunk functions ppc_chunk_*_io, in kernels the _IO forms.
  const std::set<u32>* uncached = nullptr;
  // Floating-point transfers whose alignment the entry test has shown.
  const std::set<u32>* aligned = nullptr;
  // In a kernel's block, the FPRs whose ps0 is known finite: the operands and results of
  // double adds, subtracts, multiplies and divides whose result test passed. Such an operation
  // of finite operands needs no test of its own result: it is finite or an overflow to
  // infinity, which the helper gives in the same way (no invalid operation can arise).
  std::set<u32>* finite = nullptr;
  // The operation being translated: the accesses, calls and ways out that the code written for
  // it makes go into its record (Load, Store, Call, SetCr, LeaveAt, SetCompare).
  Operation* record = nullptr;
  // In a kernel's branch, the compares known to hold in CR's fields where it tests them
  // (indexed by field; empty for none): a test of such a field's bit tests the compare's value.
  const FieldCompares* known_fields = nullptr;
  // In a kernel, what a word's code runs before it stores pc for a call or a way out: the
  // statements that set the fields whose compares are known there again.
  const std::string* exit_rebuilds = nullptr;

  // In a kernel, the record's locals, which every name of a local given out goes into; else null.
  KernelLocals* Named() const { return kernel && record != nullptr ? &record->named : nullptr; }

  std::string Gpr(u32 r) const;
  std::string GprOrZero(u32 r) const { return r == 0 ? std::string("0u") : Gpr(r); }
  std::string F0(u32 r) const;
  std::string F1(u32 r) const;
  std::string Field(std::string_view field) const;
  // CR as a whole. A kernel keeps it in one local per field (k_c0 to k_c7, four bits each):
  // a compare's field is then a value of its own that the branch after it tests directly and
  // that the next compare of the field makes dead.
  std::string Cr() const;
  std::string CrField(u32 field) const;
  std::string SetCrField(u32 field, const std::string& value) const;
  // The same with a compare's value (of XER's SO, which the field's LT, GT and EQ bits do not
  // need): a result's CR0 or a compare.
  std::string SetCrFieldByCompare(u32 field, const std::string& value) const;
  std::string SetCr(const std::string& value) const;
  // A compare into a field (the C value of its operands, which read the GPRs in mask gprs): in a
  // kernel, the operation's record keeps it for the passes that follow the fields.
  std::string SetCompare(u32 field, const std::string& value, u32 gprs) const;
  // Bit of CR (0 the most significant) as 0 or 1, and as a test (nonzero when set).
  std::string CrBit(u32 bit) const;
  std::string CrBitTest(u32 bit) const;
  std::string Xer() const { return Field("xer"); }
  // XER as a compare copies its SO: in a kernel a mark (kCompareSoMark) that the kernel's printer
  // turns into XER's local, or into 0 where the fields' locals hold their SO bits apart from it.
  std::string CompareSo() const;
  std::string Ctr() const { return Field("ctr"); }
  std::string Lr() const { return Field("lr"); }
  std::string Fpscr() const { return Field("fpscr"); }
  std::string Msr() const { return Field("msr"); }
  std::string Hid2() const { return Field("hid2"); }

  // Leaving generated code: a kernel first stores its locals.
  // pc set to the instruction's address, before a call that may raise an exception there.
  std::string StorePc(u32 pc) const;
  std::string Leave() const { return kernel ? "RECOMP_KERNEL_EXIT();" : Exit(); }
  // The statement that ends the generated function: a part of a chunk split in several says
  // that its way out leaves the chunk (false; true goes on in another part).
  std::string Exit() const { return part ? "return false;" : "return;"; }
  // A call after which the dispatch ends.
  std::string CallAndLeave(const std::string& call) const;
  // A call that may read or change guest state, after which the block goes on.
  std::string Call(const std::string& call) const;
  // In a kernel, FPRF of the last result stays pending until something may read FPSCR:
  // SettleFprf() writes it into k_fpscr, Pending() makes a result (the kind RECOMP_FPRF_DOUBLE
  // or RECOMP_FPRF_SINGLE) the pending one.
  std::string SettleFprf() const;
  // result: a bit pattern, or with value set a double.
  std::string Pending(const char* kind, const std::string& result, bool value = false) const;
  // A floating-point helper: it works on the named registers (both halves), FPSCR and CR
  // only, so a kernel stores and reloads just those around it.
  std::string FloatCall(const std::string& call, std::initializer_list<u32> registers) const;
  // A kernel's inline fast path (on FPSCR's local) that cannot serve the instruction at pc leaves
  // the kernel there, before any of its effects, and the chunk's code runs it through its helper:
  // no call in the kernel keeps floating-point values out of host registers.
  std::string LeaveAt(u32 pc) const;
  // The load or store of size bytes at ea by the instruction at pc: every access an emitter
  // writes goes through one of these, which put it (and a kernel's way out at it) into the
  // operation's record.
  // A kernel's access at pc: "_IO" for an expected uncached one, else "".
  const char* KernelForm(u32 pc) const;
  std::string Load(const std::string& ea, u32 size, u32 pc) const;
  std::string Store(const std::string& ea, const std::string& value, u32 size, u32 pc) const;
};

// How control leaves one instruction for a known address.
struct Flow
{
  std::function<std::string(u32 target, u32 from)> jump;
  std::function<std::string(u32 target, u32 from)> call;       // chunk functions only
  std::function<std::string(const char* target)> local_return; // chunk functions only
};

// The instruction (hex, of OpInfo index op) at pc as an operation: its registers from the
// opcode tables, then its code, which its entry's emitter writes with those names and flow
// (recording its accesses, calls and compares). handover_count as for EmitContext.
Operation Translate(const Names& names, const Flow& flow, u32 pc, u32 hex, u32 op,
                    u64* handover_count);

// One instruction being translated: its fields, where its registers live, and the pieces of
// code that many instruction kinds share.
class EmitContext
{
public:
  // op_flags: the OpInfo flags of its kind. handover_count, when set, counts the words handed
  // to the runtime.
  EmitContext(const Names& names, const Flow& flow, u32 pc, u32 hex, u64 op_flags,
              u64* handover_count);

  const Names& n;
  const Flow& flow;
  const u32 pc;
  const u32 hex;
  const UGeckoInstruction inst;
  // Set by an emitter that keeps Names::finite up to date itself; any other floating-point
  // instruction makes the translator forget what is known finite.
  bool tracked = false;

  std::string R(u32 r) const { return n.Gpr(r); }
  std::string F0(u32 r) const { return n.F0(r); }
  std::string F1(u32 r) const { return n.F1(r); }
  std::string Cr() const { return n.Cr(); }
  std::string Xer() const { return n.Xer(); }
  // SIMM as an unsigned literal.
  std::string Simm() const { return Hex(static_cast<u32>(inst.SIMM_16)); }

  // CR0 from a result value.
  std::string Cr0(const std::string& value) const;
  // With Rc set, CR0 from the instruction's result register; else nothing.
  std::string Rc() const;
  // CR1 copies FX, FEX, VX and OX: a kernel's pending FPRF class need not be settled for it.
  std::string Cr1() const;
  std::string SetCa(const std::string& carry) const;
  std::string SetOv(const std::string& overflow) const;
  std::string Ca() const;

  // Tests that raise an exception at the instruction: the floating-point unit off, paired
  // singles disabled, a privileged instruction in user mode.
  std::string FpCheck() const;
  std::string PsCheck() const;
  std::string Privileged() const;
  // Handing the word to the runtime's interpreter.
  std::string Handover() const;
  // The same, counted as a word the runtime runs.
  std::string CountedHandover();

  // Effective addresses: d-form (rA|0 + d) and x-form (rA|0 + rB); update forms use rA.
  std::string Disp() const;
  std::string EaD(bool update) const;
  std::string EaX(bool update) const;
  // A kernel's address has its base's width (a 64-bit one only from a 64-bit base).
  const char* EaType() const { return n.kernel ? "auto" : "uint32_t"; }
  std::string UpdateA(bool update) const;

private:
  // An access the entry test has put in RAM never wraps at 32 bits: its address is summed in 64
  // (the test bounds that sum).
  bool Proven() const;

  const u64 m_op_flags;
  u64* m_handover_count;
};
} // namespace Recompiler
