/*
 * Lays out the vertex-format registers as raw 32-bit words with accessors that cut out typed
 * fields on demand. VtxDesc says how each vertex component is supplied, VAT gives its element
 * count, number format and shift, and CPState joins one descriptor with eight VAT entries, the
 * array bases and strides and the matrix indices. Accessors cast bits straight to enums, so enums
 * whose field has spare values name those as invalid. The formatter specializations at the end let
 * fmt print the enums, and the Format functions rely on them.
 */
#pragma once

#include <array>
#include <string>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/EnumFormatter.h"

namespace VideoCommon
{
class ConsoleServices;
}

// Bits [first, first + count) of a register word.
constexpr u32 RegBits(u32 value, u32 first, u32 count)
{
  // For example, RegBits(0x1C, 2, 2) shifts 11100b to 111b and keeps the low two bits, giving 3.
  // The count must stay below 32, since shifting a 32-bit one by 32 is undefined.
  return (value >> first) & ((1u << count) - 1);
}

// Matches a two-bit field, so each possible value has a name.
enum class VertexComponentFormat : u32
{
  NotPresent = 0,
  Direct = 1,
  Index8 = 2,
  Index16 = 3,
};
// A three-bit field has eight values but five real formats. The invalid ones are named so that a
// cast from any register word still lands on an enumerator.
enum class ComponentFormat : u32
{
  UByte = 0,
  Byte = 1,
  UShort = 2,
  Short = 3,
  Float = 4,
  InvalidFloat5 = 5,
  InvalidFloat6 = 6,
  InvalidFloat7 = 7,
};
enum class CoordComponentCount : u32
{
  XY = 0,
  XYZ = 1,
};
enum class NormalComponentCount : u32
{
  N = 0,
  NTB = 1,
};
enum class ColorComponentCount : u32
{
  RGB = 0,
  RGBA = 1,
};
// As with ComponentFormat, the last two names fill up the three-bit field.
enum class ColorFormat : u32
{
  RGB565 = 0,
  RGB888 = 1,
  RGB888x = 2,
  RGBA4444 = 3,
  RGBA6666 = 4,
  RGBA8888 = 5,
  InvalidColor6 = 6,
  InvalidColor7 = 7,
};
// Guest bytes of one direct colour of each format; 0 for the two values that are no format.
constexpr u32 GetColorFormatBytes(ColorFormat format)
{
  constexpr u32 kBytes[8] = {2, 3, 4, 2, 3, 4, 0, 0};
  // The mask keeps the lookup inside the table for any value cast to the enum.
  return kBytes[static_cast<u32>(format) & 7];
}
enum class TexComponentCount : u32
{
  S = 0,
  ST = 1,
};

// Bytes of one component; alerts and gives 0 for a value that is no format at all.
u32 GetElementSize(u32 format);

// The ARRAY values index array_bases and array_strides and equal the low four bits of registers
// 0xA0 to 0xAF and 0xB0 to 0xBF. Renumbering one would make it read another array's base.
enum
{
  ARRAY_POSITION = 0,
  ARRAY_NORMAL = 1,
  ARRAY_COLOR0 = 2,
  ARRAY_COLOR1 = 3,
  ARRAY_TEXCOORD0 = 4,
  ARRAY_XF_A = 12,
  ARRAY_XF_B = 13,
  ARRAY_XF_C = 14,
  ARRAY_XF_D = 15,
  NUM_VERTEX_COMPONENT_ARRAYS = 16,
  CP_NUM_VAT_REG = 8,
};

// The vertex descriptor: VCD_LO, then VCD_HI.
struct VtxDesc
{
  // Bit 0 is the position matrix flag, bits 1 to 8 are the texture matrix flags, then come two
  // bits each for position, normal and the two colours, ending at bit 16.
  struct Low
  {
    u32 hex = 0;
    bool PosMatIdx() const { return hex & 1; }
    bool TexMatIdx(u32 i) const { return (hex >> (1 + i)) & 1; }
    VertexComponentFormat Position() const { return VertexComponentFormat(RegBits(hex, 9, 2)); }
    VertexComponentFormat Normal() const { return VertexComponentFormat(RegBits(hex, 11, 2)); }
    VertexComponentFormat Color(u32 i) const
    {
      // Color(0) reads bits 13 and 14, Color(1) bits 15 and 16.
      return VertexComponentFormat(RegBits(hex, 13 + 2 * i, 2));
    }
  };
  // Eight two-bit fields, coordinate 0 lowest; TexCoord(7) reads bits 14 and 15.
  struct High
  {
    u32 hex = 0;
    VertexComponentFormat TexCoord(u32 i) const
    {
      return VertexComponentFormat(RegBits(hex, 2 * i, 2));
    }
  };
  Low low;
  High high;
};

