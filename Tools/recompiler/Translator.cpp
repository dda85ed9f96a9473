#include "Translator.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "Common/GekkoDisassembler.h"
#include "Core/PowerPC/Gekko.h"
#include "Core/PowerPC/PPCTables.h"
#include "LoopAnalysis.h"

namespace Recompiler
{
namespace
{
// Instruction kinds the runtime executes for the module: string and reservation transfers,
// segment and TLB maintenance, FPSCR writes (which change the host's rounding mode) and the
// cache-zeroing and external-control instructions.
constexpr std::string_view kHandover[] = {
    "lswx",  "lswi",    "stswx",   "stswi",   "lwarx",  "stwcxd", "eciwx",
    "ecowx", "tlbie",   "tlbsync", "mtsr",    "mtsrin", "dcbz",   "dcbz_l",
    "dcba",  "mtfsb0x", "mtfsb1x", "mtfsfix", "mtfsfx", "mcrfs",
};

constexpr std::string_view kNoEffect[] = {"dcbt", "dcbtst", "eieio", "isync"};

std::string Hex(u32 v)
{
  return fmt::format("0x{:08X}u", v);
}

std::string Label(u32 address)
{
  return fmt::format("L_{:08X}", address);
}

// The target of a direct branch (bx or bcx) at pc.
u32 BranchTarget(std::string_view name, UGeckoInstruction inst, u32 pc)
{
  const u32 displacement = static_cast<u32>(name == "bx" ? inst.LI << 2 : inst.BD << 2);
  return inst.AA ? displacement : pc + displacement;
}

bool IsCall(std::string_view name, UGeckoInstruction inst)
{
  return (name == "bx" || name == "bcx" || name == "bclrx" || name == "bcctrx") && inst.LK;
}

// Kinds after which the next word begins a block: branches, exits and cache instructions.
bool EndsBlock(std::string_view name, Treatment treatment)
{
  static const std::string_view kEnders[] = {"bx",  "bcx",   "bclrx", "bcctrx", "sc",
                                             "rfi", "dcbst", "dcbf",  "dcbi",   "icbi"};
  return treatment == Treatment::Handover ||
         std::find(std::begin(kEnders), std::end(kEnders), name) != std::end(kEnders);
}

// The special-purpose registers that generated code moves itself; the others go to the runtime.
bool IsContextSPR(u32 spr, bool is_mtspr)
{
  return spr == 1 || spr == 8 || spr == 9 || spr == 26 || spr == 27 || (spr >= 912 && spr <= 919) ||
         (!is_mtspr && (spr == 268 || spr == 269));
}

const char* CacheKind(std::string_view name)
{
  if (name == "dcbst")
    return "STATICRECOMP_CACHE_DCBST";
  if (name == "dcbf")
    return "STATICRECOMP_CACHE_DCBF";
  if (name == "dcbi")
    return "STATICRECOMP_CACHE_DCBI";
  return "STATICRECOMP_CACHE_ICBI";
}

// The arithmetic helper of an instruction kind that works on register numbers, or null.
const char* ArithmeticHelper(std::string_view name)
{
  static const std::pair<std::string_view, const char*> kHelpers[] = {
      {"faddx", "ppc_fadd"},          {"fsubx", "ppc_fsub"},
      {"fmulx", "ppc_fmul"},          {"fdivx", "ppc_fdiv"},
      {"faddsx", "ppc_fadds"},        {"fsubsx", "ppc_fsubs"},
      {"fmulsx", "ppc_fmuls"},        {"fdivsx", "ppc_fdivs"},
      {"frspx", "ppc_frsp"},          {"ps_add", "ppc_ps_add"},
      {"ps_sub", "ppc_ps_sub"},       {"ps_div", "ppc_ps_div"},
      {"ps_mul", "ppc_ps_mul"},       {"ps_muls0", "ppc_ps_muls0"},
      {"ps_muls1", "ppc_ps_muls1"},   {"ps_madd", "ppc_ps_madd"},
      {"ps_msub", "ppc_ps_madd"},     {"ps_nmadd", "ppc_ps_madd"},
      {"ps_nmsub", "ppc_ps_madd"},    {"ps_madds0", "ppc_ps_madds0"},
      {"ps_madds1", "ppc_ps_madds1"}, {"ps_sum0", "ppc_ps_sum0"},
      {"ps_sum1", "ppc_ps_sum1"},     {"ps_res", "ppc_ps_res"},
      {"ps_rsqrte", "ppc_ps_rsqrte"},
  };
  for (const auto& [kind, helper] : kHelpers)
  {
    if (kind == name)
      return helper;
  }
  return nullptr;
}
} // namespace

bool LookUpTreatment(std::string_view opname, Treatment& treatment)
{
  static const std::unordered_map<std::string_view, Treatment> kTable = []
  {
    std::unordered_map<std::string_view, Treatment> table;
    for (std::string_view name : kHandover)
      table[name] = Treatment::Handover;
    for (std::string_view name : kNoEffect)
      table[name] = Treatment::NoEffect;
    static const std::string_view kNative[] = {
        "twi",      "mulli",    "subfic",     "cmpli",      "cmpi",       "addic",
        "addic_rc", "addi",     "addis",      "bcx",        "sc",         "bx",
        "rlwimix",  "rlwinmx",  "rlwnmx",     "ori",        "oris",       "xori",
        "xoris",    "andi_rc",  "andis_rc",   "lwz",        "lwzu",       "lbz",
        "lbzu",     "stw",      "stwu",       "stb",        "stbu",       "lhz",
        "lhzu",     "lha",      "lhau",       "sth",        "sthu",       "lmw",
        "stmw",     "lfs",      "lfsu",       "lfd",        "lfdu",       "stfs",
        "stfsu",    "stfd",     "stfdu",      "ps_sel",     "ps_neg",     "ps_mr",
        "ps_nabs",  "ps_abs",   "ps_merge00", "ps_merge01", "ps_merge10", "ps_merge11",
        "mcrf",     "bclrx",    "crnor",      "rfi",        "crandc",     "crxor",
        "crnand",   "crand",    "creqv",      "crorc",      "cror",       "bcctrx",
        "cmp",      "tw",       "subfcx",     "addcx",      "mulhwux",    "mfcr",
        "lwzx",     "slwx",     "cntlzwx",    "andx",       "cmpl",       "subfx",
        "dcbst",    "lwzux",    "andcx",      "mulhwx",     "mfmsr",      "dcbf",
        "lbzx",     "negx",     "lbzux",      "norx",       "subfex",     "addex",
        "mtcrf",    "mtmsr",    "stwx",       "stwux",      "subfzex",    "addzex",
        "stbx",     "subfmex",  "addmex",     "mullwx",     "stbux",      "addx",
        "lhzx",     "eqvx",     "lhzux",      "xorx",       "mfspr",      "lhax",
        "mftb",     "lhaux",    "sthx",       "orcx",       "sthux",      "orx",
        "divwux",   "mtspr",    "dcbi",       "nandx",      "divwx",      "mcrxr",
        "subfcox",  "addcox",   "lwbrx",      "lfsx",       "srwx",       "subfox",
        "lfsux",    "mfsr",     "sync",       "lfdx",       "negox",      "lfdux",
        "subfeox",  "addeox",   "mfsrin",     "stwbrx",     "stfsx",      "stfsux",
        "subfzeox", "addzeox",  "stfdx",      "subfmeox",   "addmeox",    "mullwox",
        "stfdux",   "addox",    "lhbrx",      "srawx",      "srawix",     "sthbrx",
        "extshx",   "extsbx",   "divwuox",    "icbi",       "stfiwx",     "divwox",
        "fselx",    "fnegx",    "fmrx",       "fnabsx",     "fabsx",      "mffsx",
        "faddx",    "fsubx",    "fmulx",      "fdivx",      "faddsx",     "fsubsx",
        "fmulsx",   "fdivsx",   "fmaddx",     "fmsubx",     "fnmaddx",    "fnmsubx",
        "fmaddsx",  "fmsubsx",  "fnmaddsx",   "fnmsubsx",   "frspx",      "fctiwx",
        "fctiwzx",  "fresx",    "frsqrtex",   "fcmpu",      "fcmpo",      "ps_add",
        "ps_sub",   "ps_mul",   "ps_div",     "ps_muls0",   "ps_muls1",   "ps_madd",
        "ps_msub",  "ps_nmadd", "ps_nmsub",   "ps_madds0",  "ps_madds1",  "ps_sum0",
        "ps_sum1",  "ps_res",   "ps_rsqrte",  "ps_cmpu0",   "ps_cmpo0",   "ps_cmpu1",
        "ps_cmpo1", "psq_l",    "psq_lu",     "psq_st",     "psq_stu",    "psq_lx",
        "psq_lux",  "psq_stx",  "psq_stux",
    };
    for (std::string_view name : kNative)
      table[name] = Treatment::Native;
    return table;
  }();
  const auto it = kTable.find(opname);
  if (it == kTable.end())
    return false;
  treatment = it->second;
  return true;
}

Translator::Translator(const ModuleLayout& layout) : m_layout(layout)
{
  Analyse();
}

size_t Translator::IndexOf(u32 address) const
{
  const auto& ranges = m_layout.GetCodeRanges();
  for (size_t i = 0; i < ranges.size(); ++i)
  {
    if (address >= ranges[i].begin && address < ranges[i].end)
      return m_range_first_word[i] + (address - ranges[i].begin) / 4;
  }
  return m_words.size();
}

Translator::Word& Translator::At(u32 address)
{
  return m_words[IndexOf(address)];
}

const Translator::Word& Translator::At(u32 address) const
{
  return m_words[IndexOf(address)];
}

void Translator::Analyse()
{
  for (const AddressRange& range : m_layout.GetCodeRanges())
  {
    m_range_first_word.push_back(m_words.size());
    for (u32 address = range.begin; address < range.end; address += 4)
    {
      Word word;
      word.hex = m_layout.WordAt(address);
      const u32 primary = PPCTables::GetPrimaryOpInfoIndex(word.hex >> 26);
      const bool decodes = PPCTables::GetOpInfoByIndex(primary).type != OpType::Unknown &&
                           PPCTables::IsValidInstruction(word.hex, address);
      word.op = decodes ? PPCTables::GetOpInfoIndex(word.hex) : 0;
      m_words.push_back(word);
    }
  }

  const auto mark = [this](u32 address)
  {
    if (m_layout.IsCode(address))
      At(address).block_start = true;
  };
  mark(m_layout.GetEntry());
  m_return_addresses.resize(m_layout.GetChunks().size());
  for (const Chunk& chunk : m_layout.GetChunks())
    mark(chunk.begin);

  for (const AddressRange& range : m_layout.GetCodeRanges())
  {
    for (u32 address = range.begin; address < range.end; address += 4)
    {
      const Word& word = At(address);
      if (word.op == 0)
        continue;
      const std::string_view name = PPCTables::GetOpInfoByIndex(word.op).opname;
      const UGeckoInstruction inst(word.hex);
      Treatment treatment = Treatment::Handover;
      LookUpTreatment(name, treatment);
      if ((name == "mfspr" || name == "mtspr") && !IsContextSPR(inst.GetSPR(), name == "mtspr"))
        treatment = Treatment::Handover;
      if (name == "bx" || name == "bcx")
        mark(BranchTarget(name, inst, address));
      if (EndsBlock(name, treatment) && address + 4 < range.end)
        mark(address + 4);
      if (IsCall(name, inst))
      {
        const int chunk = m_layout.ChunkOf(address);
        if (chunk >= 0 && m_layout.ChunkOf(address + 4) == chunk)
          m_return_addresses[chunk].insert(address + 4);
      }
      if (name == "icbi")
      {
        if (!m_smc_ranges.empty() && m_smc_ranges.back().end == address)
          m_smc_ranges.back().end = address + 4;
        else
          m_smc_ranges.push_back({address, address + 4});
      }
    }
  }
}

// Where translated code finds the guest registers: in the context (chunk functions) or in
// locals that a loop kernel keeps in host registers, and how it leaves or calls out.
struct Names
{
  bool kernel = false;
  // In a kernel, what leaving at this instruction gives back: the charge of the block that
  // starts here, which the chunk's code charges again when it runs the instruction.
  u32 refund = 0;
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
  // Floating-point transfers whose alignment the entry test has shown.
  const std::set<u32>* aligned = nullptr;
  // In a kernel's block, the FPRs whose ps0 is known finite: the operands and results of
  // double adds, subtracts, multiplies and divides whose result test passed. Such an operation
  // of finite operands needs no test of its own result: it is finite or an overflow to
  // infinity, which the helper gives in the same way (no invalid operation can arise).
  std::set<u32>* finite = nullptr;

