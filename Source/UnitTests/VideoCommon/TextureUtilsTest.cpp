/*
 * Tests how dumped textures are named and how the dump writer stores texture levels as PNG files.
 * The fixture points the dump folder into a scratch directory and puts an in-memory backend in
 * place of the global one. A test decodes a known byte pattern into a texture, passes it to the
 * writer and then looks at what is on disk. Since the dump path and the backend are process-wide,
 * SetUp keeps the old values and TearDown puts them back.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/GraphicsSettings.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/Video/MemoryTexture.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Textures/TextureUtils.h"

namespace
{
// Debian's Pillow is installed for the system interpreter.
constexpr const char* kPython = "/usr/bin/python3";

class TextureDumpWriterTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    m_saved_dump_folder = File::GetUserPath(File::D_DUMPTEXTURES_IDX);
    File::SetUserPath(File::D_DUMPTEXTURES_IDX, (m_scratch.Path() / "Dump/Textures/").string());
    // The writer uses this id as the name of the directory under the dump path, so it has to match
    // the last part of Folder().
    m_console->game_id_override = "DKVN35";
    // The exchange installs the new backend and hands ownership of the old one to the fixture.
    // Moving it back in TearDown destroys the MemoryGfx.
    m_saved_gfx = std::exchange(g_gfx, std::make_unique<MemoryGfx>());
  }
  void TearDown() override
  {
    g_gfx = std::move(m_saved_gfx);
    File::SetUserPath(File::D_DUMPTEXTURES_IDX, m_saved_dump_folder);
    VideoFixture::TearDown();
  }

  std::filesystem::path Folder() const { return m_scratch.Path() / "Dump/Textures/DKVN35"; }

  // A texture of two levels whose texels are the guest's bytes decoded.
  std::unique_ptr<MemoryTexture> MakeTexture(TextureFormat format, u32 width, u32 height,
                                             std::vector<u8>* level0)
  {
    // Two levels are declared but just level 0 is loaded below. Level 1 is there so that a mip
    // dump can be requested; the tests check its file, not its texels.
    auto texture = std::make_unique<MemoryTexture>(
        TextureConfig(width, height, 2, 1, 1, AbstractTextureFormat::RGBA8, 0,
                      AbstractTextureType::Texture_2DArray));
    std::vector<u8> guest(static_cast<std::size_t>(TextureDecoder::GetTextureSizeInBytes(
        static_cast<int>(width), static_cast<int>(height), format)));
    // The shifted term changes the pattern every 32 bytes, and the cast keeps the low eight bits:
    // byte 32 is 1184 + 1 = 1185, stored as 161.
    for (std::size_t i = 0; i < guest.size(); ++i)
      guest[i] = static_cast<u8>(i * 37 + (i >> 5));
    level0->resize(static_cast<std::size_t>(width) * height * 4);
    // A fatal ASSERT needs a void function, so this check is non-fatal. The palette is empty
    // because neither RGB5A3 nor I8 uses one.
    EXPECT_TRUE(TextureDecoder::Decode(*level0, guest, static_cast<int>(width),
                                       static_cast<int>(height), format, {}, TLUTFormat::IA8));
    texture->Load(0, width, height, width, level0->data(), level0->size(), 0);
    return texture;
  }

  TestPeer::ScratchDir m_scratch;

private:
  std::string m_saved_dump_folder;
  std::unique_ptr<AbstractGfx> m_saved_gfx;
};

std::string ReadFile(const std::filesystem::path& path)
{
  std::string text;
  File::ReadFileToString(path.string(), text);
  return text;
}
} // namespace

TEST(TextureUtilsTest, DumpFileStems)
{
  EXPECT_EQ(VideoCommon::DumpFileStem("tex1_64x32_0123456789abcdef_6", 0, false),
            "tex1_64x32_0123456789abcdef_6");
  // The "_arb" part comes before the mip suffix, and level 0 gets no mip suffix.
  EXPECT_EQ(VideoCommon::DumpFileStem("tex1_64x32_m_0123456789abcdef_6", 2, true),
            "tex1_64x32_m_0123456789abcdef_6_arb_mip2");
  EXPECT_EQ(VideoCommon::DumpFileStem("tex1_8x8_m_x_1", 1, false), "tex1_8x8_m_x_1_mip1");
}

TEST_F(TextureDumpWriterTest, DumpsAreValidPNGsOfTheDecodedTexels)
{
  std::vector<u8> texels;
  const std::unique_ptr<MemoryTexture> texture = MakeTexture(TextureFormat::RGB5A3, 16, 8, &texels);
  VideoCommon::TextureDumpWriter writer(*m_console);
  {
    // The capture opens after the writer was constructed, so the message has to come from the
    // first WriteLevel call.
    LogCapture log({"VIDEO"});
    writer.WriteLevel(*texture, "tex1_16x8_m_0011223344556677_5", 0, false);
    EXPECT_TRUE(log.Contains("Found 0 dumped textures that will not be re-dumped."));
  }
  writer.WriteLevel(*texture, "tex1_16x8_m_0011223344556677_5", 1, false);

  const std::filesystem::path level0 = Folder() / "tex1_16x8_m_0011223344556677_5.png";
  const std::filesystem::path level1 = Folder() / "tex1_16x8_m_0011223344556677_5_mip1.png";
  ASSERT_TRUE(std::filesystem::exists(level0));
  ASSERT_TRUE(std::filesystem::exists(level1));

  if (TestPeer::ProgramOnPath("pngcheck"))
  {
    for (const auto& path : {level0, level1})
    {
      const TestPeer::PeerResult check = TestPeer::RunProgram({"pngcheck", path.string()});
      EXPECT_EQ(check.status, 0) << check.out;
    }
  }
  if (std::filesystem::exists(kPython))
  {
    // The header goes through Python's text layer and the texels through the raw buffer below it.
    // Without the flush the header could arrive after the texels. The mode is printed before
    // convert(), which would hide a file that was not RGBA.
    const TestPeer::PeerResult pixels =
        TestPeer::RunProgram({kPython, "-c",
                              "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                              "print(im.mode, im.size[0], im.size[1])\nsys.stdout.flush()\n"
                              "sys.stdout.buffer.write(im.convert('RGBA').tobytes())\n",
                              level0.string()});
    ASSERT_EQ(pixels.status, 0) << pixels.out;
    const std::string header = "RGBA 16 8\n";
    ASSERT_EQ(pixels.out.substr(0, header.size()), header);
    EXPECT_EQ(pixels.out.substr(header.size()), std::string(texels.begin(), texels.end()));
  }
}

TEST_F(TextureDumpWriterTest, EachLevelIsWrittenOnceAndDumpsOnDiskAreKept)
{
  // A dump of the same name in a sub-folder counts, whatever its contents.
  std::filesystem::create_directories(Folder() / "sorted");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // writer looks for it.
  std::ofstream(Folder() / "sorted" / "tex1_8x8_aaaa_1.png") << "kept";

  std::vector<u8> texels;
  const std::unique_ptr<MemoryTexture> texture = MakeTexture(TextureFormat::I8, 8, 8, &texels);
  VideoCommon::TextureDumpWriter writer(*m_console);
  {
    LogCapture log({"VIDEO"});
    writer.WriteLevel(*texture, "tex1_8x8_aaaa_1", 0, false);
    EXPECT_TRUE(log.Contains("Found 1 dumped textures that will not be re-dumped."));
  }
  EXPECT_FALSE(std::filesystem::exists(Folder() / "tex1_8x8_aaaa_1.png"));

  writer.WriteLevel(*texture, "tex1_8x8_bbbb_1", 0, false);
  const std::filesystem::path written = Folder() / "tex1_8x8_bbbb_1.png";
  ASSERT_TRUE(std::filesystem::exists(written));
  const std::string first = ReadFile(written);
  std::filesystem::remove(written);
  // The second request of a level in one run writes nothing, even when the file went away.
  writer.WriteLevel(*texture, "tex1_8x8_bbbb_1", 0, false);
  EXPECT_FALSE(std::filesystem::exists(written));

  // Level 1 is still written after level 0 of the same texture, so a finished level does not block
  // the others.
  writer.WriteLevel(*texture, "tex1_8x8_bbbb_1", 1, true);
  EXPECT_TRUE(std::filesystem::exists(Folder() / "tex1_8x8_bbbb_1_arb_mip1.png"));
  EXPECT_FALSE(first.empty());
}
