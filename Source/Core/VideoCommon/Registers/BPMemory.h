/*
 * Names the BP register addresses, gives types to the fields packed inside the registers and
 * declares the shared bpmem array. Enumerator values are the encodings found in the registers,
 * because field values are cast straight to these types. The formatters at the end turn the same
 * values into text, so an enum and its list of names must change together.
 */
#pragma once

#include <array>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/EnumFormatter.h"

// The 256 BP registers (24-bit values) indexed by their address.
enum : u32
{
  BPMEM_GENMODE = 0x00,
  // Nine registers, 0x06 to 0x0E, hold three matrices of three registers each.
  BPMEM_IND_MTXA = 0x06,
  BPMEM_IND_MTX_END = 0x0E,
  // The first of sixteen registers; BPWritten handles the whole range 0x10 to 0x1F together.
  BPMEM_IND_CMD = 0x10,
  BPMEM_SCISSORTL = 0x20,
  BPMEM_SCISSORBR = 0x21,
  BPMEM_LINEPTWIDTH = 0x22,
  BPMEM_RAS1_SS0 = 0x25,
  BPMEM_RAS1_SS1 = 0x26,
  BPMEM_IREF = 0x27,
  BPMEM_TREF = 0x28,
  // Sixteen registers, two for each of eight texture coordinates.
  BPMEM_SU_SSIZE = 0x30,
  BPMEM_ZMODE = 0x40,
  BPMEM_BLENDMODE = 0x41,
  BPMEM_CONSTANTALPHA = 0x42,
  BPMEM_ZCOMPARE = 0x43,
  BPMEM_SETDRAWDONE = 0x45,
  BPMEM_PE_TOKEN_ID = 0x47,
  BPMEM_PE_TOKEN_INT_ID = 0x48,
  BPMEM_EFB_TL = 0x49,
  BPMEM_EFB_WH = 0x4A,
  BPMEM_EFB_ADDR = 0x4B,
  BPMEM_EFB_STRIDE = 0x4D,
  BPMEM_DISPLAYCOPYYSCALE = 0x4E,
  BPMEM_CLEAR_AR = 0x4F,
  BPMEM_CLEAR_GB = 0x50,
  BPMEM_CLEAR_Z = 0x51,
  BPMEM_TRIGGER_EFB_COPY = 0x52,
  BPMEM_COPYFILTER0 = 0x53,
  BPMEM_COPYFILTER1 = 0x54,
  BPMEM_CLEARBBOX1 = 0x55,
  BPMEM_CLEARBBOX2 = 0x56,
  BPMEM_CLEAR_PIXEL_PERF = 0x57,
  BPMEM_SCISSOROFFSET = 0x59,
  BPMEM_PRELOAD_ADDR = 0x60,
  BPMEM_PRELOAD_TMEMEVEN = 0x61,
  BPMEM_PRELOAD_TMEMODD = 0x62,
  BPMEM_PRELOAD_MODE = 0x63,
  BPMEM_LOADTLUT0 = 0x64,
  BPMEM_LOADTLUT1 = 0x65,
  BPMEM_TEXINVALIDATE = 0x66,
  BPMEM_PERF1 = 0x67,
  // Texture unit registers run from here to 0xBF, with a few unused gaps that IsUnknownRegister
  // lists.
  BPMEM_TX_SETMODE0 = 0x80,
  BPMEM_TX_SETMODE0_4 = 0xA0,
  // Thirty-two registers in pairs: the offset divided by two is the stage, and the lowest bit
  // picks the half of its combiner.
  BPMEM_TEV_COLOR_ENV = 0xC0,
  BPMEM_TEV_COLOR_RA = 0xE0,
  BPMEM_FOGRANGE = 0xE8,
  BPMEM_FOGPARAM0 = 0xEE,
  BPMEM_FOGBMAGNITUDE = 0xEF,
  BPMEM_FOGBEXPONENT = 0xF0,
  BPMEM_FOGPARAM3 = 0xF1,
  BPMEM_FOGCOLOR = 0xF2,
  BPMEM_ALPHACOMPARE = 0xF3,
  BPMEM_BIAS = 0xF4,
  BPMEM_ZTEX2 = 0xF5,
  // Eight registers, 0xF6 to 0xFD, ending just before the mask register.
  BPMEM_TEV_KSEL = 0xF6,
  // Selects which bits the next register write may change; LoadBPReg then resets it to all ones.
  BPMEM_BP_MASK = 0xFE,
};

// The values work as bit sets: 1 is less, 2 is equal and 4 is greater. LEqual is 1 + 2 = 3, NEqual
// 1 + 4 = 5, and Always has all three bits.
enum class CompareMode : u32
{
  Never,
  Less,
  Equal,
  LEqual,
  Greater,
  NEqual,
  GEqual,
  Always,
};
// GetAlphaTestResult casts a two-bit field to this type, so the order is fixed.
enum class AlphaTestOp : u32
{
  And,
  Or,
  Xor,
  Xnor,
};
// EFBCopy compares the low three bits of the Z-compare register with Z24 to tell a depth copy from
// a colour copy.
enum class PixelFormat : u32
{
  RGB8_Z24 = 0,
  RGBA6_Z24 = 1,
  RGB565_Z16 = 2,
  Z24 = 3,
  Y8 = 4,
  U8 = 5,
  V8 = 6,
  YUV420 = 7,
};
enum class IndTexFormat : u32
{
  ITF_8,
  ITF_5,
  ITF_4,
  ITF_3,
};
enum class IndTexBumpAlpha : u32
{
  Off,
  S,
  T,
  U,
};
enum class IndMtxId : u32
{
  Indirect,
  S,
  T,
};
enum class ZTexFormat : u32
{
  U8,
  U16,
  U24,
};
enum class TevCompareMode : u32
{
  R8,
  GR16,
  BGR24,
  RGB8,
};

