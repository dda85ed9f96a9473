// The bulk loops, one per format, SSE2 everywhere and SSSE3 where a byte shuffle helps. Each
// produces exactly the texels of the rules in TextureDecoder_Util.h.
#include <array>
#include <cstring>
#include <memory>

#include <emmintrin.h>
#include <tmmintrin.h>

#include "Common/Host/CPUDetect.h"
#include "Common/MsgHandler.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Textures/TextureDecoder_Util.h"

// Turns blocks of tiled console texture data into a linear image of four-byte R, G, B, A texels.
// The entry point at the bottom bundles the destination and size into an Image, picks a loop by
// format and CPU support, and each loop walks the source block by block while Image maps block
// coordinates to output rows. The direct-colour and intensity loops work on whole rows in vector
// registers; the indexed ones look texels up in a palette, and CMPR builds a four-colour palette
// per sub-block. No state outlives a call, and the loops do no bounds checks, so they rely on the
// size and buffer guarantees of the entry point.
#define SSSE3_TARGET __attribute__((target("ssse3")))

namespace TextureDecoder
{
namespace
{
// Block geometry of one call: where block (bx, by) lands in the destination.
struct Image
{
  u8* dst;
  int width;
  int height;

  // Rows are packed with no padding, so the pitch is width * 4 bytes: with width 8, texel (4, 1)
  // starts at byte (8 + 4) * 4 = 48. The cast makes the product size_t arithmetic instead of int.
  u8* Texel(int x, int y) const { return dst + (static_cast<size_t>(y) * width + x) * 4; }
};

inline __m128i Load64(const u8* p)
{
  // Reads exactly 8 bytes and zeroes the upper half, so a row load at the end of the last block
  // does not run past the source.
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load128(const u8* p)
{
  // The unaligned forms are used for loads and stores because neither buffer is required to be
  // 16-byte aligned.
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store128(u8* p, __m128i v)
{
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Walks the blocks of a tiled image in storage order, calling body(block source, x, y).
template <int BlockWidth, int BlockHeight, int BlockBytes, typename Body>
inline void ForEachBlock(Image image, const u8* src, Body&& body)
{
  // The source pointer advances by one block per step and is never recomputed from x and y, so
  // blocks must be stored left to right, then top to bottom. A width or height that is not a
  // multiple of the block size would make the last block write beyond its row or the image.
  for (int y = 0; y < image.height; y += BlockHeight)
  {
    for (int x = 0; x < image.width; x += BlockWidth, src += BlockBytes)
      body(src, x, y);
  }
}

// The 16 intensities of two I4 rows, the high nibble of each byte first.
inline __m128i UnpackI4Rows(const u8* src)
{
  const __m128i bytes = Load64(src);
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  // SSE2 has no per-byte shift. The 16-bit shift drags the low nibble of the upper byte into the
  // top of the lower one, and the mask clears those stray bits.
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibbles);
  const __m128i lo = _mm_and_si128(bytes, low_nibbles);
  // Same result as Expand4To8. Each byte is at most 0x0F here, so the 16-bit left shift cannot
  // carry into its neighbour.
  const __m128i hi8 = _mm_or_si128(hi, _mm_slli_epi16(hi, 4));
  const __m128i lo8 = _mm_or_si128(lo, _mm_slli_epi16(lo, 4));
  // Interleaving restores left-to-right order: a source byte 0xA3 gives hi8 0xAA and lo8 0x33,
  // which come out as AA, 33.
  return _mm_unpacklo_epi8(hi8, lo8);
}

void DecodeI4(Image image, const u8* src)
{
  ForEachBlock<8, 8, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           for (int row = 0; row < 8; row += 2)
                           {
                             // An I4 row is 4 bytes, so one 8-byte load covers two rows: the low
                             // half of the result is this row and the high half the next. That is
                             // why the loop steps by 2.
                             const __m128i i = UnpackI4Rows(block + row * 4);
                             // Doubling bytes here and 16-bit pairs below leaves four copies of
                             // each intensity, one for each of R, G, B and A, as DecodeIntensity
                             // does.
                             const __m128i pairs_lo = _mm_unpacklo_epi8(i, i);
                             const __m128i pairs_hi = _mm_unpackhi_epi8(i, i);
                             u8* out0 = image.Texel(x, y + row);
                             u8* out1 = image.Texel(x, y + row + 1);
                             Store128(out0, _mm_unpacklo_epi16(pairs_lo, pairs_lo));
                             Store128(out0 + 16, _mm_unpackhi_epi16(pairs_lo, pairs_lo));
                             Store128(out1, _mm_unpacklo_epi16(pairs_hi, pairs_hi));
                             Store128(out1 + 16, _mm_unpackhi_epi16(pairs_hi, pairs_hi));
                           }
                         });
}

// Expands four consecutive bytes starting at index first into four copies each; first = 4 yields
// 4,4,4,4,5,5,5,5 and so on. Keep first at 12 or below: indices then stay within 0 to 15, whereas
// one with its top bit set would make the shuffle write zero.
SSSE3_TARGET inline __m128i Repeat4(__m128i bytes, int first)
{
  const __m128i base = _mm_set_epi8(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0);
  return _mm_shuffle_epi8(bytes, _mm_add_epi8(base, _mm_set1_epi8(static_cast<char>(first))));
}

// The SSSE3 loops walk their blocks themselves: a lambda would not carry the target.
SSSE3_TARGET void DecodeI4SSSE3(Image image, const u8* block)
{
  for (int y = 0; y < image.height; y += 8)
  {
    for (int x = 0; x < image.width; x += 8, block += 32)
    {
      for (int row = 0; row < 8; row += 2)
      {
        const __m128i i = UnpackI4Rows(block + row * 4);
        u8* out0 = image.Texel(x, y + row);
        u8* out1 = image.Texel(x, y + row + 1);
        // Offsets 0 and 4 cover the eight texels of the upper row, 8 and 12 those of the lower
        // row.
        Store128(out0, Repeat4(i, 0));
        Store128(out0 + 16, Repeat4(i, 4));
        Store128(out1, Repeat4(i, 8));
        Store128(out1 + 16, Repeat4(i, 12));
      }
    }
  }
}

void DecodeI8(Image image, const u8* src)
{
  ForEachBlock<8, 4, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           for (int row = 0; row < 4; ++row)
                           {
                             const __m128i bytes = Load64(block + row * 8);
                             // Only the low 8 bytes were loaded, so the low unpack already holds
                             // the whole row and the two stores below split it into texels 0-3 and
                             // 4-7.
                             const __m128i pairs = _mm_unpacklo_epi8(bytes, bytes);
                             u8* out = image.Texel(x, y + row);
                             Store128(out, _mm_unpacklo_epi16(pairs, pairs));
                             Store128(out + 16, _mm_unpackhi_epi16(pairs, pairs));
                           }
                         });
}

