/*
 * Fills the base configuration layer from SYSCONF and the INI files and writes it back to them. A
 * flag says who owns SYSCONF: while the guest does, loading skips it and saving the layer leaves
 * it alone, and on hand-back the guest's changes can be taken into the layer. One lock covers the
 * flag and the file access; it is recursive because the hand-back calls Load and SaveToSYSCONF
 * while holding it. Values are text in the layer and bytes in SYSCONF, converted according to the
 * entry type in the settings table.
 */
#include "Core/ConfigLoaders/BaseConfigLoader.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/CommonTypes.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "Core/Config/SYSCONFSettings.h"
#include "Core/Config/SysConf.h"
#include "Core/ConfigLoaders/IsSettingSaveable.h"
#include "Core/ConfigLoaders/SystemIniFiles.h"

namespace ConfigLoaders
{
namespace
{
constexpr size_t kBigArrayMinimumSize = 0x1008;

std::recursive_mutex s_sysconf_lock;
// Read and changed only with s_sysconf_lock held.
bool s_sysconf_controlled_by_guest = false;

bool IsNeverLoaded(const Config::Location& location)
{
  // Built on the first call, not at program start, when a setting defined in another source file
  // might not be constructed yet.
  static const std::array<Config::Location, 1> never_loaded{
      Config::MAIN_MEMORY_CARD_SIZE.GetLocation()};
  return std::find(never_loaded.begin(), never_loaded.end(), location) != never_loaded.end();
}

// The main settings file holds secrets (Bluetooth link keys, the lobby password): it is written
// readable by the user only. The temporary file that the save renames into place is created with
// that mode first, so no copy is ever readable by others.
void SaveUserOnly(Common::IniFile& ini, const std::string& path)
{
  File::CreateUserOnly(File::GetTempFilenameForAtomicWrite(path));
  ini.Save(path);
  File::RestrictToUser(path);
}

template <typename T> std::string EntryName(const Config::Info<T>& info)
{
  const Config::Location& location = info.GetLocation();
  return location.section + "." + location.key;
}

// These two overloads let one visitor handle both kinds of setting as a u32.
u32 DefaultAsU32(const Config::Info<bool>* info)
{
  return info->GetDefaultValue() ? 1 : 0;
}

u32 DefaultAsU32(const Config::Info<u32>* info)
{
  return info->GetDefaultValue();
}

// Puts every table setting into the layer, using its default when the entry is missing or, for a
// scalar, has the wrong size.
void LoadFromSYSCONF(Config::Layer& layer)
{
  const SysConf sysconf;
  for (const Config::SYSCONFSetting& setting : Config::SYSCONF_SETTINGS)
  {
    std::visit(
        [&](auto* info)
        {
          const std::string name = EntryName(*info);
          const SysConf::Entry* entry = sysconf.GetEntry(name);
          const u32 default_value = DefaultAsU32(info);
          switch (setting.type)
          {
          case SysConf::Entry::Long:
            layer.Set(info->GetLocation(),
                      fmt::format("0x{:08x}",
                                  entry ? entry->GetData<u32>(default_value) : default_value));
            break;
          case SysConf::Entry::Byte:
            layer.Set(info->GetLocation(),
                      std::to_string(entry ? entry->GetData<u8>(static_cast<u8>(default_value))
                                           : static_cast<u8>(default_value)));
            break;
          case SysConf::Entry::BigArray:
          {
            u32 value = default_value;
            if (entry)
            {
              // The first four bytes are taken lowest first: 01 02 03 04 gives 0x04030201. A
              // shorter entry replaces only the low bytes, so a single 05 over a default of
              // 0x00010203 gives 0x00010205.
              for (size_t i = 0; i < std::min<size_t>(entry->bytes.size(), 4); ++i)
                value = (value & ~(0xffu << (8 * i))) | (u32{entry->bytes[i]} << (8 * i));
            }
            layer.Set(info->GetLocation(), fmt::format("0x{:08x}", value));
            break;
          }
          default:
            break;
          }
        },
        setting.config_info);
  }
}

void WriteToSYSCONF(SysConf& sysconf, const Config::SYSCONFSetting& setting, u32 value)
{
  const std::string name =
      std::visit([](auto* info) { return EntryName(*info); }, setting.config_info);
  switch (setting.type)
  {
  case SysConf::Entry::Long:
    sysconf.SetData<u32>(name, setting.type, value);
    break;
  // Only the low eight bits are stored: 0x101 becomes 1.
  case SysConf::Entry::Byte:
    sysconf.SetData<u8>(name, setting.type, static_cast<u8>(value));
    break;
  case SysConf::Entry::BigArray:
  {
    // A new or short array is grown with zeros first. Only the first four bytes are then set, in
    // the order LoadFromSYSCONF reads them, and the rest of an existing array is kept.
    std::vector<u8>& bytes = sysconf.GetOrAddEntry(name, setting.type).bytes;
    if (bytes.size() < kBigArrayMinimumSize)
      bytes.resize(kBigArrayMinimumSize);
    for (size_t i = 0; i < 4; ++i)
      bytes[i] = static_cast<u8>(value >> (8 * i));
    break;
  }
  default:
    break;
  }
}

class BaseConfigLayerLoader final : public Config::ConfigLayerLoader
{
public:
  BaseConfigLayerLoader() : ConfigLayerLoader(Config::LayerType::Base) {}