// The TEV combiners' inputs and destinations.
enum class TevColorArg : u32
{
  PrevColor,
  PrevAlpha,
  Color0,
  Alpha0,
  Color1,
  Alpha1,
  Color2,
  Alpha2,
  TexColor,
  TexAlpha,
  RasColor,
  RasAlpha,
  One,
  Half,
  Konst,
  Zero,
};
enum class TevAlphaArg : u32
{
  PrevAlpha,
  Alpha0,
  Alpha1,
  Alpha2,
  TexAlpha,
  RasAlpha,
  Konst,
  Zero,
};
enum class TevOutput : u32
{
  Prev,
  Color0,
  Color1,
  Color2,
};

// BPWritten compares a write with the value held here, so storing directly into the array skips
// the change notices and the vertex flush.
extern std::array<u32, 256> bpmem;

// The generation mode's cull-mode field (bits 14-15): 0 none, 1 back faces, 2 front faces, 3 all.
constexpr u32 GenModeCullMode(u32 gen_mode)
{
  // These are the bits BPWritten tests with 0xC000 before it applies the generation mode again.
  return (gen_mode >> 14) & 3;
}

// Fog and blend-mode values that need more than a bit field.
float GetFogA(u32 fog_a, u32 fog_c);
// Both registers are needed for either value, since the special case depends on the two exponents
// together.
float GetFogC(u32 fog_a, u32 fog_c);
bool UseLogicOp(u32 blend_mode);

// What the alpha test's two compare functions and their combination decide before any pixel is
// seen.
enum class AlphaTestResult
{
  // At least one compare function depends on the pixel in a way that matters, so the test has to
  // run.
  Undetermined = 0,
  Fail = 1,
  Pass = 2,
};
AlphaTestResult GetAlphaTestResult(u32 alpha_test);

// The template argument is the last enumerator, and the strings follow enumerator order starting
// at zero.
template <> struct fmt::formatter<CompareMode> : EnumFormatter<CompareMode::Always>
{
  constexpr formatter()
      : EnumFormatter({"Never", "Less", "Equal", "LEqual", "Greater", "NEqual", "GEqual", "Always"})
  {
  }
};
template <> struct fmt::formatter<AlphaTestOp> : EnumFormatter<AlphaTestOp::Xnor>
{
  constexpr formatter() : EnumFormatter({"And", "Or", "Xor", "Xnor"}) {}
};
template <> struct fmt::formatter<PixelFormat> : EnumFormatter<PixelFormat::YUV420>
{
  constexpr formatter()
      : EnumFormatter({"RGB8_Z24", "RGBA6_Z24", "RGB565_Z16", "Z24", "Y8", "U8", "V8", "YUV420"})
  {
  }
};
template <> struct fmt::formatter<IndTexFormat> : EnumFormatter<IndTexFormat::ITF_3>
{
  constexpr formatter() : EnumFormatter({"ITF_8", "ITF_5", "ITF_4", "ITF_3"}) {}
};
template <> struct fmt::formatter<IndTexBumpAlpha> : EnumFormatter<IndTexBumpAlpha::U>
{
  constexpr formatter() : EnumFormatter({"Off", "S", "T", "U"}) {}
};
template <> struct fmt::formatter<IndMtxId> : EnumFormatter<IndMtxId::T>
{
  constexpr formatter() : EnumFormatter({"Indirect", "S", "T"}) {}
};
template <> struct fmt::formatter<ZTexFormat> : EnumFormatter<ZTexFormat::U24>
{
  constexpr formatter() : EnumFormatter({"u8", "u16", "u24"}) {}
};
template <> struct fmt::formatter<TevCompareMode> : EnumFormatter<TevCompareMode::RGB8>
{
  constexpr formatter() : EnumFormatter({"R8", "GR16", "BGR24", "RGB8 / A8"}) {}
};
template <> struct fmt::formatter<TevColorArg> : EnumFormatter<TevColorArg::Zero>
{
  // The suffix .aaa marks an alpha value repeated over the three colour channels.
  constexpr formatter()
      : EnumFormatter({"prev.rgb", "prev.aaa", "c0.rgb", "c0.aaa", "c1.rgb", "c1.aaa", "c2.rgb",
                       "c2.aaa", "tex.rgb", "tex.aaa", "ras.rgb", "ras.aaa", "ONE", "HALF",
                       "konst.rgb", "ZERO"})
  {
  }
};
template <> struct fmt::formatter<TevAlphaArg> : EnumFormatter<TevAlphaArg::Zero>
{
  constexpr formatter() : EnumFormatter({"prev", "c0", "c1", "c2", "tex", "ras", "konst", "ZERO"})
  {
  }
};
template <> struct fmt::formatter<TevOutput> : EnumFormatter<TevOutput::Color2>
{
  constexpr formatter() : EnumFormatter({"prev", "c0", "c1", "c2"}) {}
};