SSSE3_TARGET void DecodeI8SSSE3(Image image, const u8* block)
{
  for (int y = 0; y < image.height; y += 4)
  {
    for (int x = 0; x < image.width; x += 8, block += 32)
    {
      for (int row = 0; row < 4; ++row)
      {
        const __m128i bytes = Load64(block + row * 8);
        u8* out = image.Texel(x, y + row);
        Store128(out, Repeat4(bytes, 0));
        Store128(out + 16, Repeat4(bytes, 4));
      }
    }
  }
}

void DecodeIA4(Image image, const u8* src)
{
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  ForEachBlock<8, 4, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           for (int row = 0; row < 4; ++row)
                           {
                             const __m128i bytes = Load64(block + row * 8);
                             // The high nibble is alpha and the low nibble intensity. For 0xF8, a
                             // is 0x0F and i is 0x08, which widen to 0xFF and 0x88.
                             const __m128i a = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibbles);
                             const __m128i i = _mm_and_si128(bytes, low_nibbles);
                             const __m128i a8 = _mm_or_si128(a, _mm_slli_epi16(a, 4));
                             const __m128i i8 = _mm_or_si128(i, _mm_slli_epi16(i, 4));
                             const __m128i ii = _mm_unpacklo_epi8(i8, i8);
                             const __m128i ia = _mm_unpacklo_epi8(i8, a8);
                             u8* out = image.Texel(x, y + row);
                             // Interleaving the (I, I) pairs with the (I, A) pairs gives I, I, I,
                             // A per texel; the 0xF8 above becomes 88 88 88 FF.
                             Store128(out, _mm_unpacklo_epi16(ii, ia));
                             Store128(out + 16, _mm_unpackhi_epi16(ii, ia));
                           }
                         });
}

