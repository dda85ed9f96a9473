/*
 * Feeds a known 64x48 texture to a FrameDumper and judges the PNG files it writes with outside
 * tools, pngcheck and Python's PIL, rather than with the emulator's own image code. A frame goes
 * in as a dump request followed by the frame-end event. Tests then wait for the screenshot event
 * or shut dumping down before they open a file. The global graphics object and the user path for
 * dumped frames are swapped for the fixture's own and put back afterwards.
 */
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/Video/VideoFixture.h"
#include "TestSupport/Video/WindowGfx.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Presentation/FrameDumper.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"
#include "VideoCommon/Presentation/Present.h"

namespace
{
using namespace std::chrono_literals;

// A Python with PIL: the one on PATH, else the system's.
std::string PythonWithPil()
{
  // The success of the import decides, with its error text thrown away. The probe runs again on
  // each call.
  bool ok = false;
  TestPeer::Run("python3 -c 'import PIL' 2>/dev/null", &ok);
  return ok ? "python3" : "/usr/bin/python3";
}

// "mode width height r,g,b" of a PNG and the pixel at (x, y), as PIL reads it.
std::string DescribePng(const std::string& path, int x, int y)
{
  // Path and coordinates go in as arguments rather than into the script text, so a path with
  // quotes can't break the script. The result keeps print's newline, which expectations must
  // include.
  return TestPeer::Run(
      PythonWithPil() + " -c " +
      TestPeer::ShellQuote("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                           "p = im.getpixel((int(sys.argv[2]), int(sys.argv[3])))\n"
                           "print(im.mode, im.size[0], im.size[1], ','.join(map(str, p)))") +
      " " + TestPeer::ShellQuote(path) + " " + std::to_string(x) + " " + std::to_string(y));
}

bool PngChecks(const std::string& path)
{
  return TestPeer::RunCommand("pngcheck -q " + TestPeer::ShellQuote(path)).status == 0;
}

class FrameDumperTest : public VideoFixture
{
protected:
  // The path and the graphics object are saved before they are replaced. The texture comes from
  // the new object, so it has to be created after the swap.
  void SetUp() override
  {
    VideoFixture::SetUp();
    m_saved_frames = File::GetUserPath(File::D_DUMPFRAMES_IDX);
    File::SetUserPath(File::D_DUMPFRAMES_IDX, m_folder / "Frames/");
    ASSERT_TRUE(File::CreateDir(m_folder / "Frames"));
    m_saved_gfx = std::exchange(g_gfx, std::make_unique<WindowGfx>());
    m_dumper = std::make_unique<FrameDumper>();
    OSD::ClearMessages();
    // Red follows x, green follows y.
    m_texture = g_gfx->CreateTexture(TextureConfig(64, 48, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                                   AbstractTextureType::Texture_2DArray),
                                     "");
    auto& texture = static_cast<HostTexture&>(*m_texture);
    // The lowest byte is red, so texel (10, 20) holds red 10 * 4 = 40, green 20 * 5 = 100 and blue
    // 77. The largest values, 63 * 4 = 252 and 47 * 5 = 235, still fit a byte.
    for (u32 y = 0; y < 48; ++y)
    {
      for (u32 x = 0; x < 64; ++x)
        texture.SetTexel(x, y, 0xFF000000 | 77 << 16 | (y * 5) << 8 | (x * 4));
    }
  }
  // The dumper and the texture go while the graphics object they were made with is still
  // installed.
  void TearDown() override
  {
    m_dumper.reset();
    m_texture.reset();
    g_gfx = std::move(m_saved_gfx);
    File::SetUserPath(File::D_DUMPFRAMES_IDX, m_saved_frames);
    VideoFixture::TearDown();
  }

  WindowGfx& Gfx() const { return static_cast<WindowGfx&>(*g_gfx); }
  std::string DumpPath(int index) const
  {
    return m_folder / ("Frames/framedump_" + std::to_string(index) + ".png");
  }
  void DumpFrame(const Rectangle& target)
  {
    m_dumper->DumpCurrentFrame(m_texture.get(), {0, 0, 64, 48}, target);
    VideoEvents::FrameEndEvent.Trigger(*m_console);
  }
  std::size_t FilesInFrames() const
  {
    // Counts whatever lies directly in the folder, so a stray file beside the expected PNG shows
    // up too.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(m_folder.Path() / "Frames"))
    {
      ++count;
    }
    return count;
  }

  TempFolder m_folder;
  std::unique_ptr<FrameDumper> m_dumper;
  std::unique_ptr<AbstractTexture> m_texture;

private:
  std::string m_saved_frames;
  std::unique_ptr<AbstractGfx> m_saved_gfx;
};
} // namespace

