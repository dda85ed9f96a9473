// The bulk loops, one per format, SSE2 everywhere and SSSE3 where a byte shuffle helps. Each
// produces exactly the texels of the rules in TextureDecoder_Util.h.
#include <array>
#include <cstring>
#include <memory>

#include <emmintrin.h>
#include <tmmintrin.h>

#include "Common/CPUDetect.h"
#include "Common/MsgHandler.h"
#include "VideoCommon/TextureDecoder.h"
#include "VideoCommon/TextureDecoder_Util.h"

// Lets a single function use SSSE3 instructions while the rest of the code is built for the
// baseline. Such a function may run only after the CPU check in _TexDecoder_DecodeImpl.
#define SSSE3_TARGET __attribute__((target("ssse3")))

namespace TextureDecoder
{
namespace
{
// Block geometry of one call: where block (bx, by) lands in the destination.
struct Image
{
  // Four bytes a texel in the order R, G, B, A, with rows packed at width * 4 bytes.
  u8* dst;
  int width;
  int height;

  // The cast comes before the product, so the offset is computed in size_t. In an image 64 wide,
  // texel (4, 2) is at (2 * 64 + 4) * 4 = byte 528.
  u8* Texel(int x, int y) const { return dst + (static_cast<size_t>(y) * width + x) * 4; }
};

// Reads exactly 8 bytes at any alignment and clears the upper half of the register.
inline __m128i Load64(const u8* p)
{
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load128(const u8* p)
{
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store128(u8* p, __m128i v)
{
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Walks the blocks of a tiled image in storage order, calling body(block source, x, y).
template <int BlockWidth, int BlockHeight, int BlockBytes, typename Body>
inline void ForEachBlock(const Image& image, const u8* src, Body&& body)
{
  // Only whole blocks are decoded, so width and height must be multiples of the block size: a
  // width of 10 with 8-wide blocks would visit x = 0 and x = 8 and write up to column 15. The
  // source pointer advances by one block per step and never skips, as blocks are stored without
  // gaps.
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
  // There is no byte-wise shift in SSE2. The 16-bit shift drags bits over from the neighbouring
  // byte, and the mask removes them.
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibbles);
  const __m128i lo = _mm_and_si128(bytes, low_nibbles);
  // Repeating the nibble scales 0 to 15 onto 0 to 255: 0xA becomes 0xAA.
  const __m128i hi8 = _mm_or_si128(hi, _mm_slli_epi16(hi, 4));
  const __m128i lo8 = _mm_or_si128(lo, _mm_slli_epi16(lo, 4));
  // Interleaving restores the texel order, so bytes 0 to 7 are the first row and 8 to 15 the
  // second.
  return _mm_unpacklo_epi8(hi8, lo8);
}

void DecodeI4(const Image& image, const u8* src)
{
  ForEachBlock<8, 8, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           for (int row = 0; row < 8; row += 2)
                           {
                             // A row of I4 is 4 bytes, so one 8-byte load covers two rows.
                             const __m128i i = UnpackI4Rows(block + row * 4);
                             // Interleaving a register with itself twice, first by bytes and then
                             // by 16-bit pairs, leaves four copies of each intensity. All four
                             // channels, alpha included, thus get the same value.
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

// Spreads four neighbouring bytes, beginning at index `first`, over four texels. With first = 4
// the shuffle picks 4, 4, 4, 4, 5, 5, 5, 5 and so on up to 7, the right half of an 8-texel row.
SSSE3_TARGET inline __m128i Repeat4(__m128i bytes, int first)
{
  const __m128i base = _mm_set_epi8(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0);
  return _mm_shuffle_epi8(bytes, _mm_add_epi8(base, _mm_set1_epi8(static_cast<char>(first))));
}

// The SSSE3 loops walk their blocks themselves: a lambda would not carry the target.
SSSE3_TARGET void DecodeI4SSSE3(const Image& image, const u8* block)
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
        // Bytes 0 to 7 of the unpacked intensities are the upper row and 8 to 15 the lower one,
        // hence the four starting points.
        Store128(out0, Repeat4(i, 0));
        Store128(out0 + 16, Repeat4(i, 4));
        Store128(out1, Repeat4(i, 8));
        Store128(out1 + 16, Repeat4(i, 12));
      }
    }
  }
}

void DecodeI8(const Image& image, const u8* src)
{
  ForEachBlock<8, 4, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           for (int row = 0; row < 4; ++row)
                           {
                             const __m128i bytes = Load64(block + row * 8);
                             // The same doubling as in DecodeI4, but one load holds a single row
                             // here because each texel is a full byte.
                             const __m128i pairs = _mm_unpacklo_epi8(bytes, bytes);
                             u8* out = image.Texel(x, y + row);
                             Store128(out, _mm_unpacklo_epi16(pairs, pairs));
                             Store128(out + 16, _mm_unpackhi_epi16(pairs, pairs));
                           }
                         });
}