void DecodeIA8(Image image, const u8* src)
{
  ForEachBlock<4, 4, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           for (int row = 0; row < 4; ++row)
                           {
                             // Each 16-bit lane holds A in its low byte and I in its high byte.
                             const __m128i lanes = Load64(block + row * 8);
                             // The logical shift leaves the intensity alone in the lane with a
                             // zero high byte, which the two ORs below need.
                             const __m128i i = _mm_srli_epi16(lanes, 8);
                             const __m128i ii = _mm_or_si128(i, _mm_slli_epi16(i, 8));
                             const __m128i ia = _mm_or_si128(i, _mm_slli_epi16(lanes, 8));
                             Store128(image.Texel(x, y + row), _mm_unpacklo_epi16(ii, ia));
                           }
                         });
}

SSSE3_TARGET void DecodeIA8SSSE3(Image image, const u8* src)
{
  // _mm_set_epi8 lists the highest byte first, so read the mask from the right: output bytes 0 to
  // 3 take source bytes 1, 1, 1, 0, which is I, I, I, A.
  const __m128i mask = _mm_set_epi8(6, 7, 7, 7, 4, 5, 5, 5, 2, 3, 3, 3, 0, 1, 1, 1);
  const u8* block = src;
  for (int y = 0; y < image.height; y += 4)
  {
    for (int x = 0; x < image.width; x += 4, block += 32)
    {
      for (int row = 0; row < 4; ++row)
        Store128(image.Texel(x, y + row), _mm_shuffle_epi8(Load64(block + row * 8), mask));
    }
  }
}

// Two rows of a 16-bit block (eight big-endian values) in host order, one per 16-bit lane.
inline __m128i LoadSwapped8(const u8* src)
{
  // The stored bytes 12 34 load as 0x3412 on a little-endian host; swapping the halves of each
  // lane gives 0x1234, so the field shifts can use the bit positions of the scalar rules.
  const __m128i lanes = Load128(src);
  return _mm_or_si128(_mm_slli_epi16(lanes, 8), _mm_srli_epi16(lanes, 8));
}

SSSE3_TARGET inline __m128i LoadSwapped8SSSE3(const u8* src)
{
  // Swaps the two bytes of every lane with a single shuffle, giving the same result as
  // LoadSwapped8.
  const __m128i mask = _mm_set_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  return _mm_shuffle_epi8(Load128(src), mask);
}

// The field of each 16-bit lane at `shift`, `mask` wide.
template <int Shift, int Mask> inline __m128i Field(__m128i v)
{
  return _mm_and_si128(_mm_srli_epi16(v, Shift), _mm_set1_epi16(Mask));
}
// The Widen helpers are lane-wise forms of the Expand functions. Their input must already be cut
// down to the field's width, because leftover higher bits would spill into the other channel
// sharing the lane. Here 5 (binary 101) becomes 0xA0 | 0x14 | 0x02 = 0xB6.
inline __m128i Widen3(__m128i v)
{
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(v, 5), _mm_slli_epi16(v, 2)),
                      _mm_srli_epi16(v, 1));
}
inline __m128i Widen4(__m128i v)
{
  return _mm_or_si128(_mm_slli_epi16(v, 4), v);
}
inline __m128i Widen5(__m128i v)
{
  // The top bits are repeated at the bottom so that the range ends are exact: 31 gives 248 | 7 =
  // 255, and 16 gives 128 | 4 = 132.
  return _mm_or_si128(_mm_slli_epi16(v, 3), _mm_srli_epi16(v, 2));
}
inline __m128i Widen6(__m128i v)
{
  return _mm_or_si128(_mm_slli_epi16(v, 2), _mm_srli_epi16(v, 4));
}

