// The disassembler against exact texts, and against the PowerPC assembler and objdump: a
// table of instruction templates is instantiated with random operands, assembled, and each
// word's text must equal the expected text while objdump's raw operand fields must equal the
// values that were assembled.

#include "Common/Debug/GekkoDisassembler.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Common/CommonTypes.h"
#include "TestSupport/LineMatcher.h"
#include "TestSupport/PeerProcess.h"

using Common::GekkoDisassembler;

namespace
{
// Address of the first generated instruction, used both when targets are computed and when objdump
// numbers the words. Its top bit is set, so addresses derived from it have to be handled as
// unsigned 32-bit values.
constexpr u32 kBase = 0x80003000;

struct TextCase
{
  u32 word;
  // Relative branches print this address plus their displacement; cases without a branch target
  // pass 0.
  u32 address;
  const char* expected;
};

void CheckTexts(const std::vector<TextCase>& cases)
{
  for (const TextCase& c : cases)
  {
    // The last argument says that the word is already in big-endian order. With false the bytes
    // are swapped first, which LittleEndianWordsAreSwapped covers.
    EXPECT_EQ(GekkoDisassembler::Disassemble(c.word, c.address, true), c.expected)
        << fmt::format("word {:08x}", c.word);
  }
}

TEST(GekkoDisassembler, PrimaryFormsAndBranches)
{
  // Many rows differ from a neighbour in one field, to fix where a short form or a rejection
  // begins: 0x4E800020 is blr and its low bit makes it blrl. Branch 0x4182000C adds its
  // displacement 0xC to 0x80003000 and prints 0x8000300C. In 0x4280FFFB the absolute bit is set,
  // so the sign-extended 0xFFF8 prints as 0xFFFFFFF8 and the address plays no part.
  CheckTexts({
      {0x00000000, 0, "\t---"},
      {0x00000001, 0, "(ill)\t00000001"},
      {0x60000000, 0, "nop\t"},
      {0x60630001, 0, "ori\tr3, r3, 0x0001"},
      {0x38600000, 0, "li\tr3, 0"},
      {0x3C60FFFF, 0, "lis\tr3, 0xFFFF"},
      {0x3863FFFC, 0, "subi\tr3, r3, 4"},
      {0x30608000, 0, "subic\tr3, r0, 32768"},
      {0x80610010, 0, "lwz\tr3, 0x0010 (sp)"},
      {0xC83FFFF8, 0, "lfd\tf1, -0x0008 (r31)"},
      {0x80628000, 0, "lwz\tr3, -0x8000 (rtoc)"},
      {0x80620000, 0, "lwz\tr3, 0 (rtoc)"},
      {0xE8640007, 0, "(ill)\te8640007"},
      {0xE864FFFA, 0, "lwa\tr3, -0x0008 (r4)"},
      {0xF8640003, 0, "(ill)\tf8640003"},
      {0x4E800020, 0, "blr\t"},
      {0x4E800021, 0, "blrl\t"},
      {0x4182000C, kBase, "beq-\t ->0x8000300C"},
      {0x41A2000C, kBase, "beq+\t ->0x8000300C"},
      {0x4200FFF8, kBase, "bdnz+\t ->0x80002FF8"},
      {0x4000FFF8, kBase, "bdnzf+\t0 ->0x80002FF8"},
      {0x4280FFFB, kBase, "bcla\t20, 0 ->0xFFFFFFF8"},
      {0x48000005, kBase, "bl\t->0x80003004"},
      {0x4BFFFFFC, kBase, "b\t->0x80002FFC"},
      {0x4C9A0020, 0, "bnelr-\tcr6"},
      {0x4D800420, 0, "bltctr-\t"},
      {0x2C030000, 0, "cmpwi\tr3, 0"},
      {0x2F83FFFF, 0, "cmpwi\tcr7, r3, -1"},
      {0x2C43FFFF, 0, "(ill)\t2c43ffff"},
      {0x2883FFFF, 0, "cmplwi\tcr1, r3, 65535"},
      {0x0C830005, 0, "tweqi\tr3, 5"},
      {0x0C630005, 0, "twi\t3, r3, 5"},
      {0x5463103A, 0, "rlwinm\tr3, r3, 2, 0, 29 (3fffffff)"},
      {0x5463F87F, 0, "rlwinm.\tr3, r3, 31, 1, 31 (fffffffe)"},
      {0x5C63283E, 0, "rlwnm\tr3, r3, r5, 0, 31 (ffffffff)"},
      {0x5022E0C0, 0, "rlwimi\trtoc, sp, 28, 3, 0 (fffffff9)"},
      {0x4C421182, 0, "crclr\t2, 2"},
      {0x4C421382, 0, "crmove\t2, 2"},
      {0x4C221182, 0, "crclr\t1, 2"},
      {0x4C421983, 0, "(ill)\t4c421983"},
      {0x4D8C0000, 0, "mcrf\tcr3, cr3"},
      {0x4D8C0001, 0, "(ill)\t4d8c0001"},
      {0x4C000064, 0, "rfi\t"},
      {0x4C00012D, 0, "(ill)\t4c00012d"},
      {0x4C0000FE, 0, "(ill)\t4c0000fe"},
      {0x44000002, 0, "sc\t"},
      {0x44000000, 0, "(ill)\t44000000"},
      {0x04000000, 0, "(ill)\t04000000"},
      {0x78000000, 0, "(ill)\t78000000"},
  });
}

TEST(GekkoDisassembler, ExtendedForms)
{
  // The number of a special register is stored with its five-bit halves swapped: 0x7C70FAA6 holds
  // 16 and then 31, which gives 31 * 32 + 16 = 1008, HID0. The sources of sub print in the reverse
  // of their encoded order, so 0x7C641850, with r4 stored before r3, reads "r3, r3, r4". A set low
  // bit is tolerated for lfdx but makes sync and mtcrf print as (ill).
  CheckTexts({
      {0x7C632214, 0, "add\tr3, r3, r4"},  {0x7C632615, 0, "addo.\tr3, r3, r4"},
      {0x7C641850, 0, "sub\tr3, r3, r4"},  {0x7C832378, 0, "mr\tr3, r4"},
      {0x7C832379, 0, "mr.\tr3, r4"},      {0x7C832B78, 0, "or\tr3, r4, r5"},
      {0x7C8320F8, 0, "not\tr3, r4"},      {0x7C0802A6, 0, "mflr\tr0"},
      {0x7C70FAA6, 0, "mfspr\tr3, HID0"},  {0x7C70FBA6, 0, "mtspr\tHID0, r3"},
      {0x7C7FFBA6, 0, "mtspr\t1023, r3"},  {0x7C70FAA7, 0, "(ill)\t7c70faa7"},
      {0x7C0004AC, 0, "sync\t"},           {0x7C0004AD, 0, "(ill)\t7c0004ad"},
      {0x7C03212C, 0, "(ill)\t7c03212c"},  {0x7C03212D, 0, "stwcx.\tr0, r3, r4"},
      {0x7FE00008, 0, "trap\t"},           {0x7FE00088, 0, "td\t31,0,0"},
      {0x7C632008, 0, "(ill)\t7c632008"},  {0x7C8803A6, 0, "mtlr\tr4"},
      {0x7C6FF120, 0, "mtcr\tr3"},         {0x7C680120, 0, "mtcrf\t0x80,r3"},
      {0x7C680121, 0, "(ill)\t7c680121"},  {0x7C8C42E6, 0, "mftbl\tr4"},
      {0x7C8D42E6, 0, "mftbu\tr4"},        {0x7C8C4AE6, 0, "mftb\tr4,300"},
      {0x7C832000, 0, "cmpw\tcr1,r3, r4"}, {0x7C032040, 0, "cmplw\tr3, r4"},
      {0x7C432000, 0, "(ill)\t7c432000"},  {0x7CA444AA, 0, "lswi\tr5, r4,8"},
      {0x7C831670, 0, "srawi\tr3, r4,2"},  {0x7C830034, 0, "cntlzw\tr3, r4"},
      {0x7C832034, 0, "(ill)\t7c832034"},  {0x7C6320D0, 0, "(ill)\t7c6320d0"},
      {0x7C0320AC, 0, "dcbf\tr3, r4"},     {0x7C2320AC, 0, "(ill)\t7c2320ac"},
      {0x7C2324AE, 0, "lfdx\tf1, r3, r4"}, {0x7C2324AF, 0, "lfdx\tf1, r3, r4"},
      {0x7D800400, 0, "mcrxr\tcr3"},       {0x7C6504A6, 0, "mfsr\tr3, 5"},
      {0x7C8301A4, 0, "mtsr\t3, r4"},      {0x7C000000, 0, "cmpw\tr0, r0"},
      {0x7C000002, 0, "(ill)\t7c000002"},  {0x7C00FFFE, 0, "(ill)\t7c00fffe"},
  });
}

TEST(GekkoDisassembler, FloatAndPairedSingleForms)
{
  // Quantised loads and stores have a signed 12-bit displacement: 0xF0228FF8 splits into a 1 bit,
  // qr0 and 0xFF8, which is -8. A bit set in a field that the instruction doesn't use leads to
  // rejection, as 0xFC2010AA shows beside fadd 0xFC20102A. An unassigned paired-single code isn't
  // rejected but named by its number: 0x2C shifted right by one is 22, hence ps_22.
  CheckTexts({
      {0xFC20048E, 0, "mffs\tf1"},
      {0xFC20102A, 0, "fadd\tf1, f0, f2"},
      {0xFC2010AA, 0, "(ill)\tfc2010aa"},
      {0xFC20102B, 0, "fadd.\tf1, f0, f2"},
      {0xFC231050, 0, "fneg\tf1, f2"},
      {0xFC201020, 0, "(ill)\tfc201020"},
      {0xFC231018, 0, "(ill)\tfc231018"},
      {0xFC06258E, 0, "mtfsf\t0x3, f4"},
      {0xFD80510C, 0, "mtfsfi\tcr3,5"},
      {0xFD811000, 0, "fcmpu\tcr3, f1, f2"},
      {0xFD811001, 0, "(ill)\tfd811001"},
      {0xFC600420, 0, "(ill)\tfc600420"},
      {0xEC2010A4, 0, "(ill)\tec2010a4"},
      {0xEC201024, 0, "fdivs\tf1, f0, f2"},
      {0x10000040, 0, "ps_cmpo0\tp0, p0"},
      {0x100000A4, 0, "ps_div\tp0, p0/p0"},
      {0x1180A080, 0, "ps_cmpu1\tcr3, p0, p20"},
      {0x102220EE, 0, "ps_sel\tp1, p2>=0?p3:p4"},
      {0x102220D6, 0, "ps_sum1\tp1, 0=p3, 1=p2+p4"},
      {0x10221C60, 0, "ps_merge01\tp1, p2[0], p3[1]"},
      {0x10030FEC, 0, "dcbz_l\tr3, sp"},
      {0x10231FEC, 0, "(ill)\t10231fec"},
      {0x1000002C, 0, "ps_22\t---"},
      {0x10000010, 0, "ps_8\t---"},
      {0x10221ECC, 0, "psq_lux\tp1, r2, r3, 1, qr5"},
      {0xE0230008, 0, "psq_l\tp1, 0x0008(r3), 0, qr0"},
      {0xF0228FF8, 0, "psq_st\tp1, -0x0008(r2), 1, qr0"},
      {0xE0220800, 0, "psq_l\tp1, -0x0800(r2), 0, qr0"},
      {0xE0220000, 0, "psq_l\tp1, 0(r2), 0, qr0"},
  });
}

// Any word, valid or not, gives one "mnemonic<TAB>operands" line; rejected words print their
// own bits.
TEST(GekkoDisassembler, EveryWordGivesOneLine)
{
  std::mt19937 rng(1);
  for (u32 primary = 0; primary < 64; ++primary)
  {
    for (int i = 0; i < 20000; ++i)
    {
      // The primary opcode fills the top six bits and the other 26 are random, so each of the 64
      // opcodes gets 20000 words. The fixed seed makes a failure repeat.
      const u32 word = (primary << 26) | (rng() & 0x03FFFFFF);
      const std::string line = GekkoDisassembler::Disassemble(word, rng(), true);
      // This tab is the one separator between mnemonic and operands; a second tab or a newline
      // after it fails the test.
      const size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << fmt::format("{:08x}", word);
      ASSERT_EQ(line.find_first_of("\t\n", tab + 1), std::string::npos) << line;
      // A rejected word has to show exactly the bits that were passed in. For other words a tab at
      // position 0 would mean an empty mnemonic.
      if (line.starts_with("(ill)"))
        ASSERT_EQ(line.substr(tab + 1), fmt::format("{:08x}", word));
      else
        ASSERT_GT(tab, 0u) << fmt::format("{:08x}", word);
    }
  }
}

TEST(GekkoDisassembler, LittleEndianWordsAreSwapped)
{
  // Reversing the bytes of 0x2000804E gives 0x4E800020, the blr word. The second case also shows
  // that the address is taken as it is: 0x05000048 becomes 0x48000005, a branch by 4 from kBase.
  EXPECT_EQ(GekkoDisassembler::Disassemble(0x2000804E, 0, false), "blr\t");
  EXPECT_EQ(GekkoDisassembler::Disassemble(0x05000048, kBase, false), "bl\t->0x80003004");
}

// ---- Generated table checked against the assembler and objdump ----

// Placeholders: in the assembler template "{kind:name}" draws a value; in the expected text
// "{format:name}" prints it (the mask format takes "MB,ME,SH" names).
struct TemplateRow
{
  // The mnemonic ends at the first space, which both Make and AddVariants rely on. A name used
  // twice stands for one value, so "or {r:A},{r:S},{r:S}" assembles a register move.
  std::string assembly;
  // Names used here must also occur in the assembly template, since that is where values are
  // drawn. The first tab ends the mnemonic and marks the place for variant suffixes.
  std::string expected;
  bool wide = false; // 64-bit instruction: assembled for a 64-bit PowerPC
};

struct Instance
{
  std::string source;   // assembler input
  // Relative branches differ from the source line here: the source has a displacement, this text
  // has the resulting address.
  std::string fields;   // the assembled operand values, as objdump prints them in raw form
  std::string expected; // our expected text
  // Taken from the assembler input, so it is the basic instruction name even where the expected
  // text uses a short form.
  std::string mnemonic; // raw mnemonic objdump must print
};

// Indexed by the five-bit condition field of a trap; null marks a condition without a name. The
// initialiser stops at 24, so entries 25 to 31 are null as well. Entry 4 is "eq", which is why
// 0x0C830005 reads tweqi, while entry 3 is null and 0x0C630005 reads "twi 3".
const char* const kTrapNames[32] = {nullptr, "lgt",   "llt",   nullptr, "eq",    "lge",   "lle",
                                    nullptr, "gt",    nullptr, nullptr, nullptr, "ge",    nullptr,
                                    nullptr, nullptr, "lt",    nullptr, nullptr, nullptr, "le",
                                    nullptr, nullptr, nullptr, "ne"};

// Rows that expect plain numbers for r1 and r2 avoid this function by writing "r{n:A}", as the
// quantised loads and the shift register of rlwnm do.
std::string RegName(s64 r)
{
  return r == 1 ? "sp" : r == 2 ? "rtoc" : fmt::format("r{}", r);
}

// A negative value is negated before printing, so -8 becomes -0x0008 and not its two's complement.
// Zero has no prefix or padding.
std::string Offset(s64 v)
{
  return v == 0 ? "0" : v < 0 ? fmt::format("-0x{:04X}", -v) : fmt::format("0x{:04X}", v);
}

// The rotate mask built bit by bit from MB to ME, then rotated right.
u32 RotateMask(u32 mb, u32 me, u32 sh)
{
  // Bit 0 is the most significant one, and the "& 31" lets the run wrap when ME is below MB. With
  // MB 3, ME 0 and a shift of 28, bits 3 to 31 and bit 0 give 9fffffff. Rotated right by 28 that
  // is fffffff9, the text expected for word 0x5022E0C0.
  u32 mask = 0;
  for (u32 i = mb;; i = (i + 1) & 31)
  {
    // The bit is set before the end test, so MB equal to ME gives a mask of one bit instead of an
    // empty or full one.
    mask |= 0x80000000u >> i;
    if (i == me)
      break;
  }
  // A shift of 0 is handled apart because the other half would shift a 32-bit value by 32, which
  // is undefined.
  return sh ? (mask >> sh) | (mask << (32 - sh)) : mask;
}

// Turns a template row into one concrete instruction. Make draws operands while it walks the
// assembly template and then prints the same values into the expected text, so both describe one
// encoding. Values last for a single Make call, but the random engine runs on between calls, so
// adding or moving a row changes the operands of the rows after it.
class Instantiator
{
public:
  explicit Instantiator(std::mt19937& rng) : m_rng(rng) {}