SSSE3_TARGET void DecodeI8SSSE3(const Image& image, const u8* block)
{
  for (int y = 0; y < image.height; y += 4)
  {
    for (int x = 0; x < image.width; x += 8, block += 32)
    {
      for (int row = 0; row < 4; ++row)
      {
        const __m128i bytes = Load64(block + row * 8);
        u8* out = image.Texel(x, y + row);
        // The first shuffle fills texels 0 to 3 of the row and the second 4 to 7.
        Store128(out, Repeat4(bytes, 0));
        Store128(out + 16, Repeat4(bytes, 4));
      }
    }
  }
}

void DecodeIA4(const Image& image, const u8* src)
{
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  ForEachBlock<8, 4, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           for (int row = 0; row < 4; ++row)
                           {
                             const __m128i bytes = Load64(block + row * 8);
                             // Alpha is the high nibble and intensity the low one: the byte 0x3C
                             // becomes CC CC CC 33 in memory.
                             const __m128i a = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibbles);
                             const __m128i i = _mm_and_si128(bytes, low_nibbles);
                             const __m128i a8 = _mm_or_si128(a, _mm_slli_epi16(a, 4));
                             const __m128i i8 = _mm_or_si128(i, _mm_slli_epi16(i, 4));
                             // Building the pairs (I, I) and (I, A) first means that one 16-bit
                             // interleave yields I, I, I, A for each texel.
                             const __m128i ii = _mm_unpacklo_epi8(i8, i8);
                             const __m128i ia = _mm_unpacklo_epi8(i8, a8);
                             u8* out = image.Texel(x, y + row);
                             Store128(out, _mm_unpacklo_epi16(ii, ia));
                             Store128(out + 16, _mm_unpackhi_epi16(ii, ia));
                           }
                         });
}

void DecodeIA8(const Image& image, const u8* src)
{
  ForEachBlock<4, 4, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           for (int row = 0; row < 4; ++row)
                           {
                             // Each 16-bit lane holds A in its low byte and I in its high byte.
                             const __m128i lanes = Load64(block + row * 8);
                             // The logical shift clears the upper byte, so OR-ing a second value
                             // into it is exact.
                             const __m128i i = _mm_srli_epi16(lanes, 8);
                             const __m128i ii = _mm_or_si128(i, _mm_slli_epi16(i, 8));
                             const __m128i ia = _mm_or_si128(i, _mm_slli_epi16(lanes, 8));
                             Store128(image.Texel(x, y + row), _mm_unpacklo_epi16(ii, ia));
                           }
                         });
}

