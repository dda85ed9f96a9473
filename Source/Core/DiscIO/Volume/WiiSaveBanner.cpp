#include "DiscIO/Volume/WiiSaveBanner.h"

#include "Common/FileSystem/IOFile.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Formats/Image.h"

namespace DiscIO
{
namespace
{
std::string BannerPath(u64 title_id, Common::FromWhichRoot root)
{
  return Common::GetTitleDataPath(title_id, root) + "/banner.bin";
}
} // namespace

WiiSaveBanner::WiiSaveBanner(u64 title_id)
    : m_path(BannerPath(title_id, Common::FromWhichRoot::ConfiguredRoot))
{
  File::IOFile file(m_path, "rb");
  if (!file.IsOpen())
  {
    m_path = BannerPath(title_id, Common::FromWhichRoot::BannersRoot);
    file.Open(m_path, "rb");
  }

  if (!file.IsOpen() || !file.ReadBytes(m_header.data(), m_header.size()))
  {
    m_header.fill(0);
    m_valid = false;
  }
  else if (file.GetSize() < MINIMUM_FILE_SIZE)
  {
    m_valid = false;
  }
}

std::vector<u32> WiiSaveBanner::GetBanner(u32* width, u32* height) const
{
  *width = 0;
  *height = 0;

  File::IOFile file(m_path, "rb");
  if (!file.IsOpen() || !file.Seek(HEADER_SIZE, File::SeekFrom::Begin))
    return {};

  std::vector<u16> texels(BANNER_SIZE / 2);
  if (!file.ReadArray(texels.data(), texels.size()))
    return {};

  std::vector<u32> pixels(BANNER_WIDTH * BANNER_HEIGHT);
  Common::DecodeRGB5A3Tiles(pixels.data(), texels.data(), BANNER_WIDTH, BANNER_HEIGHT);
  *width = BANNER_WIDTH;
  *height = BANNER_HEIGHT;
  return pixels;
}
} // namespace DiscIO
