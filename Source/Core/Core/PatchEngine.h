#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Formats/IniFile.h"

namespace Core
{
class CPUThreadGuard;
class System;
} // namespace Core

// The game INI's "OnFrame" patches, written when a title loads and again once per video field,
// the debugger's frame patches, and the per-field run of both cheat engines.
namespace PatchEngine
{
// Numbered by position in the INI name table ("byte", "word", "dword").
enum class PatchWidth : u32
{
  Byte = 0,
  Word = 1,
  Dword = 2,
};

struct PatchWrite
{
  PatchWidth width = PatchWidth::Byte;
  u32 address = 0;
  u32 value = 0;
  u32 compare_value = 0;
  bool conditional = false;

  bool operator==(const PatchWrite&) const = default;
};

struct GamePatch
{
  std::string name;
  std::vector<PatchWrite> writes;
  bool enabled = false;
  bool enabled_by_default = false;
  bool user_defined = false;
};

// "address:width:value[:compare]" with one '=' allowed in place of a colon; nothing when invalid.
std::optional<PatchWrite> ParsePatchLine(std::string_view line);

// Appends the patches of `section` of both documents, default first.
void ReadPatchSection(std::string_view section, std::vector<GamePatch>& patches,
                      const Common::IniFile& default_ini, const Common::IniFile& local_ini);

// The "<section>_Enabled" and "<section>_Disabled" lists of `ini` switch the named records;
// disabled wins. Serves patches and both kinds of cheat code.
template <typename Record>
void ApplyEnabledLists(const Common::IniFile& ini, std::string_view section,
                       std::vector<Record>& records)
{
  const auto apply = [&](const std::string& list, bool enabled)
  {
    std::vector<std::string> lines;
    ini.GetLines(list, &lines, false);
    for (const std::string& line : lines)
    {
      if (line.empty() || line[0] != '$')
        continue;
      const std::string_view name = std::string_view(line).substr(1);
      for (Record& record : records)
      {
        if (record.name == name)
          record.enabled = enabled;
      }
    }
  };
  apply(std::string(section) + "_Enabled", true);
  apply(std::string(section) + "_Disabled", false);
}

// Writes every enabled patch, compare-first, through the debug interface's memory patching.
void ApplyPatchList(const Core::CPUThreadGuard& guard, const std::vector<GamePatch>& patches);

// The running game's patches and cheat codes, from its default and local game INI.
void LoadPatches();
// After a title starts, on the CPU thread: reloads everything and writes the patches once when
// address translation is on.
void ApplyStartupPatches(Core::System& system);
// Once per video field on the CPU thread; false when the guest was not in a state where
// patching is safe and the caller should try again soon.
bool ApplyFramePatches(Core::System& system);
// Forgets the run's patches and empties both cheat engines' active lists; the debugger's frame
// patches belong to the debug interface and stay.
void Shutdown();

// The debugger's frame patches, by their index in the debug interface's patch list.
void AddFrameMemoryPatch(size_t index);
// Removes every occurrence of the index.
void RemoveFrameMemoryPatch(size_t index);
std::vector<size_t> GetFrameMemoryPatches();

// The frame patch list of the running game.
const std::vector<GamePatch>& GetFramePatches();
} // namespace PatchEngine