SSSE3_TARGET void DecodeIA8SSSE3(const Image& image, const u8* src)
{
  // _mm_set_epi8 lists the highest byte first, so the first texel is the last group read
  // backwards: source bytes 1, 1, 1, 0, that is I, I, I, A.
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

// Four big-endian 16-bit values widened into the low halves of 32-bit lanes.
inline __m128i LoadSwapped4(const u8* src)
{
  // The stored bytes 12 34 load as 0x3412 on this little-endian CPU, and swapping makes them
  // 0x1234. The interleave with zero leaves the upper 16 bits of each lane empty, which
  // RGB565Lanes relies on.
  const __m128i lanes = Load64(src);
  const __m128i swapped = _mm_or_si128(_mm_slli_epi16(lanes, 8), _mm_srli_epi16(lanes, 8));
  return _mm_unpacklo_epi16(swapped, _mm_setzero_si128());
}

SSSE3_TARGET inline __m128i LoadSwapped4SSSE3(const u8* src)
{
  // An index of -1 has its top bit set and makes the shuffle write zero, so a single instruction
  // both swaps the bytes and widens the values.
  const __m128i mask = _mm_set_epi8(-1, -1, 6, 7, -1, -1, 4, 5, -1, -1, 2, 3, -1, -1, 0, 1);
  return _mm_shuffle_epi8(Load64(src), mask);
}

// The field of each lane at `shift`, `mask` wide, as a byte.
inline __m128i Field(__m128i v, int shift, int mask)
{
  // The shift count goes through a register because `shift` is a function parameter, not a
  // constant the immediate form could take.
  return _mm_and_si128(_mm_srl_epi32(v, _mm_cvtsi32_si128(shift)), _mm_set1_epi32(mask));
}
// Fills the low bits with the top bits of the value, so that 0 stays 0 and 31 becomes 255; 16
// gives 128 + 4 = 132. The lane must hold nothing above the five bits, as in the other widening
// helpers with their own widths.
inline __m128i Widen5(__m128i v)
{
  return _mm_or_si128(_mm_slli_epi32(v, 3), _mm_srli_epi32(v, 2));
}
// 63 becomes 252 + 3 = 255, and 33 becomes 132 + 2 = 134.
inline __m128i Widen6(__m128i v)
{
  return _mm_or_si128(_mm_slli_epi32(v, 2), _mm_srli_epi32(v, 4));
}
inline __m128i Widen4(__m128i v)
{
  return _mm_or_si128(_mm_slli_epi32(v, 4), v);
}
// Three bits fill a byte in two and two-thirds copies: 5, binary 101, becomes 10110110, or 160 +
// 20 + 2 = 182.
inline __m128i Widen3(__m128i v)
{
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(v, 5), _mm_slli_epi32(v, 2)),
                      _mm_srli_epi32(v, 1));
}
// R goes into the lowest byte, so a stored lane reads R, G, B, A in memory. The parts are simply
// OR-ed, so each has to fit in 8 bits.
inline __m128i Pack(__m128i r, __m128i g, __m128i b, __m128i a)
{
  return _mm_or_si128(_mm_or_si128(r, _mm_slli_epi32(g, 8)),
                      _mm_or_si128(_mm_slli_epi32(b, 16), _mm_slli_epi32(a, 24)));
}

inline __m128i RGB565Lanes(__m128i v)
{
  // Red needs no mask because the loaders leave the upper half of each lane zero. For 0xF800 red
  // is 31 and widens to 255, and the finished lane is 0xFF0000FF.
  const __m128i r = Widen5(_mm_srli_epi32(v, 11));
  const __m128i g = Widen6(Field(v, 5, 0x3F));
  const __m128i b = Widen5(Field(v, 0, 0x1F));
  return _mm_or_si128(Pack(r, g, b, _mm_setzero_si128()),
                      _mm_set1_epi32(static_cast<int>(0xFF000000)));
}

void DecodeRGB565(const Image& image, const u8* src)
{
  ForEachBlock<4, 4, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           for (int row = 0; row < 4; ++row)
                             Store128(image.Texel(x, y + row),
                                      RGB565Lanes(LoadSwapped4(block + row * 8)));
                         });
}

// Four RGB5A3 values in host order, one per lane. Both expansions run in vector form and each
// lane takes the one its top bit selects, so rows that mix the two need no scalar fallback.
inline __m128i RGB5A3Lanes(__m128i v)
{
  // The left shift brings bit 15 to the sign position, and the arithmetic shift copies it over the
  // lane: all ones for an opaque texel, zero for a translucent one.
  const __m128i opaque_lanes = _mm_srai_epi32(_mm_slli_epi32(v, 16), 31);
  // One bit per lane, so 0xF means four opaque texels and 0 four translucent ones. In either case
  // a single expansion is enough and the blend at the end is skipped.
  const int top_bits = _mm_movemask_ps(_mm_castsi128_ps(opaque_lanes));
  const __m128i opaque = _mm_or_si128(Pack(Widen5(Field(v, 10, 0x1F)), Widen5(Field(v, 5, 0x1F)),
                                           Widen5(Field(v, 0, 0x1F)), _mm_setzero_si128()),
                                      _mm_set1_epi32(static_cast<int>(0xFF000000)));
  if (top_bits == 0xF)
    return opaque;
  // With the top bit clear, bits 12 to 14 are alpha and each colour has four bits: 0x7F00 is full
  // red with alpha 7, which widens to 255.
  const __m128i translucent = Pack(Widen4(Field(v, 8, 0xF)), Widen4(Field(v, 4, 0xF)),
                                   Widen4(Field(v, 0, 0xF)), Widen3(Field(v, 12, 7)));
  if (top_bits == 0)
    return translucent;
  // _mm_andnot_si128 inverts its first operand, so translucent texels pass only where the mask is
  // zero.
  return _mm_or_si128(_mm_and_si128(opaque_lanes, opaque),
                      _mm_andnot_si128(opaque_lanes, translucent));
}

