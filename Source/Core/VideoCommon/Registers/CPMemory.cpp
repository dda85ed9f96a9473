/*
 * Keeps the vertex-format registers of the command processor and turns them into text. A register
 * load arrives at LoadCPReg, which picks the field of the given CPState from the high four bits of
 * the register number and stores the raw word there. Fields are decoded later, when an accessor is
 * called, so the Format functions and other readers work from the same stored words. Two global
 * states exist side by side, and CopyPreprocessCPStateFromMain brings the second into line with
 * the first. A state can also be built from a flat memory image and written back to one.
 */
#include "VideoCommon/Registers/CPMemory.h"

#include <fmt/format.h>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "GameQuirks/GameQuirk.h"
#include "VideoCommon/Backend/ConsoleServices.h"

// Matrix index changes and indexed transform loads on the main path work with this instance.
// PreprocessIndexedXF uses the other one, so the two may hold different array bases at the same
// moment.
CPState g_main_cp_state;
CPState g_preprocess_cp_state;

namespace
{
// Where each texture coordinate's fields lie: {group, elements bit, format bit, shift bit}.
struct TexFields
{
  u8 elements_group;
  u8 elements_bit;
  u8 format_group;
  u8 format_bit;
  u8 frac_group;
  u8 frac_bit;
};
// Each coordinate takes nine bits in a row: one for elements, three for format, five for the
// shift. Coordinate 4 does not fit in group 1, so its elements and format sit at bits 27 to 30
// there and its shift starts group 2. That split is why each field names its own group.
constexpr std::array<TexFields, 8> kTexFields{{
    {0, 21, 0, 22, 0, 25},
    {1, 0, 1, 1, 1, 4},
    {1, 9, 1, 10, 1, 13},
    {1, 18, 1, 19, 1, 22},
    {1, 27, 1, 28, 2, 0},
    {2, 5, 2, 6, 2, 9},
    {2, 14, 2, 15, 2, 18},
    {2, 23, 2, 24, 2, 27},
}};

u32 GroupWord(const VAT& vat, u32 group)
{
  // Any group other than 0 and 1 reads the third word, so the table may hold only 0, 1 and 2.
  return group == 0 ? vat.g0.hex : group == 1 ? vat.g1.hex : vat.g2.hex;
}

// A register group accepts any address of its 16 but expects one.
void CheckExact(const char* name, u8 exact, u8 sub_cmd)
{
  // A mismatch is reported but the load still goes ahead: a write to 0x35 logs the quirk and then
  // sets matrix_index_a like a write to 0x30.
  if (sub_cmd == exact)
    return;
  ReportGameQuirk(GameQuirk::UsesMaybeInvalidCPCommand);
  WARN_LOG_FMT(
      VIDEO, "CP {}: an exact value of {:02x} was expected but instead a value of {:02x} was seen",
      name, exact, sub_cmd);
}

void CheckVAT(const char* name, u8 first, u8 sub_cmd)
{
  // Eight of the sixteen addresses name a table entry. For first = 0x70, 0x77 passes and 0x78 is
  // logged as VAT 8; LoadCPReg then masks the number with 7 and writes entry 0.
  if (sub_cmd < first + 8)
    return;
  ReportGameQuirk(GameQuirk::UsesMaybeInvalidCPCommand);
  WARN_LOG_FMT(VIDEO, "{}: Invalid VAT {}", name, sub_cmd - first);
}

std::string Shift(u32 frac)
{
  // Shows the shift with the scale it stands for, so 8 gives "8 (0.00390625)", which is 1/256. The
  // five-bit fields passed in reach 31 at most, well inside the 64-bit shift.
  return fmt::format("{} ({})", frac, 1.0f / static_cast<float>(1ull << frac));
}

const char* Present(bool present)
{
  return present ? "Present" : "Not present";
}
} // namespace