// One vertex attribute table entry: groups A, B and C.
struct VAT
{
  // The fields fill all 32 bits without a gap, so changing one width or position overlaps a
  // neighbour. Texture coordinate 0 is the one coordinate held completely in this group.
  struct GroupA
  {
    u32 hex = 0;
    CoordComponentCount PosElements() const { return CoordComponentCount(hex & 1); }
    ComponentFormat PosFormat() const { return ComponentFormat(RegBits(hex, 1, 3)); }
    u32 PosFrac() const { return RegBits(hex, 4, 5); }
    NormalComponentCount NormalElements() const { return NormalComponentCount(RegBits(hex, 9, 1)); }
    ComponentFormat NormalFormat() const { return ComponentFormat(RegBits(hex, 10, 3)); }
    ColorComponentCount Color0Elements() const { return ColorComponentCount(RegBits(hex, 13, 1)); }
    ColorFormat Color0Comp() const { return ColorFormat(RegBits(hex, 14, 3)); }
    ColorComponentCount Color1Elements() const { return ColorComponentCount(RegBits(hex, 17, 1)); }
    ColorFormat Color1Comp() const { return ColorFormat(RegBits(hex, 18, 3)); }
    TexComponentCount Tex0CoordElements() const { return TexComponentCount(RegBits(hex, 21, 1)); }
    ComponentFormat Tex0CoordFormat() const { return ComponentFormat(RegBits(hex, 22, 3)); }
    u32 Tex0Frac() const { return RegBits(hex, 25, 5); }
    bool ByteDequant() const { return RegBits(hex, 30, 1); }
    bool NormalIndex3() const { return RegBits(hex, 31, 1); }
  };
  // The texture fields have no accessors here because coordinate 4 runs on into group C; VAT's
  // getters reach both words.
  struct GroupB
  {
    u32 hex = 0;
    bool VCacheEnhance() const { return RegBits(hex, 31, 1); }
  };
  struct GroupC
  {
    u32 hex = 0;
  };
  GroupA g0;
  GroupB g1;
  GroupC g2;

  // Any index other than 0 gives colour 1.
  ColorFormat GetColorFormat(u32 i) const { return i == 0 ? g0.Color0Comp() : g0.Color1Comp(); }
  // Texture coordinate i's element count, format and shift, from whichever group holds it.
  TexComponentCount GetTexElements(u32 i) const;
  ComponentFormat GetTexFormat(u32 i) const;
  u32 GetTexFrac(u32 i) const;
};

// Every member starts at zero. Copying the struct copies the whole state, as it holds no pointers.
struct CPState final
{
  CPState() = default;
  // From a FIFO log's 256-word CP memory image, unmasked.
  explicit CPState(const u32* memory);
  // The inverse: into a 256-word CP memory image (the other words untouched).
  void FillCPMemoryArray(u32* memory) const;

  // Bases are stored already masked when they come through LoadCPReg, but as found when they come
  // from a memory image.
  std::array<u32, NUM_VERTEX_COMPONENT_ARRAYS> array_bases{};
  std::array<u32, NUM_VERTEX_COMPONENT_ARRAYS> array_strides{};
  u32 matrix_index_a = 0;
  u32 matrix_index_b = 0;
  VtxDesc vtx_desc;
  std::array<VAT, CP_NUM_VAT_REG> vtx_attr{};
};
// Sixty words, 240 bytes: two sets of sixteen, two matrix indices, two descriptor words and eight
// entries of three words. A new member or any padding stops the build here.
static_assert(sizeof(CPState) == (16 + 16 + 2 + 2 + 24) * 4);

extern CPState g_main_cp_state;
extern CPState g_preprocess_cp_state;

// One CP register load into the given instance.
void LoadCPReg(VideoCommon::ConsoleServices& console, CPState& state, u8 sub_cmd, u32 value);
// Replaces the complete preprocess state, not just the fields that differ.
void CopyPreprocessCPStateFromMain();

std::string FormatVtxDesc(const VtxDesc& desc);
std::string FormatVtxDescLow(const VtxDesc::Low& low);
std::string FormatVtxDescHigh(const VtxDesc::High& high);
std::string FormatVAT(const VAT& vat);
std::string FormatVATGroupA(const VAT::GroupA& g);
std::string FormatVATGroupB(const VAT::GroupB& g);
std::string FormatVATGroupC(const VAT::GroupC& g);

// In these formatters the names stand in numeric order, one for each value up to the last
// enumerator, which is the template argument. Adding an enumerator means changing both.
template <>
struct fmt::formatter<VertexComponentFormat> : EnumFormatter<VertexComponentFormat::Index16>
{
  constexpr formatter() : EnumFormatter({"Not present", "Direct", "8-bit index", "16-bit index"}) {}
};
template <> struct fmt::formatter<ComponentFormat> : EnumFormatter<ComponentFormat::InvalidFloat7>
{
  // The null entries hold the places of the invalid values 5 to 7, keeping the list at eight.
  constexpr formatter()
      : EnumFormatter({"Unsigned Byte", "Byte", "Unsigned Short", "Short", "Float", nullptr,
                       nullptr, nullptr})
  {
  }
};
template <> struct fmt::formatter<CoordComponentCount> : EnumFormatter<CoordComponentCount::XYZ>
{
  constexpr formatter() : EnumFormatter({"2 (x, y)", "3 (x, y, z)"}) {}
};
template <> struct fmt::formatter<NormalComponentCount> : EnumFormatter<NormalComponentCount::NTB>
{
  constexpr formatter() : EnumFormatter({"1 (normal)", "3 (normal, tangent, binormal)"}) {}
};
template <> struct fmt::formatter<ColorComponentCount> : EnumFormatter<ColorComponentCount::RGBA>
{
  constexpr formatter() : EnumFormatter({"3 (r, g, b)", "4 (r, g, b, a)"}) {}
};
template <> struct fmt::formatter<ColorFormat> : EnumFormatter<ColorFormat::InvalidColor7>
{
  constexpr formatter()
      : EnumFormatter({"RGB 16 bits 565", "RGB 24 bits 888", "RGB 32 bits 888x",
                       "RGBA 16 bits 4444", "RGBA 24 bits 6666", "RGBA 32 bits 8888", nullptr,
                       nullptr})
  {
  }
};
template <> struct fmt::formatter<TexComponentCount> : EnumFormatter<TexComponentCount::ST>
{
  constexpr formatter() : EnumFormatter({"1 (s)", "2 (s, t)"}) {}
};
