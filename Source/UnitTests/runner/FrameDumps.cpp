/*
 * Finds the frames a run dumped, writes the settings that make it dump them, and judges pictures
 * with outside programs. The picture helpers build a shell command, run it through TestPeer::Run
 * and take the verdict from its exit status or printed text. CompareWindowAndOverlay turns a
 * script's report into numbers, and ExpectPictureAndMovieWindow holds those against limits.
 */
#include "FrameDumps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/PeerProcess.h"

namespace fs = std::filesystem;

namespace
{
// The number is what follows the last '_': "frame_12.png" gives 12. Without a '_', rfind's npos
// plus 1 wraps to 0 and the whole stem is parsed; text that doesn't start with a number gives 0.
long DumpNumber(const fs::path& path)
{
  const std::string stem = path.stem().string();
  return std::atol(stem.substr(stem.rfind('_') + 1).c_str());
}
} // namespace

std::vector<fs::path> FrameDumpsInOrder(const fs::path& user)
{
  std::vector<fs::path> dumps;
  const fs::path folder = user / "Dump" / "Frames";
  if (!fs::exists(folder))
    return dumps;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
  {
    if (entry.path().extension() == ".png")
      dumps.push_back(entry.path());
  }
  // Directory order is unspecified, and sorting by name could put 10 before 9, so the frames are
  // ordered by number.
  std::sort(dumps.begin(), dumps.end(),
            [](const fs::path& a, const fs::path& b) { return DumpNumber(a) < DumpNumber(b); });
  return dumps;
}

bool WriteNativeDumpSettings(const fs::path& user, const std::string& graphics)
{
  const fs::path config = user / "Config";
  fs::create_directories(config);
  return File::WriteStringToFile(
             (user / "config.ini").string(),
             "[Video]\nresolution=640x528\nmsaa=1\nssaa=false\nanisotropy=0\n") &&
         File::WriteStringToFile((config / "Orvex.ini").string(),
                                 "[Movie]\nDumpFrames = True\nDumpFramesSilent = True\n") &&
         File::WriteStringToFile((config / "GFX.ini").string(), graphics);
}

std::string CheckFrameDump(const fs::path& dump, const std::string& size, const std::string& probes,
                           bool* ok)
{
  // size and probes reach the shell unquoted, so they must be plain words. 2>&1 puts the script's
  // errors into the returned text.
  std::string command = std::string(VELMORA_PYTHON_PIL) + " " VELMORA_FRAME_CHECK " " +
                        TestPeer::ShellQuote(dump.string());
  if (!size.empty())
    command += " --size " + size;
  if (!probes.empty())
    command += " --probe " + probes;
  return TestPeer::Run(command + " 2>&1", ok);
}

std::size_t ColoursOfPng(const fs::path& path)
{
  // Errors go to /dev/null, so a failed run that prints nothing gives 0 instead of text that stoul
  // would throw on. Alpha is dropped first: pixels that differ only in it count as one colour.
  const std::string out = TestPeer::Run(
      std::string(VELMORA_PYTHON_PIL) + " -c " +
      TestPeer::ShellQuote("import sys\nfrom PIL import Image\n"
                           "print(len(set(Image.open(sys.argv[1]).convert('RGB').getdata())))") +
      " " + TestPeer::ShellQuote(path.string()) + " 2>/dev/null");
  return out.empty() ? 0 : std::stoul(out);
}

bool CaptureWindow(const std::string& display, const std::string& window, const fs::path& png,
                   std::string* output)
{
  // DISPLAY is set for xwd only, and the pipeline's status is that of convert, its last command.
  bool ok = false;
  *output = TestPeer::Run("DISPLAY=" + display + " xwd -silent -id " + window +
                              " | convert xwd:- " + TestPeer::ShellQuote(png.string()) + " 2>&1",
                          &ok);
  return ok;
}

std::optional<WindowOverlay> CompareWindowAndOverlay(const fs::path& capture,
                                                     const std::vector<fs::path>& dumps,
                                                     std::string* report)
{
  std::string command = std::string(VELMORA_PYTHON_PIL) + " " +
                        TestPeer::ShellQuote(VELMORA_TEST_SOURCE_DIR "/runner/window_overlay.py") +
                        " " + TestPeer::ShellQuote(capture.string());
  for (const fs::path& dump : dumps)
    command += " " + TestPeer::ShellQuote(dump.string());
  bool ok = false;
  *report = TestPeer::Run(command + " 2>&1", &ok);
  if (!ok)
    return std::nullopt;
  WindowOverlay overlay;
  std::size_t start = 0;
  while (start < report->size())
  {
    std::size_t end = report->find('\n', start);
    if (end == std::string::npos)
      end = report->size();
    const std::string line = report->substr(start, end - start);
    start = end + 1;
    OverlayRegion region;
    if (std::sscanf(line.c_str(), "outside %lf", &overlay.outside) == 1)
      continue;
    // All six numbers must parse: "region 500 80 627 140 text 55 backdrop 3.5" is kept, while a
    // line cut short is skipped.
    if (std::sscanf(line.c_str(), "region %d %d %d %d text %d backdrop %lf", &region.x0, &region.y0,
                    &region.x1, &region.y1, &region.text, &region.backdrop) == 6)
    {
      overlay.regions.push_back(region);
    }
  }
  // A negative outside counts as no result, even if regions were read; report still holds the
  // script's text.
  if (overlay.outside < 0.0)
    return std::nullopt;
  return overlay;
}

void ExpectPictureAndMovieWindow(const fs::path& capture, const std::vector<fs::path>& dumps)
{
  constexpr int kFontSize = 13;
  constexpr int kFirstWidth = 640;
  std::string report;
  const std::optional<WindowOverlay> overlay = CompareWindowAndOverlay(capture, dumps, &report);
  // A failed ASSERT returns from this function only, before overlay is dereferenced; the caller
  // runs on.
  ASSERT_TRUE(overlay.has_value()) << report;
  EXPECT_LE(overlay->outside, 2.0) << report;
  // The movie window is recognised by its right edge, one font size in from the picture's: 640 -
  // 13 = 627, so 624 to 630 passes.
  const auto movie = std::find_if(overlay->regions.begin(), overlay->regions.end(),
                                  [](const OverlayRegion& region)
                                  { return std::abs(region.x1 - (kFirstWidth - kFontSize)) <= 3; });
  ASSERT_NE(movie, overlay->regions.end()) << report;
  EXPECT_NEAR(movie->y0, 80, 3) << report;
  EXPECT_GE(movie->x1 - movie->x0, 5 * kFontSize) << report;
  EXPECT_GE(movie->y1 - movie->y0, 3 * kFontSize) << "a title bar and two lines\n" << report;
  EXPECT_GE(movie->text, 40) << report;
  // Blended over the picture as the UI's pipeline blends.
  EXPECT_LE(movie->backdrop, 6.0) << report;
  // The on-screen messages are off (their number and widths follow the driver's strings and the
  // machine's speed), so the movie window is the only overlay window.
  EXPECT_EQ(overlay->regions.size(), 1u) << report;
}