TEST_F(FrameDumperTest, AScreenshotWritesOnePngAndItsMessage)
{
  const std::string path = m_folder / "Frames/shot.png";
  EXPECT_FALSE(m_dumper->IsFrameDumping());
  // A pending screenshot alone makes the dumper active, without the dump setting; once it is
  // written the dumper is idle again.
  m_dumper->SaveScreenshot(path);
  EXPECT_TRUE(m_dumper->IsFrameDumping());
  DumpFrame({0, 0, 64, 48});
  // The file is opened only after this event; 60 seconds is just the limit before the test gives
  // up.
  ASSERT_TRUE(m_dumper->GetScreenshotSavedEvent().WaitFor(60s));
  // The same size is read back without scaling.
  EXPECT_EQ(Gfx().scales, 0);

  EXPECT_TRUE(PngChecks(path));
  EXPECT_EQ(DescribePng(path, 10, 20), "RGB 64 48 40,100,77\n");
  EXPECT_EQ(OSD::GetMessageTexts(), std::vector<std::string>{"Screenshot saved to " + path});
  EXPECT_EQ(FilesInFrames(), 1u);
  EXPECT_FALSE(m_dumper->IsFrameDumping());
  EXPECT_EQ(m_dumper->GetRequiredResolutionLeastCommonMultiple(), 1);
}

TEST_F(FrameDumperTest, DumpsNumberFromOneAndAreScaledToTheTargetSize)
{
  Config::SetCurrent(Config::MAIN_MOVIE_DUMP_FRAMES, true);
  EXPECT_EQ(m_dumper->GetRequiredResolutionLeastCommonMultiple(), 4);
  for (int frame = 0; frame < 3; ++frame)
    DumpFrame({0, 0, 32, 24});
  // Shutting down comes before the checks so that the files are finished when they are read.
  m_dumper->ShutdownFrameDumping();
  // One scaling for each of the three frames, 64x48 down to 32x24.
  EXPECT_EQ(Gfx().scales, 3);
  EXPECT_EQ(Gfx().texture_names.back(), "Frame dump render texture");
  for (int index = 1; index <= 3; ++index)
  {
    EXPECT_TRUE(PngChecks(DumpPath(index))) << index;
    // Half size: pixel (5, 10) is the texture's (10, 20).
    EXPECT_EQ(DescribePng(DumpPath(index), 5, 10), "RGB 32 24 40,100,77\n") << index;
  }
  EXPECT_FALSE(File::Exists(DumpPath(4)));
}

TEST_F(FrameDumperTest, AnExistingFirstDumpAsksBeforeOverwriting)
{
  ASSERT_TRUE(File::WriteStringToFile(DumpPath(1), "kept"));
  Config::SetCurrent(Config::MAIN_MOVIE_DUMP_FRAMES, true);
  m_alerts.clear();
  // The answer has to be in place before the frame that raises the question.
  m_alerts.AnswerQuestions(false);
  DumpFrame({0, 0, 64, 48});
  m_dumper->ShutdownFrameDumping();
  EXPECT_TRUE(m_alerts.Saw("Frame dump image(s) '" + DumpPath(1) + "' already exists. Overwrite?"));
  // Refusing also switches the setting off, which is why it is set again below.
  EXPECT_FALSE(Config::Get(Config::MAIN_MOVIE_DUMP_FRAMES));
  std::string kept;
  ASSERT_TRUE(File::ReadFileToString(DumpPath(1), kept));
  EXPECT_EQ(kept, "kept");

  // Silent dumping overwrites without asking.
  m_alerts.clear();
  Config::SetCurrent(Config::MAIN_MOVIE_DUMP_FRAMES, true);
  Config::SetCurrent(Config::MAIN_MOVIE_DUMP_FRAMES_SILENT, true);
  DumpFrame({0, 0, 64, 48});
  m_dumper->ShutdownFrameDumping();
  EXPECT_TRUE(m_alerts.texts().empty());
  EXPECT_TRUE(PngChecks(DumpPath(1)));
}

TEST_F(FrameDumperTest, ThePresenterRaisesDumpSizesToMultiplesOfFour)
{
  // The presenter reaches the dumper through the global, so the fixture lends its own for this
  // test.
  auto saved_dumper = std::exchange(g_frame_dumper, std::move(m_dumper));
  auto saved_cache = std::exchange(g_texture_cache, std::make_unique<XfbCache>(*m_console));
  Config::SetCurrent(Config::MAIN_MOVIE_DUMP_FRAMES, true);
  Config::SetCurrent(Config::GFX_FRAME_DUMPS_RESOLUTION_TYPE, 2);
  {
    // The inner scope ends the presenter before the globals are put back.
    VideoCommon::Presenter presenter(*m_console);
    presenter.SetBackbuffer(1280, 960);
    presenter.ViSwap(0x100000, 638, 1276, 478, 0, {});
    VideoEvents::FrameEndEvent.Trigger(*m_console);
    g_frame_dumper->ShutdownFrameDumping();
  }
  // 638 and 478 are not multiples of 4 and go up to 640 and 480. The first 12 characters hold the
  // mode and the size; the pixel is left out of the comparison.
  EXPECT_EQ(DescribePng(DumpPath(1), 0, 0).substr(0, 12), "RGB 640 480 ");
  g_texture_cache = std::move(saved_cache);
  m_dumper = std::exchange(g_frame_dumper, std::move(saved_dumper));
}
