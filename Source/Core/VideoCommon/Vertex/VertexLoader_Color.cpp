/*
 * Converts one guest colour of a vertex, stored in the stream or fetched through an index, into
 * four host bytes. GetFunction picks the reader from a table built at compile time, by colour
 * format and by how the field is stored. Each reader, the dummy and zero ones included, ends by
 * raising the loader's m_color_index, so one must run per colour slot, in slot order.
 */
#include "VideoCommon/Vertex/VertexLoader_Color.h"

#include <array>

#include "Common/MsgHandler.h"
#include "VideoCommon/Vertex/VertexLoaderUtils.h"

namespace
{
using namespace VertexLoaderUtils;

// Repeats the top bits in the low ones so that the full range is reached: 31 gives 248 | 7 = 255,
// and 0 stays 0.
constexpr u32 Expand5(u32 x)
{
  return (x << 3) | (x >> 2);
}
constexpr u32 Expand6(u32 x)
{
  return (x << 2) | (x >> 4);
}
// Multiplying by 17 copies the nibble into both halves of the byte: 0xA becomes 0xAA.
constexpr u32 Expand4(u32 x)
{
  return x * 17;
}

// Host colours are the bytes R, G, B, A in memory.
void WriteRGBA(u32 r, u32 g, u32 b, u32 a)
{
  Write(std::array<u8, 4>{static_cast<u8>(r), static_cast<u8>(g), static_cast<u8>(b),
                          static_cast<u8>(a)});
}

// Each format: its guest bytes and the conversion of one record to the host colour.
struct RGB565
{
  static constexpr u32 kBytes = 2;
  static void Convert(const u8* p)
  {
    const u32 v = ReadBE<u16>(p);
    // Red needs no mask, as v holds only 16 bits and the shift leaves five.
    WriteRGBA(Expand5(v >> 11), Expand6((v >> 5) & 0x3F), Expand5(v & 0x1F), 255);
  }
};
struct RGB888
{
  static constexpr u32 kBytes = 3;
  static void Convert(const u8* p) { WriteRGBA(p[0], p[1], p[2], 255); }
};
struct RGB888x
{
  static constexpr u32 kBytes = 4;
  static void Convert(const u8* p) { WriteRGBA(p[0], p[1], p[2], 255); }
};
struct RGBA4444
{
  static constexpr u32 kBytes = 2;
  static void Convert(const u8* p)
  {
    WriteRGBA(Expand4(p[0] >> 4), Expand4(p[0] & 0xF), Expand4(p[1] >> 4), Expand4(p[1] & 0xF));
  }
};
struct RGBA6666
{
  static constexpr u32 kBytes = 3;
  static void Convert(const u8* p)
  {
    // Four 6-bit fields, red highest: bytes FC 00 3F give 63, 0, 0, 63, written as 255, 0, 0, 255.
    const u32 v = (u32{p[0]} << 16) | (u32{p[1]} << 8) | p[2];
    WriteRGBA(Expand6((v >> 18) & 0x3F), Expand6((v >> 12) & 0x3F), Expand6((v >> 6) & 0x3F),
              Expand6(v & 0x3F));
  }
};
struct RGBA8888
{
  static constexpr u32 kBytes = 4;
  static void Convert(const u8* p) { WriteRGBA(p[0], p[1], p[2], p[3]); }
};

template <typename F> void ColorDirect(VertexLoader* loader)
{
  F::Convert(VertexLoaderCursors::source);
  VertexLoaderCursors::source += F::kBytes;
  ++loader->m_color_index;
}

template <typename I, typename F> void ColorIndexed(VertexLoader* loader)
{
  const u32 index = ReadIndex<I>();
  u8 scratch[kMaxRecordBytes];
  // The slot number selects the array, so the increment must come after this lookup.
  F::Convert(IndexedRecord(ARRAY_COLOR0 + loader->m_color_index, index, F::kBytes, scratch));
  ++loader->m_color_index;
}

// An absent colour 0 must still be counted, or colour 1 would be fetched from colour 0's array.
void ColorDummy(VertexLoader* loader)
{
  ++loader->m_color_index;
}

void ColorZero(VertexLoader* loader)
{
  WriteRGBA(0, 0, 0, 0);
  ++loader->m_color_index;
}

// Indexed RGB888x records are read as RGB888: the fourth byte carries nothing.
template <typename F, typename Indexed = F> constexpr std::array<TPipelineFunction, 3> Members()
{
  return {ColorDirect<F>, ColorIndexed<u8, Indexed>, ColorIndexed<u16, Indexed>};
}

// [colour format][field - 1]
constexpr std::array<std::array<TPipelineFunction, 3>, 6> kTable = {
    Members<RGB565>(),   Members<RGB888>(),   Members<RGB888x, RGB888>(),
    Members<RGBA4444>(), Members<RGBA6666>(), Members<RGBA8888>()};
} // namespace

TPipelineFunction VertexLoader_Color::GetFunction(VertexComponentFormat type, ColorFormat format)
{
  const u32 index = static_cast<u32>(format);
  if (index >= kTable.size())
  {
    PanicAlertFmtT(VIDEO, "Invalid color format {}", index);
    return nullptr;
  }
  // Tested before the subtraction below, because the table has no column for an absent field.
  if (type == VertexComponentFormat::NotPresent)
    return nullptr;
  return kTable[index][static_cast<u32>(type) - 1];
}

TPipelineFunction VertexLoader_Color::GetDummyFunction()
{
  return ColorDummy;
}

TPipelineFunction VertexLoader_Color::GetZeroFunction()
{
  return ColorZero;
}
