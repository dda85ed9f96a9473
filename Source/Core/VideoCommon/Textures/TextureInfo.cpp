/*
 * Decodes one stage's texture registers into a description of a texture, then derives its name and
 * mip levels from that. ForStage reads the registers and picks the byte sources, and the
 * constructor works out sizes, checks that level 0 and the palette fit their spans, and limits the
 * mip count. ComputeNameDetails hashes the bytes, relying on that check, while MipLevels hands out
 * iterators that walk the bytes following level 0. The spans point into guest memory or s_tex_mem
 * and own nothing, so names and levels reflect whatever bytes are there when they are read.
 */
#include "VideoCommon/Textures/TextureInfo.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>
#include <xxhash.h>

#include "Common/Logging/Log.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace
{
// Bits [first, first + count) of a register.
constexpr u32 Bits(u32 value, u32 first, u32 count)
{
  // `count` must stay below 32, or the shift that builds the mask is undefined.
  return (value >> first) & ((1u << count) - 1);
}

// The eight texture-unit register arrays of one bank, four stages each.
enum TexUnitArray : u32
{
  TEX_MODE0 = 0,
  TEX_MODE1 = 1,
  TEX_IMAGE0 = 2,
  TEX_IMAGE1 = 3,
  TEX_IMAGE2 = 4,
  TEX_IMAGE3 = 5,
  TEX_TLUT = 6,
};

u32 TexUnitRegister(u32 stage, TexUnitArray array)
{
  const u32 bank = (stage & 4) != 0 ? BPMEM_TX_SETMODE0_4 : BPMEM_TX_SETMODE0;
  // Each array holds four consecutive stages, so stage 6 with TEX_IMAGE0 reads the second bank at
  // 2 * 4 + 2 = 10.
  return bpmem[bank + array * 4 + (stage & 3)];
}

constexpr bool IsPaletteFormat(TextureFormat format)
{
  return format == TextureFormat::C4 || format == TextureFormat::C8 ||
         format == TextureFormat::C14X2;
}

u32 RoundUp(u32 value, u32 multiple)
{
  // With a multiple of 8, 9 becomes (9 + 7) / 8 * 8 = 16 and 8 stays 8. A zero multiple returns
  // the value unchanged instead of dividing by zero.
  return multiple == 0 ? value : (value + multiple - 1) / multiple * multiple;
}

u32 TextureSize(u32 expanded_width, u32 expanded_height, TextureFormat format)
{
  const int size = TextureDecoder::GetTextureSizeInBytes(static_cast<int>(expanded_width),
                                                         static_cast<int>(expanded_height), format);
  // A negative size cast straight to u32 would turn into a huge one.
  return size < 0 ? 0 : static_cast<u32>(size);
}

std::span<const u8> TmemFrom(u32 offset)
{
  // subspan requires an offset within the span, so one past TMEM_SIZE is clamped and does not
  // index beyond the array.
  return std::span<const u8>(s_tex_mem).subspan(std::min<std::size_t>(offset, TMEM_SIZE));
}

// The span after its first `size` bytes, or its empty end when it is shorter.
std::span<const u8> Advance(std::span<const u8> span, u32 size)
{
  return span.subspan(std::min<std::size_t>(size, span.size()));
}
} // namespace

TextureInfo TextureInfo::ForStage(VideoCommon::ConsoleServices& console, u32 stage)
{
  // Stage numbers wrap, so 9 is read, and also stored, as stage 1.
  stage &= 7;
  const u32 mode0 = TexUnitRegister(stage, TEX_MODE0);
  const u32 mode1 = TexUnitRegister(stage, TEX_MODE1);
  const u32 image0 = TexUnitRegister(stage, TEX_IMAGE0);
  const u32 image1 = TexUnitRegister(stage, TEX_IMAGE1);
  const u32 image2 = TexUnitRegister(stage, TEX_IMAGE2);
  const u32 image3 = TexUnitRegister(stage, TEX_IMAGE3);
  const u32 tlut = TexUnitRegister(stage, TEX_TLUT);

  std::optional<u32> mip_count;
  // Without a mip filter the count stays empty, which differs from a count of 0: the latter still
  // marks mipmaps as enabled. The field counts sixteenths of a level and rounds up, so 33 gives 48
  // / 16 = 3 and 32 gives 2.
  if (Bits(mode0, 5, 2) != 0)
    mip_count = (Bits(mode1, 8, 8) + 15) / 16;

  // The registers hold each side minus one, so a field of 0 means 1 texel and 1023 means 1024.
  const u32 width = Bits(image0, 0, 10) + 1;
  const u32 height = Bits(image0, 10, 10) + 1;
  const auto format = static_cast<TextureFormat>(Bits(image0, 20, 4));
  const u32 address = Bits(image3, 0, 24) * 32;
  // The palette comes from texture memory even when the texels lie in guest memory.
  const std::span<const u8> palette = TmemFrom(Bits(tlut, 0, 10) * 512);
  const auto palette_format = static_cast<TLUTFormat>(Bits(tlut, 10, 2));

  if (Bits(image1, 21, 1) != 0)
  {
    const std::span<const u8> even = TmemFrom(Bits(image1, 0, 15) * 32);
    const std::span<const u8> odd = TmemFrom(Bits(image2, 0, 15) * 32);
    // The even bank is passed twice, since level 0 is read from it as the main data. The odd bank
    // goes first in the last pair of spans.
    return TextureInfo(stage, even, palette, address, format, palette_format, width, height, true,
                       odd, even, mip_count);
  }
  return TextureInfo(stage, console.GetSpanForAddress(address), palette, address, format,
                     palette_format, width, height, false, {}, {}, mip_count);
}

