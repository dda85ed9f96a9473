#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace Recompiler
{
// Guest registers an instruction reads or writes: GPRs and FPRs as bit masks (bit r for register
// r), CR's fields (bit f for field f), XER's bits, LR, CTR and FPSCR.
struct RegisterUse
{
  enum : u32
  {
    kXerSo = 1u << 0,
    kXerOv = 1u << 1,
    kXerCa = 1u << 2,
    kXerCount = 1u << 3, // the byte count of the string transfers
    kXerAll = kXerSo | kXerOv | kXerCa | kXerCount,
  };

  u32 gpr = 0;
  u32 fpr = 0;
  u32 cr = 0;
  u32 xer = 0;
  bool lr = false;
  bool ctr = false;
  bool fpscr = false;

  bool Gpr(u32 r) const { return r < 32 && ((gpr >> r) & 1) != 0; }
  bool Field(u32 f) const { return f < 8 && ((cr >> f) & 1) != 0; }
  RegisterUse& operator|=(const RegisterUse& other);
};

// The locals that a kernel's C text names, by the guest registers they hold: GPRs, each half of
// the FPRs, CR's fields (bit f for field f), the special registers, and FPSCR's pending FPRF
// class (k_fprf_kind and its source).
struct KernelLocals
{
  u32 gpr = 0;
  u32 ps0 = 0;
  u32 ps1 = 0;
  u32 cr = 0;
  bool xer = false;
  bool ctr = false;
  bool lr = false;
  bool fpscr = false;
  bool msr = false;
  bool hid2 = false;
  bool fprf = false;

  KernelLocals& operator|=(const KernelLocals& other);
  // Those of the locals that use may change: the registers it writes (MSR and HID2 stay as they
  // are in a kernel).
  KernelLocals Written(const RegisterUse& use) const;
  bool Empty() const;
};

// A compare whose code sets one CR field and does nothing else: the field, the C value it takes
// (of the operands), and the registers that value reads.
struct FieldCompare
{
  u32 field = 0;
  std::string value;
  u32 gprs = 0;
  bool xer = true; // the compare copies XER's SO

  // The statement that sets the field to the value, in a kernel's locals.
  std::string Statement() const;
  bool operator==(const FieldCompare& other) const = default;
};

// One translated instruction: what it reads and writes, whether it touches memory, calls out of
// the generated code or leaves it, and its C text. The registers come from the opcode tables'
// flags and the instruction's fields (Describe); the emitter adds what only it knows (the
// accesses it makes, the calls, a compare's value) through Names while it writes the text.
struct Operation
{
  u32 pc = 0;
  u32 hex = 0;
  u32 op = 0; // OpInfo index
  RegisterUse reads;
  RegisterUse writes;
  // Bytes of the memory access it makes (0 for none).
  u32 load_size = 0;
  u32 store_size = 0;
  // The operation may end the block (a branch, an exception, a change of machine state).
  bool ends_block = false;
  // In a kernel: a call that stores the locals into the context and reloads them after it.
  bool calls = false;
  // In a kernel: CR's fields set anew from CR as a whole (a call out, or CR written whole).
  bool sets_whole_cr = false;
  bool reads_whole_cr = false;
  // In a kernel: its code names XER's local; and every use it makes of a CR field's local is a
  // compare that sets it (of XER's SO) or a test of its LT, GT or EQ bit, so that no code reads a
  // field's SO bit apart from XER's.
  bool names_xer = false;
  // In a kernel: it stores pc (Names::StorePc) for a call that may leave there.
  bool stores_pc = false;
  // In a kernel: a way out that calls the runtime first (an instruction handed over, an exception
  // raised), which sees the cycles charged so far.
  bool hands_over = false;
  bool fields_ordered = true;
  // In a kernel: the locals its C text names (Names records them as the emitter asks for them),
  // and whether it keeps the value it stores in k_s<pc> for a forwarded load.
  KernelLocals named;
  bool captures = false;
  // In a kernel: a way out before any of the operation's effects (an access or a fast path that
  // cannot serve it hands back to the chunk's code, which runs the instruction).
  bool leaves = false;
  // In a kernel: an inline floating-point fast path on FPSCR's local, which leaves (leaves) where
  // it cannot serve the instruction.
  bool fast_path = false;
  // A kernel's test of the floating-point unit or paired singles (MSR, HID2).
  bool tests_fp_unit = false;
  bool tests_ps_unit = false;
  std::optional<FieldCompare> compare;
  std::string text;

  bool Stores() const { return store_size != 0; }
  bool Accesses() const { return load_size != 0 || store_size != 0; }
  // Whether it may change what the compare gives: its field, an operand, or every field anew.
  bool Changes(const FieldCompare& c) const;
};

// The registers an instruction of OpInfo index op reads and writes, from the opcode tables'
// flags and its fields; the rest of the record is empty.
Operation Describe(u32 pc, u32 hex, u32 op);

// What CR's fields hold at an operation, where it is known: the compare that set each last on
// every way there, with its operands unchanged since.
using FieldCompares = std::array<std::optional<FieldCompare>, 8>;

// The fields' compares after the operation.
FieldCompares ComparesAfter(const Operation& op, FieldCompares fields);

// The compares that hold at entry to each of a list of operations (a kernel's words), from the
// operations' successors (indices into the list) and the entries that control reaches with
// nothing known; whether each is reached at all goes into reached.
std::vector<FieldCompares> ReachingCompares(const std::vector<Operation>& ops,
                                            const std::vector<std::vector<size_t>>& successors,
                                            const std::vector<size_t>& entries,
                                            std::vector<bool>& reached);
} // namespace Recompiler
