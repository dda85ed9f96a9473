// Custom texture files from a pack: the DDS reader with its mip chain and the PNG reader. A
// file that reads must give levels whose bytes are exactly what their size and format take,
// all of them inside the file.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/Image.h"
#include "FuzzSupport.h"
#include "VideoCommon/Assets/CustomTextureData.h"
#include "VideoCommon/Backend/AbstractTexture.h"

namespace
{
using VideoCommon::CustomTextureData;

// Every input goes to the DDS reader and then to the PNG reader, whatever kind of file it
// resembles. MakeDDS builds a DDS seed as a 128-byte header followed by 0x5A filler, so payload
// sizes must be worked out by the caller. After a successful load the target recomputes each
// level's width and byte count and compares them with what the reader returned.
Fuzz::Bytes MakeDDS(u32 width, u32 height, u32 levels, u32 pixel_flags, u32 four_cc,
                    u32 payload_size)
{
  u32 header[32] = {};
  header[0] = 0x20534444; // "DDS "
  header[1] = 124;
  header[2] = 0x1007 | 0x20000;
  header[3] = height;
  header[4] = width;
  header[7] = levels;
  header[19] = 32;
  header[20] = pixel_flags;
  header[21] = four_cc;
  if (pixel_flags & 0x40)
  {
    header[22] = 32;
    header[23] = 0x00FF0000;
    header[24] = 0x0000FF00;
    header[25] = 0x000000FF;
    header[26] = 0xFF000000;
  }
  Fuzz::Bytes bytes(sizeof(header) + payload_size, 0x5A);
  std::memcpy(bytes.data(), header, sizeof(header));
  return bytes;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  std::vector<Bytes> seeds;
  // DXT1 takes 8 bytes per 4x4 block, and a partial block counts as whole: 64 + 16 + 8 + 8 + 8 =
  // 104 for 16x8 down to 1x1.
  seeds.push_back(MakeDDS(16, 8, 5, 0x4, 0x31545844, 104)); // DXT1 with its whole chain
  seeds.push_back(MakeDDS(4, 4, 3, 0x40, 0, 64 + 16 + 4));  // BGRA8
  Bytes dx10 = MakeDDS(8, 8, 1, 0x4, 0x30315844, 20 + 64);  // DX10 header, BC7
  dx10[128] = 98;
  seeds.push_back(dx10);

  const std::string path = (std::filesystem::temp_directory_path() / "fuzz-seed.png").string();
  const u8 pixels[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::string png;
  // The PNG seed is added only if both steps succeed; the DDS seeds stand without it. The stride 8
  // is 2 pixels of 4 bytes.
  if (Common::SavePNG(path, pixels, Common::PngPixelFormat::RGBA8, 2, 2, 8, 6) &&
      File::ReadFileToString(path, png))
  {
    seeds.emplace_back(png.begin(), png.end());
  }
  File::Delete(path, true);
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size)
{
  const std::span<const u8> file(data, size);

  CustomTextureData::ArraySlice slice;
  if (VideoCommon::LoadDDSTexture(file, &slice))
  {
    // Without this, a load that returned no levels would pass the loop with nothing checked.
    VELMORA_FUZZ_CHECK(!slice.m_levels.empty());
    std::size_t total = 0;
    for (std::size_t i = 0; i < slice.m_levels.size(); ++i)
    {
      const CustomTextureData::ArraySlice::Level& level = slice.m_levels[i];
      const u32 block = AbstractTexture::GetBlockSizeForFormat(level.format);
      // Rounds up to whole block rows: with 4x4 blocks, a level of height 1 still takes (1 + 3) /
      // 4 = 1 row.
      const u32 rows = (level.height + block - 1) / block;
      VELMORA_FUZZ_CHECK(level.width == std::max(1u, slice.m_levels[0].width >> i));
      VELMORA_FUZZ_CHECK(level.data.size() == std::size_t{AbstractTexture::CalculateStrideForFormat(
                                                  level.format, level.row_length)} *
                                                  rows);
      total += level.data.size();
    }
    // The 128 header bytes count too. The DXT1 seed meets the limit exactly: 104 + 128 = 232.
    VELMORA_FUZZ_CHECK(total + 128 <= size);
  }

  CustomTextureData::ArraySlice::Level level;
  if (VideoCommon::LoadPNGTexture(file, &level))
  {
    VELMORA_FUZZ_CHECK(level.format == AbstractTextureFormat::RGBA8);
    // Widened before multiplying, so large dimensions cannot wrap in 32 bits.
    VELMORA_FUZZ_CHECK(level.data.size() == std::size_t{level.width} * level.height * 4);
  }
  return 0;
}