TextureInfo::TextureInfo(u32 stage, std::span<const u8> data, std::span<const u8> palette_data,
                         u32 address, TextureFormat texture_format, TLUTFormat palette_format,
                         u32 width, u32 height, bool from_tmem, std::span<const u8> tmem_odd,
                         std::span<const u8> tmem_even, std::optional<u32> mip_count)
    : m_data(data), m_palette_data(palette_data), m_address(address), m_from_tmem(from_tmem),
      m_tmem_even(tmem_even), m_tmem_odd(tmem_odd), m_texture_format(texture_format),
      m_palette_format(palette_format), m_raw_width(width), m_raw_height(height), m_stage(stage)
{
  // Other formats leave the size empty, which skips the palette check below and the palette hash
  // in the name.
  if (IsPaletteFormat(texture_format))
    m_palette_size = TextureDecoder::GetPaletteSize(texture_format);

  m_block_width = GetBlockWidthInTexels(texture_format);
  m_block_height = GetBlockHeightInTexels(texture_format);
  m_expanded_width = RoundUp(width, m_block_width);
  m_expanded_height = RoundUp(height, m_block_height);
  m_texture_size = TextureSize(m_expanded_width, m_expanded_height, texture_format);

  // Only level 0 is checked here; each mip level carries its own valid flag.
  if (m_data.size() < m_texture_size)
  {
    ERROR_LOG_FMT(VIDEO, "Trying to use an invalid texture address {:#010x}", address);
    m_data_valid = false;
  }
  else if (m_palette_size && m_palette_data.size() < *m_palette_size)
  {
    // The palette has no guest address of its own; the texture's tells which texture it was.
    ERROR_LOG_FMT(VIDEO, "Trying to use an invalid TLUT address {:#010x}", address);
    m_data_valid = false;
  }
  else
  {
    m_data_valid = true;
  }

  if (mip_count)
  {
    m_mipmaps_enabled = true;
    // Levels stop at 1 x 1: a 64-texel side has 7 of them.
    const u32 max_levels = static_cast<u32>(std::bit_width(std::max(width, height)));
    // Both limits count level 0, hence the + 1 and the final - 1. For 64 x 32 with a mip count of
    // 10, min(11, 7) - 1 leaves 6. The lower bound of 1 keeps the subtraction from wrapping when
    // both sides are 0.
    m_limited_mip_count = std::max(std::min(*mip_count + 1, max_levels), 1u) - 1;
  }
}

std::string TextureInfo::NameDetails::GetFullName() const
{
  // The palette part brings its own leading underscore, so a texture without one gets no doubled
  // separator.
  return fmt::format("{}_{}{}_{}", base_name, texture_name, palette_name, format_name);
}

