/*
 * Tests how a Wii title's save banner is found and decoded, both directly by title ID and through
 * opened volumes. The fixture points two shared folder settings at a temporary folder, and a
 * Python script writes banner.bin there along with its own decoded pixels, which serve as the
 * expected picture. The tests compare these with the size and pixels the C++ reader returns. A
 * banner must be in place before its picture is asked for.
 */
#include "DiscIO/Volume/WiiSaveBanner.h"

#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "DiscIO/Volume/Volume.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "DiscIO/Wii/KeyStore.h"
#include "TestSupport/Disc/DiscFixture.h"

using namespace DiscTest;

namespace
{
const std::string kPacker = std::string(VELMORA_TEST_SOURCE_DIR) + "/DiscIO/wii_packer.py";
constexpr u64 kTitleId = 0x0001000157564c41;

// The configured Wii root and the banners root in a temporary folder for the test's life.
class WiiSaveBannerTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // The user paths outlive the fixture, so both are kept for TearDown to put back; otherwise
    // later tests would still look in this test's temporary folder.
    m_saved_root = File::GetUserPath(File::D_WIIROOT_IDX);
    m_saved_banners = File::GetUserPath(File::D_BANNERS_WIIROOT_IDX);
    File::SetUserPath(File::D_WIIROOT_IDX, m_temp / "wii/");
    File::SetUserPath(File::D_BANNERS_WIIROOT_IDX, m_temp / "banners/");
  }
  void TearDown() override
  {
    File::SetUserPath(File::D_WIIROOT_IDX, m_saved_root);
    File::SetUserPath(File::D_BANNERS_WIIROOT_IDX, m_saved_banners);
  }

  // Writes a banner.bin of `length` bytes for the title under `root` and returns the picture
  // as the Python decoder sees it.
  std::vector<u32> PlaceBanner(const std::string& root, u64 title_id, u64 length)
  {
    const std::filesystem::path folder =
        m_temp.Path() / root /
        fmt::format("title/{:08x}/{:08x}/data", title_id >> 32, static_cast<u32>(title_id));
    std::filesystem::create_directories(folder);
    const std::string pixels_path = m_temp / "pixels.bin";
    bool ok = false;
    // The length is passed in hexadecimal without a prefix: 29344 becomes 72a0.
    const std::string out =
        Shell("python3 " + Quote(kPacker) + " banner " + Quote((folder / "banner.bin").string()) +
                  " " + Quote(pixels_path) + " " + fmt::format("{:x}", length) + " 2>&1",
              &ok);
    // A fatal ASSERT needs a function that returns void, so a failed script is only recorded here
    // and the pixel file is read regardless.
    EXPECT_TRUE(ok) << out;
    const std::vector<u8> bytes = ReadFile(pixels_path);
    std::vector<u32> pixels(bytes.size() / 4);
    for (size_t i = 0; i < pixels.size(); ++i)
    {
      // The lowest byte comes first: 11 22 33 44 becomes 0x44332211. The casts keep a top byte of
      // 0x80 or more out of the sign bit of an int.
      pixels[i] = static_cast<u32>(bytes[4 * i]) | static_cast<u32>(bytes[4 * i + 1]) << 8 |
                  static_cast<u32>(bytes[4 * i + 2]) << 16 |
                  static_cast<u32>(bytes[4 * i + 3]) << 24;
    }
    return pixels;
  }

  TempFolder m_temp;
  std::string m_saved_root;
  std::string m_saved_banners;
};
} // namespace

TEST_F(WiiSaveBannerTest, PictureEqualsThePythonDecode)
{
  struct Case
  {
    u64 length;
    bool valid;
    bool picture;
  };
  // A whole file; one of header and picture only, which is still read; one a byte short.
  for (const Case& c : {Case{29344, true, true}, {0x60A0, false, true}, {0x609F, false, false}})
  {
    const std::vector<u32> expected = PlaceBanner("wii", kTitleId, c.length);
    const DiscIO::WiiSaveBanner banner(kTitleId);
    EXPECT_EQ(banner.IsValid(), c.valid) << c.length;
    // Starting from 1 shows that GetBanner itself sets both sizes to 0 when there is no picture.
    u32 width = 1, height = 1;
    const std::vector<u32> pixels = banner.GetBanner(&width, &height);
    if (c.picture)
    {
      EXPECT_EQ(width, 192u);
      EXPECT_EQ(height, 64u);
      EXPECT_TRUE(pixels == expected) << c.length;
    }
    else
    {
      EXPECT_EQ(width, 0u);
      EXPECT_EQ(height, 0u);
      EXPECT_TRUE(pixels.empty());
    }
  }
}

TEST_F(WiiSaveBannerTest, FallsBackToTheBannersRoot)
{
  {
    const DiscIO::WiiSaveBanner banner(kTitleId);
    EXPECT_FALSE(banner.IsValid());
    u32 width = 1, height = 1;
    EXPECT_TRUE(banner.GetBanner(&width, &height).empty());
    EXPECT_EQ(width, 0u);
  }
  // Only the banners root gets the file, so a hit must come from the fallback.
  const std::vector<u32> expected = PlaceBanner("banners", kTitleId, 29344);
  const DiscIO::WiiSaveBanner banner(kTitleId);
  EXPECT_TRUE(banner.IsValid());
  EXPECT_EQ(banner.GetPath(), (m_temp / "banners/title/00010001/57564c41/data/banner.bin"));
  u32 width, height;
  EXPECT_TRUE(banner.GetBanner(&width, &height) == expected);
}

// The WAD volume finds the banner by its ticket's title ID, the Wii disc by its game
// partition's.
TEST_F(WiiSaveBannerTest, VolumesShowTheirTitlesBanner)
{
  const struct
  {
    std::string command;
    std::string image;
    u64 title_id;
  } cases[] = {
      {"wad " + Quote(m_temp / "t.wad") + " " + Quote(m_temp / "keys.txt"), m_temp / "t.wad",
       kTitleId},
      {Quote(m_temp / "d.iso") + " " + Quote(m_temp / "keys.txt") + " " + Quote(m_temp / "files"),
       m_temp / "d.iso", 0x0001000056544445},
  };
  for (const auto& c : cases)
  {
    bool ok = false;
    const std::string out = Shell("python3 " + Quote(kPacker) + " " + c.command + " 2>&1", &ok);
    ASSERT_TRUE(ok) << out;
    IOS::ES::LoadCommonKeys(m_temp / "keys.txt");
    const auto volume = DiscIO::CreateVolume(c.image);
    ASSERT_TRUE(volume) << c.image;
    u32 width = 1, height = 1;
    // Nothing is at this title's path yet. In the second pass the WAD's banner is still under
    // title/00010001/57564c41, but the disc's title belongs under title/00010000/56544445.
    EXPECT_TRUE(volume->GetBanner(&width, &height).empty());
    EXPECT_EQ(width, 0u);

    const std::vector<u32> expected = PlaceBanner("wii", c.title_id, 29344);
    // The same volume object was asked before the file existed, so its earlier empty answer must
    // not stick.
    EXPECT_TRUE(volume->GetBanner(&width, &height) == expected) << c.image;
    EXPECT_EQ(width, 192u);
    EXPECT_EQ(height, 64u);
  }
}