  Instance Make(const TemplateRow& row, u32 address)
  {
    // Names are local to one instance. A leftover value for A could lie outside the range that the
    // next row asks for.
    m_values.clear();
    m_address = address;
    Instance out;
    // The part after the colon must not be empty, so "{word:}" doesn't match and stays in the text
    // until CheckAgainstObjdump knows the assembled word.
    static const TestSupport::LineMatcher placeholder(R"(\{([a-z0-9]+):([A-Za-z,]+)\})");
    std::string source, fields;
    size_t last = 0;
    // Literal text between placeholders goes to both strings. With D = 5, I = -8 and A = 1, "lwz
    // {r:D},{s16:I}({r:A})" becomes the source "lwz 5,-8(1)", later the fields "5,-8(1)", and its
    // expected text reads "r5, -0x0008 (sp)" after the tab.
    for (const auto& found : placeholder.FindAll(row.assembly))
    {
      source.append(row.assembly, last, found.position - last);
      fields.append(row.assembly, last, found.position - last);
      const std::string kind = found.groups[1];
      const s64 value = Value(kind, found.groups[2]);
      // These kinds are displacements. The assembler gets them relative to the instruction itself,
      // while objdump prints the target, so the two strings part here. At 0x80003010 a value of
      // -16 gives ".-16" in the source and 2147495936, which is 0x80003000, in the fields. The
      // kinds abs and absd are absolute already and take the other path.
      if (kind == "li" || kind == "bd" || kind == "bdp" || kind == "bdn")
      {
        source += fmt::format(".{:+d}", value);
        fields += fmt::format("{}", static_cast<u32>(address + value));
      }
      else
      {
        source += fmt::format("{}", value);
        fields += fmt::format("{}", value);
      }
      last = found.position + found.groups[0].size();
    }
    source.append(row.assembly, last);
    fields.append(row.assembly, last);
    out.source = source;
    // Without operands there is no space, find returns npos and the whole source is the mnemonic,
    // as for sync; the fields are then empty.
    out.mnemonic = source.substr(0, source.find(' '));
    out.fields = fields.find(' ') == std::string::npos ? "" : fields.substr(fields.find(' ') + 1);

    last = 0;
    // This pass draws nothing and looks values up by name, so it has to follow the walk over the
    // assembly template.
    for (const auto& found : placeholder.FindAll(row.expected))
    {
      out.expected.append(row.expected, last, found.position - last);
      out.expected += Format(found.groups[1], found.groups[2]);
      last = found.position + found.groups[0].size();
    }
    out.expected.append(row.expected, last);
    return out;
  }

private:
  // The bounds are divided before the draw and the result is scaled back: -32768 to 32764 in steps
  // of 4 draws from -8192 to 8191. Bounds should be multiples of the step, because the division
  // truncates towards zero.
  s64 Draw(s64 low, s64 high, s64 multiple = 1)
  {
    std::uniform_int_distribution<s64> dist(low / multiple, high / multiple);
    return dist(m_rng) * multiple;
  }

