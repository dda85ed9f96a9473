/*
 * Maps each instruction word to its interpreter handler. Names and handlers are paired in one
 * list, sorted at compile time, and joined at startup with the opcode information tables to fill
 * arrays indexed directly by opcode bits. Execution then needs no search: the primary opcode picks
 * a handler, and for five primary opcodes that handler is a dispatcher which indexes a second
 * array. GetInterpreterOp walks the same arrays but returns the final handler instead of calling
 * it. The arrays are constant once built, so lookups share them without locking.
 */
#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "PPCDecode/PPCTables.h"

namespace
{
// One pairing of an opcode name with its handler. The view does not own its text, so names must
// outlive the table, as string literals do.
struct NamedHandler
{
  std::string_view name;
  Interpreter::Instruction handler;
};

// The names must match the opname strings of the opcode information tables exactly, as they are
// the only link between the two. Order is free, since lookups use the sorted copy. Several names
// may share one handler, but a name may appear only once. The RunTable entries are handlers like
// the others: they occupy primary slots and pass the instruction on to a second table.
constexpr NamedHandler kHandlers[] = {
    {"unknown_instruction", Interpreter::unknown_instruction},
    {"RunTable4", Interpreter::RunTable4},
    {"RunTable19", Interpreter::RunTable19},
    {"RunTable31", Interpreter::RunTable31},
    {"RunTable59", Interpreter::RunTable59},
    {"RunTable63", Interpreter::RunTable63},
    {"bx", Interpreter::bx},
    {"bcx", Interpreter::bcx},
    {"bcctrx", Interpreter::bcctrx},
    {"bclrx", Interpreter::bclrx},
    {"sc", Interpreter::sc},
    {"rfi", Interpreter::rfi},
    {"mulli", Interpreter::mulli},
    {"subfic", Interpreter::subfic},
    {"cmpli", Interpreter::cmpli},
    {"cmpi", Interpreter::cmpi},
    {"addic", Interpreter::addic},
    {"addic_rc", Interpreter::addic_rc},
    {"addi", Interpreter::addi},
    {"addis", Interpreter::addis},
    {"rlwimix", Interpreter::rlwimix},
    {"rlwinmx", Interpreter::rlwinmx},
    {"rlwnmx", Interpreter::rlwnmx},
    {"ori", Interpreter::ori},
    {"oris", Interpreter::oris},
    {"xori", Interpreter::xori},
    {"xoris", Interpreter::xoris},
    {"andi_rc", Interpreter::andi_rc},
    {"andis_rc", Interpreter::andis_rc},
    {"cmp", Interpreter::cmp},
    {"cmpl", Interpreter::cmpl},
    {"andx", Interpreter::andx},
    {"andcx", Interpreter::andcx},
    {"orx", Interpreter::orx},
    {"orcx", Interpreter::orcx},
    {"norx", Interpreter::norx},
    {"nandx", Interpreter::nandx},
    {"xorx", Interpreter::xorx},
    {"eqvx", Interpreter::eqvx},
    {"cntlzwx", Interpreter::cntlzwx},
    {"extsbx", Interpreter::extsbx},
    {"extshx", Interpreter::extshx},
    {"slwx", Interpreter::slwx},
    {"srwx", Interpreter::srwx},
    {"srawx", Interpreter::srawx},
    {"srawix", Interpreter::srawix},
    {"tw", Interpreter::tw},
    {"twi", Interpreter::twi},
    {"addx", Interpreter::addx},
    {"addcx", Interpreter::addcx},
    {"addex", Interpreter::addex},
    {"addmex", Interpreter::addmex},
    {"addzex", Interpreter::addzex},
    {"divwx", Interpreter::divwx},
    {"divwux", Interpreter::divwux},
    {"mulhwx", Interpreter::mulhwx},
    {"mulhwux", Interpreter::mulhwux},
    {"mullwx", Interpreter::mullwx},
    {"negx", Interpreter::negx},
    {"subfx", Interpreter::subfx},
    {"subfcx", Interpreter::subfcx},
    {"subfex", Interpreter::subfex},
    {"subfmex", Interpreter::subfmex},
    {"subfzex", Interpreter::subfzex},
    {"lbz", Interpreter::lbz},
    {"lbzu", Interpreter::lbzu},
    {"lbzx", Interpreter::lbzx},
    {"lbzux", Interpreter::lbzux},
    {"lhz", Interpreter::lhz},
    {"lhzu", Interpreter::lhzu},
    {"lhzx", Interpreter::lhzx},
    {"lhzux", Interpreter::lhzux},
    {"lha", Interpreter::lha},
    {"lhau", Interpreter::lhau},
    {"lhax", Interpreter::lhax},
    {"lhaux", Interpreter::lhaux},
    {"lwz", Interpreter::lwz},
    {"lwzu", Interpreter::lwzu},
    {"lwzx", Interpreter::lwzx},
    {"lwzux", Interpreter::lwzux},
    {"lhbrx", Interpreter::lhbrx},
    {"lwbrx", Interpreter::lwbrx},
    {"stb", Interpreter::stb},
    {"stbu", Interpreter::stbu},
    {"stbx", Interpreter::stbx},
    {"stbux", Interpreter::stbux},
    {"sth", Interpreter::sth},
    {"sthu", Interpreter::sthu},
    {"sthx", Interpreter::sthx},
    {"sthux", Interpreter::sthux},
    {"stw", Interpreter::stw},
    {"stwu", Interpreter::stwu},
    {"stwx", Interpreter::stwx},
    {"stwux", Interpreter::stwux},
    {"sthbrx", Interpreter::sthbrx},
    {"stwbrx", Interpreter::stwbrx},
    {"lmw", Interpreter::lmw},
    {"stmw", Interpreter::stmw},
    {"lswi", Interpreter::lswi},
    {"lswx", Interpreter::lswx},
    {"stswi", Interpreter::stswi},
    {"stswx", Interpreter::stswx},
    {"lwarx", Interpreter::lwarx},
    {"stwcxd", Interpreter::stwcxd},
    {"lfs", Interpreter::lfs},
    {"lfsu", Interpreter::lfsu},
    {"lfsx", Interpreter::lfsx},
    {"lfsux", Interpreter::lfsux},
    {"lfd", Interpreter::lfd},
    {"lfdu", Interpreter::lfdu},
    {"lfdx", Interpreter::lfdx},
    {"lfdux", Interpreter::lfdux},
    {"stfs", Interpreter::stfs},
    {"stfsu", Interpreter::stfsu},
    {"stfsx", Interpreter::stfsx},
    {"stfsux", Interpreter::stfsux},
    {"stfd", Interpreter::stfd},
    {"stfdu", Interpreter::stfdu},
    {"stfdx", Interpreter::stfdx},
    {"stfdux", Interpreter::stfdux},
    {"stfiwx", Interpreter::stfiwx},
    {"eciwx", Interpreter::eciwx},
    {"ecowx", Interpreter::ecowx},
    {"dcba", Interpreter::dcba},
    {"dcbf", Interpreter::dcbf},
    {"dcbi", Interpreter::dcbi},
    {"dcbst", Interpreter::dcbst},
    {"dcbt", Interpreter::dcbt},
    {"dcbtst", Interpreter::dcbtst},
    {"dcbz", Interpreter::dcbz},
    {"dcbz_l", Interpreter::dcbz_l},
    {"icbi", Interpreter::icbi},
    {"mcrfs", Interpreter::mcrfs},
    {"mffsx", Interpreter::mffsx},
    {"mtfsb0x", Interpreter::mtfsb0x},
    {"mtfsb1x", Interpreter::mtfsb1x},
    {"mtfsfix", Interpreter::mtfsfix},
    {"mtfsfx", Interpreter::mtfsfx},
    {"mcrxr", Interpreter::mcrxr},
    {"mfcr", Interpreter::mfcr},
    {"mfmsr", Interpreter::mfmsr},
    {"mfsr", Interpreter::mfsr},
    {"mfsrin", Interpreter::mfsrin},
    {"mtmsr", Interpreter::mtmsr},
    {"mtsr", Interpreter::mtsr},
    {"mtsrin", Interpreter::mtsrin},
    {"mfspr", Interpreter::mfspr},
    {"faddx", Interpreter::faddx},
    {"faddsx", Interpreter::faddsx},
    {"fsubx", Interpreter::fsubx},
    {"fsubsx", Interpreter::fsubsx},
    {"fmulx", Interpreter::fmulx},
    {"fmulsx", Interpreter::fmulsx},
    {"fdivx", Interpreter::fdivx},
    {"fdivsx", Interpreter::fdivsx},
    {"fmaddx", Interpreter::fmaddx},
    {"fmsubx", Interpreter::fmsubx},
    {"fnmaddx", Interpreter::fnmaddx},
    {"fnmsubx", Interpreter::fnmsubx},
    {"fmaddsx", Interpreter::fmaddsx},
    {"fmsubsx", Interpreter::fmsubsx},
    {"fnmaddsx", Interpreter::fnmaddsx},
    {"fnmsubsx", Interpreter::fnmsubsx},
    {"fresx", Interpreter::fresx},
    {"frsqrtex", Interpreter::frsqrtex},
    {"frspx", Interpreter::frspx},
    {"fctiwx", Interpreter::fctiwx},
    {"fctiwzx", Interpreter::fctiwzx},
    {"fselx", Interpreter::fselx},
    {"fabsx", Interpreter::fabsx},
    {"fnabsx", Interpreter::fnabsx},
    {"fnegx", Interpreter::fnegx},
    {"fmrx", Interpreter::fmrx},
    {"fcmpo", Interpreter::fcmpo},
    {"fcmpu", Interpreter::fcmpu},
    {"ps_add", Interpreter::ps_add},
    {"ps_sub", Interpreter::ps_sub},
    {"ps_div", Interpreter::ps_div},
    {"ps_mul", Interpreter::ps_mul},
    {"ps_muls0", Interpreter::ps_muls0},
    {"ps_muls1", Interpreter::ps_muls1},
    {"ps_madd", Interpreter::ps_madd},
    {"ps_msub", Interpreter::ps_msub},
    {"ps_nmadd", Interpreter::ps_nmadd},
    {"ps_nmsub", Interpreter::ps_nmsub},
    {"ps_madds0", Interpreter::ps_madds0},
    {"ps_madds1", Interpreter::ps_madds1},
    {"ps_sum0", Interpreter::ps_sum0},
    {"ps_sum1", Interpreter::ps_sum1},
    {"ps_res", Interpreter::ps_res},
    {"ps_rsqrte", Interpreter::ps_rsqrte},
    {"ps_sel", Interpreter::ps_sel},
    {"ps_neg", Interpreter::ps_neg},
    {"ps_abs", Interpreter::ps_abs},
    {"ps_nabs", Interpreter::ps_nabs},
    {"ps_mr", Interpreter::ps_mr},
    {"ps_merge00", Interpreter::ps_merge00},
    {"ps_merge01", Interpreter::ps_merge01},
    {"ps_merge10", Interpreter::ps_merge10},
    {"ps_merge11", Interpreter::ps_merge11},
    {"ps_cmpu0", Interpreter::ps_cmpu0},
    {"ps_cmpu1", Interpreter::ps_cmpu1},
    {"ps_cmpo0", Interpreter::ps_cmpo0},
    {"ps_cmpo1", Interpreter::ps_cmpo1},
    {"psq_l", Interpreter::psq_l},
    {"psq_lu", Interpreter::psq_lu},
    {"psq_lx", Interpreter::psq_lx},
    {"psq_lux", Interpreter::psq_lux},
    {"psq_st", Interpreter::psq_st},
    {"psq_stu", Interpreter::psq_stu},
    {"psq_stx", Interpreter::psq_stx},
    {"psq_stux", Interpreter::psq_stux},
    {"mftb", Interpreter::mfspr},
    // The OE forms share the handler of their base form, which tests the OE bit.
    {"subfcox", Interpreter::subfcx},
    {"addcox", Interpreter::addcx},
    {"subfox", Interpreter::subfx},
    {"negox", Interpreter::negx},
    {"subfeox", Interpreter::subfex},
    {"addeox", Interpreter::addex},
    {"subfzeox", Interpreter::subfzex},
    {"addzeox", Interpreter::addzex},
    {"subfmeox", Interpreter::subfmex},
    {"addmeox", Interpreter::addmex},
    {"mullwox", Interpreter::mullwx},
    {"addox", Interpreter::addx},
    {"divwuox", Interpreter::divwux},
    {"divwox", Interpreter::divwx},
    {"mtspr", Interpreter::mtspr},
    {"mtcrf", Interpreter::mtcrf},
    {"crand", Interpreter::crand},
    {"crandc", Interpreter::crandc},
    {"creqv", Interpreter::creqv},
    {"crnand", Interpreter::crnand},
    {"crnor", Interpreter::crnor},
    {"cror", Interpreter::cror},
    {"crorc", Interpreter::crorc},
    {"crxor", Interpreter::crxor},
    {"mcrf", Interpreter::mcrf},
    {"isync", Interpreter::isync},
    {"sync", Interpreter::sync},
    {"eieio", Interpreter::eieio},
    {"tlbie", Interpreter::tlbie},
    {"tlbsync", Interpreter::tlbsync},
};

// Array sizes follow the width of the index field, so no bounds check is needed: 6 bits of OPCD
// give 64 slots, 10 bits of SUBOP10 give 1024, and 5 bits of SUBOP5 give 32.
struct HandlerTables
{
  std::array<Interpreter::Instruction, 64> primary;
  std::array<Interpreter::Instruction, 1024> table4;
  std::array<Interpreter::Instruction, 1024> table19;
  std::array<Interpreter::Instruction, 1024> table31;
  std::array<Interpreter::Instruction, 32> table59;
  std::array<Interpreter::Instruction, 1024> table63;
};

// Sorted by name when compiled, so that every process start looks each kind up in a few steps.
constexpr auto kHandlersByName = []
{
  std::array<NamedHandler, std::size(kHandlers)> sorted{};
  std::copy(std::begin(kHandlers), std::end(kHandlers), sorted.begin());
  // FindHandler searches with this same ordering; changing one without the other would break the
  // binary search.
  std::sort(sorted.begin(), sorted.end(),
            [](const NamedHandler& a, const NamedHandler& b) { return a.name < b.name; });
  return sorted;
}();
// Sorting puts equal names side by side, so comparing neighbours finds every duplicate. A second
// row for a name stops the build; otherwise the search would quietly settle on one of the two.
static_assert(std::adjacent_find(kHandlersByName.begin(), kHandlersByName.end(),
                                 [](const NamedHandler& a, const NamedHandler& b)
                                 { return a.name == b.name; }) == kHandlersByName.end(),
              "each kind has one handler");

// Binary search by name, about eight comparisons for the roughly 240 entries. The index must be
// below PPCTables::kNumOpInfos.
Interpreter::Instruction FindHandler(u32 info_index)
{
  const std::string_view name = PPCTables::GetOpInfoByIndex(info_index).opname;
  const auto entry =
      std::lower_bound(kHandlersByName.begin(), kHandlersByName.end(), name,
                       [](const NamedHandler& a, std::string_view b) { return a.name < b; });
  // The search returns the first name not less than the one wanted, which need not be equal:
  // "addy" would land on "addzeox". The end test comes first because the end iterator must not be
  // dereferenced.
  if (entry != kHandlersByName.end() && entry->name == name)
    return entry->handler;
  // Every kind has a handler (a test checks it); an unmatched name behaves as undefined.
  return Interpreter::unknown_instruction;
}

// Follows the opcode information tables slot by slot, so that both always decode alike.
HandlerTables BuildHandlerTables()
{
  // Resolves each name once per information entry rather than once per slot, of which there are 64
  // + 4 * 1024 + 32 = 4192. It has to be complete before the loops below copy from it.
  std::array<Interpreter::Instruction, PPCTables::kNumOpInfos> by_index{};
  for (u32 i = 0; i < PPCTables::kNumOpInfos; ++i)
    by_index[i] = FindHandler(i);

  // Starts as null pointers; the loops below cover every slot of every array, so a dispatcher
  // never meets a null handler.
  HandlerTables t{};
  for (u32 primary = 0; primary < 64; ++primary)
    t.primary[primary] = by_index[PPCTables::GetPrimaryOpInfoIndex(primary)];
  // The array's own size sets the number of slots, so one lambda serves both the 1024-slot tables
  // and the 32-slot one.
  auto fill = [&by_index](auto& table, u32 primary)
  {
    // Builds a sample instruction word for each slot and asks the decoder about it. The shift by 1
    // skips the Rc bit: slot 16 of primary 19 gives 0x4C000020, which is bclrx. Rc is thus not
    // part of the index, and a plain form and its record form share a handler that tests Rc
    // itself.
    for (u32 slot = 0; slot < table.size(); ++slot)
      table[slot] = by_index[PPCTables::GetOpInfoIndex((primary << 26) | (slot << 1))];
  };
  // The number passed must be the primary opcode whose dispatcher reads that table, since it goes
  // into the sample words.
  fill(t.table4, 4);
  fill(t.table19, 19);
  fill(t.table31, 31);
  fill(t.table59, 59);
  fill(t.table63, 63);
  return t;
}

// Filled during static initialisation. Another source file's static initialisers must not dispatch
// through it, as the order between files is not fixed. The sorted name list is a compile-time
// constant and so is ready before this runs.
const HandlerTables s_tables = BuildHandlerTables();

// Tells GetInterpreterOp that a primary handler is only a first step. A new subtable has to be
// added here, or GetInterpreterOp would return its dispatcher instead of the final handler.
bool IsSubtableDispatcher(Interpreter::Instruction handler)
{
  return handler == Interpreter::RunTable4 || handler == Interpreter::RunTable19 ||
         handler == Interpreter::RunTable31 || handler == Interpreter::RunTable59 ||
         handler == Interpreter::RunTable63;
}
} // namespace

