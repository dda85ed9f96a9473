// The Wii side of booting: the system menu's files on the emulated NAND, low memory, and the
// boot of installed titles and WAD files.
//
// The Wii system software (IOS, its ES device and NAND file system) is not emulated yet, so the
// system menu's files are kept in the session's Wii root folder directly, and no title can be
// launched.

#include <array>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/SettingsHandler.h"
#include "Core/Boot/Boot.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace
{
// Keeps the system menu's files in the session folder and prepares low memory for a Wii title.
// SetupWiiMemory merges an existing setting.txt with the defaults of the configured region, writes
// it back, copies the same bytes to guest RAM and then fills the system fields there.
// UpdateStateFlags and ResetPlayRecord maintain state.dat and play_rec.dat; all three create the
// data directory before they touch their file. BootNANDTitle and Boot_WiiWAD end in failure, the
// first after updating state.dat and calling SetupWiiMemory, the second after an alert alone.
constexpr u64 kSystemMenuTitleID = 0x0000000100000002ull;

// The fields are filled by position, both in the table below and in SetupWiiMemory, so a changed
// order would still compile and silently mix up the strings.
struct RegionSetting
{
  std::string area;
  std::string video;
  std::string game;
  std::string code;
};

const std::map<DiscIO::Region, RegionSetting>& RegionSettings()
{
  static const std::map<DiscIO::Region, RegionSetting> settings{
      {DiscIO::Region::NTSC_J, {"JPN", "NTSC", "JP", "LJH"}},
      {DiscIO::Region::NTSC_U, {"USA", "NTSC", "US", "LU"}},
      {DiscIO::Region::PAL, {"EUR", "PAL", "EU", "LEH"}},
      {DiscIO::Region::NTSC_K, {"KOR", "NTSC", "KR", "LKH"}},
  };
  return settings;
}

std::string SystemMenuDataPath()
{
  return Common::GetTitleDataPath(kSystemMenuTitleID, Common::FromWhichRoot::SessionRoot);
}
} // namespace

void CBoot::CreateSystemMenuDirs()
{
  File::CreateFullPath(SystemMenuDataPath() + "/");
}

void CBoot::ResetPlayRecord()
{
  CreateSystemMenuDirs();
  File::IOFile file(SystemMenuDataPath() + "/play_rec.dat", "wb");
  const std::array<u8, 0x80> zeros{};
  if (file)
    file.WriteBytes(zeros.data(), zeros.size());
}

void CBoot::UpdateStateFlags(std::function<void(StateFlagsRecord*)> update_function)
{
  CreateSystemMenuDirs();
  const std::string path = SystemMenuDataPath() + "/state.dat";
  // The record starts zeroed and stays so when the file is absent or not exactly 32 bytes long.
  // The inner block closes the read handle before the file is opened again for writing.
  StateFlagsRecord state{};
  {
    File::IOFile existing(path, "rb");
    if (existing && existing.GetSize() == sizeof(state))
      existing.ReadBytes(&state, sizeof(state));
  }
  update_function(&state);

  // The sum of the seven words after the checksum, as they lie in memory.
  std::array<u32, 8> words;
  std::memcpy(words.data(), &state, sizeof(state));
  // Overflow wraps, and whatever update_function put into checksum is replaced. On a little-endian
  // host, an otherwise zero record with type 0x04 has 0x00000400 as its second word, so its
  // checksum is 0x400.
  u32 checksum = 0;
  for (size_t i = 1; i < words.size(); ++i)
    checksum += words[i];
  state.checksum = checksum;

  File::IOFile file(path, "wb");
  if (file)
    file.WriteBytes(&state, sizeof(state));
}