  s64 Value(const std::string& kind, const std::string& name)
  {
    // A repeated name returns its first value, and the kind given the second time is ignored.
    if (auto it = m_values.find(name); it != m_values.end())
      return it->second;
    s64 value = 0;
    // Distinct values where the range allows, so a swapped field shows.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
      value = DrawKind(kind);
      bool used = false;
      for (const auto& [other, v] : m_values)
        used |= v == value;
      if (!used)
        break;
    }
    m_values[name] = value;
    return value;
  }

  // Ranges are the numbers the assembler reads, not raw field bits. Several kinds are narrower
  // than their field, because the values left out have another text or are not valid in that
  // instruction.
  s64 DrawKind(const std::string& kind)
  {
    if (kind == "r" || kind == "f" || kind == "u5" || kind == "crb")
      return Draw(0, 31);
    // Register 0 is left out: addi and addis with a base of 0 print as li and lis, and the update
    // forms need a non-zero base.
    if (kind == "rn")
      return Draw(1, 31);
    if (kind == "rlo") // below the registers of a multiple-register transfer
      return Draw(0, 7);
    // Keeps the base register out of the loaded range. An lswi moves at most 32 bytes, or eight
    // registers, so starting at r7 or lower it ends at r14 or lower, below a base from r20 up. For
    // lmw the roles are swapped: it loads from r20 or higher up to r31, with a base of at most r7.
    if (kind == "rhi")
      return Draw(20, 31);
    if (kind == "crf" || kind == "u3")
      return Draw(0, 7);
    if (kind == "u1")
      return Draw(0, 1);
    if (kind == "u4" || kind == "sr")
      return Draw(0, 15);
    if (kind == "u8")
      return Draw(1, 255);
    // Stops at 254 because a mask of 255 prints as mtcr, which has its own row.
    if (kind == "crm")
      return Draw(0, 254);
    if (kind == "s16")
      return Draw(-32768, 32767);
    // The sign is split into two kinds because it decides the mnemonic: 5 prints as addi with 5,
    // and -5 as subi with 5.
    if (kind == "pos16")
      return Draw(0, 32767);
    if (kind == "neg16")
      return Draw(-32768, -1);
    if (kind == "u16")
      return Draw(0, 65535);
    if (kind == "s12")
      return Draw(-2048, 2047);
    if (kind == "ds")
      return Draw(-32768, 32764, 4);
    // Draws again until the condition has no name, since the named ones get rows of their own. The
    // range ends at 30 because "tw 31" prints as trap.
    if (kind == "to")
    {
      s64 to;
      do
        to = Draw(0, 30);
      while (kTrapNames[to]);
      return to;
    }
    if (kind == "bd")
      return Draw(-32768, 32764, 4);
    // Forward and backward branches are separate because the direction sets the printed hint. With
    // the low bit of the first operand clear, forward gives "-" and backward "+"; setting the bit
    // turns this round, so "bc 13" going backward expects "-".
    if (kind == "bdp")
      return Draw(0, 32764, 4);
    if (kind == "bdn")
      return Draw(-32768, -4, 4);
    // The displacement field has 26 bits with its sign, and the lowest two are zero because
    // instructions are four bytes long.
    if (kind == "li")
      return Draw(-0x2000000, 0x1FFFFFC, 4);
    // Just the positive half of the field, so that sign extension leaves the value unchanged and
    // the fields can hold the same number.
    if (kind == "abs")
      return Draw(0, 0x1FFFFFC, 4);
    if (kind == "absd")
      return Draw(0, 32764, 4);
    // Records a failure without leaving the function; the 0 lets the rest of the instance be
    // built.
    ADD_FAILURE() << "unknown kind " << kind;
    return 0;
  }

  // A misspelt name in a row fails the test and reads as 0, and the lookup doesn't add the name to
  // the map.
  s64 Get(const std::string& name)
  {
    const auto it = m_values.find(name);
    if (it == m_values.end())
      ADD_FAILURE() << "expected text names unknown field " << name;
    return it == m_values.end() ? 0 : it->second;
  }

  std::string Format(const std::string& format, const std::string& name)
  {
    if (format == "mask")
    {
      // Splits "M,E,H" at its first and last comma into the mask start, the mask end and the
      // rotate amount. For rlwnm the third name is the register, so its number serves as the
      // amount in the text.
      const size_t c1 = name.find(','), c2 = name.rfind(',');
      return fmt::format("{:08x}",
                         RotateMask(static_cast<u32>(Get(name.substr(0, c1))),
                                    static_cast<u32>(Get(name.substr(c1 + 1, c2 - c1 - 1))),
                                    static_cast<u32>(Get(name.substr(c2 + 1)))));
    }
    const s64 v = Get(name);
    if (format == "r")
      return RegName(v);
    if (format == "n")
      return fmt::format("{}", v);
    // For subi, subic and the like, where the mnemonic already carries the sign.
    if (format == "mag")
      return fmt::format("{}", std::abs(v));
    // The mask makes a negative immediate show its 16 encoded bits: -1 prints as 0xFFFF, as in
    // lis.
    if (format == "x4")
      return fmt::format("0x{:04X}", v & 0xFFFF);
    if (format == "x2")
      return fmt::format("0x{:02x}", v);
    if (format == "x")
      return fmt::format("0x{:x}", v);
    if (format == "off")
      return Offset(v);
    // The map holds the displacement, so the instruction's own address is added here; "atgt" below
    // prints a value that is already the target.
    if (format == "tgt")
      return fmt::format("0x{:08X}", static_cast<u32>(m_address + v));
    if (format == "atgt")
      return fmt::format("0x{:08X}", static_cast<u32>(v));
    // A displacement of 0 counts as forward.
    if (format == "h") // branch hint with the y bit clear
      return v >= 0 ? "-" : "+";
    // This format and the next two differ in the separator alone, because exact text is compared:
    // cmpwi prints "cr7, r3", cmpw prints "cr1,r3", and a branch prints the bare field.
    if (format == "crq") // "crN, " unless cr0
      return v ? fmt::format("cr{}, ", v) : "";
    if (format == "crc") // "crN," unless cr0
      return v ? fmt::format("cr{},", v) : "";
    if (format == "crz") // "crN" unless cr0
      return v ? fmt::format("cr{}", v) : "";
    ADD_FAILURE() << "unknown format " << format;
    return {};
  }

  // Owned by the caller and shared between calls, so it must outlive this object.
  std::mt19937& m_rng;
  // Operands of the current instance by name, as drawn; a relative branch is stored as its
  // displacement.
  std::map<std::string, s64> m_values;
  u32 m_address = 0;
};

// Rows with record and overflow-enable variants: the template mnemonic and the expected
// mnemonic both get the suffixes.
void AddVariants(std::vector<TemplateRow>& rows, const TemplateRow& row, bool oe, bool rc,
                 bool wide = false)
{
  // With both flags set, a row yields four in this order: plain, ".", "o" and "o.".
  for (int o = 0; o <= (oe ? 1 : 0); ++o)
  {
    for (int r = 0; r <= (rc ? 1 : 0); ++r)
    {
      const std::string suffix = std::string(o ? "o" : "") + (r ? "." : "");
      TemplateRow v = row;
      // The suffix goes in before the first space, or at the end when the template has no
      // operands, so "add {r:D}" turns into "addo. {r:D}" in the last variant.
      v.assembly.insert(v.assembly.find(' ') == std::string::npos ? v.assembly.size()
                                                                  : v.assembly.find(' '),
                        suffix);
      // Each expected text needs a tab: without one, find returns npos and insert throws.
      v.expected.insert(v.expected.find('\t'), suffix);
      // Replaces the row's own flag, so 64-bit rows must pass wide as an argument.
      v.wide = wide;
      rows.push_back(v);
    }
  }
}

