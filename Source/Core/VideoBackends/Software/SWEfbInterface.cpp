/*
 * Stores colour and depth as packed 24-bit pixels in one array and performs the depth test,
 * blending, masked writes, clears, peeks and the display copy on them. The BP registers are read
 * again at each operation, so the same stored bytes decode differently once the pixel format
 * changes. BlendAndWrite reads the old colour, combines it with the new one and passes the result
 * through WriteMasked to StoreMasked; DepthTest compares and stores depth by itself. Large clears
 * and display copies split their rows over the band threads, so a pixel access must touch no byte
 * of a neighbour.
 */
#include "VideoBackends/Software/SWEfbInterface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/SaturatingCast.h"
#include "Core/Config/GraphicsSettings.h"
#include "VideoBackends/Software/BandThreads.h"
#include "VideoBackends/Software/CopyRegion.h"
#include "VideoBackends/Software/SWCoverage.h"
#include "VideoCommon/Registers/BPMemory.h"

namespace Software::EfbInterface
{
namespace
{
// Both planes, then a spare byte so that the 32-bit access of the last depth pixel stays inside.
std::array<u8, PLANE_BYTES * 2 + 1> s_efb{};

std::array<u32, NUM_PERF_COUNTERS> s_perf_counters{};
// Calls not yet counted, 0 to 2 per kind: three calls make one step of the main counter.
std::array<u32, NUM_PERF_COUNTERS> s_perf_sub_counters{};

// A pixel's three bytes alone: the byte after the last pixel of a row is the first of the next
// row, which another thread may be drawing.
u32 Load24(u32 offset)
{
  // Starting from zero leaves bits 24 to 31 clear on a little-endian host, so callers can shift or
  // compare the word without masking it.
  u32 word = 0;
  std::memcpy(&word, &s_efb[offset], 3);
  return word;
}

void Store24(u32 offset, u32 value)
{
  std::memcpy(&s_efb[offset], &value, 3);
}

u32 PixelOffset(u16 x, u16 y)
{
  // Pixel (2, 1) is at (640 + 2) * 3 = 1926. There is no range check: an x of 640 would address
  // the first pixel of the next row.
  return (static_cast<u32>(y) * EFB_WIDTH + x) * BYTES_PER_PIXEL;
}

PixelFormat GetPixelFormat()
{
  return static_cast<PixelFormat>(bpmem[BPMEM_ZCOMPARE] & 7);
}

void ReportUnsupported(PixelFormat format)
{
  ERROR_LOG_FMT(VIDEO, "Unsupported pixel format: {:n}", format);
}

// The three 6-bit colour values of an RGBA6 pixel, at bits 18, 12 and 6.
u32 PackRGB6(u32 color)
{
  // Each channel loses its low two bits and bits 0 to 5 stay free for alpha: 0xFF804020 becomes
  // 63, 32 and 16, packed as 0xFE0400.
  return ((color >> 26) << 18) | (((color >> 18) & 0x3F) << 12) | (((color >> 10) & 0x3F) << 6);
}

u8 Expand6(u32 v)
{
  // Repeating the top two bits at the bottom makes the range end exactly at 255: 63 gives 255, 32
  // gives 130 and 0 stays 0.
  return static_cast<u8>((v << 2) | (v >> 4));
}

u8 Channel(u32 color, int shift)
{
  return static_cast<u8>(color >> shift);
}

// One byte lane of every 4-byte word.
u32 Replicate(u8 value)
{
  // 0x80 becomes 0x80808080, so that one alpha value serves as the factor of all four channels.
  return value * 0x01010101u;
}

u32 LogicOp(u32 op, u32 s, u32 d)
{
  // Works on the whole word, alpha included; the update masks applied afterwards decide which
  // channels reach the plane.
  switch (op & 15)
  {
  case 0:
    return 0;
  case 1:
    return s & d;
  case 2:
    return s & ~d;
  case 3:
    return s;
  case 4:
    return ~s & d;
  case 5:
    return d;
  case 6:
    return s ^ d;
  case 7:
    return s | d;
  case 8:
    return ~(s | d);
  case 9:
    return ~(s ^ d);
  case 10:
    return ~d;
  case 11:
    return s | ~d;
  case 12:
    return ~s;
  case 13:
    return ~s | d;
  case 14:
    return ~(s & d);
  default:
    return 0xFFFFFFFF;
  }
}

// Returns one factor byte per channel. Codes 2 and 3 use the colour of the other operand, which is
// why the caller says which side it asks for; codes 4 to 7 spread an alpha over all channels. With
// a source alpha of 0x40, code 5 gives 0xBFBFBFBF.
u32 BlendFactor(u32 code, u32 src, u32 dst, bool is_source)
{
  switch (code & 7)
  {
  case 0:
    return 0;
  case 1:
    return 0xFFFFFFFF;
  case 2:
    return is_source ? dst : src;
  case 3:
    return is_source ? ~dst : ~src;
  case 4:
    return Replicate(Channel(src, 0));
  case 5:
    return Replicate(static_cast<u8>(255 - Channel(src, 0)));
  case 6:
    return Replicate(Channel(dst, 0));
  default:
    return Replicate(static_cast<u8>(255 - Channel(dst, 0)));
  }
}

void WriteMasked(u16 x, u16 y, u32 color)
{
  // With both update bits off nothing is stored, whatever the blend stage computed.
  const u32 blend_mode = bpmem[BPMEM_BLENDMODE];
  const bool color_update = (blend_mode >> 3) & 1;
  const bool alpha_update = (blend_mode >> 4) & 1;
  const u32 offset = PixelOffset(x, y);
  if (color_update)
  {
    if (alpha_update)
      StoreColorAndAlpha(offset, color);
    else
      StoreColorOnly(offset, color);
  }
  else if (alpha_update)
  {
    StoreAlphaOnly(offset, Channel(color, 0));
  }
}

// The 2 x 2 dither matrix of the RGBA6 format.
constexpr std::array<u8, 4> kDither = {0, 2, 3, 1};

u32 Dither(u16 x, u16 y, u32 color)
{
  const u8 k = kDither[(x & 1) + 2 * (y & 1)];
  u32 out = color & 0xFF;
  for (int shift = 8; shift < 32; shift += 8)
  {
    const u8 v = Channel(color, shift);
    // Taking off v >> 6 keeps the sum within a byte: 255 + 3 - 3 is still 255. The mask then
    // leaves a multiple of 4, so 135 becomes 136 where k is 3 but 132 where k is 0.
    const u8 dithered = static_cast<u8>((v + k - (v >> 6)) & 0xFC);
    out |= static_cast<u32>(dithered) << shift;
  }
  return out;
}

// The formats without alpha store R, G, B and ignore an alpha-only store.
void StoreMasked(u32 offset, u32 color, bool store_color, bool store_alpha)
{
  const PixelFormat format = GetPixelFormat();
  if (format == PixelFormat::RGBA6_Z24)
  {
    // Colour and alpha share the three bytes, so the old word is read first and the part whose
    // flag is off survives.
    u32 value = Load24(offset);
    if (store_color)
      value = (value & 0x3F) | PackRGB6(color);
    if (store_alpha)
      value = (value & ~0x3Fu) | (Channel(color, 0) >> 2);
    Store24(offset, value);
  }
  else if (format <= PixelFormat::Z24)
  {
    if (store_color)
      Store24(offset, color >> 8);
  }
  else
  {
    ReportUnsupported(format);
  }
}

// The filter's weights of the rows above, at and below; all in the middle one while the
// setting DisableCopyFilter is on.
struct RowFilter
{
  u32 upper, middle, lower;
};

RowFilter RowWeights(const std::array<u32, 7>& c)
{
  // Seven taps fall on only three rows, so they are summed per row. With copy filtering disabled
  // the middle row takes the full sum, which keeps the overall brightness that the coefficients
  // set.
  const u32 upper = c[0] + c[1];
  const u32 middle = c[2] + c[3] + c[4];
  const u32 lower = c[5] + c[6];
  if (Config::Get(Config::GFX_ENHANCE_DISABLE_COPY_FILTER))
    return {0, upper + middle + lower, 0};
  return {upper, middle, lower};
}

u32 FilterRows(u32 above, u32 row, u32 below, const RowFilter& f)
{
  u32 out = 0;
  for (int shift = 8; shift < 32; shift += 8)
  {
    // Weights count in 64ths: 16, 32 and 16 over the values 100, 200 and 100 give 9600 >> 6 = 150.
    // Coefficients may add up to more than 64, hence the limit of 255.
    const u32 sum = Channel(above, shift) * f.upper + Channel(row, shift) * f.middle +
                    Channel(below, shift) * f.lower;
    out |= std::min<u32>(sum >> 6, 255) << shift;
  }
  return out;
}

struct YUV
{
  u8 y;
  s8 u;
  s8 v;
};

// (value >> 8) rounded by bit 7.
template <typename T> T RoundShift8(int value)
{
  // 383 gives 1 and 384 gives 2. The right shift rounds down for negative values too, so -128
  // gives 0 and -129 gives -1.
  return static_cast<T>((value >> 8) + ((value >> 7) & 1));
}

// In double precision, one entry per channel value; a NaN or infinite gamma from the caller
// saturates instead of reaching the integer conversion.
std::array<u8, 256> GammaTable(float gamma)
{
  std::array<u8, 256> table;
  for (int value = 0; value < 256; ++value)
  {
    const double v = std::pow(value / 255.0, 1.0 / static_cast<double>(gamma)) * 255.0;
    // Only a NaN differs from itself, and it becomes 0. The clamp must come before the cast,
    // because converting a double outside the range of u8 is undefined.
    table[value] = v == v ? static_cast<u8>(std::clamp(v, 0.0, 255.0)) : 0;
  }
  return table;
}
} // namespace

u32 ReadPixelColor(u32 offset)
{
  const u32 src = Load24(offset);
  switch (const PixelFormat format = GetPixelFormat())
  {
  // These formats hold no alpha, so it reads as 255. RGB565_Z16 keeps all 24 colour bits here,
  // just as StoreMasked writes them.
  case PixelFormat::RGB8_Z24:
  case PixelFormat::RGB565_Z16:
  case PixelFormat::Z24:
    return (src << 8) | 0xFF;
  case PixelFormat::RGBA6_Z24:
    // Red needs no mask, since Load24 leaves nothing above bit 23.
    return (static_cast<u32>(Expand6(src >> 18)) << 24) |
           (static_cast<u32>(Expand6((src >> 12) & 0x3F)) << 16) |
           (static_cast<u32>(Expand6((src >> 6) & 0x3F)) << 8) | Expand6(src & 0x3F);
  default:
    ReportUnsupported(format);
    return 0;
  }
}

u32 ReadPixelDepth(u32 offset)
{
  const PixelFormat format = GetPixelFormat();
  if (format > PixelFormat::Z24)
  {
    ReportUnsupported(format);
    return 0;
  }
  // Depth is a plain 24-bit value in each supported format, RGB565_Z16 included, so no conversion
  // is needed.
  return Load24(offset);
}

void StoreColorAndAlpha(u32 offset, u32 color)
{
  StoreMasked(offset, color, true, true);
}

void StoreColorOnly(u32 offset, u32 color)
{
  StoreMasked(offset, color, true, false);
}

void StoreAlphaOnly(u32 offset, u8 alpha)
{
  // Alpha occupies bits 0 to 7 of a colour word, so the bare byte serves as one; its empty colour
  // channels are not stored.
  StoreMasked(offset, alpha, false, true);
}

void StoreDepth(u32 offset, u32 depth)
{
  const PixelFormat format = GetPixelFormat();
  if (format > PixelFormat::Z24)
  {
    ReportUnsupported(format);
    return;
  }
  Store24(offset, depth);
}

u8* PixelPointer(u16 x, u16 y, bool depth)
{
  // Writes through this pointer bypass the update masks and the format check, and only three bytes
  // belong to the pixel.
  return &s_efb[PixelOffset(x, y) + (depth ? DEPTH_PLANE_OFFSET : 0)];
}

bool DepthTest(u16 x, u16 y, u32 depth)
{
  const u32 zmode = bpmem[BPMEM_ZMODE];
  const u32 offset = DEPTH_PLANE_OFFSET + PixelOffset(x, y);
  // A failed compare leaves the plane unchanged. The read and the later store are separate steps,
  // so two threads must not test the same pixel at once.
  if (!PassesCompare(zmode >> 1, depth, ReadPixelDepth(offset)))
    return false;
  if ((zmode >> 4) & 1)
    StoreDepth(offset, depth);
  return true;
}

u32 ApplyBlendFactors(u32 src, u32 dst)
{
  const u32 blend_mode = bpmem[BPMEM_BLENDMODE];
  const u32 src_factor = BlendFactor(blend_mode >> 8, src, dst, true);
  const u32 dst_factor = BlendFactor(blend_mode >> 5, src, dst, false);
  u32 out = 0;
  for (int shift = 0; shift < 32; shift += 8)
  {
    const u32 sf = Channel(src_factor, shift);
    const u32 df = Channel(dst_factor, shift);
    // Adding the top bit turns a factor of 255 into 256, an exact 1.0, while 127 stays 127. Source
    // 200 with factor 128 and destination 100 with factor 127 give 129 * 200 + 127 * 100 = 38500,
    // and 38500 >> 8 is 150. Two full factors would give 300, which is cut to 255.
    const u32 sum = (df + (df >> 7)) * Channel(dst, shift) + (sf + (sf >> 7)) * Channel(src, shift);
    out |= std::min<u32>(255, sum >> 8) << shift;
  }
  return out;
}

void BlendAndWrite(u16 x, u16 y, u32 color)
{
  const u32 blend_mode = bpmem[BPMEM_BLENDMODE];
  const u32 dst = ReadPixelColor(PixelOffset(x, y));
  // Blending takes precedence over the logic op. Within it, the subtract bit ignores both factors
  // and computes destination minus source per channel, stopping at 0: 50 - 80 gives 0.
  if (blend_mode & 1)
  {
    if ((blend_mode >> 11) & 1)
    {
      u32 out = 0;
      for (int shift = 0; shift < 32; shift += 8)
      {
        const int diff = Channel(dst, shift) - Channel(color, shift);
        out |= static_cast<u32>(std::max(diff, 0)) << shift;
      }
      color = out;
    }
    else
    {
      color = ApplyBlendFactors(color, dst);
    }
  }
  else if ((blend_mode >> 1) & 1)
  {
    color = LogicOp(blend_mode >> 12, color, dst);
  }

  // This comes after the blend so that the factors above still see the incoming alpha and not the
  // constant.
  const u32 constant_alpha = bpmem[BPMEM_CONSTANTALPHA];
  if ((constant_alpha >> 8) & 1)
    color = (color & ~0xFFu) | (constant_alpha & 0xFF);

  const bool color_update = (blend_mode >> 3) & 1;
  // Dithering has to be the last change to the colour, since it prepares the value for the two
  // bits per channel that PackRGB6 drops.
  if (color_update && ((blend_mode >> 2) & 1) && GetPixelFormat() == PixelFormat::RGBA6_Z24)
    color = Dither(x, y, color);
  WriteMasked(x, y, color);
}

void WriteColorMasked(u16 x, u16 y, u32 color)
{
  // No blending, logic op, constant alpha or dither takes place on this path, which ClearRect
  // uses.
  WriteMasked(x, y, color);
}

void WriteDepthMasked(u16 x, u16 y, u32 depth)
{
  // Stores without comparing; only the depth update bit matters.
  if ((bpmem[BPMEM_ZMODE] >> 4) & 1)
    StoreDepth(DEPTH_PLANE_OFFSET + PixelOffset(x, y), depth);
}

void ClearRect()
{
  const u32 ar = bpmem[BPMEM_CLEAR_AR];
  const u32 gb = bpmem[BPMEM_CLEAR_GB];
  // One register holds alpha above red, the other green above blue: 0x80FF and 0x4020 combine to
  // 0xFF402080.
  const u32 color =
      ((ar & 0xFF) << 24) | (((gb >> 8) & 0xFF) << 16) | ((gb & 0xFF) << 8) | ((ar >> 8) & 0xFF);
  const u32 depth = bpmem[BPMEM_CLEAR_Z] & MAX_DEPTH;
  const u32 origin = bpmem[BPMEM_EFB_TL];
  const u32 size = bpmem[BPMEM_EFB_WH];
  const u32 left = origin & 0x3FF;
  const u32 top = (origin >> 10) & 0x3FF;
  // The size fields hold the extent minus one, so right and bottom are inclusive: a left of 0 and
  // a field of 639 cover the full 640 columns.
  const u32 right = std::min(left + (size & 0x3FF), EFB_WIDTH - 1);
  const u32 bottom = std::min(top + ((size >> 10) & 0x3FF), EFB_HEIGHT - 1);
  // With colour updates off the picture stays as it was, and so do its coverage marks.
  if ((bpmem[BPMEM_BLENDMODE] >> 3) & 1)
    Coverage::Clear(left, top, right, bottom);
  // Must precede the pixel count below, whose unsigned subtraction would wrap for a rectangle that
  // starts outside the planes.
  if (left > right || top > bottom)
    return;
  // Clears of fewer than 16384 pixels, the area of 128 x 128, stay in one band.
  const u32 bands = (right - left + 1) * (bottom - top + 1) >= 16384 ? BandThreads::Count() : 1;
  BandThreads::Run(bands,
                   [&](u32 band)
                   {
                     // The end row is exclusive here, hence bottom + 1.
                     const BandThreads::Rows rows =
                         BandThreads::BandRows(top, bottom + 1, band, bands);
                     for (s64 y = rows.begin; y < rows.end; ++y)
                     {
                       for (u32 x = left; x <= right; ++x)
                       {
                         WriteColorMasked(static_cast<u16>(x), static_cast<u16>(y), color);
                         WriteDepthMasked(static_cast<u16>(x), static_cast<u16>(y), depth);
                       }
                     }
                   });
}

u32 PeekColorAt(u16 x, u16 y)
{
  if (x >= EFB_WIDTH || y >= EFB_HEIGHT)
    return 0;
  const u32 color = ReadPixelColor(PixelOffset(x, y));
  // Rotates alpha to the top: 0x11223344 becomes 0x44112233.
  return (color >> 8) | (color << 24);
}

u32 PeekDepthAt(u16 x, u16 y)
{
  if (x >= EFB_WIDTH || y >= EFB_HEIGHT)
    return 0;
  return ReadPixelDepth(DEPTH_PLANE_OFFSET + PixelOffset(x, y));
}

void CountPerfEvent(PerfQueryType kind)
{
  const auto index = static_cast<std::size_t>(kind);
  if (index >= NUM_PERF_COUNTERS)
    return;
  // The comparison sees the value before the increment: two calls leave 1 and then 2, and the
  // third finds 2, counts and starts over.
  if (s_perf_sub_counters[index]++ == 2)
  {
    ++s_perf_counters[index];
    s_perf_sub_counters[index] = 0;
  }
}

void CountPerfEvents(PerfQueryType kind, u32 count)
{
  const auto index = static_cast<std::size_t>(kind);
  if (index >= NUM_PERF_COUNTERS || count == 0)
    return;
  // With a remainder of 2, five more events make 7 calls: the counter gains 2 and 1 is left over.
  // The 64-bit sum cannot wrap for a large count.
  const u64 calls = u64{s_perf_sub_counters[index]} + count;
  s_perf_counters[index] += static_cast<u32>(calls / 3);
  s_perf_sub_counters[index] = static_cast<u32>(calls % 3);
}

u32 GetPerfQueryResult(PerfQueryType kind)
{
  const auto index = static_cast<std::size_t>(kind);
  return index < NUM_PERF_COUNTERS ? s_perf_counters[index] : 0;
}

void ResetPerfQuery()
{
  // Because the remainder survives, the first event after a reset may already count one.
  s_perf_counters.fill(0);
}

u32 FilterCopyRows(u32 above, u32 row, u32 below, const std::array<u32, 7>& coefficients)
{
  return FilterRows(above, row, below, RowWeights(coefficients));
}

Rectangle ClampToPlanes(const Rectangle& rect)
{
  const int left = std::clamp(rect.left, 0, static_cast<int>(EFB_WIDTH));
  const int top = std::clamp(rect.top, 0, static_cast<int>(EFB_HEIGHT));
  // Using the clamped left and top as lower limits turns an inverted or outside rectangle into an
  // empty one, never one of negative size: columns 700 to 800 become 640 to 640.
  return {left, top, std::clamp(rect.right, left, static_cast<int>(EFB_WIDTH)),
          std::clamp(rect.bottom, top, static_cast<int>(EFB_HEIGHT))};
}

namespace
{
// The YUYV rows of the last XFB copy before scaling.
std::vector<u16> s_xfb_scratch;

// Converts the copy's source rows [y_begin, y_end) into YUYV rows of the scratch buffer.
void ConvertXfbRows(int y_begin, int y_end, int left, int right, int top, int clamp_top,
                    int clamp_bottom, const RowFilter& filter,
                    const std::array<u8, 256>& gamma_table)
{
  const int width = right - left;
  // One spare entry at each end gives the chroma filter a neighbour for the first and last pixel.
  std::array<YUV, EFB_WIDTH + 2> line{};
  // The colours of the last three source rows read: the filter reads each row for three
  // output rows, and the rows it asks for only move down.
  std::array<std::array<u32, EFB_WIDTH>, 3> rows;
  std::array<int, 3> row_of = {-1, -1, -1};
  const auto source_row = [&](int r) -> const std::array<u32, EFB_WIDTH>&
  {
    // Consecutive rows fall into different slots, for example rows 9, 10 and 11 into 0, 1 and 2.
    // The three references taken per output row therefore stay valid together, and moving down one
    // row reads only one new source row.
    const std::size_t slot = static_cast<std::size_t>(r % 3);
    std::array<u32, EFB_WIDTH>& colors = rows[slot];
    if (row_of[slot] != r)
    {
      for (int x = left; x < right; ++x)
        colors[x] = ReadPixelColor(PixelOffset(static_cast<u16>(x), static_cast<u16>(r)));
      row_of[slot] = r;
    }
    return colors;
  };
  for (int y = y_begin; y < y_end; ++y)
  {
    const int above = std::max(y - 1, clamp_top);
    const int below = std::min(y + 1, clamp_bottom - 1);
    const std::array<u32, EFB_WIDTH>& above_row = source_row(above);
    const std::array<u32, EFB_WIDTH>& row = source_row(y);
    const std::array<u32, EFB_WIDTH>& below_row = source_row(below);
    for (int x = left; x < right; ++x)
    {
      const u32 filtered = FilterRows(above_row[x], row[x], below_row[x], filter);
      const int r = gamma_table[Channel(filtered, 24)];
      const int g = gamma_table[Channel(filtered, 16)];
      const int b = gamma_table[Channel(filtered, 8)];
      // Coefficients are in 256ths. White gives 220 * 255 = 56100, which rounds to 219 and becomes
      // 235 once 16 is added below; its chroma sums cancel to 0. The largest chroma, 112 * 255,
      // rounds to 112 and so fits an s8.
      line[1 + x - left] = {RoundShift8<u8>(66 * r + 129 * g + 25 * b),
                            RoundShift8<s8>(112 * b - 74 * g - 38 * r),
                            RoundShift8<s8>(112 * r - 94 * g - 18 * b)};
    }
    line[0] = line[1];
    line[width + 1] = line[width];

    u8* out = reinterpret_cast<u8*>(&s_xfb_scratch[static_cast<std::size_t>(y - top) * width]);
    for (int k = 1; k <= width; k += 2)
    {
      // Two pixels share four bytes: luma, U, luma, V. The chroma is centred on the first of the
      // two with weights 1, 2, 1, and the shift by 2 divides by their sum; k = 3 fills bytes 4 to
      // 7.
      u8* pair = out + 2 * (k - 1);
      pair[0] = static_cast<u8>(line[k].y + 16);
      pair[1] = static_cast<u8>(((line[k - 1].u + 2 * line[k].u + line[k + 1].u) >> 2) + 128);
      // An odd width's last pair spills one entry into the next row, which that row rewrites;
      // the last row's spill stays inside the scratch (an odd width is below 640).
      pair[2] = static_cast<u8>(line[k + 1].y + 16);
      pair[3] = static_cast<u8>(((line[k - 1].v + 2 * line[k].v + line[k + 1].v) >> 2) + 128);
    }
  }
}

} // namespace

void WriteXfbCopy(std::span<u8> dst, u32 /*native_width*/, const Rectangle& source_rect,
                  float y_scale, float gamma)
{
  if (dst.empty())
  {
    WARN_LOG_FMT(VIDEO, "Tried to copy to invalid XFB address");
    return;
  }
  if ((source_rect.left & 1) || (source_rect.right & 1))
    WARN_LOG_FMT(VIDEO, "Trying to copy XFB to from unaligned EFB source");

  // Sized for the whole EFB before the threads start, because they write through pointers into it
  // and a later reallocation would invalidate those.
  s_xfb_scratch.resize(EFB_WIDTH * EFB_HEIGHT);
  // The rectangle comes from guest registers; only the part inside the planes is read.
  const Rectangle inside = ClampToPlanes(source_rect);
  const int left = inside.left;
  const int right = inside.right;
  const int top = inside.top;
  const int bottom = inside.bottom;
  const int width = right - left;
  const int height = bottom - top;
  if (width == 0 || height == 0)
    return;

  const u32 filter0 = bpmem[BPMEM_COPYFILTER0];
  const u32 filter1 = bpmem[BPMEM_COPYFILTER1];
  const std::array<u32, 7> coefficients = {
      filter0 & 0x3F, (filter0 >> 6) & 0x3F, (filter0 >> 12) & 0x3F, (filter0 >> 18) & 0x3F,
      filter1 & 0x3F, (filter1 >> 6) & 0x3F, (filter1 >> 12) & 0x3F};
  const u32 copy_control = bpmem[BPMEM_TRIGGER_EFB_COPY];
  // With a clamp bit set, the edge row stands in for its missing neighbour; otherwise the filter
  // also reads the EFB row just outside the rectangle.
  const int clamp_top = (copy_control & 1) ? top : 0;
  const int clamp_bottom = ((copy_control >> 1) & 1) ? bottom : static_cast<int>(EFB_HEIGHT);

  // Weights and gamma table are built once up front; the bands only read them.
  const RowFilter filter = RowWeights(coefficients);
  const std::array<u8, 256> gamma_table = GammaTable(gamma);
  // Rows are converted in bands on the band threads; an odd width's last pair spills into the
  // next row (see below), so such a copy is converted by one thread.
  const u32 bands = (width & 1) == 0 && height >= 64 ? BandThreads::Count() : 1;
  BandThreads::Run(
      bands,
      [&](u32 band)
      {
        const BandThreads::Rows band_rows = BandThreads::BandRows(top, bottom, band, bands);
        ConvertXfbRows(static_cast<int>(band_rows.begin), static_cast<int>(band_rows.end), left,
                       right, top, clamp_top, clamp_bottom, filter, gamma_table);
      });

  // The scale register allows far more rows than any staging buffer holds.
  const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(u16);
  // The return on zero width above keeps this division defined, and the cap keeps the quotient
  // within an int. At 640 pixels a row takes 1280 bytes, so 614400 bytes hold 480 rows.
  const int fitting_rows = static_cast<int>(std::min<std::size_t>(dst.size() / row_bytes, 1 << 20));
  const int scaled_rows = std::min(Common::SaturatingCast<int>(height * y_scale), fitting_rows);
  if (scaled_rows <= 0)
    return;
  CopyRegion(s_xfb_scratch.data(), Rectangle{0, 0, width, height}, width, height,
             reinterpret_cast<u16*>(dst.data()), Rectangle{0, 0, width, scaled_rows}, width,
             scaled_rows);
}
} // namespace Software::EfbInterface