// Runs one instruction through one or two indexed calls. For 0x7C642A14, OPCD 31 leads to
// RunTable31, whose slot 266 holds addx.
void Interpreter::RunInterpreterOp(Interpreter& interpreter, UGeckoInstruction inst)
{
  s_tables.primary[inst.OPCD](interpreter, inst);
}

// For forms with a 5-bit opcode, such as ps_madd, the upper five index bits belong to an operand.
// The decoder was asked about each combination, so such a form fills 32 slots and needs no masking
// here.
void Interpreter::RunTable4(Interpreter& interpreter, UGeckoInstruction inst)
{
  s_tables.table4[inst.SUBOP10](interpreter, inst);
}

// Takes OPCD for granted, as do the other subtable dispatchers: called with another primary
// opcode, it would pick an unrelated handler.
void Interpreter::RunTable19(Interpreter& interpreter, UGeckoInstruction inst)
{
  s_tables.table19[inst.SUBOP10](interpreter, inst);
}

// The index includes the OE bit as its top bit, so addx sits in slot 266 and addox in 266 + 512 =
// 778. Both lead to the same handler.
void Interpreter::RunTable31(Interpreter& interpreter, UGeckoInstruction inst)
{
  s_tables.table31[inst.SUBOP10](interpreter, inst);
}