// Builds the whole table: literal rows first, then variants from the smaller tables, then rows
// generated by loops for loads, stores, traps and special registers. Rows for both word sizes are
// mixed, and CheckAgainstObjdump picks by the wide flag.
std::vector<TemplateRow> BuildRows()
{
  // The first string uses the basic instruction, because its mnemonic is compared with objdump's
  // raw output; short forms belong in the second, so "mfspr {r:D},8" expects mflr. A tw with an
  // unnamed condition expects rejection, and its text is completed once the word is known.
  std::vector<TemplateRow> rows = {
      // Primary opcodes.
      {"twi {to:T},{r:A},{s16:I}", "twi\t{n:T}, {r:A}, {n:I}"},
      {"tdi {to:T},{r:A},{s16:I}", "tdi\t{n:T}, {r:A}, {n:I}", true},
      {"mulli {r:D},{r:A},{s16:I}", "mulli\t{r:D}, {r:A}, {n:I}"},
      {"subfic {r:D},{r:A},{s16:I}", "subfic\t{r:D}, {r:A}, {n:I}"},
      {"cmpli {crf:C},0,{r:A},{u16:I}", "cmplwi\t{crq:C}{r:A}, {n:I}"},
      {"cmpi {crf:C},0,{r:A},{s16:I}", "cmpwi\t{crq:C}{r:A}, {n:I}"},
      {"cmpli {crf:C},1,{r:A},{u16:I}", "cmpldi\t{crq:C}{r:A}, {n:I}", true},
      {"cmpi {crf:C},1,{r:A},{s16:I}", "cmpdi\t{crq:C}{r:A}, {n:I}", true},
      {"addic {r:D},{r:A},{pos16:I}", "addic\t{r:D}, {r:A}, {n:I}"},
      {"addic {r:D},{r:A},{neg16:I}", "subic\t{r:D}, {r:A}, {mag:I}"},
      {"addic. {r:D},{r:A},{pos16:I}", "addic.\t{r:D}, {r:A}, {n:I}"},
      {"addic. {r:D},{r:A},{neg16:I}", "subic.\t{r:D}, {r:A}, {mag:I}"},
      {"addi {r:D},{rn:A},{pos16:I}", "addi\t{r:D}, {r:A}, {n:I}"},
      {"addi {r:D},{rn:A},{neg16:I}", "subi\t{r:D}, {r:A}, {mag:I}"},
      {"addi {r:D},0,{s16:I}", "li\t{r:D}, {n:I}"},
      {"addis {r:D},{rn:A},{pos16:I}", "addis\t{r:D}, {r:A}, {n:I}"},
      {"addis {r:D},{rn:A},{neg16:I}", "subis\t{r:D}, {r:A}, {mag:I}"},
      {"addis {r:D},0,{s16:I}", "lis\t{r:D}, {x4:I}"},
      {"sc", "sc\t"},
      {"b {li:T}", "b\t->{tgt:T}"},
      {"bl {li:T}", "bl\t->{tgt:T}"},
      {"ba {abs:T}", "ba\t->{atgt:T}"},
      {"bla {abs:T}", "bla\t->{atgt:T}"},
      {"ori 0,0,0", "nop\t"},
      {"ori {r:A},{r:S},{u16:I}", "ori\t{r:A}, {r:S}, {x4:I}"},
      {"oris {r:A},{r:S},{u16:I}", "oris\t{r:A}, {r:S}, {x4:I}"},
      {"xori {r:A},{r:S},{u16:I}", "xori\t{r:A}, {r:S}, {x4:I}"},
      {"xoris {r:A},{r:S},{u16:I}", "xoris\t{r:A}, {r:S}, {x4:I}"},
      {"andi. {r:A},{r:S},{u16:I}", "andi.\t{r:A}, {r:S}, {x4:I}"},
      {"andis. {r:A},{r:S},{u16:I}", "andis.\t{r:A}, {r:S}, {x4:I}"},
      {"lmw {rhi:D},{s16:I}({rlo:A})", "lmw\t{r:D}, {off:I} ({r:A})"},
      {"stmw {r:D},{s16:I}({r:A})", "stmw\t{r:D}, {off:I} ({r:A})"},
      {"ld {r:D},{ds:I}({r:A})", "ld\t{r:D}, {off:I} ({r:A})", true},
      {"ldu {r:D},{ds:I}({rn:A})", "ldu\t{r:D}, {off:I} ({r:A})", true},
      {"lwa {r:D},{ds:I}({r:A})", "lwa\t{r:D}, {off:I} ({r:A})", true},
      {"std {r:D},{ds:I}({r:A})", "std\t{r:D}, {off:I} ({r:A})", true},
      {"stdu {r:D},{ds:I}({rn:A})", "stdu\t{r:D}, {off:I} ({r:A})", true},
      // Rotates.
      {"rlwimi {r:A},{r:S},{u5:H},{u5:M},{u5:E}",
       "rlwimi\t{r:A}, {r:S}, {n:H}, {n:M}, {n:E} ({mask:M,E,H})"},
      {"rlwinm {r:A},{r:S},{u5:H},{u5:M},{u5:E}",
       "rlwinm\t{r:A}, {r:S}, {n:H}, {n:M}, {n:E} ({mask:M,E,H})"},
      {"rlwinm. {r:A},{r:S},{u5:H},{u5:M},{u5:E}",
       "rlwinm.\t{r:A}, {r:S}, {n:H}, {n:M}, {n:E} ({mask:M,E,H})"},
      {"rlwnm {r:A},{r:S},{r:B},{u5:M},{u5:E}",
       "rlwnm\t{r:A}, {r:S}, r{n:B}, {n:M}, {n:E} ({mask:M,E,B})"},
      {"rlwnm. {r:A},{r:S},{r:B},{u5:M},{u5:E}",
       "rlwnm.\t{r:A}, {r:S}, r{n:B}, {n:M}, {n:E} ({mask:M,E,B})"},
      // Conditional branches: BO 12/4 test true/false, 13/5 the same with the hint bit.
      {"bc 12,4*{crf:C}+0,{bdp:T}", "blt-\t{crz:C} ->{tgt:T}"},
      {"bc 12,4*{crf:C}+1,{bdn:T}", "bgt+\t{crz:C} ->{tgt:T}"},
      {"bc 13,4*{crf:C}+2,{bdp:T}", "beq+\t{crz:C} ->{tgt:T}"},
      {"bc 13,4*{crf:C}+3,{bdn:T}", "bso-\t{crz:C} ->{tgt:T}"},
      {"bc 4,4*{crf:C}+0,{bdp:T}", "bge-\t{crz:C} ->{tgt:T}"},
      {"bc 4,4*{crf:C}+1,{bdp:T}", "ble-\t{crz:C} ->{tgt:T}"},
      {"bc 5,4*{crf:C}+2,{bdp:T}", "bne+\t{crz:C} ->{tgt:T}"},
      {"bc 4,4*{crf:C}+3,{bdn:T}", "bns+\t{crz:C} ->{tgt:T}"},
      {"bcl 12,4*{crf:C}+2,{bdp:T}", "beql-\t{crz:C} ->{tgt:T}"},
      {"bca 12,4*{crf:C}+2,{absd:T}", "beqa-\t{crz:C} ->{atgt:T}"},
      {"bc 16,0,{bdp:T}", "bdnz-\t ->{tgt:T}"},
      {"bc 17,0,{bdn:T}", "bdnz-\t ->{tgt:T}"},
      {"bc 18,0,{bdp:T}", "bdz-\t ->{tgt:T}"},
      {"bc 0,{crb:I},{bd:T}", "bdnzf{h:T}\t{n:I} ->{tgt:T}"},
      {"bc 2,{crb:I},{bdp:T}", "bdzf-\t{n:I} ->{tgt:T}"},
      {"bc 8,{crb:I},{bdp:T}", "bdnzt-\t{n:I} ->{tgt:T}"},
      {"bc 10,{crb:I},{bdp:T}", "bdzt-\t{n:I} ->{tgt:T}"},
      {"bc 20,{crb:I},{bd:T}", "bc\t20, {n:I} ->{tgt:T}"},
      {"bcl 20,{crb:I},{bd:T}", "bcl\t20, {n:I} ->{tgt:T}"},
      {"bclr 20,0", "blr\t"},
      {"bclrl 20,0", "blrl\t"},
      {"bcctr 20,0", "bctr\t"},
      {"bcctrl 20,0", "bctrl\t"},
      {"bclr 12,4*{crf:C}+2", "beqlr-\t{crz:C}"},
      {"bclr 5,4*{crf:C}+1", "blelr+\t{crz:C}"},
      {"bcctr 4,4*{crf:C}+0", "bgectr-\t{crz:C}"},
      {"bcctrl 13,4*{crf:C}+3", "bsoctrl+\t{crz:C}"},
      {"bclr 16,0", "bdnzlr-\t"},
      {"bclr 0,{crb:I}", "bdnzflr-\t{n:I}"},
      // Condition register group.
      {"mcrf {crf:C},{crf:S}", "mcrf\tcr{n:C}, cr{n:S}"},
      {"crand {crb:D},{crb:A},{crb:B}", "crand\t{n:D}, {n:A}, {n:B}"},
      {"crandc {crb:D},{crb:A},{crb:B}", "crandc\t{n:D}, {n:A}, {n:B}"},
      {"crnand {crb:D},{crb:A},{crb:B}", "crnand\t{n:D}, {n:A}, {n:B}"},
      {"crorc {crb:D},{crb:A},{crb:B}", "crorc\t{n:D}, {n:A}, {n:B}"},
      {"crnor {crb:D},{crb:A},{crb:B}", "crnor\t{n:D}, {n:A}, {n:B}"},
      {"crnor {crb:D},{crb:A},{crb:A}", "crnot\t{n:D}, {n:A}"},
      {"crxor {crb:D},{crb:A},{crb:B}", "crxor\t{n:D}, {n:A}, {n:B}"},
      {"crxor {crb:D},{crb:A},{crb:A}", "crclr\t{n:D}, {n:A}"},
      {"creqv {crb:D},{crb:A},{crb:B}", "creqv\t{n:D}, {n:A}, {n:B}"},
      {"creqv {crb:D},{crb:A},{crb:A}", "crset\t{n:D}, {n:A}"},
      {"cror {crb:D},{crb:A},{crb:B}", "cror\t{n:D}, {n:A}, {n:B}"},
      {"cror {crb:D},{crb:A},{crb:A}", "crmove\t{n:D}, {n:A}"},
      {"rfi", "rfi\t"},
      {"isync", "isync\t"},
      // Quantised loads and stores.
      {"psq_l {f:D},{s12:I}({r:A}),{u1:W},{u3:Q}",
       "psq_l\tp{n:D}, {off:I}(r{n:A}), {n:W}, qr{n:Q}"},
      {"psq_lu {f:D},{s12:I}({rn:A}),{u1:W},{u3:Q}",
       "psq_lu\tp{n:D}, {off:I}(r{n:A}), {n:W}, qr{n:Q}"},
      {"psq_st {f:D},{s12:I}({r:A}),{u1:W},{u3:Q}",
       "psq_st\tp{n:D}, {off:I}(r{n:A}), {n:W}, qr{n:Q}"},
      {"psq_stu {f:D},{s12:I}({rn:A}),{u1:W},{u3:Q}",
       "psq_stu\tp{n:D}, {off:I}(r{n:A}), {n:W}, qr{n:Q}"},
      {"psq_lx {f:D},{r:A},{r:B},{u1:W},{u3:Q}", "psq_lx\tp{n:D}, r{n:A}, r{n:B}, {n:W}, qr{n:Q}"},
      {"psq_lux {f:D},{rn:A},{r:B},{u1:W},{u3:Q}",
       "psq_lux\tp{n:D}, r{n:A}, r{n:B}, {n:W}, qr{n:Q}"},
      {"psq_stx {f:D},{r:A},{r:B},{u1:W},{u3:Q}",
       "psq_stx\tp{n:D}, r{n:A}, r{n:B}, {n:W}, qr{n:Q}"},
      {"psq_stux {f:D},{rn:A},{r:B},{u1:W},{u3:Q}",
       "psq_stux\tp{n:D}, r{n:A}, r{n:B}, {n:W}, qr{n:Q}"},
      // Paired single.
      {"ps_sum0 {f:D},{f:A},{f:C},{f:B}", "ps_sum0\tp{n:D}, 0=p{n:A}+p{n:B}, 1=p{n:C}"},
      {"ps_sum1 {f:D},{f:A},{f:C},{f:B}", "ps_sum1\tp{n:D}, 0=p{n:C}, 1=p{n:A}+p{n:B}"},
      {"ps_muls0 {f:D},{f:A},{f:C}", "ps_muls0\tp{n:D}, p{n:A}*p{n:C}[0]"},
      {"ps_muls1 {f:D},{f:A},{f:C}", "ps_muls1\tp{n:D}, p{n:A}*p{n:C}[1]"},
      {"ps_madds0 {f:D},{f:A},{f:C},{f:B}", "ps_madds0\tp{n:D}, p{n:A}*p{n:C}[0]+p{n:B}"},
      {"ps_madds1 {f:D},{f:A},{f:C},{f:B}", "ps_madds1\tp{n:D}, p{n:A}*p{n:C}[1]+p{n:B}"},
      {"ps_div {f:D},{f:A},{f:B}", "ps_div\tp{n:D}, p{n:A}/p{n:B}"},
      {"ps_sub {f:D},{f:A},{f:B}", "ps_sub\tp{n:D}, p{n:A}-p{n:B}"},
      {"ps_add {f:D},{f:A},{f:B}", "ps_add\tp{n:D}, p{n:A}+p{n:B}"},
      {"ps_sel {f:D},{f:A},{f:C},{f:B}", "ps_sel\tp{n:D}, p{n:A}>=0?p{n:C}:p{n:B}"},
      {"ps_res {f:D},{f:B}", "ps_res\tp{n:D}, (1/p{n:B})"},
      {"ps_mul {f:D},{f:A},{f:C}", "ps_mul\tp{n:D}, p{n:A}*p{n:C}"},
      {"ps_rsqrte {f:D},{f:B}", "ps_rsqrte\tp{n:D}, p{n:B}"},
      {"ps_msub {f:D},{f:A},{f:C},{f:B}", "ps_msub\tp{n:D}, p{n:A}*p{n:C}-p{n:B}"},
      {"ps_madd {f:D},{f:A},{f:C},{f:B}", "ps_madd\tp{n:D}, p{n:A}*p{n:C}+p{n:B}"},
      {"ps_nmsub {f:D},{f:A},{f:C},{f:B}", "ps_nmsub\tp{n:D}, -(p{n:A}*p{n:C}-p{n:B})"},
      {"ps_nmadd {f:D},{f:A},{f:C},{f:B}", "ps_nmadd\tp{n:D}, -(p{n:A}*p{n:C}+p{n:B})"},
      {"ps_cmpu0 {crf:C},{f:A},{f:B}", "ps_cmpu0\t{crq:C}p{n:A}, p{n:B}"},
      {"ps_cmpo0 {crf:C},{f:A},{f:B}", "ps_cmpo0\t{crq:C}p{n:A}, p{n:B}"},
      {"ps_cmpu1 {crf:C},{f:A},{f:B}", "ps_cmpu1\t{crq:C}p{n:A}, p{n:B}"},
      {"ps_cmpo1 {crf:C},{f:A},{f:B}", "ps_cmpo1\t{crq:C}p{n:A}, p{n:B}"},
      {"ps_neg {f:D},{f:B}", "ps_neg\tp{n:D}, -p{n:B}"},
      {"ps_mr {f:D},{f:B}", "ps_mr\tp{n:D}, p{n:B}"},
      {"ps_nabs {f:D},{f:B}", "ps_nabs\tp{n:D}, -|p{n:B}|"},
      {"ps_abs {f:D},{f:B}", "ps_abs\tp{n:D}, |p{n:B}|"},
      {"ps_merge00 {f:D},{f:A},{f:B}", "ps_merge00\tp{n:D}, p{n:A}[0], p{n:B}[0]"},
      {"ps_merge01 {f:D},{f:A},{f:B}", "ps_merge01\tp{n:D}, p{n:A}[0], p{n:B}[1]"},
      {"ps_merge10 {f:D},{f:A},{f:B}", "ps_merge10\tp{n:D}, p{n:A}[1], p{n:B}[0]"},
      {"ps_merge11 {f:D},{f:A},{f:B}", "ps_merge11\tp{n:D}, p{n:A}[1], p{n:B}[1]"},
      {"dcbz_l {r:A},{r:B}", "dcbz_l\t{r:A}, {r:B}"},
      // Primary 31 own forms.
      {"cmp {crf:C},0,{r:A},{r:B}", "cmpw\t{crc:C}{r:A}, {r:B}"},
      {"cmpl {crf:C},0,{r:A},{r:B}", "cmplw\t{crc:C}{r:A}, {r:B}"},
      {"cmp {crf:C},1,{r:A},{r:B}", "cmpd\t{crc:C}{r:A}, {r:B}", true},
      {"cmpl {crf:C},1,{r:A},{r:B}", "cmpld\t{crc:C}{r:A}, {r:B}", true},
      {"tw {to:T},{r:A},{r:B}", "(ill)\t{word:}"},
      {"tw 31,{r:A},{r:B}", "trap\t"},
      {"td 31,{r:A},{r:B}", "td\t31,0,0", true},
      {"mtcrf 255,{r:S}", "mtcr\t{r:S}"},
      {"mtcrf {crm:M},{r:S}", "mtcrf\t{x2:M},{r:S}"},
      {"mtsr {sr:N},{r:S}", "mtsr\t{n:N}, {r:S}"},
      {"mfsr {r:D},{sr:N}", "mfsr\t{r:D}, {n:N}"},
      {"mftb {r:D},268", "mftbl\t{r:D}", true},
      {"mftb {r:D},269", "mftbu\t{r:D}", true},
      {"mcrxr {crf:C}", "mcrxr\tcr{n:C}"},
      {"mfspr {r:D},1", "mfxer\t{r:D}"},
      {"mfspr {r:D},8", "mflr\t{r:D}"},
      {"mfspr {r:D},9", "mfctr\t{r:D}"},
      {"mtspr 1,{r:S}", "mtxer\t{r:S}"},
      {"mtspr 8,{r:S}", "mtlr\t{r:S}"},
      {"mtspr 9,{r:S}", "mtctr\t{r:S}"},
      {"mfspr {r:D},0", "mfspr\t{r:D}, 0"},
      {"mtspr 1023,{r:S}", "mtspr\t1023, {r:S}"},
      // Primary 31 table forms without variants.
      {"mfcr {r:D}", "mfcr\t{r:D}"},
      {"mfmsr {r:D}", "mfmsr\t{r:D}"},
      {"mtmsr {r:S}", "mtmsr\t{r:S}"},
      {"lwarx {r:D},{r:A},{r:B}", "lwarx\t{r:D}, {r:A}, {r:B}"},
      {"lwzx {r:D},{r:A},{r:B}", "lwzx\t{r:D}, {r:A}, {r:B}"},
      {"lwzux {r:D},{rn:A},{r:B}", "lwzux\t{r:D}, {r:A}, {r:B}"},
      {"lbzx {r:D},{r:A},{r:B}", "lbzx\t{r:D}, {r:A}, {r:B}"},
      {"lbzux {r:D},{rn:A},{r:B}", "lbzux\t{r:D}, {r:A}, {r:B}"},
      {"stwcx. {r:S},{r:A},{r:B}", "stwcx.\t{r:S}, {r:A}, {r:B}"},
      {"stwx {r:S},{r:A},{r:B}", "stwx\t{r:S}, {r:A}, {r:B}"},
      {"stwux {r:S},{rn:A},{r:B}", "stwux\t{r:S}, {r:A}, {r:B}"},
      {"stbx {r:S},{r:A},{r:B}", "stbx\t{r:S}, {r:A}, {r:B}"},
      {"stbux {r:S},{rn:A},{r:B}", "stbux\t{r:S}, {r:A}, {r:B}"},
      {"lhzx {r:D},{r:A},{r:B}", "lhzx\t{r:D}, {r:A}, {r:B}"},
      {"lhzux {r:D},{rn:A},{r:B}", "lhzux\t{r:D}, {r:A}, {r:B}"},
      {"lhax {r:D},{r:A},{r:B}", "lhax\t{r:D}, {r:A}, {r:B}"},
      {"lhaux {r:D},{rn:A},{r:B}", "lhaux\t{r:D}, {r:A}, {r:B}"},
      {"sthx {r:S},{r:A},{r:B}", "sthx\t{r:S}, {r:A}, {r:B}"},
      {"sthux {r:S},{rn:A},{r:B}", "sthux\t{r:S}, {r:A}, {r:B}"},
      {"eciwx {r:D},{r:A},{r:B}", "eciwx\t{r:D}, {r:A}, {r:B}"},
      {"ecowx {r:S},{r:A},{r:B}", "ecowx\t{r:S}, {r:A}, {r:B}"},
      {"lswx {r:D},{r:A},{r:B}", "lswx\t{r:D}, {r:A}, {r:B}"},
      {"lwbrx {r:D},{r:A},{r:B}", "lwbrx\t{r:D}, {r:A}, {r:B}"},
      {"stswx {r:S},{r:A},{r:B}", "stswx\t{r:S}, {r:A}, {r:B}"},
      {"stwbrx {r:S},{r:A},{r:B}", "stwbrx\t{r:S}, {r:A}, {r:B}"},
      {"lhbrx {r:D},{r:A},{r:B}", "lhbrx\t{r:D}, {r:A}, {r:B}"},
      {"sthbrx {r:S},{r:A},{r:B}", "sthbrx\t{r:S}, {r:A}, {r:B}"},
      {"lswi {rlo:D},{rhi:A},{u5:N}", "lswi\t{r:D}, {r:A},{n:N}"},
      {"stswi {r:S},{r:A},{u5:N}", "stswi\t{r:S}, {r:A},{n:N}"},
      {"mtsrin {r:S},{r:B}", "mtsrin\t{r:S}, {r:B}"},
      {"mfsrin {r:D},{r:B}", "mfsrin\t{r:D}, {r:B}"},
      {"dcbst {r:A},{r:B}", "dcbst\t{r:A}, {r:B}"},
      {"dcbf {r:A},{r:B}", "dcbf\t{r:A}, {r:B}"},
      {"dcbtst {r:A},{r:B}", "dcbtst\t{r:A}, {r:B}"},
      {"dcbt {r:A},{r:B}", "dcbt\t{r:A}, {r:B}"},
      {"dcbi {r:A},{r:B}", "dcbi\t{r:A}, {r:B}"},
      {"icbi {r:A},{r:B}", "icbi\t{r:A}, {r:B}"},
      {"dcbz {r:A},{r:B}", "dcbz\t{r:A}, {r:B}"},
      {"tlbie {r:B}", "tlbie\t{r:B}"},
      {"tlbia", "tlbia\t"},
      {"tlbsync", "tlbsync\t"},
      {"sync", "sync\t"},
      {"eieio", "eieio\t"},
      {"lfsx {f:D},{r:A},{r:B}", "lfsx\tf{n:D}, {r:A}, {r:B}"},
      {"lfsux {f:D},{rn:A},{r:B}", "lfsux\tf{n:D}, {r:A}, {r:B}"},
      {"lfdx {f:D},{r:A},{r:B}", "lfdx\tf{n:D}, {r:A}, {r:B}"},
      {"lfdux {f:D},{rn:A},{r:B}", "lfdux\tf{n:D}, {r:A}, {r:B}"},
      {"stfsx {f:S},{r:A},{r:B}", "stfsx\tf{n:S}, {r:A}, {r:B}"},
      {"stfsux {f:S},{rn:A},{r:B}", "stfsux\tf{n:S}, {r:A}, {r:B}"},
      {"stfdx {f:S},{r:A},{r:B}", "stfdx\tf{n:S}, {r:A}, {r:B}"},
      {"stfdux {f:S},{rn:A},{r:B}", "stfdux\tf{n:S}, {r:A}, {r:B}"},
      {"stfiwx {f:S},{r:A},{r:B}", "stfiwx\tf{n:S}, {r:A}, {r:B}"},
      {"ldx {r:D},{r:A},{r:B}", "ldx\t{r:D}, {r:A}, {r:B}", true},
      {"ldux {r:D},{rn:A},{r:B}", "ldux\t{r:D}, {r:A}, {r:B}", true},
      {"ldarx {r:D},{r:A},{r:B}", "ldarx\t{r:D}, {r:A}, {r:B}", true},
      {"stdx {r:S},{r:A},{r:B}", "stdx\t{r:S}, {r:A}, {r:B}", true},
      {"stdux {r:S},{rn:A},{r:B}", "stdux\t{r:S}, {r:A}, {r:B}", true},
      {"stdcx. {r:S},{r:A},{r:B}", "stdcx.\t{r:S}, {r:A}, {r:B}", true},
      {"lwax {r:D},{r:A},{r:B}", "lwax\t{r:D}, {r:A}, {r:B}", true},
      {"lwaux {r:D},{rn:A},{r:B}", "lwaux\t{r:D}, {r:A}, {r:B}", true},
      {"slbie {r:B}", "slbie\t{r:B}", true},
      {"slbia", "slbia\t", true},
      // Single precision.
      {"fres {f:D},{f:B}", "fres\tf{n:D}, f{n:B}"},
      {"fsqrts {f:D},{f:B}", "fsqrts\tf{n:D}, f{n:B}"},
      {"fmuls {f:D},{f:A},{f:C}", "fmuls\tf{n:D}, f{n:A}, f{n:C}"},
      // Double precision and FPSCR.
      {"fcmpu {crf:C},{f:A},{f:B}", "fcmpu\tcr{n:C}, f{n:A}, f{n:B}"},
      {"fcmpo {crf:C},{f:A},{f:B}", "fcmpo\tcr{n:C}, f{n:A}, f{n:B}"},
      {"mcrfs {crf:C},{crf:S}", "mcrfs\tcr{n:C}, cr{n:S}"},
      {"fsqrt {f:D},{f:B}", "fsqrt\tf{n:D}, f{n:B}"},
      {"fmul {f:D},{f:A},{f:C}", "fmul\tf{n:D}, f{n:A}, f{n:C}"},
      {"fsel {f:D},{f:A},{f:C},{f:B}", "fsel\tf{n:D}, f{n:A}, f{n:C}, f{n:B}"},
  };

  // Rows with record (and overflow-enable) variants.
  const TemplateRow rc_rows[] = {
      {"slw {r:A},{r:S},{r:B}", "slw\t{r:A}, {r:S}, {r:B}"},
      {"and {r:A},{r:S},{r:B}", "and\t{r:A}, {r:S}, {r:B}"},
      {"andc {r:A},{r:S},{r:B}", "andc\t{r:A}, {r:S}, {r:B}"},
      {"nor {r:A},{r:S},{r:B}", "nor\t{r:A}, {r:S}, {r:B}"},
      {"nor {r:A},{r:S},{r:S}", "not\t{r:A}, {r:S}"},
      {"eqv {r:A},{r:S},{r:B}", "eqv\t{r:A}, {r:S}, {r:B}"},
      {"xor {r:A},{r:S},{r:B}", "xor\t{r:A}, {r:S}, {r:B}"},
      {"orc {r:A},{r:S},{r:B}", "orc\t{r:A}, {r:S}, {r:B}"},
      {"or {r:A},{r:S},{r:B}", "or\t{r:A}, {r:S}, {r:B}"},
      {"or {r:A},{r:S},{r:S}", "mr\t{r:A}, {r:S}"},
      {"nand {r:A},{r:S},{r:B}", "nand\t{r:A}, {r:S}, {r:B}"},
      {"srw {r:A},{r:S},{r:B}", "srw\t{r:A}, {r:S}, {r:B}"},
      {"sraw {r:A},{r:S},{r:B}", "sraw\t{r:A}, {r:S}, {r:B}"},
      {"srawi {r:A},{r:S},{u5:N}", "srawi\t{r:A}, {r:S},{n:N}"},
      {"cntlzw {r:A},{r:S}", "cntlzw\t{r:A}, {r:S}"},
      {"extsh {r:A},{r:S}", "extsh\t{r:A}, {r:S}"},
      {"extsb {r:A},{r:S}", "extsb\t{r:A}, {r:S}"},
      {"mulhwu {r:D},{r:A},{r:B}", "mulhwu\t{r:D}, {r:A}, {r:B}"},
      {"mulhw {r:D},{r:A},{r:B}", "mulhw\t{r:D}, {r:A}, {r:B}"},
      {"mtfsb0 {crb:D}", "mtfsb0\t{n:D}"},
      {"mtfsb1 {crb:D}", "mtfsb1\t{n:D}"},
      {"mtfsfi {crf:C},{u4:I}", "mtfsfi\tcr{n:C},{n:I}"},
      {"mffs {f:D}", "mffs\tf{n:D}"},
      {"mtfsf {u8:M},{f:B}", "mtfsf\t{x:M}, f{n:B}"},
      {"fmr {f:D},{f:B}", "fmr\tf{n:D}, f{n:B}"},
      {"fneg {f:D},{f:B}", "fneg\tf{n:D}, f{n:B}"},
      {"fabs {f:D},{f:B}", "fabs\tf{n:D}, f{n:B}"},
      {"fnabs {f:D},{f:B}", "fnabs\tf{n:D}, f{n:B}"},
      {"frsp {f:D},{f:B}", "frsp\tf{n:D}, f{n:B}"},
      {"fctiw {f:D},{f:B}", "fctiw\tf{n:D}, f{n:B}"},
      {"fctiwz {f:D},{f:B}", "fctiwz\tf{n:D}, f{n:B}"},
      {"frsqrte {f:D},{f:B}", "frsqrte\tf{n:D}, f{n:B}"},
      {"fdiv {f:D},{f:A},{f:B}", "fdiv\tf{n:D}, f{n:A}, f{n:B}"},
      {"fsub {f:D},{f:A},{f:B}", "fsub\tf{n:D}, f{n:A}, f{n:B}"},
      {"fadd {f:D},{f:A},{f:B}", "fadd\tf{n:D}, f{n:A}, f{n:B}"},
      {"fmsub {f:D},{f:A},{f:C},{f:B}", "fmsub\tf{n:D}, f{n:A}, f{n:C}, f{n:B}"},
      {"fmadd {f:D},{f:A},{f:C},{f:B}", "fmadd\tf{n:D}, f{n:A}, f{n:C}, f{n:B}"},
      {"fnmsub {f:D},{f:A},{f:C},{f:B}", "fnmsub\tf{n:D}, f{n:A}, f{n:C}, f{n:B}"},
      {"fnmadd {f:D},{f:A},{f:C},{f:B}", "fnmadd\tf{n:D}, f{n:A}, f{n:C}, f{n:B}"},
      {"fdivs {f:D},{f:A},{f:B}", "fdivs\tf{n:D}, f{n:A}, f{n:B}"},
      {"fsubs {f:D},{f:A},{f:B}", "fsubs\tf{n:D}, f{n:A}, f{n:B}"},
      {"fadds {f:D},{f:A},{f:B}", "fadds\tf{n:D}, f{n:A}, f{n:B}"},
      {"fmsubs {f:D},{f:A},{f:C},{f:B}", "fmsubs\tf{n:D}, f{n:A}, f{n:C}, f{n:B}"},
      {"fmadds {f:D},{f:A},{f:C},{f:B}", "fmadds\tf{n:D}, f{n:A}, f{n:C}, f{n:B}"},
      {"fnmsubs {f:D},{f:A},{f:C},{f:B}", "fnmsubs\tf{n:D}, f{n:A}, f{n:C}, f{n:B}"},
      {"fnmadds {f:D},{f:A},{f:C},{f:B}", "fnmadds\tf{n:D}, f{n:A}, f{n:C}, f{n:B}"},
  };
  // No overflow form exists for these, so each row gives two: plain and with the record dot.
  for (const TemplateRow& row : rc_rows)
    AddVariants(rows, row, false, true);
  const TemplateRow wide_rc_rows[] = {
      {"mulhdu {r:D},{r:A},{r:B}", "mulhdu\t{r:D}, {r:A}, {r:B}"},
      {"mulhd {r:D},{r:A},{r:B}", "mulhd\t{r:D}, {r:A}, {r:B}"},
      {"sld {r:A},{r:S},{r:B}", "sld\t{r:A}, {r:S}, {r:B}"},
      {"srd {r:A},{r:S},{r:B}", "srd\t{r:A}, {r:S}, {r:B}"},
      {"srad {r:A},{r:S},{r:B}", "srad\t{r:A}, {r:S}, {r:B}"},
      {"cntlzd {r:A},{r:S}", "cntlzd\t{r:A}, {r:S}"},
      {"extsw {r:A},{r:S}", "extsw\t{r:A}, {r:S}"},
  };
  // The last argument marks the rows for the 64-bit run.
  for (const TemplateRow& row : wide_rc_rows)
    AddVariants(rows, row, false, true, true);
  // The subf family subtracts the first source from the second. The short forms sub and subc print
  // the operands in subtraction order, so B comes before A in their expected text, while subfe
  // keeps the encoded order.
  const TemplateRow oe_rows[] = {
      {"subfc {r:D},{r:A},{r:B}", "subc\t{r:D}, {r:B}, {r:A}"},
      {"addc {r:D},{r:A},{r:B}", "addc\t{r:D}, {r:A}, {r:B}"},
      {"subf {r:D},{r:A},{r:B}", "sub\t{r:D}, {r:B}, {r:A}"},
      {"neg {r:D},{r:A}", "neg\t{r:D}, {r:A}"},
      {"subfe {r:D},{r:A},{r:B}", "subfe\t{r:D}, {r:A}, {r:B}"},
      {"adde {r:D},{r:A},{r:B}", "adde\t{r:D}, {r:A}, {r:B}"},
      {"subfze {r:D},{r:A}", "subfze\t{r:D}, {r:A}"},
      {"addze {r:D},{r:A}", "addze\t{r:D}, {r:A}"},
      {"subfme {r:D},{r:A}", "subfme\t{r:D}, {r:A}"},
      {"addme {r:D},{r:A}", "addme\t{r:D}, {r:A}"},
      {"mullw {r:D},{r:A},{r:B}", "mullw\t{r:D}, {r:A}, {r:B}"},
      {"add {r:D},{r:A},{r:B}", "add\t{r:D}, {r:A}, {r:B}"},
      {"divwu {r:D},{r:A},{r:B}", "divwu\t{r:D}, {r:A}, {r:B}"},
      {"divw {r:D},{r:A},{r:B}", "divw\t{r:D}, {r:A}, {r:B}"},
  };
  // Fourteen rows with four variants each add 56 rows.
  for (const TemplateRow& row : oe_rows)
    AddVariants(rows, row, true, true);
  const TemplateRow wide_oe_rows[] = {
      {"mulld {r:D},{r:A},{r:B}", "mulld\t{r:D}, {r:A}, {r:B}"},
      {"divdu {r:D},{r:A},{r:B}", "divdu\t{r:D}, {r:A}, {r:B}"},
      {"divd {r:D},{r:A},{r:B}", "divd\t{r:D}, {r:A}, {r:B}"},
  };
  for (const TemplateRow& row : wide_oe_rows)
    AddVariants(rows, row, true, true, true);

  // Integer and floating-point D-form loads and stores; the update forms need A != 0.
  const char* const integer_names[] = {"lwz",  "lwzu", "lbz",  "lbzu", "stw",  "stwu", "stb",
                                       "stbu", "lhz",  "lhzu", "lha",  "lhau", "sth",  "sthu"};
  for (const char* name : integer_names)
  {
    // The update forms in this list are exactly the names ending in u, so the last letter decides
    // whether register 0 may be the base.
    const bool update = std::string(name).back() == 'u';
    // Doubled braces come out as single ones, leaving placeholders for Make: lwzu gives "lwzu
    // {r:D},{s16:I}({rn:A})".
    rows.push_back({fmt::format("{} {{r:D}},{{s16:I}}({{{}:A}})", name, update ? "rn" : "r"),
                    fmt::format("{}\t{{r:D}}, {{off:I}} ({{r:A}})", name)});
  }
  for (const char* name : {"lfs", "lfsu", "lfd", "lfdu", "stfs", "stfsu", "stfd", "stfdu"})
  {
    const bool update = std::string(name).back() == 'u';
    // The data register is printed with the plain number format, since the register-name format
    // would turn register 1 into sp.
    rows.push_back({fmt::format("{} {{f:D}},{{s16:I}}({{{}:A}})", name, update ? "rn" : "r"),
                    fmt::format("{}\tf{{n:D}}, {{off:I}} ({{r:A}})", name)});
  }

  // Trap conditions by name.
  for (u32 to = 0; to < 32; ++to)
  {
    // Unnamed conditions are covered by the rows with the kind "to".
    if (!kTrapNames[to])
      continue;
    // Each named condition yields four rows: immediate and register compare, in 32-bit and 64-bit
    // form. For condition 4 the texts start with tweqi, tdeqi, tweq and tdeq.
    rows.push_back({fmt::format("twi {},{{r:A}},{{s16:I}}", to),
                    fmt::format("tw{}i\t{{r:A}}, {{n:I}}", kTrapNames[to])});
    rows.push_back({fmt::format("tdi {},{{r:A}},{{s16:I}}", to),
                    fmt::format("td{}i\t{{r:A}}, {{n:I}}", kTrapNames[to]), true});
    rows.push_back({fmt::format("tw {},{{r:A}},{{r:B}}", to),
                    fmt::format("tw{}\t{{r:A}}, {{r:B}}", kTrapNames[to])});
    rows.push_back({fmt::format("td {},{{r:A}},{{r:B}}", to),
                    fmt::format("td{}\t{{r:A}}, {{r:B}}", kTrapNames[to]), true});
  }

  // Every named special-purpose register, both directions.
  const std::pair<u32, const char*> sprs[] = {
      {18, "DSISR"},   {19, "DAR"},     {22, "DEC"},     {25, "SDR1"},    {26, "SRR0"},
      {27, "SRR1"},    {268, "TBLr"},   {269, "TBUr"},   {272, "SPRG0"},  {273, "SPRG1"},
      {274, "SPRG2"},  {275, "SPRG3"},  {282, "EAR"},    {284, "TBLw"},   {285, "TBUw"},
      {287, "PVR"},    {528, "IBAT0U"}, {529, "IBAT0L"}, {530, "IBAT1U"}, {531, "IBAT1L"},
      {532, "IBAT2U"}, {533, "IBAT2L"}, {534, "IBAT3U"}, {535, "IBAT3L"}, {536, "DBAT0U"},
      {537, "DBAT0L"}, {538, "DBAT1U"}, {539, "DBAT1L"}, {540, "DBAT2U"}, {541, "DBAT2L"},
      {542, "DBAT3U"}, {543, "DBAT3L"}, {560, "IBAT4U"}, {561, "IBAT4L"}, {562, "IBAT5U"},
      {563, "IBAT5L"}, {564, "IBAT6U"}, {565, "IBAT6L"}, {566, "IBAT7U"}, {567, "IBAT7L"},
      {568, "DBAT4U"}, {569, "DBAT4L"}, {570, "DBAT5U"}, {571, "DBAT5L"}, {572, "DBAT6U"},
      {573, "DBAT6L"}, {574, "DBAT7U"}, {575, "DBAT7L"}, {912, "GQR0"},   {913, "GQR1"},
      {914, "GQR2"},   {915, "GQR3"},   {916, "GQR4"},   {917, "GQR5"},   {918, "GQR6"},
      {919, "GQR7"},   {920, "HID2"},   {921, "WPAR"},   {922, "DMAU"},   {923, "DMAL"},
      {924, "ECID_U"}, {925, "ECID_M"}, {926, "ECID_L"}, {936, "UMMCR0"}, {937, "UPMC1"},
      {938, "UPMC2"},  {939, "USIA"},   {940, "UMMCR1"}, {941, "UPMC3"},  {942, "UPMC4"},
      {943, "USDA"},   {952, "MMCR0"},  {953, "PMC1"},   {954, "PMC2"},   {955, "SIA"},
      {956, "MMCR1"},  {957, "PMC3"},   {958, "PMC4"},   {959, "SDA"},    {1008, "HID0"},
      {1009, "HID1"},  {1010, "IABR"},  {1011, "HID4"},  {1012, "TDCL"},  {1013, "DABR"},
      {1017, "L2CR"},  {1018, "TDCH"},  {1019, "ICTC"},  {1020, "THRM1"}, {1021, "THRM2"},
      {1022, "THRM3"},
  };
  // Registers 1, 8 and 9 are not in the list because moves to and from them have mnemonics of
  // their own, such as mflr and mtctr.
  for (const auto& [number, name] : sprs)
  {
    rows.push_back(
        {fmt::format("mfspr {{r:D}},{}", number), fmt::format("mfspr\t{{r:D}}, {}", name)});
    // The operand order turns round with the direction: a write names the special register first.
    rows.push_back(
        {fmt::format("mtspr {},{{r:S}}", number), fmt::format("mtspr\t{}, {{r:S}}", name)});
  }
  return rows;
}

