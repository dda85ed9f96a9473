/*
 * Reads Gecko codes from INI files, keeps the active ones and runs them through a handler placed
 * in guest memory. Activating a list resets the state to NotInstalled, and the next
 * EnterCodeHandler call then writes the handler and the list into guest RAM. While the handler is
 * installed, each call saves part of the CPU state on the guest stack and redirects execution to
 * the handler. s_lock guards the code lists and the state.
 */
#include "Core/GeckoCode.h"

#include <mutex>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/PatchEngine.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace Gecko
{
namespace
{
using PowerPC::MMU;

constexpr u32 kRunCounterSentinel = 0xD01F1BAD;
constexpr u32 kCodeListHeader = 0x00D0C0DE;
constexpr u32 kTerminator = 0xF0000000;
constexpr u32 kGameCubeRegisterBase = 0x3F00CC00;
constexpr u32 kWiiRegisterBase = 0x3F00CD00;
constexpr u32 kFrameSize = 504;
// Each pair takes 16 bytes from offset 24, so the saved data ends at 24 + 14 * 16 = 248, well
// inside the frame.
constexpr u32 kSavedPairedSingles = 14;

std::mutex s_lock;
std::vector<GeckoCode> s_active_codes;
std::vector<GeckoCode> s_synced_codes;
HandlerState s_state = HandlerState::NotInstalled;

// Hexadecimal, the whole field, at most 32 bits; an empty field reads as 0.
std::optional<u32> ParseHex(const std::string& field)
{
  // These checks also keep std::stoul from throwing. Signs and an "0x" prefix are refused.
  if (field.size() > 8 || field.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return std::nullopt;
  return field.empty() ? 0u : static_cast<u32>(std::stoul(field, nullptr, 16));
}

std::vector<GeckoCode> CopyEnabled(const std::vector<GeckoCode>& codes)
{
  std::vector<GeckoCode> copies;
  for (const GeckoCode& code : codes)
  {
    if (code.enabled)
      copies.push_back(code);
  }
  copies.shrink_to_fit();
  return copies;
}

// Under the Gecko lock.
void ActivateLocked(const std::vector<GeckoCode>& codes)
{
  s_active_codes.clear();
  if (Config::Get(Config::MAIN_ENABLE_CHEATS))
    s_active_codes = CopyEnabled(codes);
  s_active_codes.shrink_to_fit();
  // Guest memory may still hold the previous list, so the next EnterCodeHandler has to install
  // again.
  s_state = HandlerState::NotInstalled;
}
} // namespace

std::optional<CodeLine> ParseCodeLine(std::string_view line)
{
  const std::vector<std::string> fields = Common::SplitString(line, ' ');
  if (fields.size() < 2)
    return std::nullopt;
  const std::optional<u32> address = ParseHex(fields[0]);
  const std::optional<u32> data = ParseHex(fields[1]);
  if (!address || !data)
    return std::nullopt;
  // "04001234 60000000" gives address 0x04001234 and data 0x60000000. Further fields are ignored
  // but stay in the kept text.
  return CodeLine{*address, *data, std::string(line)};
}

std::vector<GeckoCode> LoadCodes(const Common::IniFile& default_ini,
                                 const Common::IniFile& local_ini)
{
  std::vector<GeckoCode> codes;
  for (const Common::IniFile* ini : {&default_ini, &local_ini})
  {
    const bool is_local = ini == &local_ini;
    // An empty name means no code has begun; lines found before the first header are dropped with
    // this nameless entry.
    GeckoCode current;
    std::vector<std::string> lines;
    ini->GetLines("Gecko", &lines, false);
    for (const std::string& line : lines)
    {
      if (line.empty() || line[0] == '#')
        continue;
      switch (line[0])
      {
      case '+':
      case '$':
      {
        // A code is complete only when the next header or the end of the section is reached, hence
        // the same push after the loop.
        if (!current.name.empty())
          codes.push_back(current);
        current = GeckoCode{};
        current.enabled = line[0] == '+';
        current.user_defined = is_local;
        // Skips "+$" or "$". The min keeps a lone "+" from making substr throw.
        const std::string_view rest =
            std::string_view(line).substr(std::min<size_t>(line.size(), line[0] == '+' ? 2 : 1));
        // "Infinite Lives [Someone]" splits into the name "Infinite Lives" and the creator
        // "Someone". Without a bracket the whole rest is the name.
        const size_t bracket = rest.find('[');
        current.name = std::string(Common::StripWhitespace(rest.substr(0, bracket)));
        if (bracket != std::string_view::npos)
        {
          const std::string_view creator = rest.substr(bracket + 1);
          current.creator = std::string(creator.substr(0, creator.find(']')));
        }
        break;
      }
      case '*':
        current.notes.push_back(line.substr(1));
        break;
      default:
        // A line that does not parse keeps its text, with address and data set to 0.
        current.lines.push_back(ParseCodeLine(line).value_or(CodeLine{0, 0, line}));
        break;
      }
    }
    if (!current.name.empty())
      codes.push_back(current);

    // Receives the codes gathered so far, so the local file's lists can also act on codes from the
    // default file.
    PatchEngine::ApplyEnabledLists(*ini, "Gecko", codes);
    if (!is_local)
    {
      // Recorded before the local file is read, so it reflects the default file alone.
      for (GeckoCode& code : codes)
        code.enabled_by_default = code.enabled;
    }
  }
  return codes;
}

void ActivateCodes(const std::vector<GeckoCode>& codes)
{
  std::lock_guard lock(s_lock);
  ActivateLocked(codes);
}

std::vector<GeckoCode> SetActiveCodesAndList(const std::vector<GeckoCode>& codes)
{
  std::lock_guard lock(s_lock);
  ActivateLocked(codes);
  // Copied under the same lock, so the result is the list this call activated even if another
  // thread activates one right after.
  return s_active_codes;
}

void ClearActiveCodes()
{
  std::lock_guard lock(s_lock);
  s_active_codes.clear();
  s_state = HandlerState::NotInstalled;
}

void StoreSyncedCodes(const std::vector<GeckoCode>& codes)
{
  // The netplay client's thread stores them, the CPU thread activates them at the boot.
  std::lock_guard lock(s_lock);
  s_synced_codes = CopyEnabled(codes);
}

void ActivateSyncedCodes()
{
  std::lock_guard lock(s_lock);
  // Copied rather than moved, so the synced list remains for another activation.
  s_active_codes = s_synced_codes;
  s_state = HandlerState::NotInstalled;
}

size_t CountActiveCodes()
{
  if (!Config::Get(Config::MAIN_ENABLE_CHEATS))
    return 0;
  std::lock_guard lock(s_lock);
  return s_active_codes.size();
}

HandlerState InstallCodeHandler(const Core::CPUThreadGuard& guard)
{
  std::string image;
  const std::string path = File::GetSysDirectory() + "codehandler.bin";
  if (!File::ReadFileToString(path, image))
  {
    ERROR_LOG_FMT(ACTIONREPLAY, "Could not enable cheats because codehandler.bin was missing.");
    return HandlerState::InstallFailed;
  }
  return InstallHandlerImage(guard, image);
}

// Reads s_active_codes without locking. EnterCodeHandler already holds s_lock, and locking the
// non-recursive mutex again would deadlock.
HandlerState InstallHandlerImage(const Core::CPUThreadGuard& guard, const std::string& image)
{
  if (image.size() > kMaxHandlerSize)
  {
    ERROR_LOG_FMT(ACTIONREPLAY, "codehandler.bin is too big. The file may be corrupt.");
    return HandlerState::InstallFailed;
  }
  // Shorter, the code list header would overwrite the entry word or fall below the area.
  if (image.size() < kMinHandlerSize)
  {
    ERROR_LOG_FMT(ACTIONREPLAY, "codehandler.bin is too small. The file may be corrupt.");
    return HandlerState::InstallFailed;
  }
  const u32 size = static_cast<u32>(image.size());

  for (u32 i = 0; i < size; ++i)
    MMU::HostWrite_U8(guard, static_cast<u8>(image[i]), kHandlerAddress + i);

  const bool is_wii = guard.GetSystem().IsWii();
  // The handler may carry the other console's register base. On a Wii, words equal to 0x3F00CC00
  // become 0x3F00CD00; on a GameCube it is the reverse.
  const u32 from = is_wii ? kGameCubeRegisterBase : kWiiRegisterBase;
  const u32 to = is_wii ? kWiiRegisterBase : kGameCubeRegisterBase;
  for (u32 h = 0; h < size; h += 4)
  {
    const u32 address = kHandlerAddress + h;
    if (MMU::HostRead_U32(guard, address) == from)
    {
      MMU::HostWrite_U32(guard, to, address);
      NOTICE_LOG_FMT(ACTIONREPLAY, "Patching MMIO access at {:08x}", address);
    }
  }

  MMU::HostWrite_U32(guard, kRunCounterSentinel, kHandlerAddress);
  // The header replaces the image's last eight bytes, so the code list begins right where the
  // image ends.
  MMU::HostWrite_U32(guard, kCodeListHeader, kHandlerAddress + size - 8);
  MMU::HostWrite_U32(guard, kCodeListHeader, kHandlerAddress + size - 4);

  const u32 list_start = kHandlerAddress + size;
  u32 next = list_start;
  for (const GeckoCode& code : s_active_codes)
  {
    const u64 needed = u64{8} * code.lines.size();
    // A code that does not fit is left out whole, never cut short, and smaller codes after it are
    // still tried. The 64-bit sum cannot wrap.
    if (next + needed > kCodeListEnd)
    {
      NOTICE_LOG_FMT(ACTIONREPLAY,
                     "Too many GeckoCodes! Ran out of storage space in Game RAM. Could not write: "
                     "\"{}\". Need {} bytes, only {} remain.",
                     code.name, needed, kCodeListEnd - next);
      continue;
    }
    for (const CodeLine& line : code.lines)
    {
      MMU::HostWrite_U32(guard, line.address, next);
      MMU::HostWrite_U32(guard, line.data, next + 4);
      next += 8;
    }
  }
  WARN_LOG_FMT(ACTIONREPLAY, "GeckoCodes: Using {} of {} bytes", next - list_start,
               kCodeListEnd - list_start);

  // Lands right after the last code. If the list ends exactly at kCodeListEnd, the terminator
  // takes the eight bytes from there.
  MMU::HostWrite_U32(guard, kTerminator, next);
  MMU::HostWrite_U32(guard, 0, next + 4);
  MMU::HostWrite_U32(guard, 0, kReturnTrampoline);
  MMU::HostWrite_U8(guard, 1, kHandlerAddress + 7);

  Core::System& system = guard.GetSystem();
  PowerPC::PowerPCState& ppc_state = system.GetPPCState();
  // The cache may hold old instructions for this area, which would run instead of the new ones.
  // The step is the 32-byte cache line.
  for (u32 line = kHandlerAddress; line < kAreaEnd; line += 32)
    ppc_state.instruction_cache.Invalidate(system.GetMemory(), system.GetJitInterface(), line);
  return HandlerState::Installed;
}

void EnterCodeHandler(const Core::CPUThreadGuard& guard)
{
  if (!Config::Get(Config::MAIN_ENABLE_CHEATS))
    return;
  {
    std::lock_guard lock(s_lock);
    if (s_state != HandlerState::Installed)
    {
      // A failed install is not retried on each call; activating or clearing codes resets the
      // state and allows another attempt.
      if (s_active_codes.empty() || s_state == HandlerState::InstallFailed)
        return;
      s_state = InstallCodeHandler(guard);
      if (s_state != HandlerState::Installed)
        return;
    }
  }

  PowerPC::PowerPCState& ppc_state = guard.GetSystem().GetPPCState();
  const u32 sp = ppc_state.gpr[1];
  // Rounds down to a 16-byte boundary: a stack pointer of 0x80001000 gives 0x80000E08, then
  // 0x80000E00.
  const u32 frame = (sp - kFrameSize) & ~0xFu;
  // The first word points to frame + 8, which holds the old stack pointer. The code that restores
  // the registers must use these same offsets.
  MMU::HostWrite_U32(guard, frame + 8, frame);
  MMU::HostWrite_U32(guard, sp, frame + 8);
  MMU::HostWrite_U32(guard, ppc_state.pc, frame + 12);
  MMU::HostWrite_U32(guard, ppc_state.spr[SPR_LR], frame + 16);
  MMU::HostWrite_U32(guard, ppc_state.cr_fields.Get(), frame + 20);
  for (u32 i = 0; i < kSavedPairedSingles; ++i)
  {
    MMU::HostWrite_U64(guard, ppc_state.ps[i].first, frame + 24 + 16 * i);
    MMU::HostWrite_U64(guard, ppc_state.ps[i].second, frame + 32 + 16 * i);
  }
  ppc_state.gpr[1] = frame;
  // When the handler returns through the link register, it arrives at the trampoline instead of
  // the interrupted code, whose address is in the frame.
  ppc_state.spr[SPR_LR] = kReturnTrampoline;
  ppc_state.pc = kEntryAddress;
  // Set together with pc, or execution could continue at the old next address.
  ppc_state.npc = kEntryAddress;
}

void DoState(PointerWrap& p)
{
  std::lock_guard lock(s_lock);
  // The installed handler lives in guest RAM, so the state must match the memory restored with it.
  // The code lists are not part of the save.
  p.Do(s_state);
}

HandlerState GetHandlerState()
{
  std::lock_guard lock(s_lock);
  return s_state;
}
} // namespace Gecko
