/*
 * Describes the texture formats and saves a texture level as a PNG. The static queries look a
 * format up in one table through FindFormat, which yields null for a value outside it, so the
 * yes/no queries answer false there. Save uses them to refuse what it cannot write, then copies
 * the level into a CPU-readable staging texture and encodes the mapped rows.
 */
#include "VideoCommon/Backend/AbstractTexture.h"

#include <algorithm>
#include <array>
#include <memory>

#include "Common/Assert.h"
#include "Common/Formats/Image.h"
#include "Common/MsgHandler.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"

namespace
{
struct FormatInfo
{
  u32 bytes; // per texel, or per 4x4 block when compressed
  bool compressed;
  bool depth;
  bool stencil;
};

// Indexed by AbstractTextureFormat, Undefined excluded.
constexpr std::array<FormatInfo, 14> s_formats{{
    {4, false, false, false}, // RGBA8
    {4, false, false, false}, // BGRA8
    {4, false, false, false}, // RGB10_A2
    {8, false, false, false}, // RGBA16F
    {8, true, false, false},  // DXT1
    {16, true, false, false}, // DXT3
    {16, true, false, false}, // DXT5
    {16, true, false, false}, // BPTC
    {2, false, false, false}, // R16
    {2, false, true, false},  // D16
    {4, false, true, true},   // D24_S8
    {4, false, false, false}, // R32F
    {4, false, true, false},  // D32F
    {8, false, true, true},   // D32F_S8
}};
// Catches a format added to the enum without a row here, but not rows in the wrong order; those
// must be kept in step by hand.
static_assert(s_formats.size() == static_cast<std::size_t>(AbstractTextureFormat::Undefined));

constexpr u32 kBlockSize = 4;

const FormatInfo* FindFormat(AbstractTextureFormat format)
{
  const auto index = static_cast<std::size_t>(format);
  // Undefined equals the table size, so it gets null like any larger value.
  return index < s_formats.size() ? &s_formats[index] : nullptr;
}
} // namespace

bool AbstractTexture::IsCompressedFormat(AbstractTextureFormat format)
{
  const FormatInfo* info = FindFormat(format);
  return info && info->compressed;
}

bool AbstractTexture::IsDepthFormat(AbstractTextureFormat format)
{
  const FormatInfo* info = FindFormat(format);
  return info && info->depth;
}

bool AbstractTexture::IsStencilFormat(AbstractTextureFormat format)
{
  const FormatInfo* info = FindFormat(format);
  return info && info->stencil;
}

bool AbstractTexture::IsCompatibleDepthAndColorFormats(AbstractTextureFormat depth_format,
                                                       AbstractTextureFormat color_format)
{
  // The depth formats that share their bit layout with a colour format.
  return (depth_format == AbstractTextureFormat::D16 &&
          color_format == AbstractTextureFormat::R16) ||
         (depth_format == AbstractTextureFormat::D32F &&
          color_format == AbstractTextureFormat::R32F);
}

u32 AbstractTexture::GetTexelSizeForFormat(AbstractTextureFormat format)
{
  const FormatInfo* info = FindFormat(format);
  if (!info)
  {
    PanicAlertFmt("Unhandled texture format.");
    return 0;
  }
  return info->bytes;
}

u32 AbstractTexture::GetBlockSizeForFormat(AbstractTextureFormat format)
{
  // An unknown format counts as uncompressed and gives 1.
  return IsCompressedFormat(format) ? kBlockSize : 1;
}

u32 AbstractTexture::CalculateStrideForFormat(AbstractTextureFormat format, u32 row_length)
{
  const u32 texel_size = GetTexelSizeForFormat(format);
  // A block row holds row_length / 4 blocks: 64 texels of DXT1 make 16 * 8 = 128 bytes, where
  // RGBA8 needs 64 * 4 = 256. The minimum of one block serves the small mips: a row length of 2
  // still takes 8 bytes in DXT1.
  if (IsCompressedFormat(format))
    return std::max(1u, row_length / kBlockSize) * texel_size;
  return row_length * texel_size;
}

bool AbstractTexture::Save(const std::string& filename, unsigned int level, int compression)
{
  ASSERT(!IsCompressedFormat(m_config.format));
  ASSERT(level < m_config.levels);
  ASSERT(m_config.format != AbstractTextureFormat::RGBA16F);
  // Ignoring an alert must not read a level that is not there or write texels as RGBA that are
  // not.
  if (IsCompressedFormat(m_config.format) || level >= m_config.levels ||
      m_config.format == AbstractTextureFormat::RGBA16F || !g_gfx)
  {
    return false;
  }

  // The staging texture has the size of this mip level, so the copy below, which fills the whole
  // staging texture, has source and destination rectangles that match.
  const Rectangle mip = m_config.GetMipRect(level);
  const TextureConfig readback_config(
      static_cast<u32>(mip.GetWidth()), static_cast<u32>(mip.GetHeight()), 1, 1, 1,
      AbstractTextureFormat::RGBA8, 0, AbstractTextureType::Texture_2DArray);
  const std::unique_ptr<AbstractStagingTexture> readback =
      g_gfx->CreateStagingTexture(StagingTextureType::Readback, readback_config);
  if (!readback)
    return false;

  // Takes layer 0; other layers of an array texture are not saved.
  readback->CopyFromTexture(this, 0, level);
  // The copy may still be queued, so it has to finish before the mapped memory is read.
  readback->Flush();
  if (!readback->Map())
    return false;

  // The mapped stride is passed on because the backend may pad its rows beyond width * 4 bytes.
  // The pointer is used while the readback texture is still alive and mapped.
  return Common::SavePNG(filename, reinterpret_cast<const u8*>(readback->GetMappedPointer()),
                         Common::PngPixelFormat::RGBA8, readback_config.width,
                         readback_config.height, static_cast<u32>(readback->GetMappedStride()),
                         compression);
}