// Eight texels as two 16-bit halves: R | G << 8 and B | A << 8.
struct HalfTexels
{
  __m128i rg;
  __m128i ba;
};
// Each argument holds one channel in 16-bit lanes with values up to 0xFF. A larger r or b would
// corrupt the g or a it is ORed with.
inline HalfTexels Halves(__m128i r, __m128i g, __m128i b, __m128i a)
{
  return {_mm_or_si128(r, _mm_slli_epi16(g, 8)), _mm_or_si128(b, _mm_slli_epi16(a, 8))};
}
// Lanes 0-3 are one texel row of the block, lanes 4-7 the next.
inline void StoreTwoRows(u8* out0, u8* out1, const HalfTexels& texels)
{
  // On a little-endian host each (rg, ba) lane pair lies in memory as R, G, B, A. The low unpack
  // takes lanes 0-3 and the high one lanes 4-7, so out0 must be the earlier row.
  Store128(out0, _mm_unpacklo_epi16(texels.rg, texels.ba));
  Store128(out1, _mm_unpackhi_epi16(texels.rg, texels.ba));
}

inline HalfTexels RGB565Texels(__m128i v)
{
  // Red needs no mask because a logical shift by 11 leaves just its 5 bits. RGB565 stores no
  // alpha, so every lane gets 0xFF.
  return Halves(Widen5(_mm_srli_epi16(v, 11)), Widen6(Field<5, 0x3F>(v)), Widen5(Field<0, 0x1F>(v)),
                _mm_set1_epi16(0xFF));
}

void DecodeRGB565(Image image, const u8* src)
{
  ForEachBlock<4, 4, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           // Rows are 8 bytes, so each 16-byte load supplies two of them.
                           for (int row = 0; row < 4; row += 2)
                           {
                             StoreTwoRows(image.Texel(x, y + row), image.Texel(x, y + row + 1),
                                          RGB565Texels(LoadSwapped8(block + row * 8)));
                           }
                         });
}

// Eight RGB5A3 values in host order. Both expansions run in vector form and each lane takes the
// one its top bit selects, so rows that mix the two need no scalar fallback.
inline HalfTexels RGB5A3Texels(__m128i v)
{
  // The arithmetic shift copies the top bit across the lane, giving 0xFFFF for opaque values and 0
  // for the others. This serves both as the test below and as the select mask.
  const __m128i opaque_lanes = _mm_srai_epi16(v, 15);
  const int top_bits = _mm_movemask_epi8(opaque_lanes);
  const HalfTexels opaque = Halves(Widen5(Field<10, 0x1F>(v)), Widen5(Field<5, 0x1F>(v)),
                                   Widen5(Field<0, 0x1F>(v)), _mm_set1_epi16(0xFF));
  // The byte mask has two bits per lane, so 0xFFFF means all eight values are opaque and 0 means
  // none is. Both early returns only save work; the select at the end would give the same texels.
  if (top_bits == 0xFFFF)
    return opaque;
  // With the top bit clear the layout is 3 bits of alpha, then 4 each of red, green and blue.
  // 0x3A05 has alpha 3, red 0xA, green 0 and blue 5, giving A = 0x6D, R = 0xAA, G = 0x00, B =
  // 0x55.
  const HalfTexels translucent = Halves(Widen4(Field<8, 0xF>(v)), Widen4(Field<4, 0xF>(v)),
                                        Widen4(Field<0, 0xF>(v)), Widen3(Field<12, 7>(v)));
  if (top_bits == 0)
    return translucent;
  // A bitwise blend, correct because every lane of opaque_lanes is all ones or all zeros.
  const auto select = [&](__m128i a, __m128i b)
  { return _mm_or_si128(_mm_and_si128(opaque_lanes, a), _mm_andnot_si128(opaque_lanes, b)); };
  return {select(opaque.rg, translucent.rg), select(opaque.ba, translucent.ba)};
}