  void Load(Config::Layer& layer) override
  {
    {
      std::lock_guard lock(s_sysconf_lock);
      // While the guest has control, the layer's SYSCONF values stay as they are.
      if (!s_sysconf_controlled_by_guest)
        LoadFromSYSCONF(layer);
    }

    for (const auto& [system, path_index] : Config::SystemIniFiles)
    {
      Common::IniFile ini;
      ini.Load(File::GetUserPath(path_index));
      for (const Common::IniFile::Section& section : ini.GetSections())
      {
        for (const auto& [key, value] : section.GetValues())
        {
          Config::Location location{system, section.GetName(), key};
          if (!IsNeverLoaded(location))
            layer.Set(location, value);
        }
      }
    }
  }

  void Save(Config::Layer& layer) override
  {
    SaveToSYSCONF(layer.GetLayer(), true);

    std::map<Config::System, Common::IniFile> inis;
    // The existing files are read first so that keys the layer does not mention survive the save.
    for (const auto& [system, path_index] : Config::SystemIniFiles)
      inis[system].Load(File::GetUserPath(path_index));

    for (const auto& [location, value] : layer.GetLayerMap())
    {
      // SYSCONF values were handled by the call above; the other two systems are not written by
      // this loader.
      if (location.system == Config::System::SYSCONF ||
          location.system == Config::System::Session ||
          location.system == Config::System::GameSettingsOnly)
      {
        continue;
      }
      // Looked up with find because indexing would add an INI for a system that has no path in the
      // at() call below.
      const auto ini = inis.find(location.system);
      if (ini == inis.end())
      {
        ERROR_LOG_FMT(COMMON, "Config can't map system '{}' to an INI file!",
                      Config::GetSystemName(location.system));
        continue;
      }
      if (!Config::IsSettingSaveable(location))
        continue;
      // A location without a value marks a removed setting, so its key is deleted from the file
      // too.
      if (value)
        ini->second.GetOrCreateSection(location.section)->Set(location.key, *value);
      else
        ini->second.DeleteKey(location.section, location.key);
    }

    // A fresh user folder has no configuration folder yet.
    for (auto& [system, ini] : inis)
    {
      const std::string& path = File::GetUserPath(Config::SystemIniFiles.at(system));
      File::CreateFullPath(path);
      if (system == Config::System::Orvex)
        SaveUserOnly(ini, path);
      else
        ini.Save(path);
    }
  }
};
} // namespace

// Writes the table settings that the predicate accepts, or all of them when it is empty.
void SaveToSYSCONF(Config::LayerType layer, bool skip_if_guest_controlled,
                   std::function<bool(const Config::Location&)> predicate)
{
  std::lock_guard lock(s_sysconf_lock);
  if (skip_if_guest_controlled && s_sysconf_controlled_by_guest)
    return;

  // Starts from the current file, so entries outside the table are carried over. Declared after
  // the lock, it is destroyed first, and the save in its destructor is still covered.
  SysConf sysconf;
  for (const Config::SYSCONFSetting& setting : Config::SYSCONF_SETTINGS)
  {
    std::visit(
        [&](auto* info)
        {
          if (predicate && !predicate(info->GetLocation()))
            return;
          WriteToSYSCONF(sysconf, setting, static_cast<u32>(Config::Get(layer, *info)));
        },
        setting.config_info);
  }
  // Not in the table, so the predicate has no say: it is zeroed on each save that gets this far.
  sysconf.SetData<u32>("IPL.CB", SysConf::Entry::Long, 0);
  // Before the save, so that the restored device list goes out in the same write.
  RestoreBTDINFBackup(sysconf);
  sysconf.Save();
}

void TransferSYSCONFControlToGuest()
{
  std::lock_guard lock(s_sysconf_lock);
  // Control does not nest: each transfer to the guest must be matched by one back before the next.
  ASSERT(!s_sysconf_controlled_by_guest);
  s_sysconf_controlled_by_guest = true;
}

void TransferSYSCONFControlFromGuest(bool reload)
{
  std::lock_guard lock(s_sysconf_lock);
  ASSERT(s_sysconf_controlled_by_guest);
  // Cleared before the reload, since Load would otherwise skip SYSCONF.
  s_sysconf_controlled_by_guest = false;
  // Without a reload, the layer and the file both stay as they are at this point.
  if (!reload)
    return;

  // Loaded into a layer of its own so that single settings can be picked from it.
  Config::Layer fresh(Config::LayerType::Base);
  BaseConfigLayerLoader().Load(fresh);

  const std::shared_ptr<Config::Layer> base = Config::GetLayer(Config::LayerType::Base);
  bool changed = false;
  for (const Config::SYSCONFSetting& setting : Config::SYSCONF_SETTINGS)
  {
    std::visit(
        [&](auto* info)
        {
          // A setting overridden by another layer is passed over, because the file may hold the
          // forced value. If base has 0 and an override forced 1, base keeps 0.
          if (!base ||
              Config::GetActiveLayerForConfig(info->GetLocation()) != Config::LayerType::Base)
          {
            return;
          }
          changed |= base->Set(info->GetLocation(), Config::ValueToString(fresh.Get(*info)));
        },
        setting.config_info);
  }
  // Listeners are told once, after the whole table has been copied.
  if (changed)
    Config::OnConfigChanged();
  // Writes the base values back, so a forced value left in the file gives way to the user's own.
  SaveToSYSCONF(Config::LayerType::Base, false);
}

std::unique_ptr<Config::ConfigLayerLoader> MakeBaseConfigLoader()
{
  return std::make_unique<BaseConfigLayerLoader>();
}
} // namespace ConfigLoaders