void DecodeRGB5A3(const Image& image, const u8* src)
{
  ForEachBlock<4, 4, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           for (int row = 0; row < 4; ++row)
                           {
                             const u8* stored = block + row * 8;
                             Store128(image.Texel(x, y + row), RGB5A3Lanes(LoadSwapped4(stored)));
                           }
                         });
}

SSSE3_TARGET void DecodeRGB5A3SSSE3(const Image& image, const u8* block)
{
  for (int y = 0; y < image.height; y += 4)
  {
    for (int x = 0; x < image.width; x += 4, block += 32)
    {
      for (int row = 0; row < 4; ++row)
      {
        const u8* stored = block + row * 8;
        // Only the load differs from DecodeRGB5A3; the expansion is shared.
        Store128(image.Texel(x, y + row), RGB5A3Lanes(LoadSwapped4SSSE3(stored)));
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
  // Each rg lane holds R then G in memory order and each ba lane B then A, so interleaving them
  // gives complete texels. The low halves make the first row and the high halves the second.
  Store128(out0, _mm_unpacklo_epi16(rg, ba));
  Store128(out1, _mm_unpackhi_epi16(rg, ba));
}

void DecodeRGBA8(const Image& image, const u8* src)
{
  ForEachBlock<4, 4, 64>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           // A block keeps the AR pairs of all 16 texels in its first 32 bytes and
                           // their GB pairs in the other 32, so the two loads for the same rows
                           // are 32 bytes apart.
                           StoreRGBA8Rows(image.Texel(x, y), image.Texel(x, y + 1), Load128(block),
                                          Load128(block + 32));
                           StoreRGBA8Rows(image.Texel(x, y + 2), image.Texel(x, y + 3),
                                          Load128(block + 16), Load128(block + 48));
                         });
}

SSSE3_TARGET void DecodeRGBA8SSSE3(const Image& image, const u8* src)
{
  // After interleaving AR with GB each texel reads A, G, R, B.
  const __m128i mask = _mm_set_epi8(12, 15, 13, 14, 8, 11, 9, 10, 4, 7, 5, 6, 0, 3, 1, 2);
  const u8* block = src;
  for (int y = 0; y < image.height; y += 4)
  {
    for (int x = 0; x < image.width; x += 4, block += 64)
    {
      // Each half covers two rows: 16 bytes of AR and the 16 bytes of GB that belong to them.
      for (int half = 0; half < 2; ++half)
      {
        const __m128i ar = Load128(block + half * 16);
        const __m128i gb = Load128(block + 32 + half * 16);
        // For the first texel the mask picks bytes 2, 1, 3, 0 of A, G, R, B, which gives R, G, B,
        // A.
        Store128(image.Texel(x, y + half * 2), _mm_shuffle_epi8(_mm_unpacklo_epi8(ar, gb), mask));
        Store128(image.Texel(x, y + half * 2 + 1),
                 _mm_shuffle_epi8(_mm_unpackhi_epi8(ar, gb), mask));
      }
    }
  }
}

// Indexed formats convert their palette once into RGBA8 words; a texel is then one table read.
template <size_t Entries>
void ConvertPalette(std::array<u32, Entries>& table, const u8* tlut, TLUTFormat format)
{
  // Reads all entries, whether or not a texel uses them, so the palette data must hold Entries * 2
  // bytes.
  for (size_t i = 0; i < Entries; ++i)
    table[i] = DecodePaletteBytes(tlut[i * 2], tlut[i * 2 + 1], format);
}

void DecodeC4(const Image& image, const u8* src, const u8* tlut, TLUTFormat format)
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
                               // Each byte holds two texels, the left one in the high nibble, and
                               // so fills 8 bytes of output. A nibble cannot exceed 15, so the
                               // table read needs no bounds check.
                               const u8 indices = block[row * 4 + i];
                               StoreTexel(out + i * 8, palette[indices >> 4]);
                               StoreTexel(out + i * 8 + 4, palette[indices & 0xF]);
                             }
                           }
                         });
}