void DecodeRGB5A3(Image image, const u8* src)
{
  ForEachBlock<4, 4, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           for (int row = 0; row < 4; row += 2)
                           {
                             StoreTwoRows(image.Texel(x, y + row), image.Texel(x, y + row + 1),
                                          RGB5A3Texels(LoadSwapped8(block + row * 8)));
                           }
                         });
}

SSSE3_TARGET void DecodeRGB5A3SSSE3(Image image, const u8* block)
{
  for (int y = 0; y < image.height; y += 4)
  {
    for (int x = 0; x < image.width; x += 4, block += 32)
    {
      for (int row = 0; row < 4; row += 2)
      {
        // Only the byte swap differs from the SSE2 loop; the field extraction and the blend are
        // shared, so a change in RGB5A3Texels affects both.
        StoreTwoRows(image.Texel(x, y + row), image.Texel(x, y + row + 1),
                     RGB5A3Texels(LoadSwapped8SSSE3(block + row * 8)));
      }
    }
  }
}

// Rows 0-1 or 2-3 of an RGBA8 block from its AR and GB halves.
inline void StoreRGBA8Rows(u8* out0, u8* out1, __m128i ar, __m128i gb)
{
  // 16-bit lanes: AR holds A low and R high, GB holds G low and B high.
  const __m128i rg = _mm_or_si128(_mm_srli_epi16(ar, 8), _mm_slli_epi16(gb, 8));
  const __m128i ba = _mm_or_si128(_mm_srli_epi16(gb, 8), _mm_slli_epi16(ar, 8));
  // Eight texels are split four to a row, so both input vectors must cover the same two rows.
  Store128(out0, _mm_unpacklo_epi16(rg, ba));
  Store128(out1, _mm_unpackhi_epi16(rg, ba));
}

void DecodeRGBA8(Image image, const u8* src)
{
  ForEachBlock<4, 4, 64>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           // A 64-byte block keeps the AR pairs of all 16 texels in its first 32
                           // bytes and the GB pairs in the last 32. Two rows therefore need 16
                           // bytes from each part, 32 bytes apart.
                           StoreRGBA8Rows(image.Texel(x, y), image.Texel(x, y + 1), Load128(block),
                                          Load128(block + 32));
                           StoreRGBA8Rows(image.Texel(x, y + 2), image.Texel(x, y + 3),
                                          Load128(block + 16), Load128(block + 48));
                         });
}

SSSE3_TARGET void DecodeRGBA8SSSE3(Image image, const u8* src)
{
  // After interleaving AR with GB each texel reads A, G, R, B.
  const __m128i mask = _mm_set_epi8(12, 15, 13, 14, 8, 11, 9, 10, 4, 7, 5, 6, 0, 3, 1, 2);
  const u8* block = src;
  for (int y = 0; y < image.height; y += 4)
  {
    for (int x = 0; x < image.width; x += 4, block += 64)
    {
      for (int half = 0; half < 2; ++half)
      {
        // half 0 reads bytes 0 and 32 for rows 0-1, half 1 reads bytes 16 and 48 for rows 2-3.
        const __m128i ar = Load128(block + half * 16);
        const __m128i gb = Load128(block + 32 + half * 16);
        Store128(image.Texel(x, y + half * 2), _mm_shuffle_epi8(_mm_unpacklo_epi8(ar, gb), mask));
        Store128(image.Texel(x, y + half * 2 + 1),
                 _mm_shuffle_epi8(_mm_unpackhi_epi8(ar, gb), mask));
      }
    }
  }
}

template <typename Table> inline __m128i Gather4(const Table& table, u32 a, u32 b, u32 c, u32 d)
{
  // _mm_set_epi32 takes the highest lane first, so the arguments are reversed to put table[a] at
  // the lowest address, as the leftmost texel.
  return _mm_set_epi32(static_cast<int>(table[d]), static_cast<int>(table[c]),
                       static_cast<int>(table[b]), static_cast<int>(table[a]));
}

