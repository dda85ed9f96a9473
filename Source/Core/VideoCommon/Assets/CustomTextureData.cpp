/*
 * Reads DDS and PNG images into texture levels and checks their sizes against a native texture
 * size. The path overloads read the whole file and pass its bytes to the span overloads, which do
 * the parsing. Header fields are taken as untrusted claims: dimensions, level count and data sizes
 * are checked against fixed limits and the bytes present before pixels are copied or decoded. The
 * output is assigned only after everything has succeeded, so a failed load leaves the caller's
 * slice or level as it was.
 */
#include "VideoCommon/Assets/CustomTextureData.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/Image.h"
#include "Common/Logging/Log.h"
#include "VideoCommon/Backend/AbstractTexture.h"

namespace VideoCommon
{
namespace
{
// The first character lands in the lowest byte, matching four file bytes read as a little-endian
// integer: "DDS " becomes 0x20534444. Going through u8 keeps a negative char from sign-extending
// into the other bytes.
constexpr u32 MakeFourCC(char a, char b, char c, char d)
{
  return static_cast<u32>(static_cast<u8>(a)) | (static_cast<u32>(static_cast<u8>(b)) << 8) |
         (static_cast<u32>(static_cast<u8>(c)) << 16) |
         (static_cast<u32>(static_cast<u8>(d)) << 24);
}

// The file header that follows the "DDS " magic, all fields little-endian as on the host.
struct DDSPixelFormat
{
  u32 size;
  u32 flags;
  u32 four_cc;
  u32 rgb_bit_count;
  u32 r_mask;
  u32 g_mask;
  u32 b_mask;
  u32 a_mask;
};
// The structures are filled by copying raw file bytes, so padding or a changed field would shift
// everything after it. The loader also compares these sizes with the size fields in the file.
static_assert(sizeof(DDSPixelFormat) == 32);

struct DDSHeader
{
  u32 size;
  u32 flags;
  u32 height;
  u32 width;
  u32 pitch_or_linear_size;
  u32 depth;
  u32 mip_map_count;
  u32 reserved1[11];
  DDSPixelFormat pixel_format;
  u32 caps;
  u32 caps2;
  u32 caps3;
  u32 caps4;
  u32 reserved2;
};
static_assert(sizeof(DDSHeader) == 124);

// The extension header that a "DX10" four-character code announces.
struct DDSHeaderDX10
{
  u32 dxgi_format;
  u32 resource_dimension;
  u32 misc_flag;
  u32 array_size;
  u32 misc_flags2;
};
static_assert(sizeof(DDSHeaderDX10) == 20);

constexpr u32 kDDSMagic = MakeFourCC('D', 'D', 'S', ' ');
constexpr u32 kDDSFlagMipMapCount = 0x20000;
constexpr u32 kDDSPixelFlagFourCC = 0x4;
constexpr u32 kDDSPixelFlagRGB = 0x40;
constexpr u32 kDXGIFormatRGBA8 = 28;
constexpr u32 kDXGIFormatBC7 = 98;
constexpr u32 kDXGIFormatBC7SRGB = 99;
// Past 2^14 on a side no GPU of ours samples the texture, and the sizes stay far from overflow.
constexpr u32 kMaxTextureSize = 16384;

// When the extension header is present its format alone decides, and the legacy pixel format is
// not consulted. Anything unrecognised gives nullopt, which makes the load fail.
std::optional<AbstractTextureFormat> DDSFormat(const DDSPixelFormat& pf, const DDSHeaderDX10* dx10)
{
  if (dx10)
  {
    switch (dx10->dxgi_format)
    {
    case kDXGIFormatRGBA8:
      return AbstractTextureFormat::RGBA8;
    case kDXGIFormatBC7:
    // Both BC7 variants map to the same format, so the sRGB distinction is not carried further.
    case kDXGIFormatBC7SRGB:
      return AbstractTextureFormat::BPTC;
    default:
      return std::nullopt;
    }
  }
  if (pf.flags & kDDSPixelFlagFourCC)
  {
    switch (pf.four_cc)
    {
    case MakeFourCC('D', 'X', 'T', '1'):
      return AbstractTextureFormat::DXT1;
    case MakeFourCC('D', 'X', 'T', '3'):
      return AbstractTextureFormat::DXT3;
    case MakeFourCC('D', 'X', 'T', '5'):
      return AbstractTextureFormat::DXT5;
    default:
      return std::nullopt;
    }
  }
  // The masks apply to a little-endian 32-bit pixel, so a red mask of 0x000000FF means red is the
  // first byte in memory, giving RGBA8, while 0x00FF0000 puts blue first, giving BGRA8. The alpha
  // mask is not examined.
  if ((pf.flags & kDDSPixelFlagRGB) && pf.rgb_bit_count == 32 && pf.g_mask == 0x0000FF00)
  {
    if (pf.r_mask == 0x000000FF && pf.b_mask == 0x00FF0000)
      return AbstractTextureFormat::RGBA8;
    if (pf.r_mask == 0x00FF0000 && pf.b_mask == 0x000000FF)
      return AbstractTextureFormat::BGRA8;
  }
  return std::nullopt;
}

// Deflate expands at most 1032 times, and a row of one-bit pixels packs 8 pixels into a byte:
// a PNG of n bytes cannot hold more pixels than this, whatever its header claims.
constexpr u64 kMaxPNGPixelsPerByte = 1032 * 8;

u32 ReadBigEndian32(const u8* bytes)
{
  return (u32{bytes[0]} << 24) | (u32{bytes[1]} << 16) | (u32{bytes[2]} << 8) | u32{bytes[3]};
}

// The header's size must fit the limits and the file before the decoder allocates for it.
bool PNGSizeIsPlausible(std::span<const u8> file)
{
  // Signature, then the IHDR chunk's length and type, then its width and height.
  if (file.size() < 24 || std::memcmp(file.data() + 12, "IHDR", 4) != 0)
    return false;
  const u32 width = ReadBigEndian32(file.data() + 16);
  const u32 height = ReadBigEndian32(file.data() + 20);
  // The product is taken in 64 bits. A 1000-byte file may claim up to 8,256,000 pixels, so
  // 2048x2048 (4,194,304) passes and 4096x4096 (16,777,216) is refused.
  return width != 0 && height != 0 && width <= kMaxTextureSize && height <= kMaxTextureSize &&
         u64{width} * height <= file.size() * kMaxPNGPixelsPerByte;
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<u8>* out)
{
  std::string text;
  if (!File::ReadFileToString(path.string(), text))
    return false;
  out->assign(text.begin(), text.end());
  return true;
}
} // namespace

bool LoadDDSTexture(std::span<const u8> file, CustomTextureData::ArraySlice* slice)
{
  DDSHeader header;
  if (file.size() < 4 + sizeof(header))
    return false;
  u32 magic;
  // Copied rather than read through a cast pointer, since the span's bytes need not be aligned for
  // a u32.
  std::memcpy(&magic, file.data(), sizeof(magic));
  std::memcpy(&header, file.data() + 4, sizeof(header));
  if (magic != kDDSMagic || header.size != sizeof(DDSHeader) ||
      header.pixel_format.size != sizeof(DDSPixelFormat))
  {
    return false;
  }
  std::size_t offset = 4 + sizeof(header);

  DDSHeaderDX10 dx10;
  const bool has_dx10 = (header.pixel_format.flags & kDDSPixelFlagFourCC) &&
                        header.pixel_format.four_cc == MakeFourCC('D', 'X', '1', '0');
  if (has_dx10)
  {
    // The offset has not passed the end of the file, so this unsigned subtraction cannot wrap.
    if (file.size() - offset < sizeof(dx10))
      return false;
    std::memcpy(&dx10, file.data() + offset, sizeof(dx10));
    offset += sizeof(dx10);
  }
  const std::optional<AbstractTextureFormat> format =
      DDSFormat(header.pixel_format, has_dx10 ? &dx10 : nullptr);
  if (!format || header.width == 0 || header.height == 0 || header.width > kMaxTextureSize ||
      header.height > kMaxTextureSize)
  {
    return false;
  }

  // A chain longer than the halvings to 1x1 describes levels that cannot exist.
  const u32 max_levels = std::bit_width(std::max(header.width, header.height));
  // Without the flag the count field is ignored, and a flagged count of zero still means one
  // level.
  const u32 levels = (header.flags & kDDSFlagMipMapCount) ? std::max(1u, header.mip_map_count) : 1u;
  // For 256x64, bit_width(256) is 9, which covers the levels from 256 down to 1; a count of 10 is
  // refused. This also keeps the shifts below within the width of a u32.
  if (levels > max_levels)
    return false;

  const u32 block = AbstractTexture::GetBlockSizeForFormat(*format);
  std::vector<CustomTextureData::ArraySlice::Level> read_levels;
  for (u32 level = 0; level < levels; ++level)
  {
    const u32 width = std::max(1u, header.width >> level);
    const u32 height = std::max(1u, header.height >> level);
    // Sizes are rounded up to whole blocks, because even a 1x1 level occupies a full one. With a
    // block size of 4, a 10x10 level has a row length of 12 and 3 rows of blocks.
    const u32 row_length = (width + block - 1) / block * block;
    const u32 rows = (height + block - 1) / block;
    const std::size_t size =
        std::size_t{AbstractTexture::CalculateStrideForFormat(*format, row_length)} * rows;
    // Checked before the copy, so a truncated file fails here instead of being read past its end.
    if (file.size() - offset < size)
      return false;
    const u8* begin = file.data() + offset;
    read_levels.push_back(
        {std::vector<u8>(begin, begin + size), *format, width, height, row_length});
    offset += size;
  }
  slice->m_levels = std::move(read_levels);
  return true;
}

bool LoadDDSTexture(CustomTextureData::ArraySlice* slice, const std::filesystem::path& path)
{
  std::vector<u8> file;
  return ReadWholeFile(path, &file) && LoadDDSTexture(file, slice);
}

bool LoadPNGTexture(std::span<const u8> file, CustomTextureData::ArraySlice::Level* level)
{
  std::vector<u8> pixels;
  u32 width = 0;
  u32 height = 0;
  // The order matters: the header check runs before the decoder, which would allocate for the
  // claimed size. The decoded buffer must then hold exactly four bytes per pixel to be labelled
  // RGBA8.
  if (!PNGSizeIsPlausible(file) || !Common::LoadPNG(file, &pixels, &width, &height) ||
      pixels.size() != std::size_t{width} * height * 4)
  {
    return false;
  }
  *level = {std::move(pixels), AbstractTextureFormat::RGBA8, width, height, width};
  return true;
}

bool LoadPNGTexture(CustomTextureData::ArraySlice::Level* level, const std::filesystem::path& path)
{
  std::vector<u8> file;
  return ReadWholeFile(path, &file) && LoadPNGTexture(file, level);
}

// Looks only at the first level of each slice. A slice without levels fails without a log entry,
// and data with no slices passes.
bool ValidateTextureData(std::string_view asset_id, const CustomTextureData& data, u32 native_width,
                         u32 native_height)
{
  for (const CustomTextureData::ArraySlice& slice : data.m_slices)
  {
    if (slice.m_levels.empty())
      return false;
    const CustomTextureData::ArraySlice::Level& first = slice.m_levels[0];
    // The zero tests come first because the remainders would divide by zero. Both sides must be
    // the same whole multiple: for a native 64x32, 256x128 passes with factor 4, 256x64 fails with
    // factors 4 and 2, and 96x48 fails on the remainder.
    if (native_width == 0 || native_height == 0 || first.width % native_width != 0 ||
        first.height % native_height != 0 ||
        first.width / native_width != first.height / native_height)
    {
      ERROR_LOG_FMT(VIDEO,
                    "Invalid texture data size {}x{} for asset '{}'. Please use an integer "
                    "upscaling factor based on the native size {}x{}.",
                    first.width, first.height, asset_id, native_width, native_height);
      return false;
    }
  }
  return true;
}
} // namespace VideoCommon
