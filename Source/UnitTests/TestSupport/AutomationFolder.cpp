/*
 * Hands over commands by writing a file and renaming it into place, and scans the status file for
 * a key.
 */
#include "TestSupport/AutomationFolder.h"

#include <fstream>

void DropCommandFile(const std::filesystem::path& automation, const std::string& name,
                     const std::string& text)
{
  std::filesystem::create_directories(automation / "commands");
  const std::filesystem::path part = automation / (name + ".part");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // rename.
  std::ofstream(part, std::ios::binary) << text;
  std::filesystem::rename(part, automation / "commands" / name);
}

std::optional<std::string> StatusValue(const std::filesystem::path& automation,
                                       const std::string& key)
{
  std::ifstream in(automation / "status.txt");
  for (std::string line; std::getline(in, line);)
  {
    // The "=" keeps key "frame" from matching "frames=3".
    if (line.starts_with(key + "="))
      return line.substr(key.size() + 1);
  }
  return std::nullopt;
}
