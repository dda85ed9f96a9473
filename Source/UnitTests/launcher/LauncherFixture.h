#pragma once

// The launcher's test setting: an install folder with a copy of the program (and, when asked,
// the stub runner and a module file beside it), a home folder for the user data, and the
// demo's disc with images made of it by wit.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace LauncherTest
{
// Relative path under sys/ and files/ -> contents, of an extracted game folder.
using Tree = std::map<std::string, std::string>;
Tree ReadGameTree(const std::filesystem::path& root);
// Every path below the folder, relative, for "nothing else was written" checks.
std::vector<std::string> ListAll(const std::filesystem::path& folder);
std::string ReadText(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, const std::string& text);

// The demo's disc image and its game folder, from the build.
std::filesystem::path DemoIso();
// The SHA-256 of the demo's sys/main.dol: the pin the launcher under test is built with.
std::string DemoPin();
// The tree wit extracts from the image (its setup files aside).
Tree WitTree(const std::filesystem::path& image, const std::filesystem::path& scratch);

// An image of the demo's disc in `format` ("iso", "wbfs", "ciso", "gcz", "wdf", "wia", "rvz",
// "tgc") written into the folder.
std::filesystem::path MakeDemoImage(const std::string& format, const std::filesystem::path& folder);

class Install
{
public:
  explicit Install(const TempFolder& folder);
  const std::filesystem::path& Bin() const { return m_bin; }
  const std::filesystem::path& Home() const { return m_home; }
  // XDG_DATA_HOME/VelmoraRecomp.
  std::filesystem::path UserData() const { return m_home / "data" / "VelmoraRecomp"; }
  std::filesystem::path Program() const { return m_bin / "VelmoraRecomp"; }

  // Runs the installed launcher with only this install's folders in its environment.
  TestPeer::PeerResult Run(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment = {}) const;

private:
  std::filesystem::path m_bin;
  std::filesystem::path m_home;
};

std::vector<std::string> Lines(const std::string& text);
} // namespace LauncherTest
