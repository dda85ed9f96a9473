// The game INI's patch, Action Replay and Gecko lines and sections.
#include <fmt/format.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "Core/ActionReplay.h"
#include "Core/GeckoCode.h"
#include "Core/PatchEngine.h"
#include "FuzzSupport.h"

namespace
{
// Feeds one input to the cheat parsers twice: first line by line to the three single-line parsers,
// then as a whole INI file to the three section loaders. The line pass checks what a parser
// returns against the text it was given, and the file pass checks that loaded patches and Gecko
// codes have names. Lines that fail to parse are simply passed over.
Fuzz::Bytes FromText(std::string_view text)
{
  return Fuzz::Bytes(text.begin(), text.end());
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // One seed for each kind of section. They mix accepted forms with a line that is no code, and
  // the patch seed uses both ':' and '=' after the address.
  return {
      FromText("[OnFrame]\n$Patch\n0x80003100:dword:0x60000000\n0x80003104=word:1:0x5678\n"
               "[OnFrame_Enabled]\n$Patch\n"),
      FromText("[ActionReplay]\n$Code\n04300000 0BADF00D\n00000000 80300010\n"
               "ABCD-EFGH-JKLMN\n[ActionReplay_Disabled]\n$Code\n"),
      FromText("[Gecko]\n+$Code [Someone]\n*note\n04300000 0BADF00D\nnot hex\n"),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // The static initialiser runs once per process, before the first parse, so malformed lines raise
  // no alerts.
  static const bool quiet = []
  {
    Common::SetAlertsEnabled(false);
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Each line goes to all three parsers, whatever section it stands in.
  for (const std::string& line : Common::SplitString(text, '\n'))
  {
    if (const auto write = PatchEngine::ParsePatchLine(line))
    {
      // A parsed entry written out again reads back the same.
      static constexpr const char* kWidths[] = {"byte", "word", "dword"};
      // The width's numeric value indexes kWidths, so the names must keep the enum's order. The
      // seed's 0x80003104=word:1:0x5678 comes out as 0x80003104:word:0x1:0x5678.
      std::string again = fmt::format("{:#x}:{}:{:#x}", write->address,
                                      kWidths[static_cast<u32>(write->width)], write->value);
      if (write->conditional)
        again += fmt::format(":{:#x}", write->compare_value);
      // Two optionals are compared, so text that no longer parses fails the check as well.
      VELMORA_FUZZ_CHECK(PatchEngine::ParsePatchLine(again) == write);
    }
    const ActionReplay::ParsedLine ar = ActionReplay::ParseCodeLine(line);
    // Thirteen is the length without dashes: ABCD-EFGH-JKLMN gives 4 + 4 + 5.
    if (const auto* encrypted = std::get_if<ActionReplay::EncryptedLine>(&ar))
      VELMORA_FUZZ_CHECK(encrypted->size() == 13);
    if (const auto gecko = Gecko::ParseCodeLine(line))
      VELMORA_FUZZ_CHECK(gecko->source_text == line);
  }

  const std::filesystem::path path = Fuzz::FreshScratchFolder() / "game.ini";
  Fuzz::WriteFile(path, std::span<const u8>(data, size));
  Common::IniFile ini;
  ini.Load(path.string());
  // Passed as the second INI, so that whatever loads comes from the input alone.
  const Common::IniFile empty;
  std::vector<PatchEngine::GamePatch> patches;
  PatchEngine::ReadPatchSection("OnFrame", patches, ini, empty);
  for (const PatchEngine::GamePatch& patch : patches)
    VELMORA_FUZZ_CHECK(!patch.name.empty());
  ActionReplay::LoadCodes(ini, empty);
  for (const Gecko::GeckoCode& code : Gecko::LoadCodes(ini, empty))
    VELMORA_FUZZ_CHECK(!code.name.empty());
  return 0;
}
