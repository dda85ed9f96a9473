#include "VideoBackends/Software/TextureSampler.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "Common/MsgHandler.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Textures/TextureDecoder.h"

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

// Guest memory of each map, looked up once per primitive (see PrimitiveScope). The caches are
// each thread's own: the rasterizer's threads draw one primitive together, each in its scope.
struct GuestSpan
{
  bool valid = false;
  u32 address = 0;
  std::span<const u8> span;
};
thread_local bool s_in_primitive = false;
thread_local std::array<GuestSpan, 8> s_guest_spans;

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

namespace
{
// What a sample of one level of one map needs from its registers: the level's texels, size and
// wrap modes.
struct LevelSource
{
  std::array<u32, 6> registers{};
  u32 level = 0;
  TextureFormat format{};
  TLUTFormat tlut_format{};
  std::span<const u8> palette;
  std::span<const u8> texels;
  std::span<const u8> texels_gb;
  s32 level_width_m1 = 0;
  s32 level_width = 0;
  s32 level_height = 0;
  u32 wrap_s = 0;
  u32 wrap_t = 0;
  bool rgba8_tmem = false;
  // Nonzero for a source kept inside a primitive: its decoded texels are kept too, in the
  // texel cache of its slot.
  u64 id = 0;
  u32 slot = 0;
};

LevelSource MakeLevelSource(VideoCommon::ConsoleServices& console, u8 texmap,
                            const std::array<u32, 6>& registers, u32 level)
{
  const auto& [mode0, image0, image1, image2, image3, tlut] = registers;
  LevelSource source;
  source.registers = registers;
  source.level = level;
  const auto format = static_cast<TextureFormat>((image0 >> 20) & 15);
  source.format = format;
  source.tlut_format = static_cast<TLUTFormat>((tlut >> 10) & 3);
  source.palette = TmemFrom((tlut & 0x3FF) * 512);
  const bool preloaded = (image1 >> 21) & 1;
  std::span<const u8> texels = preloaded ? TmemFrom((image1 & 0x7FFF) * TMEM_LINE_SIZE)
                                         : GuestTexels(console, texmap, (image3 & 0xFFFFFF) * 32);
  source.texels_gb = TmemFrom((image2 & 0x7FFF) * TMEM_LINE_SIZE);

  const s32 width_m1 = static_cast<s32>(image0 & 0x3FF);
  const s32 height_m1 = static_cast<s32>((image0 >> 10) & 0x3FF);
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
  }
  source.texels = texels;
  source.level_width_m1 = width_m1 >> level;
  source.level_width = source.level_width_m1 + 1;
  source.level_height = (height_m1 >> level) + 1;
  source.wrap_s = mode0 & 3;
  source.wrap_t = (mode0 >> 2) & 3;
  source.rgba8_tmem = format == TextureFormat::RGBA8 && preloaded;
  return source;
}

// Inside a primitive the last sources of each map, one for even and one for odd levels (a
// trilinear sample reads two neighbouring levels), kept while the map's registers stay.
thread_local std::array<std::array<std::optional<LevelSource>, 2>, 8> s_level_sources;
thread_local u64 s_last_source_id = 0;

// Decoded texels of the kept sources, a direct-mapped table for each slot of s_level_sources,
// indexed by the low four bits of the texel's x and y. A tag holds the source's id above the
// texel's y and x (10 bits each); a tag of 0 matches no texel. Ids only grow, so no table
// needs clearing when a source is replaced.
struct CachedTexel
{
  u64 tag = 0;
  Sample4 texel{};
};
constexpr u32 kTexelCacheBits = 4;
thread_local std::array<std::array<CachedTexel, 1u << (2 * kTexelCacheBits)>, 16> s_texel_cache;