// The three texture getters look up where the field lies and then cut it out of that group's word.
// The index goes straight into kTexFields, so i must be 0 to 7.
TexComponentCount VAT::GetTexElements(u32 i) const
{
  const TexFields& f = kTexFields[i];
  return TexComponentCount(RegBits(GroupWord(*this, f.elements_group), f.elements_bit, 1));
}

ComponentFormat VAT::GetTexFormat(u32 i) const
{
  const TexFields& f = kTexFields[i];
  // Three bits can also give 5, 6 or 7, which the enum names as invalid formats; they are passed
  // on unchanged.
  return ComponentFormat(RegBits(GroupWord(*this, f.format_group), f.format_bit, 3));
}

u32 VAT::GetTexFrac(u32 i) const
{
  const TexFields& f = kTexFields[i];
  // For i = 4 this reads bits 0 to 4 of group 2, although the same coordinate's format comes from
  // group 1.
  return RegBits(GroupWord(*this, f.frac_group), f.frac_bit, 5);
}

// Words are taken as they stand, without the address and stride masks that LoadCPReg applies. The
// highest word read is 0xBF.
CPState::CPState(const u32* memory)
{
  matrix_index_a = memory[0x30];
  matrix_index_b = memory[0x40];
  vtx_desc.low.hex = memory[0x50];
  vtx_desc.high.hex = memory[0x60];
  for (u32 i = 0; i < CP_NUM_VAT_REG; ++i)
  {
    vtx_attr[i].g0.hex = memory[0x70 + i];
    vtx_attr[i].g1.hex = memory[0x80 + i];
    vtx_attr[i].g2.hex = memory[0x90 + i];
  }
  for (u32 i = 0; i < NUM_VERTEX_COMPONENT_ARRAYS; ++i)
  {
    array_bases[i] = memory[0xA0 + i];
    array_strides[i] = memory[0xB0 + i];
  }
}

// Uses the same word positions as the constructor, so a state written here and read back there is
// equal. A field added to one must be added to the other.
void CPState::FillCPMemoryArray(u32* memory) const
{
  memory[0x30] = matrix_index_a;
  memory[0x40] = matrix_index_b;
  memory[0x50] = vtx_desc.low.hex;
  memory[0x60] = vtx_desc.high.hex;
  for (u32 i = 0; i < CP_NUM_VAT_REG; ++i)
  {
    memory[0x70 + i] = vtx_attr[i].g0.hex;
    memory[0x80 + i] = vtx_attr[i].g1.hex;
    memory[0x90 + i] = vtx_attr[i].g2.hex;
  }
  for (u32 i = 0; i < NUM_VERTEX_COMPONENT_ARRAYS; ++i)
  {
    memory[0xA0 + i] = array_bases[i];
    memory[0xB0 + i] = array_strides[i];
  }
}

// Takes the raw number rather than the enum, so it can be handed a value outside the three-bit
// range.
u32 GetElementSize(u32 format)
{
  switch (format)
  {
  case 0:
  case 1:
    return 1;
  case 2:
  case 3:
    return 2;
  case 4:
  // The three invalid formats are sized like Float, at four bytes, and raise no alert.
  case 5:
  case 6:
  case 7:
    return 4;
  default:
    PanicAlertFmtT(VIDEO, "Unknown format {}", format);
    return 0;
  }
}