namespace Software
{
bool PassesCompare(u32 function, u32 value, u32 reference)
{
  // The mask lets callers pass a shifted register without isolating the field; the one value left
  // for the default is 7, which passes.
  switch (static_cast<CompareMode>(function & 7))
  {
  case CompareMode::Never:
    return false;
  case CompareMode::Less:
    return value < reference;
  case CompareMode::Equal:
    return value == reference;
  case CompareMode::LEqual:
    return value <= reference;
  case CompareMode::Greater:
    return value > reference;
  case CompareMode::NEqual:
    return value != reference;
  case CompareMode::GEqual:
    return value >= reference;
  default:
    return true;
  }
}

bool SWEFBInterface::ReinterpretPixelData(EFBReinterpretType)
{
  return true;
}

void SWEFBInterface::PokeColor(u16, u16, u32) {}

void SWEFBInterface::PokeDepth(u16, u16, u32) {}

u32 SWEFBInterface::PeekColorInternal(u16 x, u16 y)
{
  // Coordinates need no check here, since PeekColorAt returns 0 outside the planes.
  return EfbInterface::PeekColorAt(x, y);
}

u32 SWEFBInterface::PeekDepthInternal(u16 x, u16 y)
{
  return EfbInterface::PeekDepthAt(x, y);
}
} // namespace Software
