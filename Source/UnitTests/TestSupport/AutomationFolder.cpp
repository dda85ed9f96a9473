#include "TestSupport/AutomationFolder.h"

#include <fstream>

void DropCommandFile(const std::filesystem::path& automation, const std::string& name,
                     const std::string& text)
{
  std::filesystem::create_directories(automation / "commands");
  const std::filesystem::path part = automation / (name + ".part");
  std::ofstream(part, std::ios::binary) << text;
  std::filesystem::rename(part, automation / "commands" / name);
}