// Indexed by five bits only; the next five hold a register operand, as in fmulsx, and must not
// affect the choice.
void Interpreter::RunTable59(Interpreter& interpreter, UGeckoInstruction inst)
{
  s_tables.table59[inst.SUBOP5](interpreter, inst);
}

// Mixes 5-bit arithmetic opcodes, repeated over 32 slots each, with full 10-bit ones such as
// mffsx, hence the wide index.
void Interpreter::RunTable63(Interpreter& interpreter, UGeckoInstruction inst)
{
  s_tables.table63[inst.SUBOP10](interpreter, inst);
}

// The result depends on the opcode bits alone, so instructions differing only in operands get the
// same pointer. The handler still needs the full instruction word when called.
Interpreter::Instruction Interpreter::GetInterpreterOp(UGeckoInstruction inst)
{
  const Instruction handler = s_tables.primary[inst.OPCD];
  // A primary opcode that stands for one instruction, such as addi, is settled by the first
  // lookup.
  if (!IsSubtableDispatcher(handler))
    return handler;
  // Each case must use the same table and index field as the matching RunTable function, or a
  // looked-up handler would differ from the one executed.
  switch (inst.OPCD)
  {
  case 4:
    return s_tables.table4[inst.SUBOP10];
  case 19:
    return s_tables.table19[inst.SUBOP10];
  case 31:
    return s_tables.table31[inst.SUBOP10];
  case 59:
    return s_tables.table59[inst.SUBOP5];
  // Primary 63 is what remains after the dispatcher test and the cases above. A further subtable
  // needs its own case, or it would be read from table63.
  default:
    return s_tables.table63[inst.SUBOP10];
  }
}
