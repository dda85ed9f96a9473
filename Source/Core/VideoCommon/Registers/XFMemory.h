/*
 * Maps the transform unit's address space, in which one address is one 32-bit word, and names the
 * values found in its registers. Matrices and lights lie below 0x1000 and registers from there on,
 * all in the single array xfmem. Floats are stored there as their bit patterns, so readers go
 * through XFFloat or GetXFViewport rather than converting the integer. The formatters give the
 * enums their printed names.
 */
#pragma once

#include <array>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/EnumFormatter.h"

// The transform unit's word-addressed memory: matrices, lights, then the registers.
enum : u32
{
  // Each END is one past the last word of its region, so END minus start is the region's length.
  // The regions do not all touch: nothing is named between 0x100 and 0x400.
  XFMEM_POSMATRICES = 0x000,
  XFMEM_POSMATRICES_END = 0x100,
  XFMEM_NORMALMATRICES = 0x400,
  XFMEM_NORMALMATRICES_END = 0x460,
  XFMEM_POSTMATRICES = 0x500,
  XFMEM_POSTMATRICES_END = 0x600,
  XFMEM_LIGHTS = 0x600,
  XFMEM_LIGHTS_END = 0x680,
  XFMEM_REGISTERS_START = 0x1000,
  XFMEM_REGISTERS_END = 0x1058,
  // Equals the end of the registers because the array starts at address 0; the last valid index is
  // 0x1057.
  XFMEM_SIZE = 0x1058,
};

// Row `row` (0-2) of the post-transform matrix at `index`: the 64 rows of the post-transform
// memory wrap around, so a matrix at row 62 or 63 continues at row 0.
constexpr u32 PostTransformMatrixRow(u32 index, u32 row)
{
  // Row 2 of a matrix at 62 gives 64 & 63 = 0, and at 63 it gives 1.
  return (index + row) & 63;
}

enum : u32
{
  // Some names mark the first of several words: the viewport and the projection take six each, and
  // the two matrix info blocks eight each. The second block ends exactly at XFMEM_REGISTERS_END.
  XFMEM_ERROR = 0x1000,
  XFMEM_DIAG = 0x1001,
  XFMEM_STATE0 = 0x1002,
  XFMEM_STATE1 = 0x1003,
  XFMEM_CLOCK = 0x1004,
  XFMEM_CLIPDISABLE = 0x1005,
  XFMEM_SETGPMETRIC = 0x1006,
  XFMEM_VTXSPECS = 0x1008,
  XFMEM_SETNUMCHAN = 0x1009,
  XFMEM_SETCHAN0_AMBCOLOR = 0x100A,
  XFMEM_SETCHAN1_AMBCOLOR = 0x100B,
  XFMEM_SETCHAN0_MATCOLOR = 0x100C,
  XFMEM_SETCHAN1_MATCOLOR = 0x100D,
  XFMEM_SETCHAN0_COLOR = 0x100E,
  XFMEM_SETCHAN1_COLOR = 0x100F,
  XFMEM_SETCHAN0_ALPHA = 0x1010,
  XFMEM_SETCHAN1_ALPHA = 0x1011,
  XFMEM_DUALTEX = 0x1012,
  XFMEM_SETMATRIXINDA = 0x1018,
  XFMEM_SETMATRIXINDB = 0x1019,
  XFMEM_SETVIEWPORT = 0x101A,
  XFMEM_SETPROJECTION = 0x1020,
  XFMEM_SETPROJECTIONTYPE = 0x1026,
  XFMEM_SETNUMTEXGENS = 0x103F,
  XFMEM_SETTEXMTXINFO = 0x1040,
  XFMEM_SETPOSTMTXINFO = 0x1050,
};

enum class TexSize : u32
{
  ST = 0,
  STQ = 1,
};
enum class TexInputForm : u32
{
  AB11 = 0,
  ABC1 = 1,
};
enum class TexGenType : u32
{
  Regular = 0,
  EmbossMap = 1,
  Color0 = 2,
  Color1 = 3,
};
// The texture rows count on from 5, so Tex7 is 12 and the formatter below needs thirteen names.
enum class SourceRow : u32
{
  Geometry = 0,
  Normal = 1,
  Colors = 2,
  BinormalT = 3,
  BinormalB = 4,
  Tex0 = 5,
  Tex1,
  Tex2,
  Tex3,
  Tex4,
  Tex5,
  Tex6,
  Tex7,
};
enum class DiffuseFunc : u32
{
  None = 0,
  Sign = 1,
  Clamp = 2,
};
enum class AttenuationFunc : u32
{
  None = 0,
  Point = 1,
  Directional = 2,
  Spot = 3,
};
enum class ProjectionType : u32
{
  Perspective = 0,
  Orthographic = 1,
};

// The six viewport floats of 0x101A-0x101F.
struct Viewport
{
  // The members follow the register order, since GetXFViewport fills them by position. All are
  // floats, so a swapped pair would still compile.
  float wd;
  float ht;
  float zRange;
  float xOrig;
  float yOrig;
  float farZ;
};

extern std::array<u32, XFMEM_SIZE> xfmem;

// The address is a word index into xfmem and must be below XFMEM_SIZE.
float XFFloat(u32 address);
Viewport GetXFViewport();

template <> struct fmt::formatter<TexSize> : EnumFormatter<TexSize::STQ>
{
  constexpr formatter() : EnumFormatter({"ST (2x4 matrix)", "STQ (3x4 matrix)"}) {}
};
template <> struct fmt::formatter<TexInputForm> : EnumFormatter<TexInputForm::ABC1>
{
  constexpr formatter() : EnumFormatter({"AB11", "ABC1"}) {}
};
template <> struct fmt::formatter<TexGenType> : EnumFormatter<TexGenType::Color1>
{
  constexpr formatter()
      : EnumFormatter({"Regular", "Emboss map (used when bump mapping)", "Color channel 0",
                       "Color channel 1"})
  {
  }
};
template <> struct fmt::formatter<SourceRow> : EnumFormatter<SourceRow::Tex7>
{
  constexpr formatter()
      : EnumFormatter({"Geometry (input is ABC1)", "Normal (input is ABC1)", "Colors",
                       "Binormal T (input is ABC1)", "Binormal B (input is ABC1)", "Tex 0", "Tex 1",
                       "Tex 2", "Tex 3", "Tex 4", "Tex 5", "Tex 6", "Tex 7"})
  {
  }
};
template <> struct fmt::formatter<DiffuseFunc> : EnumFormatter<DiffuseFunc::Clamp>
{
  constexpr formatter() : EnumFormatter({"None", "Sign", "Clamp"}) {}
};
template <> struct fmt::formatter<AttenuationFunc> : EnumFormatter<AttenuationFunc::Spot>
{
  constexpr formatter()
      : EnumFormatter({"No attenuation", "Point light attenuation", "Directional light attenuation",
                       "Spot light attenuation"})
  {
  }
};
template <> struct fmt::formatter<ProjectionType> : EnumFormatter<ProjectionType::Orthographic>
{
  constexpr formatter() : EnumFormatter({"Perspective", "Orthographic"}) {}
};