// The high four bits of sub_cmd choose the register group and the low bits the entry within it.
// Nothing here flushes pending vertices or marks transform state as changed; the function stores
// into whichever state it is given.
void LoadCPReg(VideoCommon::ConsoleServices& console, CPState& state, u8 sub_cmd, u32 value)
{
  switch (sub_cmd & 0xF0)
  {
  case 0x00:
  case 0x10:
  case 0x20:
    // Every title writes 0 to 0x20 at start-up.
    if (sub_cmd != 0x20 || value != 0)
      ReportGameQuirk(GameQuirk::UsesCPPerfCommand);
    break;
  case 0x30:
    CheckExact("MATINDEX_A", 0x30, sub_cmd);
    state.matrix_index_a = value;
    break;
  case 0x40:
    CheckExact("MATINDEX_B", 0x40, sub_cmd);
    state.matrix_index_b = value;
    break;
  case 0x50:
    CheckExact("VCD_LO", 0x50, sub_cmd);
    state.vtx_desc.low.hex = value;
    break;
  case 0x60:
    CheckExact("VCD_HI", 0x60, sub_cmd);
    state.vtx_desc.high.hex = value;
    break;
  case 0x70:
    CheckVAT("CP_VAT_REG_A", 0x70, sub_cmd);
    // The mask keeps the index inside the eight entries even after CheckVAT has complained.
    state.vtx_attr[sub_cmd & 7].g0.hex = value;
    break;
  case 0x80:
    CheckVAT("CP_VAT_REG_B", 0x80, sub_cmd);
    state.vtx_attr[sub_cmd & 7].g1.hex = value;
    break;
  case 0x90:
    CheckVAT("CP_VAT_REG_C", 0x90, sub_cmd);
    state.vtx_attr[sub_cmd & 7].g2.hex = value;
    break;
  case 0xA0:
    // Cuts the base to the console's physical address width, 29 bits on Wii and 26 otherwise. A
    // value of 0x90001000 becomes 0x10001000 on Wii and 0x00001000 on the other console.
    state.array_bases[sub_cmd & 0xF] = value & (console.IsWii() ? 0x1FFFFFFF : 0x03FFFFFF);
    break;
  case 0xB0:
    // A stride is one byte, so elements lie at most 255 bytes apart.
    state.array_strides[sub_cmd & 0xF] = value & 0xFF;
    break;
  default:
    // An unknown register leaves the state untouched.
    ReportGameQuirk(GameQuirk::UsesUnknownCPCommand);
    WARN_LOG_FMT(VIDEO, "Unknown CP register {:02x} set to {:08x}", sub_cmd, value);
    break;
  }
}

void CopyPreprocessCPStateFromMain()
{
  // A plain copy of the whole struct; whatever the preprocess state held before is lost.
  g_preprocess_cp_state = g_main_cp_state;
}

// The order of the arguments must follow the order of the labels, because the placeholders are
// filled by position.
std::string FormatVtxDescLow(const VtxDesc::Low& low)
{
  return fmt::format(
      "Position and normal matrix index: {}\nTexture Coord 0 matrix index: {}\nTexture Coord 1 "
      "matrix index: {}\nTexture Coord 2 matrix index: {}\nTexture Coord 3 matrix index: "
      "{}\nTexture Coord 4 matrix index: {}\nTexture Coord 5 matrix index: {}\nTexture Coord 6 "
      "matrix index: {}\nTexture Coord 7 matrix index: {}\nPosition: {}\nNormal: {}\nColor 0: "
      "{}\nColor 1: {}",
      Present(low.PosMatIdx()), Present(low.TexMatIdx(0)), Present(low.TexMatIdx(1)),
      Present(low.TexMatIdx(2)), Present(low.TexMatIdx(3)), Present(low.TexMatIdx(4)),
      Present(low.TexMatIdx(5)), Present(low.TexMatIdx(6)), Present(low.TexMatIdx(7)),
      low.Position(), low.Normal(), low.Color(0), low.Color(1));
}

std::string FormatVtxDescHigh(const VtxDesc::High& high)
{
  return fmt::format("Texture Coord 0: {}\nTexture Coord 1: {}\nTexture Coord 2: {}\nTexture "
                     "Coord 3: {}\nTexture Coord 4: {}\nTexture Coord 5: {}\nTexture Coord 6: "
                     "{}\nTexture Coord 7: {}",
                     high.TexCoord(0), high.TexCoord(1), high.TexCoord(2), high.TexCoord(3),
                     high.TexCoord(4), high.TexCoord(5), high.TexCoord(6), high.TexCoord(7));
}