// Operand fields of objdump's raw form as numbers: registers by number, condition-bit
// expressions evaluated, branch targets as addresses.
std::optional<std::vector<s64>> ParseFields(const std::string& text)
{
  std::vector<s64> values;
  // Splits at commas, parentheses and spaces, so "r5,-8(r1)" and the assembled "5,-8(1)" both end
  // up as 5, -8, 1 and can be compared.
  static const TestSupport::LineMatcher token(R"([^,()\s]+)");
  const auto number = [](std::string t) -> std::optional<s64>
  {
    // Bit numbers within one condition field; "so" and "un" are two names for bit 3.
    static const std::map<std::string, s64> conditions = {
        {"lt", 0}, {"gt", 1}, {"eq", 2}, {"so", 3}, {"un", 3}};
    if (const auto it = conditions.find(t); it != conditions.end())
      return it->second;
    // A prefix is removed only when a digit follows, so other words stay whole and are refused by
    // the number check below.
    for (const char* prefix : {"cr", "r", "f"})
    {
      if (t.starts_with(prefix) && t.size() > std::strlen(prefix) &&
          std::isdigit(static_cast<unsigned char>(t[std::strlen(prefix)])))
      {
        t = t.substr(std::strlen(prefix));
        break;
      }
    }
    char* end = nullptr;
    // Base 0 accepts both decimal text and hexadecimal with a 0x prefix.
    const long long v = std::strtoll(t.c_str(), &end, 0);
    // Text without digits, or with anything left after them, counts as unreadable, so an
    // unexpected operand fails the test instead of passing as a part of itself.
    if (end == t.c_str() || *end != '\0')
      return std::nullopt;
    return v;
  };
  for (const auto& found : token.FindAll(text))
  {
    const std::string& t = found.groups[0];
    // "4*crN+eq" names a condition bit.
    if (const size_t star = t.find('*'), plus = t.find('+');
        star != std::string::npos && plus != std::string::npos && plus > star)
    {
      // Each part goes through the same parser, so "4*cr3+eq" gives 4 * 3 + 2 = 14, and the
      // assembled form "4*3+2" gives 14 too. A lone "eq" takes the path below and reads as 2, the
      // bit in field 0.
      const auto scale = number(t.substr(0, star));
      const auto field = number(t.substr(star + 1, plus - star - 1));
      const auto bit = number(t.substr(plus + 1));
      if (!scale || !field || !bit)
        return std::nullopt;
      values.push_back(*scale * *field + *bit);
      continue;
    }
    const auto v = number(t);
    if (!v)
      return std::nullopt;
    values.push_back(*v);
  }
  return values;
}

