#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Common/CommonTypes.h"

namespace Common
{
class IniFile;
}

namespace Core
{
class CPUThreadGuard;
}

// Action Replay cheat codes from the game INI, run against guest memory once per video field.
namespace ActionReplay
{
struct CodeLine
{
  u32 address_word = 0;
  u32 data = 0;

  bool operator==(const CodeLine&) const = default;
};

struct CheatCode
{
  std::string name;
  std::vector<CodeLine> lines;
  bool enabled = false;
  bool enabled_by_default = false;
  bool user_defined = false;
};

struct InvalidLine
{
};
// An enciphered line: its three groups joined to 13 characters.
using EncryptedLine = std::string;
using ParsedLine = std::variant<InvalidLine, CodeLine, EncryptedLine>;

ParsedLine ParseCodeLine(std::string_view line);

// Both documents' "ActionReplay" sections, default first; whether or not cheats are on.
std::vector<CheatCode> LoadCodes(const Common::IniFile& default_ini,
                                 const Common::IniFile& local_ini);
// The enabled codes become the active list (nothing happens while cheats are off).
void ActivateCodes(const std::vector<CheatCode>& codes);
void LoadAndActivateCodes(const Common::IniFile& default_ini, const Common::IniFile& local_ini);
// For the netplay server: the enabled codes become the active list while cheats are on (the list
// stays as it was while they are off); returns a copy of the active list.
std::vector<CheatCode> SetActiveCodesAndList(const std::vector<CheatCode>& codes);
size_t CountActiveCodes();
// For the netplay client before the game starts; the title load activates them.
void StoreSyncedCodes(const std::vector<CheatCode>& codes);
void ActivateSyncedCodes();

// Runs every active code once; a code that fails is dropped from the active list.
void RunActiveCodes(const Core::CPUThreadGuard& guard);
// One run of one code; false when it hit an error and must not run again.
bool ExecuteCode(const Core::CPUThreadGuard& guard, const CheatCode& code);
} // namespace ActionReplay
