#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace Common
{
class IniFile;
}

namespace Core
{
class CPUThreadGuard;
}

// Gecko codes: the guest-side code handler and the code list are copied into a fixed area of
// guest RAM, and once per video field the guest CPU is diverted through the handler.
namespace Gecko
{
struct CodeLine
{
  u32 address = 0;
  u32 data = 0;
  std::string source_text;

  bool operator==(const CodeLine&) const = default;
};

struct GeckoCode
{
  std::vector<CodeLine> lines;
  std::string name;
  std::string creator;
  std::vector<std::string> notes;
  bool enabled = false;
  bool enabled_by_default = false;
  bool user_defined = false;
};

enum class HandlerState : u32
{
  NotInstalled = 0,
  Installed = 1,
  InstallFailed = 2,
};

// The handler area of guest RAM.
constexpr u32 kHandlerAddress = 0x80001800;
constexpr u32 kEntryAddress = 0x800018A8;
constexpr u32 kCodeListEnd = 0x80002FF8;
constexpr u32 kReturnTrampoline = 0x80002FFC;
constexpr u32 kAreaEnd = 0x80003000;
constexpr u32 kMaxHandlerSize = kAreaEnd - kHandlerAddress - 8;
// The image must reach past its entry word; its last 8 bytes take the code list header.
constexpr u32 kMinHandlerSize = kEntryAddress - kHandlerAddress + 12;

std::optional<CodeLine> ParseCodeLine(std::string_view line);

std::vector<GeckoCode> LoadCodes(const Common::IniFile& default_ini,
                                 const Common::IniFile& local_ini);
void ActivateCodes(const std::vector<GeckoCode>& codes);
// Replaces the active codes with the enabled ones of `codes` (none while cheats are off) and
// returns a copy of the active list.
std::vector<GeckoCode> SetActiveCodesAndList(const std::vector<GeckoCode>& codes);
void ClearActiveCodes();
// The list a netplay client runs in place of its own codes while the host's codes override them.
void StoreSyncedCodes(const std::vector<GeckoCode>& codes);
void ActivateSyncedCodes();
size_t CountActiveCodes();

// The caller holds the Gecko lock (see EnterCodeHandler); exposed for the installation's tests.
HandlerState InstallCodeHandler(const Core::CPUThreadGuard& guard);
// The same with an image already read.
HandlerState InstallHandlerImage(const Core::CPUThreadGuard& guard, const std::string& image);
// The per-field step on the CPU thread: installs on first use, then diverts the CPU.
void EnterCodeHandler(const Core::CPUThreadGuard& guard);
void DoState(PointerWrap& p);

// For tests and the savestate round trip.
HandlerState GetHandlerState();
} // namespace Gecko