const LevelSource& FindLevelSource(VideoCommon::ConsoleServices& console, u8 texmap, u32 level)
{
  // A source that is not kept, valid until the next call.
  static thread_local LevelSource scratch;
  const u32 g = RegisterIndex(texmap);
  const std::array<u32, 6> registers = {
      bpmem[BPMEM_TX_SETMODE0 + g],  bpmem[BPMEM_TX_SETIMAGE0 + g], bpmem[BPMEM_TX_SETIMAGE1 + g],
      bpmem[BPMEM_TX_SETIMAGE2 + g], bpmem[BPMEM_TX_SETIMAGE3 + g], bpmem[BPMEM_TX_SETTLUT + g]};
  if (!s_in_primitive)
  {
    scratch = MakeLevelSource(console, texmap, registers, level);
    return scratch;
  }
  std::optional<LevelSource>& cached = s_level_sources[texmap & 7][level & 1];
  if (!cached || cached->level != level || cached->registers != registers)
  {
    cached = MakeLevelSource(console, texmap, registers, level);
    cached->id = ++s_last_source_id;
    cached->slot = (texmap & 7u) * 2 + (level & 1);
    // An unmapped address is looked up (and reported) at every sample, as outside a primitive.
    if (cached->texels.empty())
    {
      scratch = *cached;
      scratch.id = 0;
      cached.reset();
      return scratch;
    }
  }
  return *cached;
}

// Wrapped texel coordinates in, decoded texel out, through the source's texel cache where it
// has one; inlined into each of a sample's fetches.
[[gnu::always_inline]] inline void DecodeCached(const LevelSource& source, u8* texel, s32 x, s32 y)
{
  const auto decode_texel = [&source](u8* out, s32 tx, s32 ty)
  {
    if (source.rgba8_tmem)
    {
      TextureDecoder::DecodeTexelRGBA8FromTmem(out, source.texels, source.texels_gb, tx, ty,
                                               source.level_width_m1);
    }
    else
    {
      TextureDecoder::DecodeTexel(out, source.texels, tx, ty, source.level_width_m1, source.format,
                                  source.palette, source.tlut_format);
    }
  };
  if (source.id == 0)
  {
    decode_texel(texel, x, y);
    return;
  }
  // Wrapped coordinates are below 1024.
  const u64 tag = (source.id << 20) | (static_cast<u64>(y) << 10) | static_cast<u64>(x);
  constexpr u32 mask = (1u << kTexelCacheBits) - 1;
  CachedTexel& entry = s_texel_cache[source.slot][(static_cast<u32>(y) & mask) << kTexelCacheBits |
                                                  (static_cast<u32>(x) & mask)];
  if (entry.tag != tag)
  {
    entry.tag = tag;
    entry.texel = {};
    decode_texel(entry.texel.data(), x, y);
  }
  std::memcpy(texel, entry.texel.data(), 4);
}
} // namespace

PrimitiveScope::PrimitiveScope()
{
  s_guest_spans = {};
  s_level_sources = {};
  s_in_primitive = true;
}

PrimitiveScope::~PrimitiveScope()
{
  s_in_primitive = false;
  s_guest_spans = {};
  s_level_sources = {};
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
  // Levels past the smallest (1 x 1 at level 10) stay 1 x 1.
  level = std::min<u32>(level, 31);
  const LevelSource& source = FindLevelSource(console, texmap, level);
  if (level > 0)
  {
    s >>= level;
    t >>= level;
  }
  const s32 level_width = source.level_width;
  const s32 level_height = source.level_height;
  const u32 wrap_s = source.wrap_s;
  const u32 wrap_t = source.wrap_t;

  if (!linear)
  {
    Sample4 texel{};
    DecodeCached(source, texel.data(), Wrap(s >> 7, wrap_s, level_width),
                 Wrap(t >> 7, wrap_t, level_height));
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
  DecodeCached(source, texel[0].data(), x0, y0);
  DecodeCached(source, texel[1].data(), x1, y0);
  DecodeCached(source, texel[2].data(), x0, y1);
  DecodeCached(source, texel[3].data(), x1, y1);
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
