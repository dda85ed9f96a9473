// INI files: load, save and load again. A saved file loads back with the same values and lines
// as the file it was saved from, whatever more saves follow.
#include <string>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "FuzzSupport.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const std::string text = "\xEF\xBB\xBF[Core]\n"
                           "CPUCore = 1\n"
                           "  #Indented = \"quoted\"\n"
                           "# comment\n"
                           "[Gecko]\n"
                           "$Infinite lives\n"
                           "04001234 60000000\n"
                           "*Switch\n"
                           "[Empty]\n"
                           "[Values]\r\n"
                           "Path = C:\\Games\\a = b\r\n"
                           " = no key\n";
  return {Bytes(text.begin(), text.end())};
}

namespace
{
std::string SaveToText(Common::IniFile& ini, const std::string& path)
{
  VELMORA_FUZZ_CHECK(ini.Save(path));
  std::string text;
  VELMORA_FUZZ_CHECK(File::ReadFileToString(path, text));
  return text;
}

// What a reader of the file sees: every value, and every raw line as GetLines gives it. A line
// ending is "\n" with an optional "\r" before it, so a raw line's own trailing "\r" is read as
// part of the ending on the next load, and a line left empty is dropped: the format, not a
// finding. An empty section is not saved, so it is not part of what a reader sees either.
std::string Contents(const Common::IniFile& ini)
{
  std::string text;
  for (const Common::IniFile::Section& section : ini.GetSections())
  {
    std::vector<std::string> lines;
    ini.GetLines(section.GetName(), &lines, false);
    std::string body;
    for (const auto& [key, value] : section.GetValues())
      body += key + "=" + value + "\n";
    for (std::string line : lines)
    {
      while (!line.empty() && line.back() == '\r')
        line.pop_back();
      if (!line.empty())
        body += line + "\n";
    }
    if (!body.empty())
      text += "[" + section.GetName() + "]\n" + body;
  }
  return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string path = (Fuzz::FreshScratchFolder() / "settings.ini").string();
  Fuzz::WriteFile(path, {data, size});
  Common::IniFile first;
  if (!first.Load(path))
    return 0;
  SaveToText(first, path);

  Common::IniFile second;
  VELMORA_FUZZ_CHECK(second.Load(path));
  for (const Common::IniFile::Section& section : first.GetSections())
  {
    for (const auto& [key, value] : section.GetValues())
    {
      const Common::IniFile::Section* reloaded = second.GetSection(section.GetName());
      std::string loaded;
      VELMORA_FUZZ_CHECK(reloaded && reloaded->Get(key, &loaded));
    }
  }
  VELMORA_FUZZ_CHECK(Contents(second) == Contents(first));
  SaveToText(second, path);
  Common::IniFile third;
  VELMORA_FUZZ_CHECK(third.Load(path));
  VELMORA_FUZZ_CHECK(Contents(third) == Contents(second));
  return 0;
}
