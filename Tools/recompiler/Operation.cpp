/*
 * Describe works out which guest registers one instruction touches, starting from the opcode
 * table's flags and adding cases by opcode where the flags fall short. Its record feeds
 * Operation::Changes, which decides whether a known compare still holds after that instruction.
 * ComparesAfter applies this to one operation, and ReachingCompares repeats it along the
 * successors until nothing changes. The masks lean towards too much: an extra register only loses
 * a known compare, while a missing one would keep a stale one.
 */
#include "Operation.h"

#include <fmt/format.h>

#include "OpcodeTable.h"
#include "PPCDecode/Gekko.h"
#include "PPCDecode/PPCTables.h"

namespace Recompiler
{
namespace
{
// Serves GPR, FPR and CR field masks alike; the mask by 31 keeps the shift defined for any r.
u32 Bit(u32 r)
{
  return 1u << (r & 31);
}

// The kinds whose registers their fields alone do not name, looked up once.
struct Kinds
{
  u32 lmw = OpcodeIndex("lmw");
  u32 stmw = OpcodeIndex("stmw");
  u32 lswi = OpcodeIndex("lswi");
  u32 lswx = OpcodeIndex("lswx");
  u32 stswi = OpcodeIndex("stswi");
  u32 stswx = OpcodeIndex("stswx");
  u32 bcx = OpcodeIndex("bcx");
  u32 bclrx = OpcodeIndex("bclrx");
  u32 bcctrx = OpcodeIndex("bcctrx");
  u32 mfspr = OpcodeIndex("mfspr");
  u32 mtspr = OpcodeIndex("mtspr");
  u32 mcrxr = OpcodeIndex("mcrxr");
};

const Kinds& K()
{
  // Built on the first call, so the name lookups do not run during static initialization.
  static const Kinds kinds;
  return kinds;
}

// Every GPR from r up: the multiple-word transfers.
u32 From(u32 r)
{
  // From(29) gives 0xE0000000, which is r29 to r31. r must be below 32, since a wider shift is
  // undefined.
  return r == 0 ? ~0u : ~0u << r;
}

// The special register a move names, as what it reads or writes.
void SprUse(u32 spr, RegisterUse& use)
{
  // A move of any other special register leaves the record as it was.
  if (spr == 1)
    use.xer = RegisterUse::kXerAll;
  else if (spr == 8)
    use.lr = true;
  else if (spr == 9)
    use.ctr = true;
}
} // namespace

RegisterUse& RegisterUse::operator|=(const RegisterUse& other)
{
  gpr |= other.gpr;
  fpr |= other.fpr;
  cr |= other.cr;
  xer |= other.xer;
  lr = lr || other.lr;
  ctr = ctr || other.ctr;
  fpscr = fpscr || other.fpscr;
  return *this;
}

KernelLocals& KernelLocals::operator|=(const KernelLocals& other)
{
  gpr |= other.gpr;
  ps0 |= other.ps0;
  ps1 |= other.ps1;
  cr |= other.cr;
  xer = xer || other.xer;
  ctr = ctr || other.ctr;
  lr = lr || other.lr;
  fpscr = fpscr || other.fpscr;
  msr = msr || other.msr;
  hid2 = hid2 || other.hid2;
  fprf = fprf || other.fprf;
  return *this;
}

// Intersects the locals held with the registers written. A written FPR counts for both of its
// halves, and FPSCR's write also covers the pending FPRF class.
KernelLocals KernelLocals::Written(const RegisterUse& use) const
{
  KernelLocals out;
  out.gpr = gpr & use.gpr;
  out.ps0 = ps0 & use.fpr;
  out.ps1 = ps1 & use.fpr;
  out.cr = cr & use.cr;
  out.xer = xer && use.xer != 0;
  out.ctr = ctr && use.ctr;
  out.lr = lr && use.lr;
  out.fpscr = fpscr && use.fpscr;
  out.fprf = fprf && use.fpscr;
  return out;
}

bool KernelLocals::Empty() const
{
  return gpr == 0 && ps0 == 0 && ps1 == 0 && cr == 0 && !xer && !ctr && !lr && !fpscr && !msr &&
         !hid2 && !fprf;
}

std::string FieldCompare::Statement() const
{
  return fmt::format("k_c{} = {};", field, value);
}

bool Operation::Changes(const FieldCompare& c) const
{
  // Any XER write counts against a compare that copies SO, even one of the carry alone.
  return calls || sets_whole_cr || writes.Field(c.field) || (writes.gpr & c.gprs) != 0 ||
         (c.xer && writes.xer != 0);
}

Operation Describe(u32 pc, u32 hex, u32 op)
{
  Operation o;
  o.pc = pc;
  o.hex = hex;
  o.op = op;
  // Index 0 gives a record with no reads or writes. EmitKernel also passes 0 on purpose, for words
  // whose text it supplies itself.
  if (op == 0)
    return o;
  const OpInfo& info = PPCTables::GetOpInfoByIndex(op);
  const OpcodeEntry& entry = OpcodeAt(op);
  const UGeckoInstruction inst(hex);
  const u64 f = info.flags;
  RegisterUse& in = o.reads;
  RegisterUse& out = o.writes;
  o.ends_block = entry.Has(kEndsBlock) || (f & FL_ENDBLOCK) != 0;

  // GPRs.
  if ((f & FL_IN_A) != 0 || ((f & FL_IN_A0) != 0 && inst.RA != 0))
    in.gpr |= Bit(inst.RA);
  if ((f & FL_IN_B) != 0)
    in.gpr |= Bit(inst.RB);
  if ((f & FL_IN_S) != 0)
    in.gpr |= Bit(inst.RS);
  if ((f & FL_OUT_D) != 0)
    out.gpr |= Bit(inst.RD);
  if ((f & FL_OUT_A) != 0)
    out.gpr |= Bit(inst.RA);
  // How many registers a string load fills depends on its byte count, and the run can wrap from
  // r31 to r0, so all 32 are taken. lmw fills exactly RD to r31.
  if (op == K().lmw || op == K().lswi || op == K().lswx)
    out.gpr |= From(op == K().lmw ? inst.RD : 0);
  if (op == K().stmw || op == K().stswi || op == K().stswx)
    in.gpr |= From(op == K().stmw ? inst.RS : 0);
  if (op == K().lswx || op == K().stswx)
    in.xer |= RegisterUse::kXerCount;

  // FPRs: FS and FD are the same field.
  if ((f & (FL_IN_FLOAT_A | FL_IN_FLOAT_A_BITEXACT)) != 0)
    in.fpr |= Bit(inst.FA);
  if ((f & (FL_IN_FLOAT_B | FL_IN_FLOAT_B_BITEXACT)) != 0)
    in.fpr |= Bit(inst.FB);
  if ((f & (FL_IN_FLOAT_C | FL_IN_FLOAT_C_BITEXACT)) != 0)
    in.fpr |= Bit(inst.FC);
  if ((f & (FL_IN_FLOAT_S | FL_IN_FLOAT_D)) != 0)
    in.fpr |= Bit(inst.FD);
  if ((f & FL_OUT_FLOAT_D) != 0)
    out.fpr |= Bit(inst.FD);
  if ((f & (FL_SET_FPRF | FL_READ_FPRF | FL_FLOAT_EXCEPTION | FL_FLOAT_DIV)) != 0 ||
      info.type == OpType::SystemFP)
    in.fpscr = out.fpscr = true;

  // CR's fields. A result's CR0 copies XER's SO, as a compare does.
  const bool rc = inst.Rc != 0;
  if ((f & FL_SET_CR0) != 0 || ((f & FL_RC_BIT) != 0 && rc))
  {
    out.cr |= Bit(0);
    in.xer |= RegisterUse::kXerSo;
  }
  if ((f & FL_SET_CR1) != 0 || ((f & FL_RC_BIT_F) != 0 && rc))
    out.cr |= Bit(1);
  if ((f & FL_SET_CRn) != 0)
  {
    out.cr |= Bit(inst.CRFD);
    // Integer compares copy SO into the field's last bit; a floating-point compare puts its
    // unordered result there instead.
    if (info.type == OpType::Integer)
      in.xer |= RegisterUse::kXerSo;
  }
  if ((f & FL_READ_CRn) != 0)
    in.cr |= Bit(inst.CRFS);
  // With BO's 0x10 bit set the branch ignores the condition. Otherwise BI numbers a single CR bit:
  // BI 10 lies in field 2.
  if ((f & FL_READ_CR_BI) != 0 && (inst.BO & 0x10) == 0)
    in.cr |= Bit(inst.BI / 4);
  if ((f & FL_SET_ALL_CR) != 0)
    out.cr = 0xFF;
  if ((f & FL_READ_ALL_CR) != 0)
    in.cr = 0xFF;
  if (info.type == OpType::CR)
  {
    // A bit of a field: the field's other bits stay.
    in.cr |= Bit(inst.CRBA / 4) | Bit(inst.CRBB / 4) | Bit(inst.CRBD / 4);
    out.cr |= Bit(inst.CRBD / 4);
  }

  // XER.
  if ((f & FL_SET_CA) != 0)
    out.xer |= RegisterUse::kXerCa;
  if ((f & FL_READ_CA) != 0)
    in.xer |= RegisterUse::kXerCa;
  // SO is sticky: the new value depends on the old one, so it is read as well as written.
  if ((f & FL_SET_OE) != 0 && inst.OE)
  {
    out.xer |= RegisterUse::kXerOv | RegisterUse::kXerSo;
    in.xer |= RegisterUse::kXerSo;
  }
  if (op == K().mcrxr)
  {
    in.xer = RegisterUse::kXerAll;
    out.xer = RegisterUse::kXerAll;
  }

  // LR, CTR and the moves of special registers.
  if (entry.Has(kBranch))
  {
    if (inst.LK)
      out.lr = true;
    // A clear 4 bit in BO means that the branch decrements CTR and tests it. BO 16 (bdnz) does so,
    // BO 20 (always) does not.
    if ((op == K().bcx || op == K().bclrx) && (inst.BO & 4) == 0)
      in.ctr = out.ctr = true;
    if (op == K().bclrx)
      in.lr = true;
    if (op == K().bcctrx)
      in.ctr = true;
  }
  if (op == K().mfspr)
    SprUse(inst.GetSPR(), in);
  if (op == K().mtspr)
    SprUse(inst.GetSPR(), out);
  return o;
}

FieldCompares ComparesAfter(const Operation& op, FieldCompares fields)
{
  // Old compares are dropped before the new one is recorded; the other way round, the operation's
  // own write of the field would erase its compare.
  for (std::optional<FieldCompare>& known : fields)
  {
    if (known && op.Changes(*known))
      known.reset();
  }
  if (op.compare)
    fields[op.compare->field] = op.compare;
  return fields;
}

// A forward pass over a worklist. Each list in successors must hold indices below ops.size(), with
// one list per operation. After the first arrival a word can only lose compares, at most eight
// times, so loops in the flow still terminate.
std::vector<FieldCompares> ReachingCompares(const std::vector<Operation>& ops,
                                            const std::vector<std::vector<size_t>>& successors,
                                            const std::vector<size_t>& entries,
                                            std::vector<bool>& reached)
{
  std::vector<FieldCompares> reaching(ops.size());
  reached.assign(ops.size(), false);
  std::vector<bool> entry(ops.size(), false);
  std::vector<size_t> work;
  for (const size_t i : entries)
  {
    if (i < ops.size() && !entry[i])
    {
      entry[i] = reached[i] = true;
      work.push_back(i);
    }
  }
  while (!work.empty())
  {
    const size_t i = work.back();
    work.pop_back();
    const FieldCompares after = ComparesAfter(ops[i], reaching[i]);
    for (const size_t next : successors[i])
    {
      bool changed = !reached[next];
      if (!reached[next])
      {
        reached[next] = true;
        reaching[next] = entry[next] ? FieldCompares() : after;
      }
      else
      {
        for (size_t f = 0; f < after.size(); ++f)
        {
          // Only a compare that is identical on both ways survives: if field 0 was set from
          // different operands, it becomes unknown and stays so.
          if (reaching[next][f] && reaching[next][f] != after[f])
          {
            reaching[next][f].reset();
            changed = true;
          }
        }
      }
      if (changed)
        work.push_back(next);
    }
  }
  return reaching;
}
} // namespace Recompiler