bool CBoot::SetupWiiMemory(Core::System& system, int console_type)
{
  const DiscIO::Region region = SConfig::GetInstance().m_region;
  const auto entry = RegionSettings().find(region);
  if (entry == RegionSettings().end())
  {
    // There is no settings text for a console of unknown region.
    ERROR_LOG_FMT(BOOT, "SetupWiiMemory: no console settings for region {}",
                  static_cast<int>(region));
    return false;
  }
  RegionSetting setting = entry->second;
  std::string model = "RVL-001(" + setting.area + ")";
  std::string serno;

  CreateSystemMenuDirs();
  const std::string path = SystemMenuDataPath() + "/setting.txt";
  {
    File::IOFile file(path, "rb");
    Common::SettingsHandler::Buffer buffer;
    if (file && file.ReadBytes(buffer.data(), buffer.size()))
    {
      const std::string data = Common::SettingsHandler::Decode(buffer);
      serno = Common::SettingsHandler::GetValue(data, "SERNO");
      model = Common::SettingsHandler::GetValue(data, "MODEL");
      // With the override setting on, the stored values are kept whatever their region. Otherwise
      // the second letter of CODE decides: a stored LEH does not match NTSC_U, so the USA defaults
      // stay and a model of RVL-001(EUR) becomes RVL-001(USA). The serial number is carried over
      // in both cases.
      bool matches = Config::Get(Config::MAIN_OVERRIDE_REGION_SETTINGS);
      if (!matches)
      {
        const std::string code = Common::SettingsHandler::GetValue(data, "CODE");
        matches = code.size() >= 2 && RegionFromCountryCode(code[1]) == region;
      }
      if (matches)
      {
        setting = {Common::SettingsHandler::GetValue(data, "AREA"),
                   Common::SettingsHandler::GetValue(data, "VIDEO"),
                   Common::SettingsHandler::GetValue(data, "GAME"),
                   Common::SettingsHandler::GetValue(data, "CODE")};
      }
      else if (const size_t paren = model.find('('); paren != std::string::npos)
      {
        model = model.substr(0, paren) + "(" + setting.area + ")";
      }
    }
  }
  // The block above has closed the read handle by now; some hosts refuse to delete an open file.
  File::Delete(path);

  if (serno.empty() || serno == "000000000")
  {
    // A fixed serial number keeps deterministic sessions identical. Otherwise the last nine digits
    // of the time are used, padded with zeros: 1000000042 gives 000000042.
    serno = Core::WantsDeterminism() ? "123456789"
                                     : fmt::format("{:09}", std::time(nullptr) % 1000000000);
    INFO_LOG_FMT(BOOT, "No previous serial number found, generated one instead: {}", serno);
  }
  else
  {
    INFO_LOG_FMT(BOOT, "Using serial number: {}", serno);
  }

  Common::SettingsHandler settings;
  settings.AddSetting("AREA", setting.area);
  settings.AddSetting("MODEL", model);
  settings.AddSetting("DVD", "0");
  settings.AddSetting("MPCH", "0x7FFE");
  settings.AddSetting("CODE", setting.code);
  settings.AddSetting("SERNO", serno);
  settings.AddSetting("VIDEO", setting.video);
  settings.AddSetting("GAME", setting.game);

  File::IOFile out(path, "wb");
  if (!out || !out.WriteBytes(settings.GetBytes().data(), settings.GetBytes().size()))
  {
    PanicAlertFmtT(MASTER, "SetupWiiMemory: Can't create setting.txt file");
    return false;
  }

  Memory::MemoryManager& memory = system.GetMemory();
  // Guest RAM gets the same encoded bytes as the file, so a program finds equal settings in both
  // places.
  memory.CopyToEmu(0x3800, settings.GetBytes().data(), settings.GetBytes().size());
  INFO_LOG_FMT(BOOT, "Setup Wii Memory...");

  // These calls take the value first and the physical address second: Write_U32(0, 0x30) clears
  // the word at 0x30.
  memory.Write_U32(0x0D15EA5E, 0x20);
  memory.Write_U32(1, 0x24);
  memory.Write_U32(memory.GetRamSizeReal(), 0x28);
  memory.Write_U32(console_type == 1 ? 0x10000021 : 0x00000023, 0x2C);
  memory.Write_U32(0, 0x30);
  memory.Write_U32(0x817FEC60, 0x34);
  memory.Write_U32(0x8008F7B8, 0xE4);
  memory.Write_U32(memory.GetRamSizeReal(), 0xF0);
  memory.Write_U32(0x8179B500, 0xF4);
  memory.Write_U32(243000000, 0xF8);
  memory.Write_U32(729000000, 0xFC);
  memory.Write_U16(0, 0x30E6);
  memory.Write_U32(0, 0x30C0);
  memory.Write_U32(0, 0x30C4);
  memory.Write_U32(0, 0x30DC);
  memory.Write_U32(0xFFFFFFFF, 0x30D8);
  // Replaces the 0 written to 0x30E6 above, so the order of the two writes counts.
  memory.Write_U16(0x8201, 0x30E6);
  memory.Write_U32(0, 0x30F0);
  memory.Write_U16(0x0113, 0x315E);
  memory.Write_U8(0x80, 0x315C);
  memory.Write_U16(0, 0x30E0);
  memory.Write_U32(0x80000000, 0x3184);
  const bool ntsc = region == DiscIO::Region::NTSC_J || region == DiscIO::Region::NTSC_U ||
                    region == DiscIO::Region::NTSC_K;
  // The region was found in the table above, so 1 stands for PAL here.
  memory.Write_U32(ntsc ? 0 : 1, 0xCC);
  // The end address is included: 15 words are cleared, the last one ending at 0x303B.
  for (u32 address = 0x3000; address <= 0x3038; address += 4)
    memory.Write_U32(0, address);
  return true;
}

bool CBoot::Boot_WiiWAD(Core::System&, const DiscIO::Volume&)
{
  // Installing needs the ES device of the Wii system software.
  PanicAlertFmtT(MASTER, "Cannot boot this WAD because it could not be installed to the NAND.");
  return false;
}

bool CBoot::BootNANDTitle(Core::System& system, u64 title_id)
{
  // The lambda receives the stored record, so the fields it does not set keep their values; the
  // checksum is then renewed.
  UpdateStateFlags([](StateFlagsRecord* state) { state->type = 0x04; });
  // Without the ES device there is no ticket store to look in.
  ERROR_LOG_FMT(BOOT, "No ticket was found for {:016x}", title_id);
  SetupWiiMemory(system, 0);
  ERROR_LOG_FMT(BOOT, "Title {:016x} cannot be launched: the Wii system software is not emulated",
                title_id);
  return false;
}