TextureInfo::NameDetails TextureInfo::ComputeNameDetails() const
{
  if (!m_data_valid)
    return {};

  // first() needs at least that many bytes, which the validity check above guarantees.
  const std::span<const u8> texels = m_data.first(m_texture_size);
  std::span<const u8> palette_part;
  if (m_palette_size)
  {
    // The minimum starts above the maximum, so a scan that sees no index leaves them crossed and
    // no palette part is taken.
    u32 min = 0xFFFF;
    u32 max = 0;
    const auto see = [&](u32 index)
    {
      min = std::min(min, index);
      max = std::max(max, index);
    };
    // Cases are palette sizes in bytes, two per entry. Finding the lowest and highest index used
    // keeps unused entries at either end from changing the name.
    switch (*m_palette_size)
    {
    case 16 * 2:
      for (const u8 byte : texels)
      {
        see(byte >> 4);
        see(byte & 0xF);
      }
      break;
    case 256 * 2:
      for (const u8 byte : texels)
        see(byte);
      break;
    case 16384 * 2:
      // Only the first byte of each pair enters: the names of existing texture packs depend on
      // this scan, not on the full 14-bit index.
      for (std::size_t i = 0; i + 1 < texels.size(); i += 2)
        see((texels[i] * 256u) & 0x3FFF);
      break;
    default:
      break;
    }
    if (min <= max)
    {
      // Indexes 3 to 10 select bytes 6 to 21: begin is 6 and length is 2 * (10 + 1 - 3) = 16.
      const std::size_t begin = std::min<std::size_t>(2 * min, m_palette_data.size());
      const std::size_t length =
          std::min<std::size_t>(2 * (max + 1 - min), m_palette_data.size() - begin);
      palette_part = m_palette_data.subspan(begin, length);
    }
  }

  NameDetails details;
  // The raw size is used, not the one rounded up to whole blocks.
  details.base_name =
      fmt::format("{}{}x{}{}", "tex1_", m_raw_width, m_raw_height, m_mipmaps_enabled ? "_m" : "");
  details.texture_name = fmt::format("{:016x}", XXH64(texels.data(), texels.size(), 0));
  if (!palette_part.empty())
  {
    details.palette_name =
        fmt::format("_{:016x}", XXH64(palette_part.data(), palette_part.size(), 0));
  }
  details.format_name = fmt::format("{}", static_cast<u32>(m_texture_format));
  return details;
}

TextureInfo::MipLevelRange TextureInfo::MipLevels() const
{
  // The end iterator is one past the last level, so it computes nothing. With a mip count of 0
  // both start at level 1 and the range is empty. The iterators point back to this object, which
  // must outlive them.
  return {MipLevelIterator(*this, 1), MipLevelIterator(*this, m_limited_mip_count + 1)};
}

u32 TextureInfo::TotalLevelsSize() const
{
  // Level 0 is counted even when its data is not valid.
  u32 total = m_texture_size;
  for (const MipLevel& level : MipLevels())
  {
    if (level.valid)
      total += level.texture_size;
  }
  return total;
}

// Skips level 0 in the main data and the even bank, but not in the odd bank, whose first bytes
// belong to level 1. Since only level 0 is skipped, a walk has to start at level 1.
TextureInfo::MipLevelIterator::MipLevelIterator(const TextureInfo& parent, u32 level)
    : m_parent(&parent), m_level_number(level), m_from_tmem(parent.m_from_tmem),
      m_data(Advance(parent.m_data, parent.m_texture_size)),
      m_tmem_even(Advance(parent.m_tmem_even, parent.m_texture_size)), m_tmem_odd(parent.m_tmem_odd)
{
  if (m_level_number <= m_parent->m_limited_mip_count)
    Compute();
}

TextureInfo::MipLevelIterator& TextureInfo::MipLevelIterator::operator++()
{
  ++m_level_number;
  if (m_level_number <= m_parent->m_limited_mip_count)
    Compute();
  return *this;
}

void TextureInfo::MipLevelIterator::Compute()
{
  const TextureInfo& parent = *m_parent;
  const u32 n = m_level_number;
  m_level.level = n;
  // A 64 x 8 texture at level 4 is 4 x 1, as 8 >> 4 would be 0. The mip limit keeps n at 31 or
  // less, so the shift is defined.
  m_level.raw_width = std::max(1u, parent.m_raw_width >> n);
  m_level.raw_height = std::max(1u, parent.m_raw_height >> n);
  m_level.expanded_width = RoundUp(m_level.raw_width, parent.m_block_width);
  m_level.expanded_height = RoundUp(m_level.raw_height, parent.m_block_height);
  m_level.texture_size =
      TextureSize(m_level.expanded_width, m_level.expanded_height, parent.m_texture_format);

  // Must be a reference: advancing it below moves only the bank this level used, leaving the other
  // at its own next level.
  std::span<const u8>& source = !m_from_tmem ? m_data : (n % 2 != 0 ? m_tmem_odd : m_tmem_even);
  m_level.data = source.data();
  // Tested before the advance, which shortens the span. A span too short for this level becomes
  // empty, so later non-empty levels from the same source are invalid too.
  m_level.valid = source.size() >= m_level.texture_size;
  source = Advance(source, m_level.texture_size);
}