// Indexed formats convert their palette once into RGBA8 words; a texel is then one table read.
template <size_t Entries>
void ConvertPalette(std::array<u32, Entries>& table, const u8* tlut, TLUTFormat format)
{
  // Reads Entries * 2 bytes of tlut whichever indices the image uses, so the palette must be
  // complete: 32 bytes for C4, 512 for C8 and 32768 for C14X2.
  for (size_t i = 0; i < Entries; ++i)
    table[i] = DecodePaletteBytes(tlut[i * 2], tlut[i * 2 + 1], format);
}

void DecodeC4(Image image, const u8* src, const u8* tlut, TLUTFormat format)
{
  std::array<u32, 16> palette;
  ConvertPalette(palette, tlut, format);
  ForEachBlock<8, 8, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           for (int row = 0; row < 8; ++row)
                           {
                             u8* out = image.Texel(x, y + row);
                             for (int i = 0; i < 4; ++i)
                             {
                               // Each byte holds two texels, the left one in the high nibble. Both
                               // indices are at most 15, so they stay inside the 16-entry table.
                               const u8 indices = block[row * 4 + i];
                               StoreTexel(out + i * 8, palette[indices >> 4]);
                               StoreTexel(out + i * 8 + 4, palette[indices & 0xF]);
                             }
                           }
                         });
}

void DecodeC8(Image image, const u8* src, const u8* tlut, TLUTFormat format)
{
  // A u8 index cannot exceed 255, so 256 entries cover every possible source byte without a check.
  std::array<u32, 256> palette;
  ConvertPalette(palette, tlut, format);
  ForEachBlock<8, 4, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           for (int row = 0; row < 4; ++row)
                           {
                             u8* out = image.Texel(x, y + row);
                             for (int i = 0; i < 8; ++i)
                               StoreTexel(out + i * 4, palette[block[row * 8 + i]]);
                           }
                         });
}

// The 16384-entry palette is converted only for images with at least as many texels; smaller
// ones convert the entries their texels read.
void DecodeC14X2(Image image, const u8* src, const u8* tlut, TLUTFormat format)
{
  constexpr size_t kEntries = 16384;
  std::unique_ptr<std::array<u32, kEntries>> palette;
  // A 128x128 image has exactly 16384 texels and takes the table; a 64x64 one has 4096 and
  // converts per texel, which is cheaper than filling 16384 entries.
  if (static_cast<size_t>(image.width) * image.height >= kEntries)
  {
    // The table is 64 KiB, so it lives on the heap; the pointer stays null for small images and
    // also selects the path in the loop below.
    palette = std::make_unique<std::array<u32, kEntries>>();
    ConvertPalette(*palette, tlut, format);
  }
  ForEachBlock<4, 4, 32>(
      image, src,
      [&](const u8* block, int x, int y)
      {
        for (int row = 0; row < 4; ++row)
        {
          u8* out = image.Texel(x, y + row);
          const u8* values = block + row * 8;
          for (int i = 0; i < 4; ++i)
          {
            // The index is big-endian and its top two bits are not part of it: 0xC005 reads entry
            // 5. The mask also keeps the index below kEntries.
            const u32 index = ((values[i * 2] << 8) | values[i * 2 + 1]) & 0x3FFF;
            // Both paths go through DecodePaletteBytes, so the size threshold affects speed but
            // not the texels.
            StoreTexel(out + i * 4,
                       palette ? (*palette)[index]
                               : DecodePaletteBytes(tlut[index * 2], tlut[index * 2 + 1], format));
          }
        }
      });
}