// One decoded row of the listing. The operands stay text here and are turned into numbers by
// ParseFields.
struct ObjdumpLine
{
  u32 address;
  u32 word;
  std::string mnemonic;
  std::string operands;
};

// Assembles the instances as one file and reads back objdump's listing. On failure it returns
// nullopt and fills *error, so error must point to a string. The .s and .o files are written in
// dir, under a name that depends on the mode.
std::optional<std::vector<ObjdumpLine>> AssembleAndDump(const TestPeer::ScratchDir& dir,
                                                        const std::vector<Instance>& instances,
                                                        bool wide, std::string* error)
{
  std::string source;
  // One instruction per line and no labels or data, so the listing has one word per instance in
  // the same order.
  for (const Instance& instance : instances)
    source += instance.source + "\n";
  const std::string name = wide ? "wide" : "gekko";
  // The temporary stream is closed at the end of this statement, so the source is complete on disk
  // before the assembler starts.
  std::ofstream(dir.File(name + ".s")) << source;
  bool ok = false;
  // Error output is merged into the normal output, so the assembler's messages can be shown when
  // it rejects a template.
  const std::string as_log = TestPeer::Run(
      fmt::format("powerpc-linux-gnu-as {} -o {} {} 2>&1", wide ? "-mppc64" : "-m750cl",
                  dir.File(name + ".o"), dir.File(name + ".s")),
      &ok);
  if (!ok)
  {
    *error = "assembler failed:\n" + as_log;
    return std::nullopt;
  }
  // In the object file the code starts at 0; the adjustment moves it to kBase, the start that the
  // instances were made for. The raw option keeps objdump from printing short forms of its own.
  const std::string dump =
      TestPeer::Run(fmt::format("powerpc-linux-gnu-objdump -d -M{},raw --adjust-vma=0x{:08x} {}",
                                wide ? "ppc64" : "750cl", kBase, dir.File(name + ".o")),
                    &ok);
  if (!ok)
  {
    *error = "objdump failed";
    return std::nullopt;
  }
  std::vector<ObjdumpLine> lines;
  // The groups are the address, the four bytes of the word, the mnemonic and the remaining
  // operands, which may be empty.
  static const TestSupport::LineMatcher line_re(
      R"(^\s*([0-9a-f]+):\s+([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2})\s+(\S+)\s*(.*)$)");
  std::istringstream stream(dump);
  for (std::string line; std::getline(stream, line);)
  {
    const auto m = line_re.Match(line);
    // Headings and blank lines of the listing don't have this shape and are skipped.
    if (!m)
      continue;
    ObjdumpLine out;
    out.address = static_cast<u32>(std::stoul((*m)[1], nullptr, 16));
    // The bytes are listed in memory order and the target is big-endian, so joining them gives the
    // word: "4e 80 00 20" becomes 0x4E800020.
    out.word = static_cast<u32>(std::stoul((*m)[2] + (*m)[3] + (*m)[4] + (*m)[5], nullptr, 16));
    out.mnemonic = (*m)[6];
    out.operands = (*m)[7];
    // objdump appends "<symbol+offset>" to branch targets.
    if (const size_t angle = out.operands.find(" <"); angle != std::string::npos)
      out.operands.erase(angle);
    lines.push_back(out);
  }
  return lines;
}

