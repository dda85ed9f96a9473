#include "VideoBackends/Software/TextureSampler.h"

#include <algorithm>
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

void AddWeighted(std::array<u32, 4>& sum, const Sample4& texel, u32 weight)
{
  for (std::size_t i = 0; i < 4; ++i)
    sum[i] += texel[i] * weight;
}
} // namespace

void WrapTexelCoord(s32* coord, u32 mode, s32 size)
{
  switch (mode)
  {
  case 0:
    break;
  case 1:
    *coord &= size - 1;
    return;
  case 2:
    *coord = (size - 1) & ((*coord & size) ? ~*coord : *coord);
    return;
  default:
    PanicAlertFmtT(VIDEO, "Invalid wrap mode: {}", mode);
    break;
  }
  *coord = std::clamp(*coord, 0, size - 1);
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
                                         : console.GetSpanForAddress((image3 & 0xFFFFFF) * 32);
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

  auto fetch = [&](s32 x, s32 y)
  {
    WrapTexelCoord(&x, wrap_s, level_width);
    WrapTexelCoord(&y, wrap_t, level_height);
    Sample4 texel{};
    if (format == TextureFormat::RGBA8 && preloaded)
      TextureDecoder::DecodeTexelRGBA8FromTmem(texel.data(), texels, texels_gb, x, y,
                                               level_width_m1);
    else
      TextureDecoder::DecodeTexel(texel.data(), texels, x, y, level_width_m1, format, palette,
                                  tlut_format);
    return texel;
  };

  if (!linear)
    return fetch(s >> 7, t >> 7);

  const s32 sb = s - 64;
  const s32 tb = t - 64;
  const s32 s0 = sb >> 7;
  const s32 t0 = tb >> 7;
  const u32 fs = static_cast<u32>(sb & 127);
  const u32 ft = static_cast<u32>(tb & 127);
  std::array<u32, 4> sum{};
  AddWeighted(sum, fetch(s0, t0), (128 - fs) * (128 - ft));
  AddWeighted(sum, fetch(s0 + 1, t0), fs * (128 - ft));
  AddWeighted(sum, fetch(s0, t0 + 1), (128 - fs) * ft);
  AddWeighted(sum, fetch(s0 + 1, t0 + 1), fs * ft);
  Sample4 out;
  for (std::size_t i = 0; i < 4; ++i)
    out[i] = static_cast<u8>(std::min<u32>(sum[i] >> 14, 255));
  return out;
}
} // namespace Software::TextureSampler
