#pragma once

// A copy of the bundled demo's disc with files of a test's own added to its file system, packed
// by disc-pack from the demo's build: the extracted game folder and its disc image.

#include <filesystem>
#include <string>
#include <vector>

struct DemoDiscFile
{
  std::string name; // under files/, "/" between folders
  std::string contents;
};

struct DemoDiscCopy
{
  std::filesystem::path game; // the game folder (sys/ and files/)
  std::filesystem::path dol;  // its sys/main.dol, which demo-run boots as the disc
  std::filesystem::path iso;  // the disc image
};

// Packs the demo's disc into `folder` with its own files and `extra` added; the disc ID and
// title are the build's. False with the reason in `error` when anything fails.
bool MakeDemoDiscCopy(const std::filesystem::path& folder, const std::vector<DemoDiscFile>& extra,
                      DemoDiscCopy& copy, std::string& error);

// The demo's optional file giving the number of fields it runs.
inline constexpr char kDemoFieldsFile[] = "fields.txt";
