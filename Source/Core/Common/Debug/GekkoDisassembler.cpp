/*
 * Turns one 32-bit PowerPC instruction word into text: a mnemonic, a tab and the operands.
 * Disassemble builds a decoder for the single word, DoDisassembly switches on the top six bits,
 * and the handler it picks reads fields from m_word and writes m_mnemonic and m_operands. The
 * larger groups are looked up in tables whose rows carry the name, the operand layout and, for
 * some, the reserved bits. Bit numbers count from the least significant bit, unlike in PowerPC
 * manuals.
 */
#include "Common/Debug/GekkoDisassembler.h"

#include <array>
#include <cstdlib>
#include <initializer_list>

#include <fmt/format.h>

#include "Common/Swap.h"

namespace Common
{
namespace
{
// Indexed by AA * 2 + LK, so an absolute branch with link takes entry 3 and prints as bla.
constexpr std::array<const char*, 4> kLinkSuffix = {"", "l", "a", "la"};
// The first four names are for a condition bit that must be clear, the last four for one that must
// be set. Within each half the index is the bit's place in its CR field, so 2 is ne and 6 is eq.
constexpr std::array<const char*, 8> kConditionNames = {"ge", "le", "ne", "ns",
                                                        "lt", "gt", "eq", "so"};
// Indexed by BO / 2, because the lowest BO bit is just the branch hint. nz and z say what the
// counter must be, and a further t or f says what the condition bit must be. The dashes stand at
// BO values that contain 4, which BranchConditional does not look up here.
constexpr std::array<const char*, 16> kCtrConditions = {
    "nzf", "zf", "-", "-", "nzt", "zt", "-", "-", "nz", "z", "-", "-", "nz", "z", "-", "-"};
constexpr std::array<const char*, 4> kCompareNames = {"cmpw", "cmpd", "cmplw", "cmpld"};
// The position is the primary opcode minus 32, so the order of the names is part of the decoding.
constexpr std::array<const char*, 16> kIntegerLoadStore = {
    "lwz", "lwzu", "lbz", "lbzu", "stw", "stwu", "stb", "stbu",
    "lhz", "lhzu", "lha", "lhau", "sth", "sthu", "lmw", "stmw"};
// The position is the primary opcode minus 48.
constexpr std::array<const char*, 8> kFloatLoadStore = {"lfs",  "lfsu",  "lfd",  "lfdu",
                                                        "stfs", "stfsu", "stfd", "stfdu"};

// TO is a set of relations: 16 signed less, 8 signed greater, 4 equal, 2 unsigned less, 1 unsigned
// greater. So 20 = 16 + 4 is le and 6 = 4 + 2 is lle. Other sets return null, which callers must
// test for before formatting.
const char* TrapCondition(u32 to)
{
  switch (to)
  {
  case 1:
    return "lgt";
  case 2:
    return "llt";
  case 4:
    return "eq";
  case 5:
    return "lge";
  case 6:
    return "lle";
  case 8:
    return "gt";
  case 12:
    return "ge";
  case 16:
    return "lt";
  case 20:
    return "le";
  case 24:
    return "ne";
  default:
    return nullptr;
  }
}

struct SprName
{
  u16 number;
  const char* name;
};

// Numbers are in normal order, after MoveSpr has put the two halves of the field back in place. A
// register missing here is printed by its decimal number.
constexpr SprName kSprNames[] = {
    {1, "XER"},      {8, "LR"},       {9, "CTR"},      {18, "DSISR"},   {19, "DAR"},
    {22, "DEC"},     {25, "SDR1"},    {26, "SRR0"},    {27, "SRR1"},    {268, "TBLr"},
    {269, "TBUr"},   {272, "SPRG0"},  {273, "SPRG1"},  {274, "SPRG2"},  {275, "SPRG3"},
    {282, "EAR"},    {284, "TBLw"},   {285, "TBUw"},   {287, "PVR"},    {528, "IBAT0U"},
    {529, "IBAT0L"}, {530, "IBAT1U"}, {531, "IBAT1L"}, {532, "IBAT2U"}, {533, "IBAT2L"},
    {534, "IBAT3U"}, {535, "IBAT3L"}, {536, "DBAT0U"}, {537, "DBAT0L"}, {538, "DBAT1U"},
    {539, "DBAT1L"}, {540, "DBAT2U"}, {541, "DBAT2L"}, {542, "DBAT3U"}, {543, "DBAT3L"},
    {560, "IBAT4U"}, {561, "IBAT4L"}, {562, "IBAT5U"}, {563, "IBAT5L"}, {564, "IBAT6U"},
    {565, "IBAT6L"}, {566, "IBAT7U"}, {567, "IBAT7L"}, {568, "DBAT4U"}, {569, "DBAT4L"},
    {570, "DBAT5U"}, {571, "DBAT5L"}, {572, "DBAT6U"}, {573, "DBAT6L"}, {574, "DBAT7U"},
    {575, "DBAT7L"}, {912, "GQR0"},   {913, "GQR1"},   {914, "GQR2"},   {915, "GQR3"},
    {916, "GQR4"},   {917, "GQR5"},   {918, "GQR6"},   {919, "GQR7"},   {920, "HID2"},
    {921, "WPAR"},   {922, "DMAU"},   {923, "DMAL"},   {924, "ECID_U"}, {925, "ECID_M"},
    {926, "ECID_L"}, {936, "UMMCR0"}, {937, "UPMC1"},  {938, "UPMC2"},  {939, "USIA"},
    {940, "UMMCR1"}, {941, "UPMC3"},  {942, "UPMC4"},  {943, "USDA"},   {952, "MMCR0"},
    {953, "PMC1"},   {954, "PMC2"},   {955, "SIA"},    {956, "MMCR1"},  {957, "PMC3"},
    {958, "PMC4"},   {959, "SDA"},    {1008, "HID0"},  {1009, "HID1"},  {1010, "IABR"},
    {1011, "HID4"},  {1012, "TDCL"},  {1013, "DABR"},  {1017, "L2CR"},  {1018, "TDCH"},
    {1019, "ICTC"},  {1020, "THRM1"}, {1021, "THRM2"}, {1022, "THRM3"},
};

std::string SprText(u32 spr)
{
  for (const SprName& entry : kSprNames)
  {
    if (entry.number == spr)
      return entry.name;
  }
  return fmt::format("{}", spr);
}

// r1 and r2 are shown by their customary roles, the stack pointer and the table of contents
// pointer.
std::string Reg(u32 r)
{
  if (r == 1)
    return "sp";
  if (r == 2)
    return "rtoc";
  return fmt::format("r{}", r);
}

// Offsets of the D-form loads and stores (and, with 12 bits, of the quantised ones).
std::string OffsetText(s32 offset)
{
  if (offset == 0)
    return "0";
  // The sign is written apart from the digits, because a negative value formatted as unsigned
  // would print eight of them: -8 becomes -0x0008 and not 0xFFFFFFF8.
  if (offset < 0)
    return fmt::format("-0x{:04X}", static_cast<u32>(-offset));
  return fmt::format("0x{:04X}", static_cast<u32>(offset));
}

constexpr u32 Bits(u32 first, u32 last)
{
  // Both ends are included: Bits(11, 15) is 31 << 11, or 0xF800. The full width is a case of its
  // own because shifting a 32-bit value by 32 is undefined.
  return ((last - first == 31) ? 0xFFFFFFFFu : ((1u << (last - first + 1)) - 1)) << first;
}

constexpr u32 kFieldD = Bits(21, 25);
constexpr u32 kFieldA = Bits(16, 20);
constexpr u32 kFieldB = Bits(11, 15);
constexpr u32 kBits11To20 = Bits(11, 20);
constexpr u32 kBits16To25 = Bits(16, 25);
constexpr u32 kBits0And11To25 = 1 | Bits(11, 25);

// Selects the operand layout in the switch at the end of IntegerExtended. The letters mostly
// follow the printed order, not the order in the word: ASB prints A, then the D field as the
// source, then B. ADN is the exception and prints D before A. A final N is the B field shown as a
// plain number, and FX has a floating-point register first.
enum class Form : u8
{
  DAB,
  DA,
  DB,
  AB,
  D,
  B,
  ASB,
  AS,
  DBA,
  ADN,
  ASN,
  FX,
  None,
};

// Flags are combined by OR in XFormRow::suffixes. A row with none of the three Rc flags accepts
// either value of bit 0, unless must_be_zero contains that bit.
enum SuffixFlags : u8
{
  kNoSuffix = 0,
  kAllowOE = 1,   // "o" when bit 10 is set; the row also answers XO + 512
  kAllowRc = 2,   // "." when bit 0 is set
  kRcMustBe0 = 4, // unknown when bit 0 is set
  kRcMustBe1 = 8, // unknown when bit 0 is clear
};

struct XFormRow
{
  u16 xo;
  const char* name;
  Form form;
  u8 suffixes;
  // Fields the instruction does not use; a word with one of these bits set is reported as unknown.
  u32 must_be_zero;
};

constexpr u8 kOERc = kAllowOE | kAllowRc;

// FindXFormRow returns the first match, so a new row must not reuse an xo, nor the xo + 512 of a
// row with kAllowOE. For example, 778 is taken, as add with the overflow bit: 266 + 512.
constexpr XFormRow kXFormRows[] = {
    {8, "subc", Form::DBA, kOERc, 0},
    {9, "mulhdu", Form::DAB, kAllowRc, 0},
    {10, "addc", Form::DAB, kOERc, 0},
    {11, "mulhwu", Form::DAB, kAllowRc, 0},
    {19, "mfcr", Form::D, kRcMustBe0, kBits11To20},
    {20, "lwarx", Form::DAB, kRcMustBe0, 0},
    {21, "ldx", Form::DAB, kRcMustBe0, 0},
    {23, "lwzx", Form::DAB, kRcMustBe0, 0},
    {24, "slw", Form::ASB, kAllowRc, 0},
    {26, "cntlzw", Form::AS, kAllowRc, kFieldB},
    {27, "sld", Form::ASB, kAllowRc, 0},
    {28, "and", Form::ASB, kAllowRc, 0},
    {40, "sub", Form::DBA, kOERc, 0},
    {53, "ldux", Form::DAB, kRcMustBe0, 0},
    {54, "dcbst", Form::AB, kRcMustBe0, kFieldD},
    {55, "lwzux", Form::DAB, kRcMustBe0, 0},
    {58, "cntlzd", Form::AS, kAllowRc, kFieldB},
    {60, "andc", Form::ASB, kAllowRc, 0},
    {73, "mulhd", Form::DAB, kAllowRc, 0},
    {75, "mulhw", Form::DAB, kAllowRc, 0},
    {83, "mfmsr", Form::D, kRcMustBe0, kBits11To20},
    {84, "ldarx", Form::DAB, kRcMustBe0, 0},
    {86, "dcbf", Form::AB, kRcMustBe0, kFieldD},
    {87, "lbzx", Form::DAB, kRcMustBe0, 0},
    {104, "neg", Form::DA, kOERc, kFieldB},
    {119, "lbzux", Form::DAB, kRcMustBe0, 0},
    {124, "nor", Form::ASB, kAllowRc, 0},
    {136, "subfe", Form::DAB, kOERc, 0},
    {138, "adde", Form::DAB, kOERc, 0},
    {146, "mtmsr", Form::D, kRcMustBe0, kBits11To20},
    {149, "stdx", Form::DAB, kRcMustBe0, 0},
    {150, "stwcx.", Form::DAB, kRcMustBe1, 0},
    {151, "stwx", Form::DAB, kRcMustBe0, 0},
    {181, "stdux", Form::DAB, kRcMustBe0, 0},
    {183, "stwux", Form::DAB, kRcMustBe0, 0},
    {200, "subfze", Form::DA, kOERc, kFieldB},
    {202, "addze", Form::DA, kOERc, kFieldB},
    {214, "stdcx.", Form::DAB, kRcMustBe1, 0},
    {215, "stbx", Form::DAB, kRcMustBe0, 0},
    {232, "subfme", Form::DA, kOERc, kFieldB},
    {233, "mulld", Form::DAB, kOERc, 0},
    {234, "addme", Form::DA, kOERc, kFieldB},
    {235, "mullw", Form::DAB, kOERc, 0},
    {242, "mtsrin", Form::DB, kRcMustBe0, kFieldA},
    {246, "dcbtst", Form::AB, kRcMustBe0, kFieldD},
    {247, "stbux", Form::DAB, kRcMustBe0, 0},
    {266, "add", Form::DAB, kOERc, 0},
    {278, "dcbt", Form::AB, kRcMustBe0, kFieldD},
    {279, "lhzx", Form::DAB, kRcMustBe0, 0},
    {284, "eqv", Form::ASB, kAllowRc, 0},
    {306, "tlbie", Form::B, kRcMustBe0, kBits16To25},
    {310, "eciwx", Form::DAB, kRcMustBe0, 0},
    {311, "lhzux", Form::DAB, kRcMustBe0, 0},
    {316, "xor", Form::ASB, kAllowRc, 0},
    {341, "lwax", Form::DAB, kRcMustBe0, 0},
    {343, "lhax", Form::DAB, kRcMustBe0, 0},
    {370, "tlbia", Form::None, kNoSuffix, kBits0And11To25},
    {373, "lwaux", Form::DAB, kRcMustBe0, 0},
    {375, "lhaux", Form::DAB, kRcMustBe0, 0},
    {407, "sthx", Form::DAB, kRcMustBe0, 0},
    {412, "orc", Form::ASB, kAllowRc, 0},
    {434, "slbie", Form::B, kRcMustBe0, kBits16To25},
    {438, "ecowx", Form::DAB, kRcMustBe0, 0},
    {439, "sthux", Form::DAB, kRcMustBe0, 0},
    {444, "or", Form::ASB, kAllowRc, 0},
    {457, "divdu", Form::DAB, kOERc, 0},
    {459, "divwu", Form::DAB, kOERc, 0},
    {470, "dcbi", Form::AB, kRcMustBe0, kFieldD},
    {476, "nand", Form::ASB, kAllowRc, 0},
    {489, "divd", Form::DAB, kOERc, 0},
    {491, "divw", Form::DAB, kOERc, 0},
    {498, "slbia", Form::None, kNoSuffix, kBits0And11To25},
    {533, "lswx", Form::DAB, kRcMustBe0, 0},
    {534, "lwbrx", Form::DAB, kRcMustBe0, 0},
    {535, "lfsx", Form::FX, kNoSuffix, 0},
    {536, "srw", Form::ASB, kAllowRc, 0},
    {539, "srd", Form::ASB, kAllowRc, 0},
    {566, "tlbsync", Form::None, kNoSuffix, kBits0And11To25},
    {567, "lfsux", Form::FX, kNoSuffix, 0},
    {597, "lswi", Form::ADN, kRcMustBe0, 0},
    {598, "sync", Form::None, kNoSuffix, kBits0And11To25},
    {599, "lfdx", Form::FX, kNoSuffix, 0},
    {631, "lfdux", Form::FX, kNoSuffix, 0},
    {659, "mfsrin", Form::DB, kRcMustBe0, kFieldA},
    {661, "stswx", Form::DAB, kRcMustBe0, 0},
    {662, "stwbrx", Form::DAB, kRcMustBe0, 0},
    {663, "stfsx", Form::FX, kNoSuffix, 0},
    {695, "stfsux", Form::FX, kNoSuffix, 0},
    {725, "stswi", Form::ADN, kRcMustBe0, 0},
    {727, "stfdx", Form::FX, kNoSuffix, 0},
    {759, "stfdux", Form::FX, kNoSuffix, 0},
    {790, "lhbrx", Form::DAB, kRcMustBe0, 0},
    {792, "sraw", Form::ASB, kAllowRc, 0},
    {794, "srad", Form::ASB, kAllowRc, 0},
    {824, "srawi", Form::ASN, kAllowRc, 0},
    {854, "eieio", Form::None, kNoSuffix, kBits0And11To25},
    {918, "sthbrx", Form::DAB, kRcMustBe0, 0},
    {922, "extsh", Form::AS, kAllowRc, kFieldB},
    {954, "extsb", Form::AS, kAllowRc, kFieldB},
    {982, "icbi", Form::AB, kRcMustBe0, kFieldD},
    {983, "stfiwx", Form::FX, kNoSuffix, 0},
    {986, "extsw", Form::AS, kAllowRc, kFieldB},
    {1014, "dcbz", Form::AB, kRcMustBe0, kFieldD},
};

const XFormRow* FindXFormRow(u32 xo)
{
  for (const XFormRow& row : kXFormRows)
  {
    // Bit 10 of the word is the top bit of xo. In rows with kAllowOE it is the overflow flag, so
    // both values lead to the same row; in others it is part of the opcode, as with 24 for slw and
    // 536 = 24 + 512 for srw.
    if (row.xo == xo || ((row.suffixes & kAllowOE) && row.xo + 512u == xo))
      return &row;
  }
  return nullptr;
}

// The chosen general registers in the order given, joined by ", ".
std::string RegisterList(std::initializer_list<u32> regs)
{
  std::string text;
  for (u32 r : regs)
  {
    if (!text.empty())
      text += ", ";
    text += Reg(r);
  }
  return text;
}

// The three flags serve twice in FloatArithmetic: they choose the registers to print, and a field
// whose flag is false must be zero.
struct FloatRow
{
  u8 xo;
  const char* name;
  bool uses_a;
  bool uses_c;
  bool uses_b;
};

constexpr FloatRow kSingleRows[] = {
    {18, "divs", true, false, true},  {20, "subs", true, false, true},
    {21, "adds", true, false, true},  {22, "sqrts", false, false, true},
    {24, "res", false, false, true},  {25, "muls", true, true, false},
    {28, "msubs", true, true, true},  {29, "madds", true, true, true},
    {30, "nmsubs", true, true, true}, {31, "nmadds", true, true, true},
};

// FloatDouble searches this table when bit 5 of the word is set, so a row with an xo below 16
// could not be found.
constexpr FloatRow kDoubleARows[] = {
    {18, "div", true, false, true},     {20, "sub", true, false, true},
    {21, "add", true, false, true},     {22, "sqrt", false, false, true},
    {23, "sel", true, true, true},      {25, "mul", true, true, false},
    {26, "rsqrte", false, false, true}, {28, "msub", true, true, true},
    {29, "madd", true, true, true},     {30, "nmsub", true, true, true},
    {31, "nmadd", true, true, true},
};

// Taking the array by reference lets the compiler deduce N, so tables of different lengths share
// one lookup. The result is null if no row matches, and callers must check it.
template <size_t N> const FloatRow* FindFloatRow(const FloatRow (&rows)[N], u32 xo)
{
  for (const FloatRow& row : rows)
  {
    if (row.xo == xo)
      return &row;
  }
  return nullptr;
}

// Paired-single rows dispatched by bits 1-5; the format's fields come in the order listed.
enum class PsField : u8
{
  D,
  A,
  B,
  C,
};

// The number of braces in format must equal field_count. The string reaches fmt at run time, so
// the compiler cannot check this, and too few arguments make fmt throw.
struct PairedRow
{
  u16 xo;
  const char* name;
  const char* format;
  std::array<PsField, 4> fields;
  u8 field_count;
};

using F = PsField;
// Fields are listed in the order in which format consumes them. With D 1, A 2, B 3 and C 4,
// ps_sum0 prints "p1, 0=p2+p3, 1=p4".
constexpr PairedRow kPairedARows[] = {
    {10, "ps_sum0", "p{}, 0=p{}+p{}, 1=p{}", {F::D, F::A, F::B, F::C}, 4},
    {11, "ps_sum1", "p{}, 0=p{}, 1=p{}+p{}", {F::D, F::C, F::A, F::B}, 4},
    {12, "ps_muls0", "p{}, p{}*p{}[0]", {F::D, F::A, F::C}, 3},
    {13, "ps_muls1", "p{}, p{}*p{}[1]", {F::D, F::A, F::C}, 3},
    {14, "ps_madds0", "p{}, p{}*p{}[0]+p{}", {F::D, F::A, F::C, F::B}, 4},
    {15, "ps_madds1", "p{}, p{}*p{}[1]+p{}", {F::D, F::A, F::C, F::B}, 4},
    {18, "ps_div", "p{}, p{}/p{}", {F::D, F::A, F::B}, 3},
    {20, "ps_sub", "p{}, p{}-p{}", {F::D, F::A, F::B}, 3},
    {21, "ps_add", "p{}, p{}+p{}", {F::D, F::A, F::B}, 3},
    {23, "ps_sel", "p{}, p{}>=0?p{}:p{}", {F::D, F::A, F::C, F::B}, 4},
    {24, "ps_res", "p{}, (1/p{})", {F::D, F::B}, 2},
    {25, "ps_mul", "p{}, p{}*p{}", {F::D, F::A, F::C}, 3},
    {26, "ps_rsqrte", "p{}, p{}", {F::D, F::B}, 2},
    {28, "ps_msub", "p{}, p{}*p{}-p{}", {F::D, F::A, F::C, F::B}, 4},
    {29, "ps_madd", "p{}, p{}*p{}+p{}", {F::D, F::A, F::C, F::B}, 4},
    {30, "ps_nmsub", "p{}, -(p{}*p{}-p{})", {F::D, F::A, F::C, F::B}, 4},
    {31, "ps_nmadd", "p{}, -(p{}*p{}+p{})", {F::D, F::A, F::C, F::B}, 4},
};

// Paired-single rows dispatched by bits 1-10.
constexpr PairedRow kPairedXRows[] = {
    {40, "ps_neg", "p{}, -p{}", {F::D, F::B}, 2},
    {72, "ps_mr", "p{}, p{}", {F::D, F::B}, 2},
    {136, "ps_nabs", "p{}, -|p{}|", {F::D, F::B}, 2},
    {264, "ps_abs", "p{}, |p{}|", {F::D, F::B}, 2},
    {528, "ps_merge00", "p{}, p{}[0], p{}[0]", {F::D, F::A, F::B}, 3},
    {560, "ps_merge01", "p{}, p{}[0], p{}[1]", {F::D, F::A, F::B}, 3},
    {592, "ps_merge10", "p{}, p{}[1], p{}[0]", {F::D, F::A, F::B}, 3},
    {624, "ps_merge11", "p{}, p{}[1], p{}[1]", {F::D, F::A, F::B}, 3},
};
} // namespace

std::string GekkoDisassembler::Disassemble(u32 opcode, u32 address, bool big_endian)
{
  // The decoder expects the instruction's numeric value, so a word whose bytes are in the other
  // order is swapped first. The address matters just for the targets of relative branches.
  GekkoDisassembler decoder(big_endian ? opcode : swap32(opcode), address);
  decoder.DoDisassembly();
  return decoder.m_mnemonic + '\t' + decoder.m_operands;
}

// Replaces both strings, so a handler may still give up after it has written part of its output. A
// zero word gets an empty mnemonic and dashes; other words are shown as eight hexadecimal digits.
void GekkoDisassembler::Unknown()
{
  if (m_word != 0)
  {
    m_mnemonic = "(ill)";
    m_operands = fmt::format("{:08x}", m_word);
  }
  else
  {
    m_mnemonic.clear();
    m_operands = "---";
  }
}

void GekkoDisassembler::DoDisassembly()
{
  const u32 primary = m_word >> 26;
  switch (primary)
  {
  case 2:
    TrapImmediate(true);
    break;
  case 3:
    TrapImmediate(false);
    break;
  case 4:
    PairedSingle();
    break;
  case 7:
    IntegerImmediate("mulli");
    break;
  case 8:
    IntegerImmediate("subfic");
    break;
  case 10:
  case 11:
    CompareImmediate();
    break;
  case 12:
  case 13:
  case 14:
  case 15:
    AddImmediate();
    break;
  case 16:
    ConditionalBranch();
    break;
  case 17:
    // The whole word is compared, so a system call with any other bit set counts as unknown.
    if (m_word == 0x44000002)
      m_mnemonic = "sc";
    else
      Unknown();
    break;
  case 18:
    Branch();
    break;
  case 19:
    ConditionRegisterGroup();
    break;
  case 20:
  case 21:
  case 23:
    Rotate();
    break;
  case 24:
  case 25:
  case 26:
  case 27:
  case 28:
  case 29:
    LogicalImmediate();
    break;
  case 31:
    IntegerExtended();
    break;
  case 56:
  case 57:
  case 60:
  case 61:
  {
    // Indexed by primary - 56. The two empty names fill the places of 58 and 59, which have cases
    // of their own.
    constexpr std::array<const char*, 6> names = {"psq_l", "psq_lu", "", "", "psq_st", "psq_stu"};
    QuantizedLoadStore(names[primary - 56]);
    break;
  }
  case 58:
    LoadStoreDoubleword(false);
    break;
  case 59:
    FloatSingle();
    break;
  case 62:
    LoadStoreDoubleword(true);
    break;
  case 63:
    FloatDouble();
    break;
  default:
    // Both ranges are contiguous and map straight onto their tables. The displacement is
    // sign-extended here, so 0xFFF8 becomes -8.
    if (primary >= 32 && primary <= 47)
      LoadStoreInteger(kIntegerLoadStore[primary - 32], static_cast<s16>(m_word & 0xFFFF));
    else if (primary >= 48 && primary <= 55)
      LoadStoreFloat(kFloatLoadStore[primary - 48]);
    else
      Unknown();
    break;
  }
}

void GekkoDisassembler::TrapImmediate(bool doubleword)
{
  const u32 to = (m_word >> 21) & 31;
  const char letter = doubleword ? 'd' : 'w';
  // TO 4 on r3 with the value 5 gives "tweqi" and "r3, 5". TO 31 has no name in the table, so its
  // number goes in front of the operands: "twi" and "31, r3, 5".
  if (const char* condition = TrapCondition(to))
  {
    m_mnemonic = fmt::format("t{}{}i", letter, condition);
    m_operands.clear();
  }
  else
  {
    m_mnemonic = fmt::format("t{}i", letter);
    m_operands = fmt::format("{}, ", to);
  }
  // Appends to what the branches above left, which is why the named case has to clear m_operands
  // first.
  m_operands += fmt::format("{}, {}", Reg((m_word >> 16) & 31), static_cast<s16>(m_word));
}

void GekkoDisassembler::IntegerImmediate(const char* name)
{
  m_mnemonic = name;
  m_operands = fmt::format("{}, {}, {}", Reg((m_word >> 21) & 31), Reg((m_word >> 16) & 31),
                           static_cast<s16>(m_word));
}

void GekkoDisassembler::CompareImmediate()
{
  // Bit 22 lies between the CR field and the operand size bit and is reserved.
  if (m_word & (1u << 22))
    return Unknown();
  const bool logical = (m_word >> 26) == 10;
  const u32 crf = (m_word >> 23) & 7;
  // Bit 21 selects the doubleword names. Primary 10 with that bit clear takes entry 2, cmplw, and
  // becomes cmplwi.
  m_mnemonic = fmt::format("{}i", kCompareNames[(logical ? 2 : 0) + ((m_word >> 21) & 1)]);
  m_operands = crf != 0 ? fmt::format("cr{}, ", crf) : "";
  const std::string a = Reg((m_word >> 16) & 31);
  // The same 16 bits are read in two ways: 0xFFFF is 65535 in an unsigned comparison and -1 in a
  // signed one.
  if (logical)
    m_operands += fmt::format("{}, {}", a, m_word & 0xFFFF);
  else
    m_operands += fmt::format("{}, {}", a, static_cast<s16>(m_word));
}

void GekkoDisassembler::AddImmediate()
{
  constexpr std::array<const char*, 4> suffixes = {"ic", "ic.", "i", "is"};
  const u32 primary = m_word >> 26;
  const char* suffix = suffixes[primary - 12];
  const u32 d = (m_word >> 21) & 31;
  const u32 a = (m_word >> 16) & 31;
  const s16 simm = static_cast<s16>(m_word);
  // In opcodes 14 and 15 an A field of 0 stands for the value zero and not for r0, so the
  // instruction merely loads a constant. Opcodes 12 and 13 do read r0 and must not take this path.
  if (primary >= 14 && a == 0)
  {
    m_mnemonic = fmt::format("l{}", suffix);
    if (primary == 14)
      m_operands = fmt::format("{}, {}", Reg(d), simm);
    else
      m_operands = fmt::format("{}, 0x{:04X}", Reg(d), m_word & 0xFFFF);
    return;
  }
  m_mnemonic = fmt::format("{}{}", simm < 0 ? "sub" : "add", suffix);
  // The name already says sub for a negative immediate, so its magnitude is printed: adding -8
  // shows as subi with 8. Widening to s32 before abs matters for -32768, whose magnitude 32768
  // does not fit an s16.
  m_operands = fmt::format("{}, {}, {}", Reg(d), Reg(a), static_cast<u32>(std::abs(s32{simm})));
}

void GekkoDisassembler::LogicalImmediate()
{
  constexpr std::array<const char*, 6> names = {"ori", "oris", "xori", "xoris", "andi.", "andis."};
  const u32 primary = m_word >> 26;
  // An ori of r0 with 0 into r0, the word 0x60000000, changes nothing and is the usual no-op. With
  // any other register or value it stays an ori.
  if (primary == 24 && (m_word & Bits(0, 25)) == 0)
  {
    m_mnemonic = "nop";
    return;
  }
  m_mnemonic = names[primary - 24];
  // Logical instructions keep the destination in the A field and the source in the D field, so A
  // is printed first.
  m_operands = fmt::format("{}, {}, 0x{:04X}", Reg((m_word >> 16) & 31), Reg((m_word >> 21) & 31),
                           m_word & 0xFFFF);
}

void GekkoDisassembler::Rotate()
{
  const u32 primary = m_word >> 26;
  const char* family = primary == 20 ? "imi" : primary == 21 ? "inm" : "nm";
  const u32 shift = (m_word >> 11) & 31;
  const u32 mb = (m_word >> 6) & 31;
  const u32 me = (m_word >> 1) & 31;
  // Ones from bit MB to bit ME counted from the most significant bit, wrapping round.
  const u32 begin = 0xFFFFFFFFu >> mb;
  const u32 end = 0xFFFFFFFFu << (31 - me);
  // MB 24 with ME 31 gives 0x000000ff. When MB is greater than ME the run wraps: MB 31 with ME 0
  // gives 0x80000001.
  const u32 mask = mb <= me ? (begin & end) : (begin | end);
  // Turns the mask back by the shift count, so that for the immediate forms it marks the bits of
  // the source register that are used. Shift 8 with mask 0x000000ff shows ff000000, the top byte.
  // A shift of 0 is kept apart because shifting by 32 is undefined.
  const u32 shown = shift == 0 ? mask : ((mask >> shift) | (mask << (32 - shift)));
  m_mnemonic = fmt::format("rlw{}{}", family, (m_word & 1) ? "." : "");
  m_operands =
      fmt::format("{}, {}, {}{}, {}, {} ({:08x})", Reg((m_word >> 16) & 31),
                  Reg((m_word >> 21) & 31), primary == 23 ? "r" : "", shift, mb, me, shown);
}

void GekkoDisassembler::Branch()
{
  const u32 aa = (m_word >> 1) & 1;
  const u32 lk = m_word & 1;
  // Shifting left by 6 brings the sign of the 26-bit field to bit 31, and the arithmetic shift
  // back extends it; the mask then drops AA and LK. The word 0x4BFFFFFC at address 0x80003000 has
  // offset -4 and target 0x80002FFC.
  u32 target = static_cast<u32>(static_cast<s32>(m_word << 6) >> 6) & ~3u;
  if (aa == 0)
    target += m_address;
  m_mnemonic = fmt::format("b{}", kLinkSuffix[aa * 2 + lk]);
  m_operands = fmt::format("->0x{:08X}", target);
}

void GekkoDisassembler::ConditionalBranch()
{
  const u32 aa = (m_word >> 1) & 1;
  const s32 displacement = static_cast<s16>(m_word & 0xFFFC);
  // This call assigns m_operands, so it has to come before the target is appended. It receives the
  // displacement and not the target, because the branch hint depends on the direction.
  BranchConditional((m_word >> 21) & 31, (m_word >> 16) & 31, "", aa, m_word & 1, displacement);
  u32 target = static_cast<u32>(displacement);
  if (aa == 0)
    target += m_address;
  m_operands = fmt::format("{} ->0x{:08X}", m_operands, target);
}

void GekkoDisassembler::BranchConditional(u32 bo, u32 bi, const char* ext, u32 aa, u32 lk,
                                          s32 displacement)
{
  const bool y = bo & 1;
  // By default a backward branch is predicted taken and a forward one not taken, and y reverses
  // this. With y clear, a displacement of -16 gives '+' and 16 gives '-'. Branches to LR or CTR
  // pass 0, so there y alone decides.
  const char hint = (displacement >= 0) == y ? '+' : '-';
  const char* link = kLinkSuffix[aa * 2 + lk];
  // A BO value without 4 decrements the count register and tests it. If BO also contains 16, the
  // condition bit is ignored and no operand is printed for it.
  if ((bo & 4) == 0)
  {
    m_mnemonic = fmt::format("bd{}{}{}{}", kCtrConditions[bo / 2], ext, link, hint);
    m_operands = (bo & 0x10) == 0 ? fmt::format("{}", bi) : "";
  }
  else if ((bo & 0x10) == 0)
  {
    // BO 12 with BI 2 picks entry 4 + 2, giving beq. BO 4 with BI 6 picks entry 2, giving bne,
    // with cr1 as the operand since 6 / 4 = 1. Field 0 is the default and is left out.
    m_mnemonic =
        fmt::format("b{}{}{}{}", kConditionNames[((bo >> 3) & 1) * 4 + bi % 4], ext, link, hint);
    m_operands = bi / 4 != 0 ? fmt::format("cr{}", bi / 4) : "";
  }
  else if (*ext != '\0')
  {
    // Here neither the counter nor a condition is tested, so the branch is unconditional and gets
    // no hint: blr, bctr and their linking forms. A plain bc of this kind falls to the last case,
    // which shows BO and BI as numbers.
    m_mnemonic = fmt::format("b{}{}", ext, link);
    m_operands.clear();
  }
  else
  {
    m_mnemonic = fmt::format("bc{}", link);
    m_operands = fmt::format("{}, {}", bo, bi);
  }
}

void GekkoDisassembler::ConditionRegisterGroup()
{
  const u32 xo = (m_word >> 1) & 0x3FF;
  const u32 crf = (m_word >> 23) & 7;
  switch (xo)
  {
  case 0:
    // A CR field number takes three bits, so the two bits below the destination and those below
    // the source are reserved, as is bit 0.
    if (m_word & (1 | Bits(11, 17) | Bits(21, 22)))
      return Unknown();
    m_mnemonic = "mcrf";
    m_operands = fmt::format("cr{}, cr{}", crf, (m_word >> 18) & 7);
    break;
  case 16:
  case 528:
    // Bit 1 belongs to xo here and is clear in both codes, so the link suffix can be empty or "l"
    // but not absolute.
    BranchConditional((m_word >> 21) & 31, (m_word >> 16) & 31, xo == 16 ? "lr" : "ctr",
                      (m_word >> 1) & 1, m_word & 1, 0);
    break;
  case 50:
  case 150:
    if (m_word & kBits0And11To25)
      return Unknown();
    m_mnemonic = xo == 50 ? "rfi" : "isync";
    break;
  case 33:
    ConditionRegisterLogic("nor", "not");
    break;
  case 129:
    ConditionRegisterLogic("andc", nullptr);
    break;
  case 193:
    ConditionRegisterLogic("xor", "clr");
    break;
  case 225:
    ConditionRegisterLogic("nand", nullptr);
    break;
  case 257:
    ConditionRegisterLogic("and", nullptr);
    break;
  case 289:
    ConditionRegisterLogic("eqv", "set");
    break;
  case 417:
    ConditionRegisterLogic("orc", nullptr);
    break;
  case 449:
    ConditionRegisterLogic("or", "move");
    break;
  default:
    Unknown();
    break;
  }
}

void GekkoDisassembler::ConditionRegisterLogic(const char* name, const char* short_name)
{
  if (m_word & 1)
    return Unknown();
  const u32 d = (m_word >> 21) & 31;
  const u32 a = (m_word >> 16) & 31;
  const u32 b = (m_word >> 11) & 31;
  // With equal sources nor inverts the bit, xor clears it, eqv sets it and or copies it, which is
  // what the short names express. A null short_name keeps the full form with three operands.
  if (short_name && a == b)
  {
    m_mnemonic = fmt::format("cr{}", short_name);
    m_operands = fmt::format("{}, {}", d, a);
    return;
  }
  m_mnemonic = fmt::format("cr{}", name);
  m_operands = fmt::format("{}, {}, {}", d, a, b);
}

void GekkoDisassembler::LoadStoreInteger(const char* name, s32 offset)
{
  m_mnemonic = name;
  m_operands = fmt::format("{}, {} ({})", Reg((m_word >> 21) & 31), OffsetText(offset),
                           Reg((m_word >> 16) & 31));
}

void GekkoDisassembler::LoadStoreFloat(const char* name)
{
  m_mnemonic = name;
  m_operands = fmt::format("f{}, {} ({})", (m_word >> 21) & 31,
                           OffsetText(static_cast<s16>(m_word & 0xFFFF)), Reg((m_word >> 16) & 31));
}

void GekkoDisassembler::LoadStoreDoubleword(bool store)
{
  constexpr std::array<const char*, 4> loads = {"ld", "ldu", "lwa", nullptr};
  constexpr std::array<const char*, 4> stores = {"std", "stdu", nullptr, nullptr};
  // Offsets of these instructions are multiples of four, so the low two bits are free to select
  // the instruction. They are masked off again before the offset is shown, and null marks
  // selections without an instruction.
  const char* name = (store ? stores : loads)[m_word & 3];
  if (!name)
    return Unknown();
  LoadStoreInteger(name, static_cast<s16>(m_word & 0xFFFC));
}

void GekkoDisassembler::IntegerExtended()
{
  const u32 xo = (m_word >> 1) & 0x3FF;
  const u32 d = (m_word >> 21) & 31;
  const u32 a = (m_word >> 16) & 31;
  const u32 b = (m_word >> 11) & 31;
  const bool rc = m_word & 1;

  // Codes with their own field layout are dealt with first and return from the switch; the rest go
  // on to the row table.
  switch (xo)
  {
  case 0:
  case 32:
    return Compare();
  case 4:
    if (rc)
      return Unknown();
    return Trap(false);
  case 68:
    return Trap(true);
  case 144:
  {
    // Bits 11 and 20 enclose the eight-bit field mask and must be clear. A mask of 0xFF covers the
    // whole condition register, hence the short form mtcr.
    if (m_word & (1 | (1u << 11) | (1u << 20)))
      return Unknown();
    const u32 crm = (m_word >> 12) & 0xFF;
    if (crm == 0xFF)
    {
      m_mnemonic = "mtcr";
      m_operands = Reg(d);
    }
    else
    {
      m_mnemonic = "mtcrf";
      m_operands = fmt::format("0x{:02x},{}", crm, Reg(d));
    }
    return;
  }
  case 210:
  case 595:
    // There are sixteen segment registers, so the number takes bits 16 to 19 and bit 20 has to be
    // clear. The B field is unused.
    if (m_word & (1 | kFieldB | (1u << 20)))
      return Unknown();
    if (xo == 595)
    {
      m_mnemonic = "mfsr";
      m_operands = fmt::format("{}, {}", Reg(d), (m_word >> 16) & 15);
    }
    else
    {
      m_mnemonic = "mtsr";
      m_operands = fmt::format("{}, {}", (m_word >> 16) & 15, Reg(d));
    }
    return;
  case 339:
  case 467:
    if (rc)
      return Unknown();
    // Codes 339 and 467 differ just in direction: 467 writes the special register, 339 reads it.
    return MoveSpr(xo == 467);
  case 371:
    if (rc)
      return Unknown();
    return MoveTimeBase();
  case 512:
    if (m_word & (1 | Bits(11, 22)))
      return Unknown();
    m_mnemonic = "mcrxr";
    m_operands = fmt::format("cr{}", (m_word >> 23) & 7);
    return;
  default:
    break;
  }

  const XFormRow* row = FindXFormRow(xo);
  // The null test has to stand first, since the other terms read the row. stwcx. and stdcx.
  // require bit 0 to be set and carry the dot in their names, so no suffix is added for them
  // later.
  if (!row || (m_word & row->must_be_zero) || ((row->suffixes & kRcMustBe0) && rc) ||
      ((row->suffixes & kRcMustBe1) && !rc))
  {
    return Unknown();
  }

  Form form = row->form;
  const char* name = row->name;
  // A nor or an or whose two sources are the same register is a complement or a copy. Changing the
  // form to AS prints that source once. The row's suffixes still apply, so a recording or becomes
  // "mr.".
  if (xo == 124 && d == b)
  {
    name = "not";
    form = Form::AS;
  }
  else if (xo == 444 && d == b)
  {
    name = "mr";
    form = Form::AS;
  }
  m_mnemonic = name;
  // The o has to be added before the dot, as in "addo.".
  if ((row->suffixes & kAllowOE) && (m_word & (1u << 10)))
    m_mnemonic += 'o';
  if ((row->suffixes & kAllowRc) && rc)
    m_mnemonic += '.';

  switch (form)
  {
  case Form::DAB:
    m_operands = RegisterList({d, a, b});
    break;
  case Form::DA:
    m_operands = RegisterList({d, a});
    break;
  case Form::DB:
    m_operands = RegisterList({d, b});
    break;
  case Form::AB:
    m_operands = RegisterList({a, b});
    break;
  case Form::D:
    m_operands = Reg(d);
    break;
  case Form::B:
    m_operands = Reg(b);
    break;
  case Form::ASB:
    m_operands = RegisterList({a, d, b});
    break;
  case Form::AS:
    m_operands = RegisterList({a, d});
    break;
  case Form::DBA:
    m_operands = RegisterList({d, b, a});
    break;
  case Form::ADN:
    m_operands = fmt::format("{},{}", RegisterList({d, a}), b);
    break;
  case Form::ASN:
    m_operands = fmt::format("{},{}", RegisterList({a, d}), b);
    break;
  case Form::FX:
    m_operands = fmt::format("f{}, {}", d, RegisterList({a, b}));
    break;
  case Form::None:
    m_operands.clear();
    break;
  }
}

void GekkoDisassembler::Compare()
{
  if (m_word & ((1u << 22) | 1))
    return Unknown();
  // Code 0 is the signed comparison and 32 the unsigned one; as in CompareImmediate, bit 21
  // selects the doubleword name.
  const bool logical = ((m_word >> 1) & 0x3FF) == 32;
  const u32 crf = (m_word >> 23) & 7;
  m_mnemonic = kCompareNames[(logical ? 2 : 0) + ((m_word >> 21) & 1)];
  m_operands = crf != 0 ? fmt::format("cr{},", crf) : "";
  m_operands += RegisterList({(m_word >> 16) & 31, (m_word >> 11) & 31});
}

void GekkoDisassembler::Trap(bool doubleword)
{
  const u32 to = (m_word >> 21) & 31;
  const char letter = doubleword ? 'd' : 'w';
  if (const char* condition = TrapCondition(to))
  {
    m_mnemonic = fmt::format("t{}{}", letter, condition);
    m_operands = RegisterList({(m_word >> 16) & 31, (m_word >> 11) & 31});
  }
  else if (to == 31)
  {
    m_mnemonic = doubleword ? "td" : "trap";
    m_operands = doubleword ? "31,0,0" : "";
  }
  else
  {
    // Unlike TrapImmediate, which prints a TO value without a name as a number, the register form
    // rejects it.
    Unknown();
  }
}

void GekkoDisassembler::MoveSpr(bool to_spr)
{
  const u32 reg = (m_word >> 21) & 31;
  // The instruction stores the two five-bit halves of the number in swapped order. GQR0 is 912 =
  // 28 * 32 + 16, so bits 11 to 15 hold 28 and bits 16 to 20 hold 16.
  const u32 spr = (((m_word >> 11) & 31) << 5) | ((m_word >> 16) & 31);
  const char* prefix = to_spr ? "mt" : "mf";
  // XER, LR and CTR have mnemonics of their own, such as mflr, so just the general register
  // remains as an operand.
  if (spr == 1 || spr == 8 || spr == 9)
  {
    m_mnemonic = fmt::format("{}{}", prefix, spr == 1 ? "xer" : spr == 8 ? "lr" : "ctr");
    m_operands = Reg(reg);
    return;
  }
  m_mnemonic = fmt::format("{}spr", prefix);
  m_operands = to_spr ? fmt::format("{}, {}", SprText(spr), Reg(reg))
                      : fmt::format("{}, {}", Reg(reg), SprText(spr));
}

void GekkoDisassembler::MoveTimeBase()
{
  // The time base number has the same swapped halves: 268 is 8 * 32 + 12.
  const u32 tbr = (((m_word >> 11) & 31) << 5) | ((m_word >> 16) & 31);
  m_operands = Reg((m_word >> 21) & 31);
  if (tbr == 268)
  {
    m_mnemonic = "mftbl";
  }
  else if (tbr == 269)
  {
    m_mnemonic = "mftbu";
  }
  else
  {
    m_mnemonic = "mftb";
    m_operands += fmt::format(",{}", tbr);
  }
}

void GekkoDisassembler::FloatArithmetic(const char* name, bool uses_a, bool uses_c, bool uses_b)
{
  const u32 a = (m_word >> 16) & 31;
  const u32 b = (m_word >> 11) & 31;
  const u32 c = (m_word >> 6) & 31;
  // fadd uses A and B, for instance, so a word with its code and a non-zero C field is not a valid
  // instruction.
  if ((!uses_a && a != 0) || (!uses_b && b != 0) || (!uses_c && c != 0))
    return Unknown();
  m_mnemonic = fmt::format("f{}{}", name, (m_word & 1) ? "." : "");
  m_operands = fmt::format("f{}", (m_word >> 21) & 31);
  // C is printed before B because the two factors precede the addend: "fmadd f1, f2, f3, f4"
  // computes f2 * f3 + f4.
  if (uses_a)
    m_operands += fmt::format(", f{}", a);
  if (uses_c)
    m_operands += fmt::format(", f{}", c);
  if (uses_b)
    m_operands += fmt::format(", f{}", b);
}

void GekkoDisassembler::FloatSingle()
{
  const FloatRow* row = FindFloatRow(kSingleRows, (m_word >> 1) & 31);
  if (!row)
    return Unknown();
  FloatArithmetic(row->name, row->uses_a, row->uses_c, row->uses_b);
}

void GekkoDisassembler::FloatDouble()
{
  // Bit 5 is the 16s place of the five-bit code. The codes in kDoubleARows are 18 or more, while
  // the ten-bit codes handled below have this bit clear, so it tells the two layouts apart.
  if (m_word & (1u << 5))
  {
    const FloatRow* row = FindFloatRow(kDoubleARows, (m_word >> 1) & 31);
    if (!row)
      return Unknown();
    return FloatArithmetic(row->name, row->uses_a, row->uses_c, row->uses_b);
  }

  const u32 xo = (m_word >> 1) & 0x3FF;
  const u32 d = (m_word >> 21) & 31;
  const u32 b = (m_word >> 11) & 31;
  const u32 crf = (m_word >> 23) & 7;
  const char* record = (m_word & 1) ? "." : "";
  // Rows that print D and B and ignore the A and C fields.
  const auto plain = [&](const char* name)
  {
    m_mnemonic = fmt::format("f{}{}", name, record);
    m_operands = fmt::format("f{}, f{}", d, b);
  };
  switch (xo)
  {
  case 0:
  case 32:
    if (m_word & (1 | Bits(21, 22)))
      return Unknown();
    m_mnemonic = xo == 0 ? "fcmpu" : "fcmpo";
    m_operands = fmt::format("cr{}, f{}, f{}", crf, (m_word >> 16) & 31, b);
    break;
  case 12:
    // Goes through FloatArithmetic, unlike the rows that use plain, so that a non-zero A field is
    // rejected.
    FloatArithmetic("rsp", false, false, true);
    break;
  case 14:
    FloatArithmetic("ctiw", false, false, true);
    break;
  case 15:
    FloatArithmetic("ctiwz", false, false, true);
    break;
  case 38:
  case 70:
    if (m_word & kBits11To20)
      return Unknown();
    // D is the number of a status bit here and not a register; code 38 sets that bit and 70 clears
    // it.
    m_mnemonic = fmt::format("mtfsb{}{}", xo == 38 ? 1 : 0, record);
    m_operands = fmt::format("{}", d);
    break;
  case 40:
    plain("neg");
    break;
  case 64:
    if (m_word & (1 | Bits(11, 17) | Bits(21, 22)))
      return Unknown();
    m_mnemonic = "mcrfs";
    m_operands = fmt::format("cr{}, cr{}", crf, (m_word >> 18) & 7);
    break;
  case 72:
    plain("mr");
    break;
  case 134:
    if (m_word & ((1u << 11) | Bits(16, 19) | Bits(21, 22)))
      return Unknown();
    m_mnemonic = fmt::format("mtfsfi{}", record);
    m_operands = fmt::format("cr{},{}", crf, (m_word >> 12) & 15);
    break;
  case 136:
    plain("nabs");
    break;
  case 264:
    plain("abs");
    break;
  case 583:
    if (m_word & kBits11To20)
      return Unknown();
    m_mnemonic = fmt::format("mffs{}", record);
    m_operands = fmt::format("f{}", d);
    break;
  case 711:
    // Bits 16 and 25 enclose the eight-bit field mask, which is printed in hexadecimal, and must
    // be clear.
    if (m_word & ((1u << 16) | (1u << 25)))
      return Unknown();
    m_mnemonic = fmt::format("mtfsf{}", record);
    m_operands = fmt::format("0x{:x}, f{}", (m_word >> 17) & 0xFF, b);
    break;
  default:
    Unknown();
    break;
  }
}

void GekkoDisassembler::QuantizedLoadStore(const char* name)
{
  // The offset has 12 bits, since the four bits above it hold the flag and the qr number printed
  // last. Shifting by 20 each way extends its sign: 0xFF8 becomes -8.
  const s32 offset = static_cast<s32>(m_word << 20) >> 20;
  m_mnemonic = name;
  m_operands = fmt::format("p{}, {}(r{}), {}, qr{}", (m_word >> 21) & 31, OffsetText(offset),
                           (m_word >> 16) & 31, (m_word >> 15) & 1, (m_word >> 12) & 7);
}

void GekkoDisassembler::PairedSingle()
{
  const u32 xo5 = (m_word >> 1) & 31;
  const u32 xo = (m_word >> 1) & 0x3FF;
  const u32 d = (m_word >> 21) & 31;
  const u32 a = (m_word >> 16) & 31;
  const u32 b = (m_word >> 11) & 31;
  const u32 c = (m_word >> 6) & 31;

  // Fills a row's format with register numbers picked in the order of its fields. fmt::runtime is
  // needed because the string comes from a table and is not a constant at the call.
  const auto emit = [&](const PairedRow& row)
  {
    const auto value = [&](PsField field)
    {
      switch (field)
      {
      case PsField::D:
        return d;
      case PsField::A:
        return a;
      case PsField::B:
        return b;
      default:
        return c;
      }
    };
    m_mnemonic = row.name;
    const auto& f = row.fields;
    switch (row.field_count)
    {
    case 2:
      m_operands = fmt::format(fmt::runtime(row.format), value(f[0]), value(f[1]));
      break;
    case 3:
      m_operands = fmt::format(fmt::runtime(row.format), value(f[0]), value(f[1]), value(f[2]));
      break;
    default:
      m_operands =
          fmt::format(fmt::runtime(row.format), value(f[0]), value(f[1]), value(f[2]), value(f[3]));
      break;
    }
  };

  // In the indexed loads and stores, bits 7 to 10 hold the qr number and the flag, so the ten-bit
  // code varies with the operands. They have to be recognised by the five-bit code, with bit 6
  // marking the update form.
  if (xo5 == 6 || xo5 == 7)
  {
    const bool update = (m_word >> 6) & 1;
    m_mnemonic = xo5 == 6 ? (update ? "psq_lux" : "psq_lx") : (update ? "psq_stux" : "psq_stx");
    m_operands =
        fmt::format("p{}, r{}, r{}, {}, qr{}", d, a, b, (m_word >> 10) & 1, (m_word >> 7) & 7);
    return;
  }
  // Trying the five-bit codes first hides no ten-bit one: the low five bits of the codes handled
  // below are 0, 8, 16 or 22, and this table has none of those.
  for (const PairedRow& row : kPairedARows)
  {
    if (row.xo == xo5)
      return emit(row);
  }
  for (const PairedRow& row : kPairedXRows)
  {
    if (row.xo == xo)
      return emit(row);
  }
  switch (xo)
  {
  case 0:
  case 32:
  case 64:
  case 96:
  {
    constexpr std::array<const char*, 4> names = {"ps_cmpu0", "ps_cmpo0", "ps_cmpu1", "ps_cmpo1"};
    const u32 crf = (m_word >> 23) & 7;
    // The four codes are multiples of 32, so 64 gives entry 2, ps_cmpu1.
    m_mnemonic = names[xo / 32];
    m_operands = crf != 0 ? fmt::format("cr{}, ", crf) : "";
    m_operands += fmt::format("p{}, p{}", a, b);
    return;
  }
  case 1014:
    // The instruction takes an address from A and B and has no destination, so the D field has to
    // be zero.
    if ((m_word & 1) || d != 0)
      return Unknown();
    m_mnemonic = "dcbz_l";
    m_operands = RegisterList({a, b});
    return;
  default:
    // A code without a row is shown by its five-bit number instead of going through Unknown.
    m_mnemonic = fmt::format("ps_{}", xo5);
    m_operands = "---";
    return;
  }
}
} // namespace Common