void DecodeC8(const Image& image, const u8* src, const u8* tlut, TLUTFormat format)
{
  // With 256 entries, every possible index byte has its own.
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
void DecodeC14X2(const Image& image, const u8* src, const u8* tlut, TLUTFormat format)
{
  constexpr size_t kEntries = 16384;
  // The full table takes 16384 * 4 = 65536 bytes and so lives on the heap. A null pointer makes
  // the loop below convert entry by entry instead.
  std::unique_ptr<std::array<u32, kEntries>> palette;
  // A 128 x 128 image has exactly 16384 texels and is the smallest square one that converts the
  // whole palette.
  if (static_cast<size_t>(image.width) * image.height >= kEntries)
  {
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
            // The index is big-endian and only its low 14 bits count: 0xC005 selects entry 5. The
            // mask also keeps the index inside the table.
            const u32 index = ((values[i * 2] << 8) | values[i * 2 + 1]) & 0x3FFF;
            StoreTexel(out + i * 4,
                       palette ? (*palette)[index]
                               : DecodePaletteBytes(tlut[index * 2], tlut[index * 2 + 1], format));
          }
        }
      });
}

// One CMPR sub-block (8 bytes) into 4 rows of 4 texels at out.
inline void DecodeCMPRSubBlock(const Image& image, int x, int y, const u8* sub)
{
  // The first four bytes are two big-endian 16-bit colours from which CMPRPalette makes the four
  // entries; the other four bytes hold one row of selectors each.
  const std::array<u32, 4> palette = CMPRPalette((sub[0] << 8) | sub[1], (sub[2] << 8) | sub[3]);
  for (int row = 0; row < 4; ++row)
  {
    const u32 selectors = sub[4 + row];
    u8* out = image.Texel(x, y + row);
    // The leftmost texel uses the top two bits, so the shifts are 6, 4, 2 and 0. A selector byte
    // of 0x1B, binary 00 01 10 11, picks entries 0, 1, 2 and 3 from left to right.
    for (int column = 0; column < 4; ++column)
      StoreTexel(out + column * 4, palette[(selectors >> (6 - 2 * column)) & 3]);
  }
}

void DecodeCMPR(const Image& image, const u8* src)
{
  ForEachBlock<8, 8, 32>(image, src,
                         [&](const u8* block, int x, int y)
                         {
                           // The 8 x 8 block stores its four sub-blocks as top left, top right,
                           // bottom left and bottom right, 8 bytes each.
                           DecodeCMPRSubBlock(image, x, y, block);
                           DecodeCMPRSubBlock(image, x + 4, y, block + 8);
                           DecodeCMPRSubBlock(image, x, y + 4, block + 16);
                           DecodeCMPRSubBlock(image, x + 4, y + 4, block + 24);
                         });
}
} // namespace
} // namespace TextureDecoder

// Picks the loop for the format and takes the SSSE3 one where it exists and the CPU has it. The
// destination must hold width * height * 4 bytes, and the size must be a multiple of the format's
// block. The palette arguments are used only by C4, C8 and C14X2, so other formats may leave them
// unset.
void _TexDecoder_DecodeImpl(u8* dst, const u8* src, int width, int height, TextureFormat format,
                            const u8* tlut, TLUTFormat tlut_format)
{
  using namespace TextureDecoder;
  const Image image{dst, width, height};
  const bool ssse3 = Common::cpu_info.bSSSE3;
  switch (format)
  {
  case TextureFormat::I4:
    // Both loops return void, so the conditional is just a compact way to call one of them and
    // leave.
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
    // void() is an empty expression of the same type as the call, which the conditional needs on
    // its other side.
    return IsValidTLUTFormat(tlut_format) ? DecodeC4(image, src, tlut, tlut_format) : void();
  case TextureFormat::C8:
    return IsValidTLUTFormat(tlut_format) ? DecodeC8(image, src, tlut, tlut_format) : void();
  case TextureFormat::C14X2:
    return IsValidTLUTFormat(tlut_format) ? DecodeC14X2(image, src, tlut, tlut_format) : void();
  case TextureFormat::CMPR:
    return DecodeCMPR(image, src);
  case TextureFormat::XFB:
    // XFB data takes two bytes a texel and has no padding between rows here, so the source stride
    // is width * 2.
    DecodeXFB(std::span<u8>(dst, static_cast<size_t>(width) * height * 4),
              std::span<const u8>(src, static_cast<size_t>(width) * height * 2), width, height,
              width * 2);
    return;
  default:
    // The destination keeps its former contents in this case.
    PanicAlertFmt("Invalid Texture Format {}! (_TexDecoder_DecodeImpl)", format);
    return;
  }
}