// The two lookups are joined with &&, so one missing tool is enough for a false result.
bool ToolsPresent()
{
  bool ok = false;
  TestPeer::Run("command -v powerpc-linux-gnu-as && command -v powerpc-linux-gnu-objdump", &ok);
  return ok;
}

// Makes instances for one word size, has them assembled and dumped, and compares twice: objdump's
// fields with the drawn operands, then the disassembler's text with the expected one. The first
// comparison shows that the word really holds those operands, so a mismatch in the second points
// at the text. A skip or a failed ASSERT leaves just this function, so callers should do nothing
// after it.
void CheckAgainstObjdump(bool wide)
{
  if (!ToolsPresent())
    GTEST_SKIP() << "powerpc-linux-gnu-as/objdump not installed (Tools/install-deps.sh)";

  // A fixed seed for each mode gives the same operands on every run with the same standard
  // library.
  std::mt19937 rng(wide ? 7 : 750);
  Instantiator instantiator(rng);
  std::vector<Instance> instances;
  constexpr int kInstancesPerRow = 4;
  for (const TemplateRow& row : BuildRows())
  {
    if (row.wide != wide)
      continue;
    // The address comes from the position in the list after filtering, four bytes per instruction,
    // so the third instance gets kBase + 8. This has to match the layout of the assembled file, or
    // relative targets would differ.
    for (int i = 0; i < kInstancesPerRow; ++i)
      instances.push_back(instantiator.Make(row, kBase + static_cast<u32>(instances.size()) * 4));
  }

  TestPeer::ScratchDir dir;
  std::string error;
  const auto lines = AssembleAndDump(dir, instances, wide, &error);
  ASSERT_TRUE(lines) << error;
  // The loop pairs both lists by index, so a listing line that was not recognised must stop the
  // test here.
  ASSERT_EQ(lines->size(), instances.size());

  for (size_t i = 0; i < instances.size(); ++i)
  {
    const Instance& instance = instances[i];
    const ObjdumpLine& line = (*lines)[i];
    SCOPED_TRACE(fmt::format("{} -> {:08x}: objdump \"{} {}\"", instance.source, line.word,
                             line.mnemonic, line.operands));
    // Confirms that instance and listing line belong together before their contents are compared.
    ASSERT_EQ(line.address, kBase + i * 4);

    // objdump confirms the word holds the assembled fields. Its raw form may add trailing
    // optional fields at their defaults (0, or -1 for mfcr's field mask).
    EXPECT_EQ(line.mnemonic, instance.mnemonic);
    const auto dumped = ParseFields(line.operands);
    const auto assembled = ParseFields(instance.fields);
    ASSERT_TRUE(dumped && assembled);
    // Only values beyond the assembled count are removed, so a real operand of 0 at the end stays.
    // A dump of 5, -1 against an assembled 5 is cut to 5, while 5, 3 is left alone and fails.
    std::vector<s64> trimmed = *dumped;
    while (trimmed.size() > assembled->size() && (trimmed.back() == 0 || trimmed.back() == -1))
      trimmed.pop_back();
    EXPECT_EQ(trimmed, *assembled);

    // The rejected tw form prints its own encoding, which is known only after assembly. The 7
    // below is the length of "{word:}".
    std::string expected = instance.expected;
    if (const size_t word = expected.find("{word:}"); word != std::string::npos)
      expected.replace(word, 7, fmt::format("{:08x}", line.word));
    // The word and address come from the listing, so the disassembler is tested on what the
    // assembler really produced.
    EXPECT_EQ(GekkoDisassembler::Disassemble(line.word, line.address, true), expected);
  }
}

// The two word sizes are separate tests because each needs its own processor option for the
// assembler and for objdump.
TEST(GekkoDisassembler, AgreesWithObjdumpOnGekkoInstructions)
{
  CheckAgainstObjdump(false);
}

TEST(GekkoDisassembler, AgreesWithObjdumpOn64BitInstructions)
{
  CheckAgainstObjdump(true);
}
} // namespace
