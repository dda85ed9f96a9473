/*
 * Turns the text patches of a game's INI files into write records and puts them into guest memory,
 * together with the debugger's patches and the cheat codes. ReadPatchSection parses lines through
 * ParsePatchLine and settles which patches are enabled; LoadPatches stores the result in
 * s_frame_patches. ApplyStartupPatches must run first for a title, since it clears the old lists
 * before loading, and ApplyFramePatches then repeats the writes from that list. The debugger's
 * indices live in a separate list with its own mutex, while s_frame_patches has no lock.
 */
#include "Core/PatchEngine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/Config/Config.h"
#include "Common/Text/StringUtil.h"
#include "Core/ActionReplay.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/Debugger/PPCDebugInterface.h"
#include "Core/GeckoCode.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace PatchEngine
{
namespace
{
// The position of a name is its PatchWidth value, and 1 shifted left by that value is the size in
// bytes: 1, 2 or 4. Reordering the names would change both.
constexpr std::array<std::string_view, 3> kWidthNames = {"byte", "word", "dword"};
constexpr u32 kMessageTime = 5000;

std::vector<GamePatch> s_frame_patches;
std::mutex s_memory_patches_mutex;
std::vector<size_t> s_memory_patches;

// Unsigned, with the C prefixes (0x hexadecimal, 0 octal), the whole field, at most 32 bits.
std::optional<u32> ParseNumber(const std::string& field)
{
  const size_t first = field.find_first_not_of(" \t\n\v\f\r");
  // strtoull accepts a sign and wraps negative input into a large unsigned number, so signed
  // fields are refused before it sees them.
  if (first == std::string::npos || field[first] == '-' || field[first] == '+')
    return std::nullopt;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(field.c_str(), &end, 0);
  // The end check refuses anything left over: "12 " stops at the blank, and "08" stops after the 0
  // because 8 is not an octal digit. "010" passes and means 8.
  if (errno != 0 || end != field.c_str() + field.size() || value > 0xFFFFFFFFull)
    return std::nullopt;
  return static_cast<u32>(value);
}

// The guest's stack pointer and the back chain's first frame lead to RAM and a return address
// into code; otherwise the guest is mid-switch and patching now could tear its state.
bool IsStackSane(const Core::CPUThreadGuard& guard)
{
  // By the PowerPC calling convention r1 is the stack pointer, the word it points to is the
  // caller's frame, and the return address is saved 4 bytes into that frame.
  const u32 sp = guard.GetSystem().GetPPCState().gpr[1];
  const auto back_chain = PowerPC::MMU::HostTryReadU32(guard, sp);
  if (!back_chain)
    return false;
  const u32 next_sp = back_chain->value;
  // The stack grows downwards, so the caller's frame must lie higher. With sp at 0x80400000 and a
  // back chain of 0x80400020, the return address is read from 0x80400024.
  if (next_sp <= sp || !PowerPC::MMU::HostIsRAMAddress(guard, next_sp))
    return false;
  const auto lr = PowerPC::MMU::HostTryReadU32(guard, next_sp + 4);
  if (!lr)
    return false;
  const std::optional<u32> instruction = PowerPC::MMU::HostTryReadInstruction(guard, lr->value);
  // A zero word is not a valid instruction, so a return address into cleared memory fails the
  // test.
  return instruction && *instruction != 0;
}

u32 ReadSized(const Core::CPUThreadGuard& guard, u32 address, u32 size)
{
  if (size == 1)
    return PowerPC::MMU::HostRead_U8(guard, address);
  if (size == 2)
    return PowerPC::MMU::HostRead_U16(guard, address);
  return PowerPC::MMU::HostRead_U32(guard, address);
}

// Requires both instruction and data translation. The processor turns both off when it takes an
// exception, so this also holds patches back during the first part of a handler.
bool TranslationIsOn(const Core::System& system)
{
  const u32 msr = system.GetPPCState().msr;
  return (msr & MSR::IR) != 0 && (msr & MSR::DR) != 0;
}
} // namespace

std::optional<PatchWrite> ParsePatchLine(std::string_view line)
{
  std::string text(line);
  // Only the first '=' is changed, so "0x80001234:dword=0x60000000" splits into the same three
  // fields as the form with colons.
  if (const size_t equals = text.find('='); equals != std::string::npos)
    text[equals] = ':';

  const std::vector<std::string> fields = Common::SplitString(text, ':');
  if (fields.size() < 3)
    return std::nullopt;

  PatchWrite write;
  const std::optional<u32> address = ParseNumber(fields[0]);
  const std::optional<u32> value = ParseNumber(fields[2]);
  if (!address || !value)
    return std::nullopt;
  write.address = *address;
  write.value = *value;
  // A fourth field makes the write conditional, and a bad number there rejects the whole line
  // rather than leaving an unconditional write. Further fields are ignored.
  if (fields.size() >= 4)
  {
    const std::optional<u32> compare = ParseNumber(fields[3]);
    if (!compare)
      return std::nullopt;
    write.compare_value = *compare;
    write.conditional = true;
  }
  // The match is exact, so "Byte" or a name with blanks around it is refused.
  const auto width = std::ranges::find(kWidthNames, fields[1]);
  if (width == kWidthNames.end())
    return std::nullopt;
  write.width = static_cast<PatchWidth>(width - kWidthNames.begin());
  return write;
}

void ReadPatchSection(std::string_view section, std::vector<GamePatch>& patches,
                      const Common::IniFile& default_ini, const Common::IniFile& local_ini)
{
  // The order matters: the local lists are applied last and to all patches read so far, so the
  // user can switch a default patch on or off.
  for (const Common::IniFile* ini : {&default_ini, &local_ini})
  {
    const bool is_local = ini == &local_ini;
    GamePatch current;
    std::vector<std::string> lines;
    ini->GetLines(section, &lines);
    for (const std::string& line : lines)
    {
      if (line.empty())
        continue;
      if (line[0] == '$')
      {
        if (!current.name.empty())
          patches.push_back(current);
        // Also drops writes that stood before the first '$' line and so belong to no patch.
        current.writes.clear();
        current.name = line.substr(1);
        current.user_defined = is_local;
      }
      else if (const std::optional<PatchWrite> write = ParsePatchLine(line))
      {
        current.writes.push_back(*write);
      }
    }
    if (!current.name.empty() && !current.writes.empty())
      patches.push_back(current);

    ApplyEnabledLists(*ini, section, patches);
    // Taken after the default lists and before the local ones, so it records the state without the
    // user's changes. Patches added by the local file keep false.
    if (!is_local)
    {
      for (GamePatch& patch : patches)
        patch.enabled_by_default = patch.enabled;
    }
  }
}

void ApplyPatchList(const Core::CPUThreadGuard& guard, const std::vector<GamePatch>& patches)
{
  for (const GamePatch& patch : patches)
  {
    if (!patch.enabled)
      continue;
    for (const PatchWrite& write : patch.writes)
    {
      // A larger width would push the shift below out of its valid range: a value of 3 gives a
      // size of 8 and a shift count that wraps around.
      if (write.width > PatchWidth::Dword)
        continue;
      const u32 size = 1u << static_cast<u32>(write.width);
      // Keeps the low bytes that the width covers. For a word the shift is 16 and the mask 0xFFFF,
      // so a compare value of 0x12345678 is tested as 0x5678. A mismatch skips this write alone;
      // the rest of the patch goes on.
      const u32 mask = 0xFFFFFFFFu >> (32 - 8 * size);
      if (write.conditional &&
          ReadSized(guard, write.address, size) != (write.compare_value & mask))
        continue;
      std::vector<u8> bytes(size);
      // Guest memory is big-endian, so the highest byte comes first: a word write of 0x12345678
      // stores 0x56, then 0x78.
      for (u32 i = 0; i < size; ++i)
        bytes[i] = static_cast<u8>(write.value >> (8 * (size - 1 - i)));
      ApplyMemoryPatch(guard, bytes, write.address, true);
    }
  }
}

// Adds to s_frame_patches without clearing it, so the caller must empty the list first or patches
// would appear twice.
void LoadPatches()
{
  const SConfig& config = SConfig::GetInstance();
  const Common::IniFile default_ini = config.LoadDefaultGameIni();
  const Common::IniFile local_ini = config.LoadLocalGameIni();
  ReadPatchSection("OnFrame", s_frame_patches, default_ini, local_ini);

  // Synced codes take the place of the cheat codes in the INI files; the frame patches above still
  // come from those files.
  if (Config::Get(Config::SESSION_CHEAT_SYNC_OVERRIDE))
  {
    Gecko::ActivateSyncedCodes();
    ActionReplay::ActivateSyncedCodes();
  }
  else
  {
    Gecko::ActivateCodes(Gecko::LoadCodes(default_ini, local_ini));
    ActionReplay::LoadAndActivateCodes(default_ini, local_ini);
  }

  const auto enabled_patches =
      std::ranges::count_if(s_frame_patches, [](const GamePatch& patch) { return patch.enabled; });
  if (enabled_patches != 0)
  {
    OSD::AddMessage(fmt::format("{} game patch(es) enabled", enabled_patches), kMessageTime,
                    OSD::Color::YELLOW);
  }
  const size_t cheats = ActionReplay::CountActiveCodes() + Gecko::CountActiveCodes();
  if (cheats != 0)
    OSD::AddMessage(fmt::format("{} cheat(s) enabled", cheats), kMessageTime, OSD::Color::YELLOW);
}

void ApplyStartupPatches(Core::System& system)
{
  s_frame_patches.clear();
  ActionReplay::ActivateCodes({});
  Gecko::ClearActiveCodes();
  LoadPatches();

  ASSERT(Core::IsCPUThread());
  const Core::CPUThreadGuard guard(system);
  // With translation off the patches stay loaded, and ApplyFramePatches writes them later.
  if (TranslationIsOn(system))
    ApplyPatchList(guard, s_frame_patches);
}

bool ApplyFramePatches(Core::System& system)
{
  ASSERT(Core::IsCPUThread());
  const Core::CPUThreadGuard guard(system);
  // Tested before anything is written, so a false result means that no part of this run has taken
  // place and it can be repeated whole.
  if (!TranslationIsOn(system) || !IsStackSane(guard))
    return false;

  ApplyPatchList(guard, s_frame_patches);
  {
    // The scope ends before the cheat engines run. The mutex is not recursive, so nothing called
    // in this loop may add or remove frame memory patches.
    std::lock_guard lock(s_memory_patches_mutex);
    PPCDebugInterface& debug = system.GetPowerPC().GetDebugInterface();
    for (size_t index : s_memory_patches)
      debug.ReapplyPatch(guard, index);
  }
  Gecko::EnterCodeHandler(guard);
  ActionReplay::RunActiveCodes(guard);
  return true;
}

void Shutdown()
{
  s_frame_patches.clear();
  ActionReplay::ActivateCodes({});
  Gecko::ClearActiveCodes();
}

// Duplicates are kept, and an index added twice is reapplied twice per run.
void AddFrameMemoryPatch(size_t index)
{
  std::lock_guard lock(s_memory_patches_mutex);
  s_memory_patches.push_back(index);
}

void RemoveFrameMemoryPatch(size_t index)
{
  std::lock_guard lock(s_memory_patches_mutex);
  std::erase(s_memory_patches, index);
}

std::vector<size_t> GetFrameMemoryPatches()
{
  std::lock_guard lock(s_memory_patches_mutex);
  return s_memory_patches;
}

// Returns the live list, which the next start or shutdown clears, so references to its elements
// must not be kept across either.
const std::vector<GamePatch>& GetFramePatches()
{
  return s_frame_patches;
}
} // namespace PatchEngine
