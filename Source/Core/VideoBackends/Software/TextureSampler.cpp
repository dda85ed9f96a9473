#include "VideoBackends/Software/TextureSampler.h"

#include <algorithm>
#include <array>
#include <span>

#include "Common/MsgHandler.h"
#include "VideoCommon/BPMemory.h"
#include "VideoCommon/ConsoleServices.h"
#include "VideoCommon/TextureDecoder.h"

namespace Software::TextureSampler
{
namespace
{
// Maps 0-3 use the first register of each group, maps 4-7 the group 0x20 higher.
u32 RegisterIndex(u8 texmap)
{
  return (texmap & 3u) + 0x20u * ((texmap >> 2) & 1u);
}

constexpr u32 BPMEM_TX_SETIMAGE0 = 0x88;
constexpr u32 BPMEM_TX_SETIMAGE1 = 0x8C;
constexpr u32 BPMEM_TX_SETIMAGE2 = 0x90;
constexpr u32 BPMEM_TX_SETIMAGE3 = 0x94;
constexpr u32 BPMEM_TX_SETTLUT = 0x98;

std::span<const u8> TmemFrom(u32 offset)
{
  return std::span<const u8>(s_tex_mem).subspan(std::min<u32>(offset, TMEM_SIZE));
}

// Guest memory of each map, looked up once per primitive (see PrimitiveScope).
struct GuestSpan
{
  bool valid = false;
  u32 address = 0;
  std::span<const u8> span;
};
bool s_in_primitive = false;
std::array<GuestSpan, 8> s_guest_spans;

std::span<const u8> GuestTexels(VideoCommon::ConsoleServices& console, u8 texmap, u32 address)
{
  if (!s_in_primitive)
    return console.GetSpanForAddress(address);
  GuestSpan& cached = s_guest_spans[texmap & 7];
  if (cached.valid && cached.address == address)
    return cached.span;
  const std::span<const u8> span = console.GetSpanForAddress(address);
  // An unmapped address is looked up (and reported) every time, as outside a primitive.
  cached = {!span.empty(), address, span};
  return span;
}

// Inlined into every texel fetch: the sampler calls it twice per texel.
inline s32 Wrap(s32 coord, u32 mode, s32 size)
{
  switch (mode)
  {
  case 0:
    break;
  case 1:
    return coord & (size - 1);
  case 2:
    return (size - 1) & ((coord & size) ? ~coord : coord);
  default:
    PanicAlertFmtT(VIDEO, "Invalid wrap mode: {}", mode);
    break;
  }
  return std::clamp(coord, 0, size - 1);
}
} // namespace

PrimitiveScope::PrimitiveScope()
{
  s_guest_spans = {};
  s_in_primitive = true;
}

PrimitiveScope::~PrimitiveScope()
{
  s_in_primitive = false;
  s_guest_spans = {};
}

void WrapTexelCoord(s32* coord, u32 mode, s32 size)
{
  *coord = Wrap(*coord, mode, size);
}

Sample4 Sample(VideoCommon::ConsoleServices& console, s32 s, s32 t, s32 lod, bool linear, u8 texmap)
{
  const u32 mode0 = bpmem[BPMEM_TX_SETMODE0 + RegisterIndex(texmap)];
  const u32 mip_mode = (mode0 >> 5) & 3;
  if (lod <= 0 || mip_mode == 0)
    return SampleLevel(console, s, t, 0, linear, texmap);

  const u32 level = static_cast<u32>(lod >> 4);
  const u32 fraction = static_cast<u32>(lod & 15);
  if (mip_mode == 2 && fraction != 0)
  {
    const Sample4 first = SampleLevel(console, s, t, level, linear, texmap);
    const Sample4 second = SampleLevel(console, s, t, level + 1, linear, texmap);
    Sample4 out;
    for (std::size_t i = 0; i < 4; ++i)
      out[i] = static_cast<u8>((first[i] * (16 - fraction) + second[i] * fraction) >> 4);
    return out;
  }
  if (mip_mode == 1)
    return SampleLevel(console, s, t, level + ((lod & 8) ? 1 : 0), linear, texmap);
  return SampleLevel(console, s, t, level, linear, texmap);
}

Sample4 SampleLevel(VideoCommon::ConsoleServices& console, s32 s, s32 t, u32 level, bool linear,
                    u8 texmap)
{
  const u32 g = RegisterIndex(texmap);
  const u32 mode0 = bpmem[BPMEM_TX_SETMODE0 + g];
  const u32 image0 = bpmem[BPMEM_TX_SETIMAGE0 + g];
  const u32 image1 = bpmem[BPMEM_TX_SETIMAGE1 + g];
  const u32 image2 = bpmem[BPMEM_TX_SETIMAGE2 + g];
  const u32 image3 = bpmem[BPMEM_TX_SETIMAGE3 + g];
  const u32 tlut = bpmem[BPMEM_TX_SETTLUT + g];

  const auto format = static_cast<TextureFormat>((image0 >> 20) & 15);
  const auto tlut_format = static_cast<TLUTFormat>((tlut >> 10) & 3);
  const std::span<const u8> palette = TmemFrom((tlut & 0x3FF) * 512);
  const bool preloaded = (image1 >> 21) & 1;
  std::span<const u8> texels = preloaded ? TmemFrom((image1 & 0x7FFF) * TMEM_LINE_SIZE)
                                         : GuestTexels(console, texmap, (image3 & 0xFFFFFF) * 32);
  const std::span<const u8> texels_gb = TmemFrom((image2 & 0x7FFF) * TMEM_LINE_SIZE);

  const s32 width_m1 = static_cast<s32>(image0 & 0x3FF);
  const s32 height_m1 = static_cast<s32>((image0 >> 10) & 0x3FF);
  // Levels past the smallest (1 x 1 at level 10) stay 1 x 1.
  level = std::min<u32>(level, 31);
  if (level > 0)
  {
    const u32 bw = GetBlockWidthInTexels(format);
    const u32 bh = GetBlockHeightInTexels(format);
    const u32 nibbles = GetTexelSizeInNibbles(format);
    u32 w = static_cast<u32>(width_m1) + 1;
    u32 h = static_cast<u32>(height_m1) + 1;
    for (u32 l = 0; l < level && !texels.empty(); ++l)
    {
      const u32 level_size = (nibbles * std::max(w, bw) * std::max(h, bh)) >> 1;
      texels = texels.subspan(std::min<std::size_t>(level_size, texels.size()));
      w = std::max(w, bw) >> 1;
      h = std::max(h, bh) >> 1;
    }
    s >>= level;
    t >>= level;
  }
  const s32 level_width_m1 = width_m1 >> level;
  const s32 level_width = level_width_m1 + 1;
  const s32 level_height = (height_m1 >> level) + 1;
  const u32 wrap_s = mode0 & 3;
  const u32 wrap_t = (mode0 >> 2) & 3;

  const bool rgba8_tmem = format == TextureFormat::RGBA8 && preloaded;
  // Wrapped texel coordinates in, decoded texel out.
  auto decode = [&](u8* texel, s32 x, s32 y)
  {
    if (rgba8_tmem)
      TextureDecoder::DecodeTexelRGBA8FromTmem(texel, texels, texels_gb, x, y, level_width_m1);
    else
      TextureDecoder::DecodeTexel(texel, texels, x, y, level_width_m1, format, palette,
                                  tlut_format);
  };

  if (!linear)
  {
    Sample4 texel{};
    decode(texel.data(), Wrap(s >> 7, wrap_s, level_width), Wrap(t >> 7, wrap_t, level_height));
    return texel;
  }

  const s32 sb = s - 64;
  const s32 tb = t - 64;
  const s32 s0 = sb >> 7;
  const s32 t0 = tb >> 7;
  const u32 fs = static_cast<u32>(sb & 127);
  const u32 ft = static_cast<u32>(tb & 127);
  const s32 x0 = Wrap(s0, wrap_s, level_width);
  const s32 x1 = Wrap(s0 + 1, wrap_s, level_width);
  const s32 y0 = Wrap(t0, wrap_t, level_height);
  const s32 y1 = Wrap(t0 + 1, wrap_t, level_height);
  // The four texels in the order they are weighted: (s0, t0), (s1, t0), (s0, t1), (s1, t1).
  std::array<std::array<u8, 4>, 4> texel{};
  decode(texel[0].data(), x0, y0);
  decode(texel[1].data(), x1, y0);
  decode(texel[2].data(), x0, y1);
  decode(texel[3].data(), x1, y1);
  const std::array<u32, 4> weight = {(128 - fs) * (128 - ft), fs * (128 - ft), (128 - fs) * ft,
                                     fs * ft};
  const auto channel = [&](std::size_t i)
  {
    const u32 sum = texel[0][i] * weight[0] + texel[1][i] * weight[1] + texel[2][i] * weight[2] +
                    texel[3][i] * weight[3];
    return static_cast<u8>(std::min<u32>(sum >> 14, 255));
  };
  // Built as one value: four byte stores read back as a word would stall the return.
  return Sample4{channel(0), channel(1), channel(2), channel(3)};
}
} // namespace Software::TextureSampler