  std::string Gpr(u32 r) const
  {
    return kernel ? fmt::format("k_r{}", r) : fmt::format("ctx->gpr[{}]", r);
  }
  std::string GprOrZero(u32 r) const { return r == 0 ? std::string("0u") : Gpr(r); }
  std::string F0(u32 r) const
  {
    return kernel ? fmt::format("k_f{}", r) : fmt::format("ctx->ps0[{}]", r);
  }
  std::string F1(u32 r) const
  {
    return kernel ? fmt::format("k_p{}", r) : fmt::format("ctx->ps1[{}]", r);
  }
  std::string Field(std::string_view field) const
  {
    return fmt::format(fmt::runtime(kernel ? "k_{}" : "ctx->{}"), field);
  }
  std::string Cr() const { return Field("cr"); }
  std::string Xer() const { return Field("xer"); }
  std::string Ctr() const { return Field("ctr"); }
  std::string Lr() const { return Field("lr"); }
  std::string Fpscr() const { return Field("fpscr"); }
  std::string Msr() const { return Field("msr"); }
  std::string Hid2() const { return Field("hid2"); }

  // Leaving generated code: a kernel first stores its locals.
  std::string Leave() const { return kernel ? "RECOMP_KERNEL_FLUSH(); return;" : "return;"; }
  // A call after which the dispatch ends.
  std::string CallAndLeave(const std::string& call) const
  {
    return (kernel ? "RECOMP_KERNEL_FLUSH(); " : "") + call + "; return;";
  }
  // A call that may read or change guest state, after which the block goes on.
  std::string Call(const std::string& call) const
  {
    return kernel ? "RECOMP_KERNEL_CALL(" + call + ");" : call + ";";
  }
  // In a kernel, FPRF of the last result stays pending until something may read FPSCR:
  // SettleFprf() writes it into k_fpscr, Pending() makes a result (the kind RECOMP_FPRF_DOUBLE
  // or RECOMP_FPRF_SINGLE) the pending one.
  std::string SettleFprf() const
  {
    return kernel ? "k_fpscr = recomp_fprf_settle(k_fpscr, k_fprf_kind, k_fprf_src); "
                    "k_fprf_kind = RECOMP_FPRF_NONE; "
                  : "";
  }
  // result: a bit pattern, or with value set a double.
  std::string Pending(const char* kind, const std::string& result, bool value = false) const
  {
    return fmt::format(" k_fprf_src{} = {}; k_fprf_kind = {};", value ? ".v" : "", result, kind);
  }
  // A floating-point helper: it works on the named registers (both halves), FPSCR and CR
  // only, so a kernel stores and reloads just those around it.
  std::string FloatCall(const std::string& call, std::initializer_list<u32> registers) const
  {
    if (!kernel)
      return call + ";";
    std::string before = SettleFprf() + "ctx->fpscr = k_fpscr; ctx->cr = k_cr;";
    std::string after = " k_fpscr = ctx->fpscr; k_cr = ctx->cr;";
    std::set<u32> seen;
    for (u32 r : registers)
    {
      if (!seen.insert(r).second)
        continue;
      before += fmt::format(" ctx->ps0[{}] = k_f{}; ctx->ps1[{}] = k_p{};", r, r, r, r);
      after += fmt::format(" k_f{} = ctx->ps0[{}]; k_p{} = ctx->ps1[{}];", r, r, r, r);
    }
    return fmt::format("{{ {} {};{} }}", before, call, after);
  }
  // A kernel's inline fast path that cannot serve the instruction at pc leaves the kernel there,
  // before any of its effects, and the chunk's code runs it through its helper: no call in the
  // kernel keeps floating-point values out of host registers.
  std::string LeaveAt(u32 pc) const
  {
    return fmt::format("RECOMP_KERNEL_LEAVE(0x{:08X}u, {});", pc, refund);
  }
  std::string Load(const std::string& ea, u32 size, u32 pc) const
  {
    if (!kernel)
      return fmt::format("ppc_load_at(ctx, {}, {}u, 0x{:08X}u)", ea, size, pc);
    if (accesses != nullptr)
      (*accesses)[pc] = size;
    if (forwarding != nullptr && forwarding->loads.contains(pc))
      return forwarding->loads.at(pc);
    if (slot_of != nullptr && slot_of->contains(pc))
      return fmt::format("((void)({}), {})", ea, slot_of->at(pc));
    if (in_ram != nullptr && in_ram->contains(pc))
      return fmt::format("RECOMP_KERNEL_LOAD_RAM({}, {}u)", ea, size);
    return fmt::format("RECOMP_KERNEL_LOAD({}, {}u, 0x{:08X}u, {})", ea, size, pc, refund);
  }
  std::string Store(const std::string& ea, const std::string& value, u32 size, u32 pc) const
  {
    if (!kernel)
      return fmt::format("ppc_store_at(ctx, {}, {}, {}u, 0x{:08X}u);", ea, value, size, pc);
    if (accesses != nullptr)
      (*accesses)[pc] = size;
    const std::string keep = forwarding != nullptr && forwarding->captures.contains(pc)
                                 ? fmt::format(" k_s{:08X} = {};", pc, value)
                                 : std::string();
    if (slot_of != nullptr && slot_of->contains(pc))
      return fmt::format("(void)({}); {} = {};", ea, slot_of->at(pc), value) + keep;
    if (in_ram != nullptr && in_ram->contains(pc))
      return fmt::format("RECOMP_KERNEL_STORE_RAM({}, {}, {}u);", ea, value, size) + keep;
    return fmt::format("RECOMP_KERNEL_STORE({}, {}, {}u, 0x{:08X}u, {});", ea, value, size, pc,
                       refund) +
           keep;
  }
};

// How control leaves one instruction for a known address.
struct Flow
{
  std::function<std::string(u32 target, u32 from)> jump;
  std::function<std::string(u32 target, u32 from)> call;       // chunk functions only
  std::function<std::string(const char* target)> local_return; // chunk functions only
};

namespace
{
// The inline fast path of a floating-point kind for a kernel: its function in
// module/StaticRecompFloatFast.h and how its operands and results are laid out.
enum class FastForm
{
  Double,     // f(fpscr, x, y, &r): ps0 = r
  Single,     // f(fpscr, x, y, &r): ps0 = ps1 = r
  SingleOne,  // f(fpscr, x, &r): ps0 = ps1 = r
  DoubleOne,  // f(fpscr, x, &r): ps0 = r
  Pair,       // f(fpscr, x0, x1, y0, y1, &r0, &r1)
  PairScalar, // f(fpscr, x0, x1, y, &r0, &r1)
};

struct FastPath
{
  std::string_view kind;
  const char* function;
  FastForm form;
  char second; // the second operand's field: 'b' or 'c'
};

constexpr FastPath kFastPaths[] = {
    {"faddx", "recomp_fast_fadd", FastForm::Double, 'b'},
    {"fsubx", "recomp_fast_fsub", FastForm::Double, 'b'},
    {"fmulx", "recomp_fast_fmul", FastForm::Double, 'c'},
    {"fdivx", "recomp_fast_fdiv", FastForm::Double, 'b'},
    {"faddsx", "recomp_fast_fadds", FastForm::Single, 'b'},
    {"fsubsx", "recomp_fast_fsubs", FastForm::Single, 'b'},
    {"fmulsx", "recomp_fast_fmuls", FastForm::Single, 'c'},
    {"fdivsx", "recomp_fast_fdivs", FastForm::Single, 'b'},
    {"frspx", "recomp_fast_frsp", FastForm::SingleOne, 'b'},
    {"fctiwx", "recomp_fast_fctiw", FastForm::DoubleOne, 'b'},
    {"fctiwzx", "recomp_fast_fctiwz", FastForm::DoubleOne, 'b'},
    {"ps_add", "recomp_fast_ps_add", FastForm::Pair, 'b'},
    {"ps_sub", "recomp_fast_ps_sub", FastForm::Pair, 'b'},
    {"ps_div", "recomp_fast_ps_div", FastForm::Pair, 'b'},
    {"ps_mul", "recomp_fast_ps_mul", FastForm::Pair, 'c'},
    {"ps_muls0", "recomp_fast_ps_muls0", FastForm::PairScalar, '0'},
    {"ps_muls1", "recomp_fast_ps_muls1", FastForm::PairScalar, '1'},
};

// rotl(value, sh) & mask as the host computes it best: a shift where the mask drops the bits
// the rotation wraps around (slwi, srwi and the extractions), the rotation otherwise.
std::string RotateAndMask(const std::string& value, u32 sh, u32 mask)
{
  if (sh == 0)
    return fmt::format("{} & {}", value, Hex(mask));
  const u32 left = 0xFFFFFFFFu << sh, right = 0xFFFFFFFFu >> (32 - sh);
  if ((mask & ~left) == 0)
    return mask == left ? fmt::format("{} << {}", value, sh)
                        : fmt::format("({} << {}) & {}", value, sh, Hex(mask));
  if ((mask & ~right) == 0)
    return mask == right ? fmt::format("{} >> {}", value, 32 - sh)
                         : fmt::format("({} >> {}) & {}", value, 32 - sh, Hex(mask));
  return fmt::format("recomp_rotl({}, {}) & {}", value, sh, Hex(mask));
}

// The operation of a scalar add, subtract, multiply or divide (double or single), else null.
const char* ScalarOp(std::string_view name)
{
  static constexpr std::pair<std::string_view, const char*> kOps[] = {
      {"fadd", "RECOMP_FAST_ADD"},
      {"fsub", "RECOMP_FAST_SUB"},
      {"fmul", "RECOMP_FAST_MUL"},
      {"fdiv", "RECOMP_FAST_DIV"},
  };
  for (const auto& [prefix, op] : kOps)
  {
    if (name.starts_with(prefix) && (name.substr(4) == "x" || name.substr(4) == "sx"))
      return op;
  }
  return nullptr;
}

const FastPath* FindFastPath(std::string_view kind)
{
  for (const FastPath& path : kFastPaths)
  {
    if (path.kind == kind)
      return &path;
  }
  return nullptr;
}

// Kinds that a loop kernel cannot hold: calls, returns and indirect branches, exits to the
// runtime, and instructions that change the machine state around the registers.
bool EndsKernel(std::string_view name)
{
  static const std::string_view kKinds[] = {
      "bclrx", "bcctrx", "sc",   "rfi",  "tw",    "twi",   "lmw",  "stmw", "dcbst",
      "dcbf",  "dcbi",   "icbi", "sync", "mfmsr", "mtmsr", "mftb", "mfsr", "mfsrin",
  };
  return std::find(std::begin(kKinds), std::end(kKinds), name) != std::end(kKinds);
}

// Whether text uses the identifier name (not just a longer one that starts with it).
bool UsesName(const std::string& text, const std::string& name)
{
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
  {
    const size_t end = at + name.size();
    if (end == text.size() ||
        !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
      return true;
  }
  return false;
}
} // namespace

u32 Translator::BlockCost(u32 pc, u32 end) const
{
  u32 cost = 0;
  for (u32 a = pc; a < end; a += 4)
  {
    const Word& w = At(a);
    if (a != pc && w.block_start)
      break;
    cost += w.op != 0 ? PPCTables::GetOpInfoByIndex(w.op).num_cycles : 0;
  }
  return cost;
}

bool Translator::FitsKernel(u32 address) const
{
  const Word& word = At(address);
  if (word.op == 0)
    return false;
  const std::string_view name = PPCTables::GetOpInfoByIndex(word.op).opname;
  const UGeckoInstruction inst(word.hex);
  Treatment treatment = Treatment::Handover;
  LookUpTreatment(name, treatment);
  if (treatment == Treatment::Handover || EndsKernel(name) || IsCall(name, inst))
    return false;
  if (name == "mfspr" || name == "mtspr")
  {
    const u32 spr = inst.GetSPR();
    return spr == 1 || spr == 8 || spr == 9;
  }
  return true;
}

std::vector<Translator::Loop> Translator::FindLoops(const Chunk& chunk) const
{
  // Each back-edge head with the last branch back to it: the loop is the run of words between.
  std::map<u32, u32> last_back_edge;
  for (u32 pc = chunk.begin; pc < chunk.end; pc += 4)
  {
    u32 target;
    if (DirectTarget(pc, target) && target <= pc && target >= chunk.begin && (target & 3) == 0)
      last_back_edge[target] = std::max(last_back_edge[target], pc);
  }
  std::vector<Loop> loops;
  for (const auto& [head, back] : last_back_edge)
  {
    if ((back - head) / 4 >= kMaxKernelWords)
      continue;
    Loop loop;
    loop.head = head;
    loop.back = back;
    bool fits = true;
    for (u32 pc = head; pc <= back && fits; pc += 4)
    {
      u32 target;
      fits = FitsKernel(pc);
      if (!fits || !DirectTarget(pc, target))
        continue;
      // Innermost loops only: every other branch inside goes forward.
      if (target >= head && target <= back)
        fits = target == head || target > pc;
      else
        loop.exits.insert(target);
    }
    if (!fits)
      continue;
    loop.exits.insert(back + 4);
    loops.push_back(std::move(loop));
  }
  return loops;
}

bool Translator::DirectTarget(u32 pc, u32& target) const
{
  const Word& word = At(pc);
  if (word.op == 0)
    return false;
  const std::string_view name = PPCTables::GetOpInfoByIndex(word.op).opname;
  const UGeckoInstruction inst(word.hex);
  if (inst.LK || (name != "bx" && name != "bcx"))
    return false;
  target = BranchTarget(name, inst, pc);
  return true;
}

std::string Translator::TranslateInstruction(const Names& n, const Flow& flow, u32 pc)
{
  const Word& word = At(pc);
  const OpInfo& info = PPCTables::GetOpInfoByIndex(word.op);
  const std::string_view name = info.opname;
  const UGeckoInstruction inst(word.hex);
  Treatment treatment = Treatment::Handover;
  LookUpTreatment(name, treatment);
  const u32 d = inst.RD, a = inst.RA, b = inst.RB, s = inst.RS;
  const std::string simm = Hex(static_cast<u32>(inst.SIMM_16));
  const std::string cr = n.Cr(), xer = n.Xer();
  // Any other floating-point instruction may change an FPR: what is known finite is forgotten.
  bool tracked = false;
  const bool floating =
      name[0] == 'f' || name.starts_with("lf") || name.starts_with("ps") || name == "mffsx";
  const u32 rc_reg = (info.flags & FL_OUT_A) != 0 ? a : d;
  const auto cr0 = [&](const std::string& value)
  { return fmt::format(" recomp_cr0(&{}, {}, {});", cr, xer, value); };
  const std::string rc = inst.Rc ? cr0(n.Gpr(rc_reg)) : std::string();
  // CR1 copies FX, FEX, VX and OX: a kernel's pending FPRF class need not be settled for it.
  const std::string cr1 = inst.Rc ? fmt::format(" recomp_cr1(&{}, {});", cr, n.Fpscr()) : "";
  const auto set_ca = [&](const std::string& carry)
  { return fmt::format("recomp_set_ca(&{}, {});", xer, carry); };
  const auto set_ov = [&](const std::string& overflow)
  { return fmt::format(" recomp_set_ov(&{}, {});", xer, overflow); };
  const std::string ca = fmt::format("recomp_ca({})", xer);
  const auto R = [&n](u32 r) { return n.Gpr(r); };
  const auto F0 = [&n](u32 r) { return n.F0(r); };
  const auto F1 = [&n](u32 r) { return n.F1(r); };

  const std::string fp_check =
      n.units_checked
          ? std::string()
          : fmt::format("if (({} & RECOMP_MSR_FP) == 0) {{ {} }} ", n.Msr(),
                        n.CallAndLeave(fmt::format("ppc_raise_fp_unavailable(ctx, {})", Hex(pc))));
  const std::string ps_check =
      n.units_checked
          ? std::string()
          : fmt::format("if (({} & RECOMP_HID2_PSE) == 0) {{ {} }} ", n.Hid2(),
                        n.CallAndLeave(fmt::format(
                            "ppc_raise_program_exception(ctx, PPC_PROGRAM_ILLEGAL, {})", Hex(pc))));
  const std::string privileged =
      fmt::format("if (({} & RECOMP_MSR_PR) != 0) {{ {} }} ", n.Msr(),
                  n.CallAndLeave(fmt::format(
                      "ppc_raise_program_exception(ctx, PPC_PROGRAM_PRIVILEGED, {})", Hex(pc))));
  const std::string handover = n.CallAndLeave(
      fmt::format("ppc_untranslated_instruction(ctx, {}, {})", Hex(word.hex), Hex(pc)));
  // The add family: rD = a + b + carry-in with the CA, OV and CR0 rules of each form.
  const auto add_form =
      [&](const std::string& ea, const std::string& eb, const std::string& cin, bool carry)
  {
    std::string out = fmt::format("{{ const uint32_t a = {}, b = {}; const uint64_t sum = "
                                  "(uint64_t)a + b + {}; const uint32_t r = (uint32_t)sum; ",
                                  ea, eb, cin);
    if (carry)
      out += set_ca("(uint32_t)(sum >> 32)");
    if (inst.OE)
      out += set_ov("recomp_add_overflows(a, b, r)");
    out += fmt::format(" {} = r;", R(d));
    if (inst.Rc)
      out += cr0("r");
    return out + " }";
  };
  const auto logical = [&](const char* expr)
  {
    return fmt::format("{{ const uint32_t s = {}, b = {}; {} = {};{} }}", R(s), R(b), R(a), expr,
                       rc);
  };
  const auto condition = [&](u32 bo, u32 bi, bool use_ctr) -> std::string
  {
    std::string ctr_test = "1";
    if (use_ctr && (bo & 4) == 0)
      ctr_test = n.Ctr() + ((bo & 2) ? " == 0" : " != 0");
    std::string cr_test = "1";
    if ((bo & 0x10) == 0)
      cr_test = fmt::format("{}({} & {})", (bo & 8) ? "" : "!", cr, Hex(0x80000000u >> bi));
    return fmt::format("({}) && ({})", ctr_test, cr_test);
  };
  // An access the entry test has put in RAM never wraps at 32 bits: its address is summed in 64
  // (the test bounds that sum).
  const bool proven = n.in_ram != nullptr && n.in_ram->contains(pc);
  const std::string disp = n.Wide(a) || proven ? fmt::format("({})", inst.SIMM_16) : simm;
  const auto ea_d = [&](bool update)
  {
    return (proven && !n.Wide(a) ? "(uint64_t)" : "") + (update ? R(a) : n.GprOrZero(a)) + " + " +
           disp;
  };
  const auto ea_x = [&](bool update)
  {
    const std::string sum = (update ? R(a) : n.GprOrZero(a)) + " + " + R(b);
    if (proven)
      return "(uint64_t)" + sum;
    return n.Wide(a) || n.Wide(b) ? "(uint32_t)(" + sum + ")" : sum;
  };
  // A kernel's address has its base's width (a 64-bit one only from a 64-bit base).
  const char* ea_type = n.kernel ? "auto" : "uint32_t";
  const auto update_a = [&](bool update)
  { return update ? fmt::format(" {} = ea;", R(a)) : std::string(); };
  // read: an expression of the loaded value v (u64).
  const auto load = [&](const std::string& ea, u32 size, const char* read, bool update)
  {
    return fmt::format("{{ const {} ea = {}; const uint64_t v = {}; {} = {};{} }}", ea_type, ea,
                       n.Load("ea", size, pc), R(d), read, update_a(update));
  };
  const auto store = [&](const std::string& ea, u32 size, const std::string& value, bool update)
  {
    return fmt::format("{{ const {} ea = {}; {}{} }}", ea_type, ea, n.Store("ea", value, size, pc),
                       update_a(update));
  };
  const auto fp_transfer = [&](const std::string& ea, const std::string& op, bool update)
  {
    if (n.aligned != nullptr && n.aligned->contains(pc))
      return fp_check + fmt::format("{{ const {} ea = {}; (void)ea; {}{} }}", ea_type, ea, op,
                                    update_a(update));
    return fp_check + fmt::format("{{ const {} ea = {}; if ((ea & 3) != 0) {{ {} }} {}{} }}",
                                  ea_type, ea, handover, op, update_a(update));
  };
  const auto cr_bit = [&](u32 bit) { return fmt::format("(({} >> {}) & 1u)", cr, 31 - bit); };
  const auto cr_logic = [&](const char* expr)
  {
    return fmt::format("{{ const uint32_t a = {}, b = {}; const uint32_t r = ({}) & 1u; {} = ({} "
                       "& ~{}) | (r << {}); }}",
                       cr_bit(inst.CRBA), cr_bit(inst.CRBB), expr, cr, cr,
                       Hex(0x80000000u >> inst.CRBD), 31 - inst.CRBD);
  };
  const auto fp_move = [&](const char* expr)
  {
    return fp_check + fmt::format("{} = {};{}", F0(inst.FD),
                                  fmt::format(fmt::runtime(expr), F0(inst.FB)), cr1);
  };
  const auto ps_pair = [&](const std::string& p0, const std::string& p1)
  {
    return ps_check + fp_check +
           fmt::format("{{ const uint64_t p0 = {}, p1 = {}; {} = p0; {} = p1;{} }}", p0, p1,
                       F0(inst.FD), F1(inst.FD), cr1);
  };
  const auto ps_sign = [&](const char* clear, const char* flip)
  {
    return ps_pair(fmt::format("({} & ~{}) ^ {}", F0(inst.FB), clear, flip),
                   fmt::format("({} & ~{}) ^ {}", F1(inst.FB), clear, flip));
  };
  const auto count_handover = [&]
  {
    if (!n.kernel)
      ++m_stats.handover_words;
  };

  std::string code;
  if (treatment == Treatment::Handover)
  {
    count_handover();
    code = handover;
  }
  else if (treatment == Treatment::NoEffect)
    code = "/* no effect */";
  else if (name == "addi")
    code = fmt::format("{} = {} + {};", R(d), n.GprOrZero(a), n.Wide(d) ? disp : simm);
  else if (name == "addis")
    code = fmt::format("{} = {} + {};", R(d), n.GprOrZero(a),
                       Hex(static_cast<u32>(inst.SIMM_16) << 16));
  else if (name == "addic" || name == "addic_rc")
    code = fmt::format("{{ const uint32_t a = {}; const uint32_t r = a + {}; {} {} = r;{} }}", R(a),
                       simm, set_ca("r < a"), R(d), name == "addic_rc" ? cr0("r") : "");
  else if (name == "subfic")
    code = fmt::format("{{ const uint32_t a = {}; {} = {} - a; {} }}", R(a), R(d), simm,
                       set_ca(fmt::format("a == 0 || {} >= a", simm)));
  else if (name == "mulli")
    code = fmt::format("{} = (uint32_t)((int64_t)(int32_t){} * {});", R(d), R(a), inst.SIMM_16);
  else if (name == "cmpi" || name == "cmp" || name == "cmpli" || name == "cmpl")
  {
    const bool is_signed = name == "cmpi" || name == "cmp";
    const std::string rhs = name == "cmpi" ? simm : name == "cmpli" ? Hex(inst.UIMM) : R(b);
    code = is_signed ? fmt::format("recomp_set_crf(&{}, {}, recomp_cmp_signed({}, (int32_t){}, "
                                   "(int32_t){}));",
                                   cr, inst.CRFD, xer, R(a), rhs)
                     : fmt::format("recomp_set_crf(&{}, {}, recomp_cmp_unsigned({}, {}, {}));", cr,
                                   inst.CRFD, xer, R(a), rhs);
  }
  else if (name == "ori" || name == "oris" || name == "xori" || name == "xoris" ||
           name == "andi_rc" || name == "andis_rc")
  {
    const bool shifted = name.find("is") != std::string_view::npos;
    const char op = name[0] == 'o' ? '|' : name[0] == 'x' ? '^' : '&';
    const u32 imm = shifted ? inst.UIMM << 16 : inst.UIMM;
    code = fmt::format("{} = {} {} {};{}", R(a), R(s), op, Hex(imm), op == '&' ? cr0(R(a)) : "");
  }
  else if (name == "rlwimix")
    code = fmt::format("{} = (recomp_rotl({}, {}) & {}) | ({} & {});{}", R(a), R(s), inst.SH,
                       Hex(RotationMask(inst.MB, inst.ME)), R(a),
                       Hex(~RotationMask(inst.MB, inst.ME)), rc);
  else if (name == "rlwinmx")
    code = fmt::format("{} = {};{}", R(a),
                       RotateAndMask(R(s), inst.SH, RotationMask(inst.MB, inst.ME)), rc);
  else if (name == "rlwnmx")
    code = fmt::format("{} = recomp_rotl({}, {} & 31u) & {};{}", R(a), R(s), R(b),
                       Hex(RotationMask(inst.MB, inst.ME)), rc);
  else if (name == "andx")
    code = logical("s & b");
  else if (name == "andcx")
    code = logical("s & ~b");
  else if (name == "orx")
    code = logical("s | b");
  else if (name == "orcx")
    code = logical("s | ~b");
  else if (name == "norx")
    code = logical("~(s | b)");
  else if (name == "nandx")
    code = logical("~(s & b)");
  else if (name == "xorx")
    code = logical("s ^ b");
  else if (name == "eqvx")
    code = logical("~(s ^ b)");
  else if (name == "slwx")
    code = logical("(b & 0x20u) ? 0u : s << (b & 31u)");
  else if (name == "srwx")
    code = logical("(b & 0x20u) ? 0u : s >> (b & 31u)");
  else if (name == "cntlzwx")
    code = fmt::format("{{ const uint32_t s = {}; {} = s == 0 ? 32u : "
                       "(uint32_t)__builtin_clz(s);{} }}",
                       R(s), R(a), rc);
  else if (name == "extsbx" || name == "extshx")
    code = fmt::format("{} = (uint32_t)(int32_t)({}){};{}", R(a),
                       name == "extsbx" ? "int8_t" : "int16_t", R(s), rc);
  else if (name == "srawx" || name == "srawix")
  {
    const std::string amount =
        name == "srawx" ? fmt::format("({} & 0x3Fu)", R(b)) : fmt::format("{}u", inst.SH);
    code = fmt::format("{{ const int32_t v = (int32_t){}; const uint32_t n = {}; uint32_t r; if (n "
                       "& 0x20u) {{ r = v < 0 ? 0xFFFFFFFFu : 0u; {} }} else {{ const uint32_t k = "
                       "n & 31u; const uint32_t lost = k == 0 ? 0u : (uint32_t)v & ((1u << k) - "
                       "1u); {} r = (uint32_t)(v >> k); }} {} = r;{} }}",
                       R(s), amount, set_ca("v < 0"), set_ca("v < 0 && lost != 0"), R(a), rc);
  }
  else if (name == "tw" || name == "twi")
    code = fmt::format("if (ppc_trap_test({}u, (int32_t){}, (int32_t){})) {{ {} }}", inst.TO, R(a),
                       name == "tw" ? R(b) : simm,
                       n.CallAndLeave(fmt::format(
                           "ppc_raise_program_exception(ctx, PPC_PROGRAM_TRAP, {})", Hex(pc))));
  else if (name == "addx" || name == "addox")
    code = add_form(R(a), R(b), "0", false);
  else if (name == "addcx" || name == "addcox")
    code = add_form(R(a), R(b), "0", true);
  else if (name == "addex" || name == "addeox")
    code = add_form(R(a), R(b), ca, true);
  else if (name == "addmex" || name == "addmeox")
    code = add_form(R(a), "0xFFFFFFFFu", ca, true);
  else if (name == "addzex" || name == "addzeox")
    code = add_form(R(a), "0u", ca, true);
  else if (name == "subfx" || name == "subfox")
    code = add_form("~" + R(a), R(b), "1", false);
  else if (name == "subfcx" || name == "subfcox")
    code = add_form("~" + R(a), R(b), "1", true);
  else if (name == "subfex" || name == "subfeox")
    code = add_form("~" + R(a), R(b), ca, true);
  else if (name == "subfmex" || name == "subfmeox")
    code = add_form("~" + R(a), "0xFFFFFFFFu", ca, true);
  else if (name == "subfzex" || name == "subfzeox")
    code = add_form("~" + R(a), "0u", ca, true);
  else if (name == "negx" || name == "negox")
    code = fmt::format("{{ const uint32_t a = {};{} {} = 0u - a;{} }}", R(a),
                       inst.OE ? set_ov("a == 0x80000000u") : "", R(d), rc);
  else if (name == "mullwx" && !inst.OE)
    // The low word of the product is the same signed or unsigned.
    code = fmt::format("{} = {} * {};{}", R(d), R(a), R(b), rc);
  else if (name == "mullwx" || name == "mullwox")
    code =
        fmt::format("{{ const int64_t p = (int64_t)(int32_t){} * (int64_t)(int32_t){};{} {} = "
                    "(uint32_t)p;{} }}",
                    R(a), R(b), inst.OE ? set_ov("p < INT32_MIN || p > INT32_MAX") : "", R(d), rc);
  else if (name == "mulhwx")
    code = fmt::format("{} = (uint32_t)((uint64_t)((int64_t)(int32_t){} * (int64_t)(int32_t){}) "
                       ">> 32);{}",
                       R(d), R(a), R(b), rc);
  else if (name == "mulhwux")
    code = fmt::format("{} = (uint32_t)(((uint64_t){} * (uint64_t){}) >> 32);{}", R(d), R(a), R(b),
                       rc);
  else if (name == "divwx" || name == "divwox")
    code = fmt::format("{{ const int32_t a = (int32_t){}, b = (int32_t){}; const int ov = b == 0 "
                       "|| (a == INT32_MIN && b == -1);{} {} = ov ? (a < 0 ? 0xFFFFFFFFu : 0u) : "
                       "(uint32_t)(a / b);{} }}",
                       R(a), R(b), inst.OE ? set_ov("ov") : "", R(d), rc);
  else if (name == "divwux" || name == "divwuox")
    code = fmt::format("{{ const uint32_t a = {}, b = {};{} {} = b == 0 ? 0u : a / b;{} }}", R(a),
                       R(b), inst.OE ? set_ov("b == 0") : "", R(d), rc);
  else if (name == "bx")
  {
    const u32 target = BranchTarget(name, inst, pc);
    code = inst.LK ? flow.call(target, pc) : flow.jump(target, pc);
  }
  else if (name == "bcx")
  {
    const u32 target = BranchTarget(name, inst, pc);
    if ((inst.BO & 4) == 0)
      code = fmt::format("--{}; ", n.Ctr());
    code += fmt::format("if ({}) {{ {} }}", condition(inst.BO, inst.BI, true),
                        inst.LK ? flow.call(target, pc) : flow.jump(target, pc));
  }
  else if (name == "bclrx" || name == "bcctrx")
  {
    const bool via_lr = name == "bclrx";
    if (via_lr && (inst.BO & 4) == 0)
      code = "--ctx->ctr; ";
    std::string taken = fmt::format("const uint32_t t = ctx->{} & ~3u; ", via_lr ? "lr" : "ctr");
    if (inst.LK)
      taken += fmt::format("ctx->lr = {}; ctx->pc = t; return;", Hex(pc + 4));
    else
      taken += flow.local_return("t");
    code += fmt::format("if ({}) {{ {} }}", condition(inst.BO, inst.BI, via_lr), taken);
  }
  else if (name == "sc")
    code = fmt::format("recomp_system_call(ctx, {}); return;", Hex(pc));
  else if (name == "rfi")
    code = fmt::format("ctx->pc = {}; ppc_rfi(ctx, {}); return;", Hex(pc), Hex(pc));
  else if (name == "lwz" || name == "lwzu")
    code = load(ea_d(name == "lwzu"), 4, "(uint32_t)v", name == "lwzu");
  else if (name == "lbz" || name == "lbzu")
    code = load(ea_d(name == "lbzu"), 1, "(uint32_t)v", name == "lbzu");
  else if (name == "lhz" || name == "lhzu")
    code = load(ea_d(name == "lhzu"), 2, "(uint32_t)v", name == "lhzu");
  else if (name == "lha" || name == "lhau")
    code = load(ea_d(name == "lhau"), 2, "(uint32_t)(int32_t)(int16_t)v", name == "lhau");
  else if (name == "lwzx" || name == "lwzux")
    code = load(ea_x(name == "lwzux"), 4, "(uint32_t)v", name == "lwzux");
  else if (name == "lbzx" || name == "lbzux")
    code = load(ea_x(name == "lbzux"), 1, "(uint32_t)v", name == "lbzux");
  else if (name == "lhzx" || name == "lhzux")
    code = load(ea_x(name == "lhzux"), 2, "(uint32_t)v", name == "lhzux");
  else if (name == "lhax" || name == "lhaux")
    code = load(ea_x(name == "lhaux"), 2, "(uint32_t)(int32_t)(int16_t)v", name == "lhaux");
  else if (name == "lhbrx")
    code = load(ea_x(false), 2, "(uint32_t)__builtin_bswap16((uint16_t)v)", false);
  else if (name == "lwbrx")
    code = load(ea_x(false), 4, "__builtin_bswap32((uint32_t)v)", false);
  else if (name == "stw" || name == "stwu")
    code = store(ea_d(name == "stwu"), 4, R(s), name == "stwu");
  else if (name == "stb" || name == "stbu")
    code = store(ea_d(name == "stbu"), 1, R(s), name == "stbu");
  else if (name == "sth" || name == "sthu")
    code = store(ea_d(name == "sthu"), 2, R(s), name == "sthu");
  else if (name == "stwx" || name == "stwux")
    code = store(ea_x(name == "stwux"), 4, R(s), name == "stwux");
  else if (name == "stbx" || name == "stbux")
    code = store(ea_x(name == "stbux"), 1, R(s), name == "stbux");
  else if (name == "sthx" || name == "sthux")
    code = store(ea_x(name == "sthux"), 2, R(s), name == "sthux");
  else if (name == "sthbrx")
    code = store(ea_x(false), 2, fmt::format("__builtin_bswap16((uint16_t){})", R(s)), false);
  else if (name == "stwbrx")
    code = store(ea_x(false), 4, fmt::format("__builtin_bswap32({})", R(s)), false);
  else if (name == "lmw" || name == "stmw")
  {
    code = fmt::format("{{ const uint32_t ea = {}; if ((ea & 3u) != 0 || (ctx->msr & 1u) != 0) "
                       "{{ {} }} ctx->pc = {};",
                       ea_d(false), handover, Hex(pc));
    for (u32 r = d; r < 32; ++r)
    {
      code += name == "lmw" ? fmt::format(" {} = ppc_load_u32(ctx, ea + {}u);", R(r), 4 * (r - d))
                            : fmt::format(" ppc_store_u32(ctx, ea + {}u, {});", 4 * (r - d), R(r));
    }
    code += " }";
  }
  else if (name == "lfs" || name == "lfsu" || name == "lfsx" || name == "lfsux")
    code = fp_transfer(name.ends_with('x') ? ea_x(name == "lfsux") : ea_d(name == "lfsu"),
                       fmt::format("const uint64_t v = ppc_single_to_double_bits((uint32_t){}); "
                                   "{} = v; {} = v;",
                                   n.Load("ea", 4, pc), F0(inst.FD), F1(inst.FD)),
                       name == "lfsu" || name == "lfsux");
  else if (name == "lfd" || name == "lfdu" || name == "lfdx" || name == "lfdux")
    code = fp_transfer(name == "lfdx" || name == "lfdux" ? ea_x(name == "lfdux")
                                                         : ea_d(name == "lfdu"),
                       fmt::format("{} = {};", F0(inst.FD), n.Load("ea", 8, pc)),
                       name == "lfdu" || name == "lfdux");
  else if (name == "stfs" || name == "stfsu" || name == "stfsx" || name == "stfsux")
    code = fp_transfer(
        name == "stfsx" || name == "stfsux" ? ea_x(name == "stfsux") : ea_d(name == "stfsu"),
        n.Store("ea", fmt::format("ppc_double_to_single_bits({})", F0(inst.FS)), 4, pc),
        name == "stfsu" || name == "stfsux");
  else if (name == "stfd" || name == "stfdu" || name == "stfdx" || name == "stfdux")
    code = fp_transfer(name == "stfdx" || name == "stfdux" ? ea_x(name == "stfdux")
                                                           : ea_d(name == "stfdu"),
                       n.Store("ea", F0(inst.FS), 8, pc), name == "stfdu" || name == "stfdux");
  else if (name == "stfiwx")
    code = fp_transfer(ea_x(false), n.Store("ea", fmt::format("(uint32_t){}", F0(inst.FS)), 4, pc),
                       false);
  else if (name == "dcbst" || name == "dcbf" || name == "dcbi" || name == "icbi")
  {
    code = fmt::format("{{ const uint32_t ea = {}; ctx->pc = {}; ppc_cache_op(ctx, {}, ea, "
                       "{}); if (ctx->raised_exceptions != 0) return; }}",
                       ea_x(false), Hex(pc), CacheKind(name), Hex(pc));
    // New code may now stand at any address: the runtime checks it before running more.
    if (name == "icbi")
      code += fmt::format(" ctx->pc = {}; return;", Hex(pc + 4));
  }
  else if (name == "sync")
    code = "ppc_sync();";
  else if (name == "mfmsr")
    code = privileged + fmt::format("{} = ctx->msr;", R(d));
  else if (name == "mtmsr")
    code = privileged + fmt::format("if ((ctx->fpscr & 0x40000000u) != 0 && ({} & 0x900u) != 0) "
                                    "{{ {} }} ctx->msr = {};",
                                    R(s), handover, R(s));
  else if (name == "mfcr")
    code = fmt::format("{} = {};", R(d), cr);
  else if (name == "mtcrf")
  {
    u32 mask = 0;
    for (u32 k = 0; k < 8; ++k)
    {
      if (inst.CRM & (1u << k))
        mask |= 0xFu << (4 * k);
    }
    code = fmt::format("{} = ({} & {}) | ({} & {});", cr, cr, Hex(~mask), R(s), Hex(mask));
  }
  else if (name == "mcrf")
    code = fmt::format("recomp_set_crf(&{}, {}, ({} >> {}) & 0xFu);", cr, inst.CRFD, cr,
                       28 - 4 * inst.CRFS);
  else if (name == "mcrxr")
    code = fmt::format("recomp_set_crf(&{}, {}, ({} >> 28) & 0xEu); {} &= 0x1FFFFFFFu;", cr,
                       inst.CRFD, xer, xer);
  else if (name == "crand")
    code = cr_logic("a & b");
  else if (name == "crandc")
    code = cr_logic("a & ~b");
  else if (name == "creqv")
    code = cr_logic("~(a ^ b)");
  else if (name == "crnand")
    code = cr_logic("~(a & b)");
  else if (name == "crnor")
    code = cr_logic("~(a | b)");
  else if (name == "cror")
    code = cr_logic("a | b");
  else if (name == "crorc")
    code = cr_logic("a | ~b");
  else if (name == "crxor")
    code = cr_logic("a ^ b");
  else if (name == "mfspr" || name == "mtspr" || name == "mftb")
  {
    const u32 spr = inst.GetSPR();
    const bool to_spr = name == "mtspr";
    std::string field;
    bool needs_supervisor = false;
    if (spr == 1)
      field = xer;
    else if (spr == 8)
      field = n.Lr();
    else if (spr == 9)
      field = n.Ctr();
    else if (spr == 26 || spr == 27)
    {
      field = spr == 26 ? "ctx->srr0" : "ctx->srr1";
      needs_supervisor = true;
    }
    if (!to_spr && (spr == 268 || spr == 269))
    {
      code = fmt::format("{{ const uint32_t v = ppc_mftb(ctx, {}u, {}); if "
                         "(ctx->raised_exceptions != 0) return; {} = v; }}",
                         spr, Hex(pc), R(d));
    }
    else if (spr >= 912 && spr <= 919)
    {
      code = privileged + (to_spr ? fmt::format("ctx->gqr[{}] = {};", spr - 912, R(s))
                                  : fmt::format("{} = ctx->gqr[{}];", R(d), spr - 912));
    }
    else if (!field.empty() && name != "mftb")
    {
      const std::string value = to_spr && spr == 1 ? R(s) + " & 0xE000FF7Fu" : R(s);
      code =
          (needs_supervisor ? privileged : std::string()) +
          (to_spr ? fmt::format("{} = {};", field, value) : fmt::format("{} = {};", R(d), field));
    }
    else
    {
      count_handover();
      code = handover;
    }
  }
  else if (name == "mfsr")
    code = privileged + fmt::format("{} = ctx->sr[{}];", R(d), inst.SR);
  else if (name == "mfsrin")
    code = privileged + fmt::format("{} = ctx->sr[{} >> 28];", R(d), R(b));
  else if (name == "fmrx")
    code = fp_move("{}");
  else if (name == "fnegx")
    code = fp_move("{} ^ 0x8000000000000000ull");
  else if (name == "fabsx")
    code = fp_move("{} & ~0x8000000000000000ull");
  else if (name == "fnabsx")
    code = fp_move("{} | 0x8000000000000000ull");
  else if (name == "mffsx")
    code = fp_check + fmt::format("{}{} = 0xFFF8000000000000ull | {};{}", n.SettleFprf(),
                                  F0(inst.FD), n.Fpscr(), cr1);
  else if (name == "fselx")
    code = fp_check + fmt::format("{} = recomp_f64({}) >= -0.0 ? {} : {};{}", F0(inst.FD),
                                  F0(inst.FA), F0(inst.FC), F0(inst.FB), cr1);
  else if (name == "ps_mr")
    code = ps_sign("0ull", "0ull");
  else if (name == "ps_neg")
    code = ps_sign("0ull", "0x8000000000000000ull");
  else if (name == "ps_abs")
    code = ps_sign("0x8000000000000000ull", "0ull");
  else if (name == "ps_nabs")
    code = ps_sign("0x8000000000000000ull", "0x8000000000000000ull");
  else if (name.starts_with("ps_merge"))
    code = ps_pair(name[8] == '1' ? F1(inst.FA) : F0(inst.FA),
                   name[9] == '1' ? F1(inst.FB) : F0(inst.FB));
  else if (name == "ps_sel")
    code = ps_pair(
        fmt::format("recomp_f64({}) >= -0.0 ? {} : {}", F0(inst.FA), F0(inst.FC), F0(inst.FB)),
        fmt::format("recomp_f64({}) >= -0.0 ? {} : {}", F1(inst.FA), F1(inst.FC), F1(inst.FB)));
  else if (const char* helper = ArithmeticHelper(name))
  {
    // ppc_fadd-style helpers on register numbers: (d, a, b), (d, a, c), (d, a, c, b) or (d, b).
    const bool paired = name.starts_with("ps_");
    std::string operands;
    if (name == "frspx" || name == "ps_res" || name == "ps_rsqrte")
      operands = fmt::format("{}, {}", inst.FD, inst.FB);
    else if (name.find("mul") != std::string_view::npos &&
             name.find("madd") == std::string_view::npos)
      operands = fmt::format("{}, {}, {}", inst.FD, inst.FA, inst.FC);
    else if (name.find("madd") != std::string_view::npos ||
             name.find("msub") != std::string_view::npos || name.starts_with("ps_sum"))
      operands = fmt::format("{}, {}, {}, {}", inst.FD, inst.FA, inst.FC, inst.FB);
    else
      operands = fmt::format("{}, {}, {}", inst.FD, inst.FA, inst.FB);
    std::string flags;
    if (name == "ps_madd" || name == "ps_msub" || name == "ps_nmadd" || name == "ps_nmsub")
      flags = fmt::format(", {}, {}", name == "ps_msub" || name == "ps_nmsub",
                          name == "ps_nmadd" || name == "ps_nmsub");
    const std::string slow = n.FloatCall(fmt::format("{}(ctx, {}{})", helper, operands, flags),
                                         {inst.FD, inst.FA, inst.FB, inst.FC});
    std::string fast;
    const FastPath* path = n.kernel ? FindFastPath(name) : nullptr;
    const u32 y = path != nullptr && path->second == 'c' ? inst.FC : inst.FB;
    const u32 fd = inst.FD, fa = inst.FA;
    const bool madd =
        name == "ps_madd" || name == "ps_msub" || name == "ps_nmadd" || name == "ps_nmsub";
    if (n.kernel && madd)
      fast = fmt::format(
          "{{ uint64_t r0, r1; if (recomp_fast_ps_madd(&k_fpscr, {}, {}, {}, {}, {}, "
          "{}, {}, {}, &r0, &r1)) {{ {} = r0; {} = r1;{} }} else {} }}",
          F0(inst.FA), F1(inst.FA), F0(inst.FC), F1(inst.FC), F0(inst.FB), F1(inst.FB),
          name == "ps_msub" || name == "ps_nmsub", name == "ps_nmadd" || name == "ps_nmsub",
          F0(inst.FD), F1(inst.FD), n.Pending("RECOMP_FPRF_SINGLE", "r0"), n.LeaveAt(pc));
    else if (n.kernel && (name == "ps_madds0" || name == "ps_madds1"))
      fast = fmt::format("{{ uint64_t r0, r1; if (recomp_fast_{}(&k_fpscr, {}, {}, {}, {}, {}, "
                         "&r0, &r1)) {{ {} = r0; {} = r1;{} }} else {} }}",
                         name, F0(inst.FA), F1(inst.FA),
                         name == "ps_madds0" ? F0(inst.FC) : F1(inst.FC), F0(inst.FB), F1(inst.FB),
                         F0(inst.FD), F1(inst.FD), n.Pending("RECOMP_FPRF_SINGLE", "r0"),
                         n.LeaveAt(pc));
    else if (n.kernel && (name == "ps_sum0" || name == "ps_sum1"))
      fast = fmt::format("{{ uint64_t r0, r1; if (recomp_fast_{}(&k_fpscr, {}, {}, {}, &r0, &r1)) "
                         "{{ {} = r0; {} = r1;{} }} else {} }}",
                         name, F0(inst.FA), name == "ps_sum0" ? F1(inst.FC) : F0(inst.FC),
                         F1(inst.FB), F0(inst.FD), F1(inst.FD),
                         n.Pending("RECOMP_FPRF_SINGLE", name == "ps_sum0" ? "r0" : "r1"),
                         n.LeaveAt(pc));
    else if (path == nullptr)
      fast = slow;
    else if (path->form == FastForm::Pair || path->form == FastForm::PairScalar)
      fast = fmt::format(
          "{{ uint64_t r0, r1; if ({}(&k_fpscr, {}, {}, {}, &r0, &r1)) {{ {} = r0; {} = r1;{} }} "
          "else {} }}",
          path->function, F0(fa), F1(fa),
          path->form == FastForm::Pair ? F0(y) + ", " + F1(y)
          : path->second == '0'        ? F0(inst.FC)
                                       : F1(inst.FC),
          F0(fd), F1(fd), n.Pending("RECOMP_FPRF_SINGLE", "r0"), n.LeaveAt(pc));
    else if (const char* op = ScalarOp(name))
    {
      // On the registers' values: nothing passes through an integer register.
      const bool single = path->form == FastForm::Single;
      const bool known =
          !single && n.finite != nullptr && n.finite->contains(fa) && n.finite->contains(y);
      fast = fmt::format(
          "{{ double r; if ({}(&k_fpscr, {}, {}, {}.v, {}.v, &r)) {{ {}.v = r;{}{} }} else {} }}",
          known ? "recomp_fast_finite_value" : "recomp_fast_scalar_value", op, single ? 1 : 0,
          F0(fa), F0(y), F0(fd), single ? fmt::format(" {}.v = r;", F1(fd)) : "",
          n.Pending(single ? "RECOMP_FPRF_SINGLE" : "RECOMP_FPRF_DOUBLE", "r", true),
          n.LeaveAt(pc));
      if (n.finite != nullptr && !single)
      {
        tracked = true;
        if (known)
          n.finite->erase(fd);
        else
          n.finite->insert({fa, y, fd});
      }
    }
    else
    {
      const bool one = path->form == FastForm::SingleOne || path->form == FastForm::DoubleOne;
      const bool single = path->form == FastForm::Single || path->form == FastForm::SingleOne;
      fast = fmt::format("{{ uint64_t r; if ({}(&k_fpscr, {}, &r)) {{ {} = r;{}{} }} else {} }}",
                         path->function, one ? F0(inst.FB) : F0(fa) + ", " + F0(y), F0(fd),
                         single ? fmt::format(" {} = r;", F1(fd)) : "",
                         n.Pending(single ? "RECOMP_FPRF_SINGLE" : "RECOMP_FPRF_DOUBLE", "r"),
                         n.LeaveAt(pc));
    }
    code = (paired ? ps_check : std::string()) + fp_check + fast + cr1;
  }
  else if (name == "fmaddx" || name == "fmsubx" || name == "fnmaddx" || name == "fnmsubx" ||
           name == "fmaddsx" || name == "fmsubsx" || name == "fnmaddsx" || name == "fnmsubsx")
  {
    const bool single = name.ends_with("sx");
    const bool negate_b = name.find("msub") != std::string_view::npos;
    const bool negate_result = name.starts_with("fn");
    std::string full =
        fmt::format("{{ double r; bool ok; {} if (ok) {{ {} = recomp_bits(r);{} }} }}",
                    n.FloatCall(fmt::format("ok = ppc_fmadd_core(ctx, recomp_f64({}), "
                                            "recomp_f64({}), recomp_f64({}), {}, {}, {}, &r)",
                                            F0(inst.FA), F0(inst.FC), F0(inst.FB), single, negate_b,
                                            negate_result),
                                {}),
                    F0(inst.FD), single ? fmt::format(" {} = {};", F1(inst.FD), F0(inst.FD)) : "");
    if (n.kernel)
      full = fmt::format(
          "{{ double r; if (recomp_fast_fmadd_value(&k_fpscr, {}.v, {}.v, {}.v, {}, {}, {}, "
          "&r)) {{ {}.v = r;{}{} }} else {} }}",
          F0(inst.FA), F0(inst.FC), F0(inst.FB), single, negate_b, negate_result, F0(inst.FD),
          single ? fmt::format(" {}.v = r;", F1(inst.FD)) : "",
          n.Pending(single ? "RECOMP_FPRF_SINGLE" : "RECOMP_FPRF_DOUBLE", "r", true),
          n.LeaveAt(pc));
    code = fp_check + full + cr1;
  }
  else if (name == "fctiwx" || name == "fctiwzx")
  {
    std::string full =
        fmt::format("{{ uint64_t r; bool ok; {} if (ok) {} = r; }}",
                    n.FloatCall(fmt::format("ok = ppc_fctiw(ctx, recomp_f64({}), {}, &r)",
                                            F0(inst.FB), name == "fctiwzx"),
                                {}),
                    F0(inst.FD));
    if (n.kernel)
      full = fmt::format("{{ uint64_t r; if ({}(&k_fpscr, {}, &r)) {} = r; else {} }}",
                         FindFastPath(name)->function, F0(inst.FB), F0(inst.FD), n.LeaveAt(pc));
    code = fp_check + full + cr1;
  }
  else if (name == "fresx" || name == "frsqrtex")
    code = fp_check +
           fmt::format(
               "{{ double r; bool ok; {} if (ok) {{ {} = recomp_bits(r);{} }}{} }}",
               n.FloatCall(fmt::format("ok = {}(ctx, recomp_f64({}), &r)",
                                       name == "fresx" ? "ppc_fres" : "ppc_frsqrte", F0(inst.FB)),
                           {}),
               F0(inst.FD),
               name == "fresx" ? fmt::format(" {} = {};", F1(inst.FD), F0(inst.FD)) : "", cr1);
  else if (name == "fcmpu" || name == "fcmpo" || name.starts_with("ps_cmp"))
  {
    const bool second = name.ends_with('1');
    const bool ordered = name == "fcmpo" || name.starts_with("ps_cmpo");
    const std::string x = second ? F1(inst.FA) : F0(inst.FA);
    const std::string y = second ? F1(inst.FB) : F0(inst.FB);
    std::string full = n.FloatCall(fmt::format("ppc_fcmp(ctx, {}, recomp_f64({}), "
                                               "recomp_f64({}), {})",
                                               inst.CRFD, x, y, ordered),
                                   {});
    // The compare sets FPCC and keeps C: the pending class goes in first.
    if (n.kernel)
      full = fmt::format("{{ {}uint32_t field; if (recomp_fast_fcmp(&k_fpscr, {}, {}, {}, "
                         "&field)) recomp_set_crf(&{}, {}, field); else {} }}",
                         n.SettleFprf(), x, y, ordered, cr, inst.CRFD, n.LeaveAt(pc));
    code = (name.starts_with("ps_") ? ps_check : std::string()) + fp_check + full;
  }
  else if (name.starts_with("psq_"))
  {
    const bool indexed = name.ends_with('x');
    const bool update =
        name == "psq_lu" || name == "psq_stu" || name == "psq_lux" || name == "psq_stux";
    const bool is_load = name.starts_with("psq_l");
    const u32 w = indexed ? inst.Wx : inst.W;
    const u32 gqr = indexed ? inst.Ix : inst.I;
    const std::string ea = indexed ? ea_x(update)
                                   : fmt::format("{} + {}", update ? R(a) : n.GprOrZero(a),
                                                 Hex(static_cast<u32>(inst.SIMM_12)));
    std::string transfer;
    if (gqr == 0 && (is_load || w == 0))
      transfer = fmt::format("{}(ctx, {}, ea, {})",
                             is_load ? (w ? "ppc_psq_load_gqr0_w" : "ppc_psq_load_gqr0")
                                     : "ppc_psq_store_gqr0",
                             inst.FD, Hex(pc));
    else
      transfer = fmt::format("{}(ctx, {}, ea, {}, {}, false, {})",
                             is_load ? "ppc_psq_load" : "ppc_psq_store", inst.FD,
                             w ? "true" : "false", gqr, Hex(pc));
    code = ps_check + fp_check +
           fmt::format("{{ const uint32_t ea = {}; ctx->pc = {}; {} if (ctx->raised_exceptions "
                       "!= 0) {{ {} }}{} }}",
                       ea, Hex(pc), n.Call(transfer), n.Leave(), update_a(update));
  }
  else
  {
    count_handover();
    code = handover;
  }
  if (n.finite != nullptr && floating && !tracked)
    n.finite->clear();
  return code;
}

std::string Translator::EmitKernel(const Chunk& chunk, Loop& loop)
{
  Names names;
  names.kernel = true;
  // Inside the loop: forward jumps, the back-edge with its budget test, and exits. Labels begin
  // with K in the body that tests every access and with V in the one whose accesses the entry
  // test has put in RAM.
  const auto make_flow = [&loop](char prefix)
  {
    Flow flow;
    flow.jump = [&loop, prefix](u32 target, u32 from) -> std::string
    {
      if (target == loop.head)
        return fmt::format("if (k_cycles > RECOMP_BUDGET_LIMIT) goto {}_{:08X}; ctx->pc = {}; "
                           "RECOMP_KERNEL_FLUSH(); return;",
                           prefix, target, Hex(target));
      if (target > from && target <= loop.back)
        return fmt::format("goto {}_{:08X};", prefix, target);
      return fmt::format("ctx->pc = {}; RECOMP_KERNEL_FLUSH(); return;", Hex(target));
    };
    return flow;
  };
  // A loop of one block that closes with a plain bdnz counts down, in its V body, the
  // iterations that CTR and the budget allow (k_left, set by the entry test) in place of a
  // budget test per iteration.
  bool counted = false;
  const auto emit_body = [&](char prefix, const Names& base)
  {
    const Flow flow = make_flow(prefix);
    std::string body;
    std::set<u32> finite;
    for (u32 pc = loop.head; pc <= loop.back; pc += 4)
    {
      // What is known of an FPR holds within a block.
      if (At(pc).block_start)
        finite.clear();
      if (prefix == 'V' && counted && pc == loop.back)
      {
        body += fmt::format("V_{:08X}: /* {} */\n  --k_ctr; if (--k_left != 0) goto V_{:08X}; if "
                            "(k_ctr != 0) {{ ctx->pc = {}; RECOMP_KERNEL_FLUSH(); return; }}\n",
                            pc, Common::GekkoDisassembler::Disassemble(At(pc).hex, pc), loop.head,
                            Hex(loop.head));
        continue;
      }
      body += fmt::format("{}_{:08X}:", prefix, pc);
      body += fmt::format(" /* {} */\n", Common::GekkoDisassembler::Disassemble(At(pc).hex, pc));
      const u32 charge = At(pc).block_start ? BlockCost(pc, chunk.end) : 0;
      if (charge != 0)
        body += fmt::format("  k_cycles -= {};\n", charge);
      Names here = base;
      here.refund = charge;
      here.finite = &finite;
      std::string code = TranslateInstruction(here, flow, pc);
      if (here.ieee && code.find("(&k_fpscr") != std::string::npos)
        code = "RECOMP_KERNEL_IEEE(); " + code;
      // A memory access or floating-point operation that the fast path cannot serve leaves the
      // kernel here.
      if (code.find("RECOMP_KERNEL_LOAD(") != std::string::npos ||
          code.find("RECOMP_KERNEL_STORE(") != std::string::npos ||
          code.find("RECOMP_KERNEL_LEAVE(") != std::string::npos)
        loop.leaves.insert(pc);
      body += "  " + code + "\n";
    }
    return body + fmt::format("  ctx->pc = {};\n  RECOMP_KERNEL_FLUSH();\n  return;\n",
                              Hex(loop.back + 4));
  };

  // What the loop's words do, for forwarding stored values to loads and for the entry test.
  std::vector<KernelWord> words;
  std::vector<std::pair<u32, u32>> branches;
  {
    std::map<u32, u32> accesses;
    Names seen = names;
    seen.accesses = &accesses;
    const Flow flow = make_flow('K');
    for (u32 pc = loop.head; pc <= loop.back; pc += 4)
    {
      KernelWord word;
      word.pc = pc;
      word.hex = At(pc).hex;
      word.name = PPCTables::GetOpInfoByIndex(At(pc).op).opname;
      word.block_start = At(pc).block_start;
      word.code = TranslateInstruction(seen, flow, pc);
      word.access_size = accesses.contains(pc) ? accesses[pc] : 0;
      words.push_back(std::move(word));
      u32 target;
      if (DirectTarget(pc, target))
        branches.emplace_back(pc, target);
    }
  }
  // Floating point off or paired singles disabled: the chunk's own code runs the loop and
  // raises the exception at the instruction.
  std::string entry;
  const auto uses = [&words](const char* text)
  {
    return std::any_of(words.begin(), words.end(),
                       [text](const KernelWord& w)
                       { return w.code.find(text) != std::string::npos; });
  };
  if (uses("RECOMP_MSR_FP") || uses("RECOMP_HID2_PSE"))
  {
    entry += fmt::format("  if ({}{}) {{ ctx->pc = {}; RECOMP_KERNEL_FLUSH(); return; }}\n",
                         uses("RECOMP_MSR_FP") ? "(k_msr & RECOMP_MSR_FP) == 0" : "0",
                         uses("RECOMP_HID2_PSE") ? " || (k_hid2 & RECOMP_HID2_PSE) == 0" : "",
                         Hex(loop.head));
    names.units_checked = true;
    loop.leaves.insert(loop.head);
  }
  std::set<u32> stores;
  for (const KernelWord& word : words)
  {
    if (word.code.find("RECOMP_KERNEL_STORE(") != std::string::npos)
      stores.insert(word.pc);
  }
  const LoopAnalysis analysis(std::move(words), std::move(branches));
  const Forwarding forwarding = analysis.PlanForwarding();
  const std::vector<AccessSpan> spans = analysis.ProveAccesses(forwarding);
  names.forwarding = &forwarding;
  std::string body = emit_body('K', names);
  std::map<u32, std::string> slot_of;
  std::string slot_declare, slot_load, write_back;
  // The entry-tested body is a function of its own, ppc_loop_HEAD_v, which the kernel calls when
  // its test passes: it keeps only its own values in host registers.
  std::string proven_function;
  if (!spans.empty())
  {
    // The entry-tested body's stores make no journal call: a journal hears of each store span
    // once, before the first store.
    std::set<u32> in_ram;
    std::string journal;
    for (const AccessSpan& span : spans)
    {
      in_ram.insert(span.pc);
      if (stores.contains(span.pc))
        journal += fmt::format(" ppc_kernel_journal_span(ctx, {}, {}, {}u, {});", span.first,
                               span.last, span.size, Hex(span.pc));
    }
    if (!journal.empty())
      journal = " if (__builtin_expect(k_journal, 0)) {" + journal + " }";
    Names proven = names;
    proven.in_ram = &in_ram;
    std::string disjoint;
    for (const Slot& slot : analysis.FindSlots(spans, forwarding, disjoint))
    {
      const std::string local = fmt::format("k_m{:08X}", slot.pcs.front());
      for (u32 pc : slot.pcs)
        slot_of[pc] = local;
      const std::string ea =
          fmt::format("(k_r{} + {})", slot.base, Hex(static_cast<u32>(slot.offset)));
      // Only FPR transfers move doublewords.
      slot_declare += slot.size == 8 ? fmt::format("  recomp_fpr {}{{0ull}};\n", local)
                                     : fmt::format("  uint{}_t {} = 0;\n", 8 * slot.size, local);
      slot_load += fmt::format(" {} = RECOMP_KERNEL_LOAD_RAM({}, {}u);", local, ea, slot.size);
      if (slot.stored)
        write_back += fmt::format(" RECOMP_KERNEL_WRITE_BACK({}, {}, {}u);", ea, local, slot.size);
    }
    proven.slot_of = &slot_of;
    counted = analysis.CountedByCtr() && (UGeckoInstruction(At(loop.back).hex).BO & 0x10) != 0;
    for (u32 pc = loop.head + 4; pc <= loop.back; pc += 4)
      counted = counted && !At(pc).block_start;
    const u32 cost = BlockCost(loop.head, chunk.end);
    const std::string count =
        counted ? fmt::format(" const uint64_t kbudget_ = (uint64_t)(k_cycles - "
                              "RECOMP_BUDGET_LIMIT + {}) / {}u; const uint64_t kctr_ = k_ctr != 0 "
                              "? k_ctr : 0x100000000ull; k_left = kbudget_ < kctr_ ? kbudget_ : "
                              "kctr_;",
                              cost - 1, cost)
                : std::string();
    proven.ieee = true;
    const std::set<u32> wide = analysis.WideRegisters(spans);
    proven.wide = &wide;
    // The entry test also shows the floating-point transfers aligned.
    std::set<u32> aligned;
    std::set<std::string> alignment_tests;
    for (const auto& [pc, test] : analysis.AlignedTransfers())
    {
      aligned.insert(pc);
      alignment_tests.insert(test);
    }
    std::string alignment;
    for (const std::string& test : alignment_tests)
      alignment += " && " + test;
    proven.aligned = &aligned;
    const std::string proven_body = emit_body('V', proven);
    const bool ieee = proven_body.find("RECOMP_KERNEL_IEEE()") != std::string::npos;
    body = fmt::format("  if (k_reserve != 1 && {}{}{}{}) {{ ppc_loop_{:08x}_v(ctx); return; }}\n",
                       LoopAnalysis::InRamTest(spans), disjoint.empty() ? "" : " && " + disjoint,
                       ieee ? " && (k_fpscr & PPC_FPSCR_NI) == 0" : "", alignment, loop.head) +
           body;
    proven_function =
        EmitKernelFunction(loop, fmt::format("ppc_loop_{:08x}_v", loop.head),
                           fmt::format("  {}{{{}{}{} }}\n", counted ? "uint64_t k_left = 0; " : "",
                                       count, slot_load, journal) +
                               proven_body,
                           forwarding, slot_declare, write_back, wide);
    ++m_stats.range_tested_kernels;
  }
  return proven_function + EmitKernelFunction(loop, fmt::format("ppc_loop_{:08x}", loop.head),
                                              entry + body, forwarding, {}, {}, {});
}

std::string Translator::EmitKernelFunction(const Loop& loop, const std::string& name,
                                           const std::string& body, const Forwarding& forwarding,
                                           const std::string& slot_declare,
                                           const std::string& write_back,
                                           const std::set<u32>& wide) const
{
  // The locals the body uses, loaded on entry and after every call out, stored before either.
  std::string declare, flush, reload;
  const auto local = [&](const std::string& type, const std::string& name, const std::string& field)
  {
    if (!UsesName(body, name))
      return;
    declare += fmt::format("  {} {}{{ctx->{}}};\n", type, name, field);
    flush += fmt::format(" ctx->{} = {};", field, name);
    reload += fmt::format(" {} = ctx->{};", name, field);
  };
  for (u32 r = 0; r < 32; ++r)
    local(wide.contains(r) ? "uint64_t" : "uint32_t", fmt::format("k_r{}", r),
          fmt::format("gpr[{}]", r));
  for (u32 r = 0; r < 32; ++r)
  {
    local("recomp_fpr", fmt::format("k_f{}", r), fmt::format("ps0[{}]", r));
    local("recomp_fpr", fmt::format("k_p{}", r), fmt::format("ps1[{}]", r));
  }
  // A pending FPRF class goes into FPSCR before it is stored; the context's FPSCR has none.
  if (UsesName(body, "k_fprf_kind"))
  {
    declare += "  recomp_fpr k_fprf_src{0ull};\n  int k_fprf_kind = RECOMP_FPRF_NONE;\n";
    flush += " k_fpscr = recomp_fprf_settle(k_fpscr, k_fprf_kind, k_fprf_src); k_fprf_kind = "
             "RECOMP_FPRF_NONE;";
    reload += " k_fprf_kind = RECOMP_FPRF_NONE;";
  }
  for (const char* field : {"cr", "xer", "ctr", "lr", "fpscr", "msr", "hid2"})
    local("uint32_t", fmt::format("k_{}", field), field);
  const bool memory = !loop.leaves.empty();
  declare += "  int64_t k_cycles = ctx->cycle_counter;\n";
  flush += " ctx->cycle_counter = k_cycles;";
  reload += " k_cycles = ctx->cycle_counter;";
  if (memory)
  {
    const std::string fields =
        " k_ram_base = ctx->ram_base; k_ram_size = ctx->ram_base != NULL ? ctx->ram_size : 0u; "
        "k_ram_window = (uintptr_t)k_ram_base - 0x80000000u; k_reserve = ctx->reserve_valid; "
        "k_journal = mem_write_journal_fn != NULL;";
    declare += "  uint8_t* k_ram_base;\n  uint32_t k_ram_size;\n  uintptr_t k_ram_window;\n  "
               "uint8_t k_reserve;\n  int k_journal;\n ";
    declare +=
        fields + " (void)k_ram_size; (void)k_ram_window; (void)k_reserve; (void)k_journal;\n";
    flush += " ctx->reserve_valid = k_reserve;";
    reload += fields;
  }
  // A stored doubleword comes from an FPR: it stays a value.
  for (const auto& [pc, size] : forwarding.captures)
  {
    const std::string capture = fmt::format("k_s{:08X}", pc);
    if (UsesName(body, capture))
      declare += size == 8 ? fmt::format("  recomp_fpr {}{{0ull}};\n", capture)
                           : fmt::format("  uint{}_t {} = 0;\n", 8 * size, capture);
  }
  // Slots go back to memory whenever the locals go to the context.
  declare += slot_declare;
  flush += write_back;

  // The entry-tested body's loop may be vectorised, with the host compiler's tests of overlap.
  const bool proven = name.ends_with("_v");
  std::string out =
      fmt::format("/* The loop 0x{:08X}-0x{:08X} with its registers in host registers{}. */\n"
                  "static __attribute__((noinline, optimize(\"thread-jumps\"{}))) void "
                  "{}(struct CPUState* __restrict ctx)\n{{\n",
                  loop.head, loop.back, proven ? ", its accesses in RAM" : "",
                  proven ? ", \"tree-loop-vectorize\", \"vect-cost-model=cheap\"" : "", name);
  out += declare;
  out += fmt::format("#define RECOMP_KERNEL_FLUSH() do {{{} }} while (0)\n", flush);
  out += fmt::format("#define RECOMP_KERNEL_RELOAD() do {{{} }} while (0)\n", reload);
  out += body;
  out += "#undef RECOMP_KERNEL_FLUSH\n#undef RECOMP_KERNEL_RELOAD\n}\n\n";
  return out;
}

std::string Translator::EmitChunk(u32 c)
{
  const Chunk& chunk = m_layout.GetChunks()[c];
  const u32 words = (chunk.end - chunk.begin) / 4;
  const std::string fn = fmt::format("ppc_chunk_{:08x}", chunk.begin);
  std::set<u32> callees;
  std::string body;
  bool has_data_words = false;

  std::vector<Loop> loops = FindLoops(chunk);
  std::map<u32, const Loop*> kernels;
  std::string kernel_text;
  for (Loop& loop : loops)
  {
    kernel_text += EmitKernel(chunk, loop);
    kernels[loop.head] = &loop;
  }

  const auto in_chunk = [&chunk](u32 a) { return a >= chunk.begin && a < chunk.end; };
  // Control to a known address: inside the chunk a jump (with the budget test on a back-edge),
  // elsewhere an exit with pc at the target.
  const auto plain_jump = [&](u32 target, u32 from) -> std::string
  {
    if (in_chunk(target) && (target & 3) == 0)
    {
      if (target > from)
        return fmt::format("goto {};", Label(target));
      return fmt::format("if (ctx->cycle_counter > RECOMP_BUDGET_LIMIT) goto {}; ctx->pc = {}; "
                         "return;",
                         Label(target), Hex(target));
    }
    return fmt::format("ctx->pc = {}; return;", Hex(target));
  };
  // Running a kernel, then going on where it left the loop: at an exit, or at a memory access
  // for the chunk's code to perform; at the head with the budget used up the dispatch ends.
  const auto run_kernel = [&](const Loop& loop, u32 from) -> std::string
  {
    std::string out = fmt::format("ppc_loop_{:08x}(ctx); if (ctx->raised_exceptions != 0) "
                                  "return; switch (ctx->pc) {{ ",
                                  loop.head);
    for (u32 exit : loop.exits)
    {
      if (in_chunk(exit) && (exit & 3) == 0)
        out += fmt::format("case {}: {} ", Hex(exit), plain_jump(exit, from));
    }
    for (u32 leave : loop.leaves)
    {
      out += fmt::format("case {}: {}goto {}; ", Hex(leave),
                         leave == loop.head ? "if (ctx->cycle_counter <= RECOMP_BUDGET_LIMIT) "
                                              "return; "
                                            : "",
                         Label(leave));
    }
    return out + "default: return; }";
  };
  // A back-edge to a loop that has a kernel runs the kernel.
  const auto jump = [&](u32 target, u32 from) -> std::string
  {
    const auto kernel = kernels.find(target);
    if (target > from || kernel == kernels.end())
      return plain_jump(target, from);
    return fmt::format("if (ctx->cycle_counter <= RECOMP_BUDGET_LIMIT) {{ ctx->pc = {}; return; "
                       "}} {}",
                       Hex(target), run_kernel(*kernel->second, from));
  };
  const auto call = [&](u32 target, u32 from) -> std::string
  {
    const u32 ret = from + 4;
    std::string out = fmt::format("ctx->lr = {}; ", Hex(ret));
    const int callee = m_layout.ChunkOf(target);
    if (callee < 0 || callee == static_cast<int>(c) || (target & 3) != 0)
      return out + plain_jump(target, from);
    const Chunk& other = m_layout.GetChunks()[callee];
    callees.insert(other.begin);
    out += fmt::format("ctx->pc = {}; if (cross_chunk_depth > 127) return; ++cross_chunk_depth; "
                       "ppc_chunk_{:08x}(ctx); if (cross_chunk_depth != 0) --cross_chunk_depth; "
                       "if (ctx->pc != {}) return; ",
                       Hex(target), other.begin, Hex(ret));
    out += in_chunk(ret) ? fmt::format("goto {};", Label(ret)) : std::string("return;");
    return out;
  };
  // An indirect branch without link: local return addresses continue, all else returns.
  const auto local_return = [&](const char* target_expr) -> std::string
  {
    std::string out = fmt::format("ctx->pc = {}; if (ctx->cycle_counter <= RECOMP_BUDGET_LIMIT) "
                                  "return; switch (ctx->pc) {{ ",
                                  target_expr);
    for (u32 ret : m_return_addresses[c])
      out += fmt::format("case {}: goto {}; ", Hex(ret), Label(ret));
    out += "default: return; }";
    return out;
  };
  const Flow flow{jump, call, local_return};
  const Names names;

  for (u32 i = 0; i < words; ++i)
  {
    const u32 pc = chunk.begin + 4 * i;
    const Word& word = At(pc);
    body += fmt::format("{}:", Label(pc));
    if (word.op == 0)
    {
      // A word that was no instruction when translated may hold code written since (into a
      // buffer that the executable left zero): the runtime runs whatever it holds now.
      ++m_stats.data_words;
      has_data_words = true;
      body += fmt::format(" ctx->pc = {}; goto data_word;\n", Hex(pc));
      continue;
    }
    ++m_stats.instruction_words;
    body += fmt::format(" /* {} */\n", Common::GekkoDisassembler::Disassemble(word.hex, pc));
    if (word.block_start)
    {
      ++m_stats.blocks;
      body += fmt::format("  ctx->cycle_counter -= {};\n", BlockCost(pc, chunk.end));
    }
    body += "  " + TranslateInstruction(names, flow, pc) + "\n";
  }
  body += fmt::format("  ctx->pc = {};\n  return;\n", Hex(chunk.end));
  // A dispatch that starts at a loop head (after the budget ended the last one there) goes
  // straight into the loop's kernel.
  for (const Loop& loop : loops)
    body += fmt::format("E_{:08X}:\n  {}\n", loop.head, run_kernel(loop, loop.back));
  if (has_data_words)
    body +=
        "data_word:\n  ppc_untranslated_instruction(ctx, ppc_load_u32(ctx, ctx->pc), ctx->pc);\n";

  std::string out = "/* Generated from the game's code; do not edit. */\n"
                    "#include <string.h>\n\n#include \"module/StaticRecompBlocks.h\"\n"
                    "#include \"module/StaticRecompFloatFast.h\"\n"
                    "#include \"module/StaticRecompKernel.h\"\n\n";
  for (u32 callee : callees)
    out += fmt::format("extern \"C\" void ppc_chunk_{:08x}(struct CPUState* ctx);\n", callee);
  out += "\n";
  out += kernel_text;
  m_stats.kernels += loops.size();
  // Guest RAM is no part of the context: stores into it leave the registers in host registers.
  out += fmt::format("extern \"C\" __attribute__((visibility(\"hidden\"))) void {}(struct "
                     "CPUState* __restrict ctx)\n{{\n",
                     fn);
  // The offset rotated right by two: a misaligned address fails the same bound test.
  out += fmt::format("  const uint32_t offset = ctx->pc - {};\n  const uint32_t index = (offset >> "
                     "2) | (offset << 30);\n  if (index > {}u)\n    return;\n",
                     Hex(chunk.begin), words - 1);
  out += "  static const int offsets[] = {\n";
  for (u32 i = 0; i < words; ++i)
  {
    const u32 pc = chunk.begin + 4 * i;
    out += fmt::format("      (int)((char*)&&{} - (char*)&&{}),\n",
                       kernels.count(pc) != 0 ? fmt::format("E_{:08X}", pc) : Label(pc),
                       Label(chunk.begin));
  }
  out += "  };\n";
  out += fmt::format("  goto*((char*)&&{} + offsets[index]);\n", Label(chunk.begin));
  out += body;
  out += "}\n";
  return out;
}

std::string Translator::EmitRecord(const std::string& game_id) const
{
  const auto& ranges = m_layout.GetCodeRanges();
  const auto& chunks = m_layout.GetChunks();
  std::string out = "/* Generated from the game's code; do not edit. */\n"
                    "#include \"module/StaticRecompBlocks.h\"\n"
                    "#include \"module/StaticRecompDispatch.h\"\n\n"
                    "#define EXPORT extern \"C\" __attribute__((visibility(\"default\")))\n\n";
  for (const Chunk& chunk : chunks)
    out += fmt::format("extern \"C\" void ppc_chunk_{:08x}(struct CPUState* ctx);\n", chunk.begin);
  out += "\n";

  out += "static const struct StaticRecompRange code_ranges[] = {\n";
  for (const AddressRange& r : ranges)
    out += fmt::format("    {{{}, {}}},\n", Hex(r.begin), Hex(r.end));
  out += "};\n\nstatic const struct StaticRecompRange chunk_ranges[] = {\n";
  for (const Chunk& chunk : chunks)
    out += fmt::format("    {{{}, {}}},\n", Hex(chunk.begin), Hex(chunk.end));
  out += "};\n\nstatic const uint64_t chunk_hashes[] = {\n";
  for (const Chunk& chunk : chunks)
    out += fmt::format("    0x{:016X}ull,\n", chunk.hash);
  out += "};\n\n";
  if (!m_smc_ranges.empty())
  {
    out += "static const struct StaticRecompRange smc_ranges[] = {\n";
    for (const AddressRange& r : m_smc_ranges)
      out += fmt::format("    {{{}, {}}},\n", Hex(r.begin), Hex(r.end));
    out += "};\n\n";
  }

  // One table per code range of more than one chunk; a range of one chunk is called directly.
  for (size_t r = 0; r < ranges.size(); ++r)
  {
    std::vector<u32> begins;
    for (const Chunk& chunk : chunks)
    {
      if (chunk.code_range == r)
        begins.push_back(chunk.begin);
    }
    if (begins.size() < 2)
      continue;
    out += fmt::format("static const StaticRecompChunkFn chunk_functions_{}[{}] = {{\n", r,
                       begins.size() + 1);
    for (u32 begin : begins)
      out += fmt::format("    ppc_chunk_{:08x},\n", begin);
    out += "    NULL,\n};\n\n";
  }

  out += "static StaticRecompChunkFn select_chunk(uint32_t aligned_test, uint32_t address)\n{\n"
         "  if ((aligned_test & 3u) != 0)\n    return NULL;\n";
  for (size_t r = 0; r < ranges.size(); ++r)
  {
    const u32 size = ranges[r].end - ranges[r].begin;
    u32 count = 0;
    u32 first = 0;
    for (const Chunk& chunk : chunks)
    {
      if (chunk.code_range == r && count++ == 0)
        first = chunk.begin;
    }
    if (count == 1)
      out += fmt::format("  if (address - {} < {})\n    return ppc_chunk_{:08x};\n",
                         Hex(ranges[r].begin), Hex(size), first);
    else
      out += fmt::format("  if (address - {} <= {})\n    return chunk_functions_{}[(address - "
                         "{}) >> 14];\n",
                         Hex(ranges[r].begin), Hex(size - 1), r, Hex(ranges[r].begin));
  }
  out += "  return NULL;\n}\n\n";

  out += "EXPORT bool staticrecomp_execute(struct CPUState* ctx, uint32_t address)\n{\n"
         "  return ppc_execute_with(ctx, address, select_chunk);\n}\n\n";
  char id[8] = {};
  std::copy_n(game_id.begin(), std::min<size_t>(game_id.size(), 7), id);
  std::string id_text;
  for (char ch : id)
    id_text += fmt::format("'\\x{:02x}', ", static_cast<u8>(ch));
  out += "static const struct StaticRecompModuleDescriptor s_record = {\n";
  out += "    STATICRECOMP_ABI_VERSION,\n    STATICRECOMP_CPU_ABI_VERSION,\n"
         "    STATICRECOMP_CPU_STATE_SIZE,\n";
  out += fmt::format("    {{{}}},\n", id_text);
  out += fmt::format("    {},\n", Hex(m_layout.GetEntry()));
  out += "    staticrecomp_execute,\n    ppc_update_fpscr_summary,\n";
  out += fmt::format("    code_ranges,\n    {}u,\n    0,\n", ranges.size());
  out += m_smc_ranges.empty()
             ? "    NULL,\n    0u,\n    0,\n"
             : fmt::format("    smc_ranges,\n    {}u,\n    0,\n", m_smc_ranges.size());
  out += fmt::format("    chunk_ranges,\n    {}u,\n    0,\n    chunk_hashes,\n", chunks.size());
  out += "    NULL,\n    0u,\n    0,\n};\n\n";
  out += "EXPORT const struct StaticRecompModuleDescriptor* staticrecomp_get_module(void)\n{\n"
         "  return &s_record;\n}\n";
  return out;
}
} // namespace Recompiler