// One CMPR sub-block (8 bytes) into 4 rows of 4 texels at out.
inline void DecodeCMPRSubBlock(Image image, int x, int y, const u8* sub)
{
  // The two colours are big-endian, and they must be assembled before the call because CMPRPalette
  // compares them as whole values to choose its mode. 0xFFFF then 0x0000 gives greys 255, 0, 159
  // and 95, all opaque; in the reverse order entry 2 is grey 127 and entry 3 the same grey with
  // alpha 0.
  const std::array<u32, 4> palette = CMPRPalette((sub[0] << 8) | sub[1], (sub[2] << 8) | sub[3]);
  for (int row = 0; row < 4; ++row)
  {
    // One byte per row, two bits per texel with the leftmost in the top bits: 0x1B selects entries
    // 0, 1, 2, 3. The value comes from a u8, so selectors >> 6 needs no mask.
    const u32 selectors = sub[4 + row];
    Store128(image.Texel(x, y + row), Gather4(palette, selectors >> 6, (selectors >> 4) & 3,
                                              (selectors >> 2) & 3, selectors & 3));
  }
}

void DecodeCMPR(Image image, const u8* src)
{
  ForEachBlock<8, 8, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           // The four 8-byte sub-blocks are stored top-left, top-right,
                           // bottom-left, bottom-right, each covering 4x4 texels with its own
                           // palette.
                           DecodeCMPRSubBlock(image, x, y, block);
                           DecodeCMPRSubBlock(image, x + 4, y, block + 8);
                           DecodeCMPRSubBlock(image, x, y + 4, block + 16);
                           DecodeCMPRSubBlock(image, x + 4, y + 4, block + 24);
                         });
}
} // namespace
} // namespace TextureDecoder

void _TexDecoder_DecodeImpl(u8* dst, const u8* src, int width, int height, TextureFormat format,
                            const u8* tlut, TLUTFormat tlut_format)
{
  using namespace TextureDecoder;
  const Image image{dst, width, height};
  // IA4, RGB565, CMPR and the indexed formats have a single loop and ignore this flag.
  const bool ssse3 = Common::cpu_info.bSSSE3;
  switch (format)
  {
  case TextureFormat::I4:
    return ssse3 ? DecodeI4SSSE3(image, src) : DecodeI4(image, src);
  case TextureFormat::I8:
    return ssse3 ? DecodeI8SSSE3(image, src) : DecodeI8(image, src);
  case TextureFormat::IA4:
    return DecodeIA4(image, src);
  case TextureFormat::IA8:
    return ssse3 ? DecodeIA8SSSE3(image, src) : DecodeIA8(image, src);
  case TextureFormat::RGB565:
    return DecodeRGB565(image, src);
  case TextureFormat::RGB5A3:
    return ssse3 ? DecodeRGB5A3SSSE3(image, src) : DecodeRGB5A3(image, src);
  case TextureFormat::RGBA8:
    return ssse3 ? DecodeRGBA8SSSE3(image, src) : DecodeRGBA8(image, src);
  // A palette format outside 0 to 2 decodes nothing.
  case TextureFormat::C4:
    // The check comes first because DecodePaletteBytes returns 0 for an unknown palette format,
    // which would overwrite the image with zeros; this way dst is left untouched. void() merely
    // gives the other arm of the conditional a matching type.
    return IsValidTLUTFormat(tlut_format) ? DecodeC4(image, src, tlut, tlut_format) : void();
  case TextureFormat::C8:
    return IsValidTLUTFormat(tlut_format) ? DecodeC8(image, src, tlut, tlut_format) : void();
  case TextureFormat::C14X2:
    return IsValidTLUTFormat(tlut_format) ? DecodeC14X2(image, src, tlut, tlut_format) : void();
  case TextureFormat::CMPR:
    return DecodeCMPR(image, src);
  case TextureFormat::XFB:
    // XFB is not tiled. Its source has 2 bytes per texel, so the row stride is width * 2, and the
    // spans cover exactly width * height texels on each side.
    DecodeXFB(std::span<u8>(dst, static_cast<size_t>(width) * height * 4),
              std::span<const u8>(src, static_cast<size_t>(width) * height * 2), width, height,
              width * 2);
    return;
  default:
    // An unknown format is reported and nothing is written, so dst keeps its previous contents.
    PanicAlertFmt("Invalid Texture Format {}! (_TexDecoder_DecodeImpl)", format);
    return;
  }
}