std::string FormatVtxDesc(const VtxDesc& desc)
{
  return fmt::format("{}\n{}", FormatVtxDescLow(desc.low), FormatVtxDescHigh(desc.high));
}

std::string FormatVATGroupA(const VAT::GroupA& g)
{
  return fmt::format(
      "Position elements: {}\nPosition format: {}\nPosition shift: {}\nNormal elements: "
      "{}\nNormal format: {}\nColor 0 elements: {}\nColor 0 format: {}\nColor 1 elements: "
      "{}\nColor 1 format: {}\nTexture coord 0 elements: {}\nTexture coord 0 format: "
      "{}\nTexture coord 0 shift: {}\nByte dequant: {}\nNormal index 3: {}",
      g.PosElements(), g.PosFormat(), Shift(g.PosFrac()), g.NormalElements(), g.NormalFormat(),
      g.Color0Elements(), g.Color0Comp(), g.Color1Elements(), g.Color1Comp(), g.Tex0CoordElements(),
      g.Tex0CoordFormat(), Shift(g.Tex0Frac()),
      g.ByteDequant() ? "shift applies to u8/s8 components"
                      : "shift does not apply to u8/s8 components",
      g.NormalIndex3() ? "three indices, one each for normal, tangent, and binormal"
                       : "single index shared by normal, tangent, and binormal");
}

std::string FormatVATGroupB(const VAT::GroupB& g)
{
  // The texture getters belong to VAT, so the group is placed in a temporary one whose other words
  // stay 0. Only fields that lie in group B may be asked for: the shift of coordinate 4 is left
  // out because it would read as 0 here.
  VAT vat;
  vat.g1 = g;
  return fmt::format(
      "Texture coord 1 elements: {}\nTexture coord 1 format: {}\nTexture coord 1 shift: "
      "{}\nTexture coord 2 elements: {}\nTexture coord 2 format: {}\nTexture coord 2 shift: "
      "{}\nTexture coord 3 elements: {}\nTexture coord 3 format: {}\nTexture coord 3 shift: "
      "{}\nTexture coord 4 elements: {}\nTexture coord 4 format: {}\nEnhance VCache (must "
      "always be on): {}",
      vat.GetTexElements(1), vat.GetTexFormat(1), Shift(vat.GetTexFrac(1)), vat.GetTexElements(2),
      vat.GetTexFormat(2), Shift(vat.GetTexFrac(2)), vat.GetTexElements(3), vat.GetTexFormat(3),
      Shift(vat.GetTexFrac(3)), vat.GetTexElements(4), vat.GetTexFormat(4),
      g.VCacheEnhance() ? "Yes" : "No");
}

std::string FormatVATGroupC(const VAT::GroupC& g)
{
  // The reverse case of group B: for coordinate 4 only the shift lies in this word, so its
  // elements and format are not printed here.
  VAT vat;
  vat.g2 = g;
  return fmt::format(
      "Texture coord 4 shift: {}\nTexture coord 5 elements: {}\nTexture coord 5 format: "
      "{}\nTexture coord 5 shift: {}\nTexture coord 6 elements: {}\nTexture coord 6 format: "
      "{}\nTexture coord 6 shift: {}\nTexture coord 7 elements: {}\nTexture coord 7 format: "
      "{}\nTexture coord 7 shift: {}",
      Shift(vat.GetTexFrac(4)), vat.GetTexElements(5), vat.GetTexFormat(5),
      Shift(vat.GetTexFrac(5)), vat.GetTexElements(6), vat.GetTexFormat(6),
      Shift(vat.GetTexFrac(6)), vat.GetTexElements(7), vat.GetTexFormat(7),
      Shift(vat.GetTexFrac(7)));
}

std::string FormatVAT(const VAT& vat)
{
  // Joined in this order, the lines for coordinate 4 meet again, its shift following the group B
  // text.
  return fmt::format("{}\n{}\n{}", FormatVATGroupA(vat.g0), FormatVATGroupB(vat.g1),
                     FormatVATGroupC(vat.g2));
}
