/*
 * Checks how image files in a texture pack are matched to game textures and which folders make up
 * a pack. The fixture points the global user path and video config at a scratch folder, so each
 * test first creates files, then calls HiresTexture::Update to scan them, and only then looks
 * textures up. File names are built from the names TextureInfo computes for synthetic texels and
 * palettes, which keeps hash values out of the tests. The last test needs no scan and calls the
 * folder search directly.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "VideoCommon/Assets/DirectFilesystemAssetLibrary.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Textures/HiresTextures.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Textures/TextureInfo.h"

namespace
{
constexpr const char* kGameId = "DKVN35";

// A pack folder below a scratch user folder, with ImageMagick making the image files.
class HiresTexturesTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The skip returns from SetUp before anything is saved, and GoogleTest still runs TearDown
    // afterwards. The empty m_saved_root tells TearDown so.
    if (!TestPeer::ProgramOnPath("convert"))
      GTEST_SKIP() << "ImageMagick is not installed";
    m_saved_root = File::GetUserPath(File::D_HIRESTEXTURES_IDX);
    // The trailing slash matters: the tests append relative names to m_root by plain
    // concatenation.
    m_root = (m_scratch.Path() / "Load/Textures/").string();
    File::SetUserPath(File::D_HIRESTEXTURES_IDX, m_root);
    m_saved_config = g_active_config;
    g_active_config.bHiresTextures = true;
    g_active_config.bCacheHiresTextures = false;
    HiresTexture::ClearAll();
  }
  void TearDown() override
  {
    // Nothing was saved when SetUp skipped, and going on would overwrite the global config with a
    // default-constructed one.
    if (m_saved_root.empty())
      return;
    HiresTexture::ClearAll();
    g_active_config = m_saved_config;
    File::SetUserPath(File::D_HIRESTEXTURES_IDX, m_saved_root);
  }

  // An 8x8 image at root/relative made by convert, the format given by the extension.
  void MakeImage(const std::string& relative)
  {
    // The ASSERT below returns only from this helper. A failed conversion marks the test as
    // failed, but the calling test carries on.
    const std::string path = m_root + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Standard error is folded into standard output so that the failure message can show what
    // convert complained about.
    const TestPeer::PeerResult result = TestPeer::RunCommand(
        fmt::format("convert -size 8x8 xc:red {} 2>&1", TestPeer::ShellQuote(path)));
    ASSERT_EQ(result.status, 0) << result.out;
  }

  TestPeer::ScratchDir m_scratch;
  std::string m_root;
  std::string m_saved_root;
  VideoConfig m_saved_config;
};

std::vector<u8> Bytes(std::size_t size, u32 seed)
{
  // Equal seeds give equal data. Different seeds below 256 differ at every index: seed 2 starts 2,
  // 39, 76 and seed 3 starts 3, 40, 77.
  std::vector<u8> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<u8>(i * 37 + seed);
  return bytes;
}

TextureInfo MakeInfo(const std::vector<u8>& data, const std::vector<u8>& palette,
                     TextureFormat format)
{
  // The size is fixed at 8x8, so callers pass 64 bytes of texels for the one-byte formats I8 and
  // C8.
  return TextureInfo(0, data, palette, 0x80001000, format, TLUTFormat::RGB5A3, 8, 8, false, {}, {},
                     std::nullopt);
}
} // namespace

TEST_F(HiresTexturesTest, PackResolvesExactArbitraryMipmapAndWildcardNames)
{
  const std::vector<u8> texels = Bytes(8 * 8, 1);
  // A C8 palette has 256 entries of two bytes, hence 512 bytes.
  const std::vector<u8> palette_a = Bytes(512, 2);
  const std::vector<u8> palette_b = Bytes(512, 3);
  const TextureInfo direct = MakeInfo(texels, {}, TextureFormat::I8);
  // The paletted textures are chosen by what they share: a and b have the same texels with
  // different palettes, while a and other have the same palette with different texels. Thus b can
  // match only through the palette wildcard and other only through the texture wildcard.
  const TextureInfo paletted_a = MakeInfo(texels, palette_a, TextureFormat::C8);
  const TextureInfo paletted_b = MakeInfo(texels, palette_b, TextureFormat::C8);
  const std::vector<u8> other_texels = Bytes(8 * 8, 9);
  const TextureInfo paletted_other = MakeInfo(other_texels, palette_a, TextureFormat::C8);

  const TextureInfo::NameDetails d = direct.ComputeNameDetails();
  const TextureInfo::NameDetails pa = paletted_a.ComputeNameDetails();
  const TextureInfo::NameDetails po = paletted_other.ComputeNameDetails();
  ASSERT_FALSE(pa.palette_name.empty());

  // "_arb" may stand anywhere; the palette wildcard covers every palette of the texels, the
  // texture wildcard every texture with that palette.
  MakeImage(fmt::format("{}/{}_arb.dds", kGameId, d.GetFullName()));
  // This file lies in a subfolder, so the scan has to descend below the game's folder to find it.
  MakeImage(fmt::format("{}/sub/{}.png", kGameId, pa.GetFullName()));
  MakeImage(
      fmt::format("{}/{}_{}_$_{}.png", kGameId, pa.base_name, pa.texture_name, pa.format_name));
  MakeImage(
      fmt::format("{}/{}_${}_{}.dds", kGameId, po.base_name, po.palette_name, po.format_name));
  // substr(5) cuts off the five-character lower-case prefix, leaving a name that differs from a
  // valid one only in the case of its prefix.
  MakeImage(fmt::format("{}/TEX1_{}.png", kGameId, d.GetFullName().substr(5)));

  LogCapture log({"Video"});
  HiresTexture::Update(kGameId);

  struct Case
  {
    const TextureInfo* info;
    std::string id;
    bool arb;
  };
  // The expected id is the name the file was found under, with "$" kept for a wildcard and "_arb"
  // removed. paletted_a fits both its exact file and the palette wildcard, and the exact name
  // wins.
  const Case cases[] = {
      {&direct, d.GetFullName(), true},
      {&paletted_a, pa.GetFullName(), false},
      {&paletted_b, fmt::format("{}_{}_$_{}", pa.base_name, pa.texture_name, pa.format_name),
       false},
      {&paletted_other, fmt::format("{}_${}_{}", po.base_name, po.palette_name, po.format_name),
       false},
  };
  for (const Case& c : cases)
  {
    const std::shared_ptr<HiresTexture> texture = HiresTexture::FindFor(*c.info);
    ASSERT_NE(texture, nullptr) << c.id;
    EXPECT_EQ(texture->AssetId(), c.id);
    EXPECT_EQ(texture->ArbitraryMips(), c.arb) << c.id;
    const auto files = HiresTexture::GetFileLibrary()->GetAssetFiles(c.id);
    ASSERT_EQ(files.size(), 1u) << c.id;
    EXPECT_TRUE(std::filesystem::exists(files.at("texture"))) << c.id;
  }
  // The upper-case prefix is not accepted.
  EXPECT_TRUE(
      HiresTexture::GetFileLibrary()->GetAssetFiles("TEX1_" + d.GetFullName().substr(5)).empty());
  EXPECT_FALSE(log.Contains("already inserted"));
}

TEST_F(HiresTexturesTest, RescanKeepsFirstNamesAndReportsDuplicatesPerFolder)
{
  const std::vector<u8> texels = Bytes(8 * 8, 4);
  const TextureInfo info = MakeInfo(texels, {}, TextureFormat::I8);
  const std::string name = info.ComputeNameDetails().GetFullName();
  // Both files reduce to the same asset name once the extension is gone, which makes them
  // duplicates.
  MakeImage(fmt::format("{}/{}.dds", kGameId, name));
  MakeImage(fmt::format("{}/{}.png", kGameId, name));

  LogCapture log({"Video"});
  HiresTexture::Update(kGameId);
  const auto files = HiresTexture::GetFileLibrary()->GetAssetFiles(name);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.at("texture").extension(), ".dds");

  g_active_config.bCacheHiresTextures = true;
  HiresTexture::Update(kGameId);
  // The capture spans both scans, so a count of 2 means one report for each Update call.
  EXPECT_EQ(log.Count("One or more textures at path"), 2u);
  // Nothing new was found, so nothing was cached by the second scan.
  const std::shared_ptr<HiresTexture> first = HiresTexture::FindFor(info);
  EXPECT_EQ(HiresTexture::FindFor(info), first);

  // An Update with the option off drops what the earlier scans found, so the lookup below returns
  // null.
  g_active_config.bHiresTextures = false;
  HiresTexture::Update(kGameId);
  EXPECT_EQ(HiresTexture::FindFor(info), nullptr);
}

TEST_F(HiresTexturesTest, PackFoldersComeFromTheIdItsPrefixAndMarkerFiles)
{
  std::filesystem::create_directories(m_root + "DKV");
  std::filesystem::create_directories(m_root + "Shared/sub");
  std::filesystem::create_directories(m_root + "Mine/ids");
  std::filesystem::create_directories(m_root + "Other");
  // A marker counts at any depth shown here, but the folder reported is the one directly below the
  // root: Shared/sub/all.txt yields Shared. "all" fits every game, while GALE01 names another id
  // and leaves Other out.
  File::WriteStringToFile(m_root + "Shared/sub/all.txt", "");
  File::WriteStringToFile(m_root + "Mine/ids/DKVN35.txt", "");
  File::WriteStringToFile(m_root + "Other/GALE01.txt", "");
  File::WriteStringToFile(m_root + "DKV.txt", "");

  // DKV.txt lies in the root itself, so the first path element below the root is the file, and its
  // own path is expected.
  const std::set<std::string> expected = {m_root + "DKV", m_root + "DKV.txt", m_root + "Mine",
                                          m_root + "Shared"};
  EXPECT_EQ(GetTextureDirectoriesWithGameId(m_root, kGameId), expected);

  // Once a folder with the full id exists, it takes the place of the one named by the
  // three-character prefix.
  std::filesystem::create_directories(m_root + kGameId);
  EXPECT_TRUE(GetTextureDirectoriesWithGameId(m_root, kGameId).contains(m_root + kGameId));
  EXPECT_FALSE(GetTextureDirectoriesWithGameId(m_root, kGameId).contains(m_root + "DKV"));
}
