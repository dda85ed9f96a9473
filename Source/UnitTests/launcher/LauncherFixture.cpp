/*
 * Prepares the folders, disc images and reference trees of the launcher tests and runs the
 * launcher as a separate process. Images start from the demo's ISO and are converted by wit, by a
 * Python tool for RVZ, or in memory for TGC. Extracted folders are read into maps of whole file
 * contents, so a test can compare two trees with one equality check.
 */
#include "LauncherFixture.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "TestSupport/Disc/TGCImage.h"
#include "runner/Settings/GameRoot.h"

namespace fs = std::filesystem;

namespace LauncherTest
{
namespace
{
std::string Quote(const fs::path& path)
{
  return TestPeer::ShellQuote(path.string());
}
} // namespace

// A file that cannot be opened reads as an empty string. Binary mode keeps line endings as they
// are, which the byte for byte comparisons rely on.
std::string ReadText(const fs::path& path)
{
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text)
{
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A missing sys/ or files/ is skipped without an error, so the result can be partial or empty.
// Folders themselves are not recorded.
Tree ReadGameTree(const fs::path& root)
{
  Tree tree;
  for (const char* top : {"sys", "files"})
  {
    if (!fs::is_directory(root / top))
      continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top))
    {
      if (entry.is_regular_file())
        tree[fs::relative(entry.path(), root).string()] = ReadText(entry.path());
    }
  }
  return tree;
}

std::vector<std::string> ListAll(const fs::path& folder)
{
  std::vector<std::string> paths;
  if (!fs::exists(folder))
    return paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    paths.push_back(fs::relative(entry.path(), folder).string());
  // Directory iteration has no specified order; sorting makes the list repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

fs::path DemoIso()
{
  return fs::path(VELMORA_DEMO_OUT_DIR) / "DKVN35.iso";
}

std::string DemoPin()
{
  return corvane::frontend::Sha256OfFile(fs::path(VELMORA_DEMO_OUT_DIR) / "game/sys/main.dol")
      .value_or("");
}

Tree WitTree(const fs::path& image, const fs::path& scratch)
{
  const fs::path out = scratch / "wit-extract";
  // The scratch folder may be used more than once, and a tree left from another image could be
  // picked up below.
  fs::remove_all(out);
  bool ok = false;
  TestPeer::Run("wit extract -q " + Quote(image) + " " + Quote(out), &ok);
  EXPECT_TRUE(ok) << "wit extract " << image;
  // wit puts the data partition in a folder of its own, beside its setup files.
  for (const auto& entry : fs::directory_iterator(out))
  {
    if (fs::is_directory(entry.path() / "sys"))
      return ReadGameTree(entry.path());
  }
  return {};
}

fs::path MakeDemoImage(const std::string& format, const fs::path& folder)
{
  fs::create_directories(folder);
  const fs::path image = folder / ("DKVN35." + format);
  bool ok = false;
  if (format == "iso")
  {
    fs::copy_file(DemoIso(), image, fs::copy_options::overwrite_existing);
    ok = true;
  }
  else if (format == "tgc")
  {
    const std::string iso = ReadText(DemoIso());
    const DiscTest::TGC tgc = DiscTest::MakeTGC(std::vector<u8>(iso.begin(), iso.end()));
    WriteText(image, std::string(tgc.file.begin(), tgc.file.end()));
    ok = true;
  }
  else if (format == "rvz")
  {
    // RVZ is made in two steps: the WIA is written into the same folder first, stays there, and is
    // then transcoded.
    const fs::path wia = MakeDemoImage("wia", folder);
    TestPeer::Run("python3 " + Quote(VELMORA_RVZ_TOOL) + " transcode " + Quote(wia) + " " +
                      Quote(image) + " 0x20000 >/dev/null",
                  &ok);
  }
  else
  {
    // The other formats share their name with wit's option, so "gcz" becomes "--gcz". WIA alone
    // also names its compression, here none.
    const std::string option = format == "wia" ? "--wia=NONE" : "--" + format;
    TestPeer::Run("wit copy -q -o " + option + " " + Quote(DemoIso()) + " " + Quote(image), &ok);
  }
  EXPECT_TRUE(ok) << "making the " << format << " image";
  return image;
}

// copy_file refuses to overwrite, so a second Install on the same TempFolder would throw.
Install::Install(const TempFolder& folder)
    : m_bin(folder.Path() / "bin"), m_home(folder.Path() / "home")
{
  fs::create_directories(m_bin);
  fs::create_directories(m_home);
  fs::copy_file(VELMORA_LAUNCHER, Program());
}

TestPeer::PeerResult Install::Run(const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& environment) const
{
  // The test's own environment is inherited, so the two Windows variables are removed: a
  // LOCALAPPDATA set there could move the user data away from UserData().
  std::vector<std::string> argv = {"env",
                                   "-u",
                                   "LOCALAPPDATA",
                                   "-u",
                                   "USERPROFILE",
                                   "HOME=" + m_home.string(),
                                   "XDG_DATA_HOME=" + (m_home / "data").string()};
  // env reads assignments only up to the program name. Placed after it, they would reach the
  // launcher as arguments.
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.push_back(Program().string());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return TestPeer::RunProgram(argv);
}

// A final newline does not produce an empty last entry: "a\nb\n" gives two lines, and so does
// "a\nb".
std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line))
    lines.push_back(line);
  return lines;
}
} // namespace LauncherTest
