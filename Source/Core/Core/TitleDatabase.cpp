/*
 * Looks up title names through a chain of maps and returns the first hit. The constructor reads
 * the user's file at once but registers only loaders for the per-language files; Resolve runs a
 * loader the first time its language is asked for and keeps the result. GetTitleName returns
 * references into these maps, so a found name must not be used after the database is gone.
 */
#include "Core/TitleDatabase.h"

#include <fstream>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Text/StringUtil.h"
#include "Core/Config/MainSettings.h"

namespace Core
{
std::unordered_map<std::string, std::string> LoadTitleMap(const std::string& path)
{
  std::unordered_map<std::string, std::string> map;
  std::ifstream file(path);
  std::string line;
  while (file && std::getline(file, line))
  {
    // Splits at the first '=', so "ABCD = x = y" gives the key "ABCD" and the value "x = y".
    const size_t equals = line.find('=');
    if (line.empty() || equals == std::string::npos)
      continue;
    const std::string key(Common::StripWhitespace(std::string_view(line).substr(0, equals)));
    if (key.size() < 4)
      continue;
    // emplace keeps the first entry when an ID occurs twice.
    map.emplace(key, Common::StripWhitespace(std::string_view(line).substr(equals + 1)));
  }
  return map;
}

TitleDatabase::TitleDatabase()
{
  const std::string& load = File::GetUserPath(File::D_LOAD_IDX);
  m_user_title_map = LoadTitleMap(load + "wiitdb.txt");
  // The second file is read only when the first gave no usable entry, whether it was missing or
  // had no valid lines; the two are not merged.
  if (m_user_title_map.empty())
    m_user_title_map = LoadTitleMap(load + "titles.txt");

  AddLazyMap(DiscIO::Language::Japanese, "ja");
  AddLazyMap(DiscIO::Language::English, "en");
  AddLazyMap(DiscIO::Language::German, "de");
  AddLazyMap(DiscIO::Language::French, "fr");
  AddLazyMap(DiscIO::Language::Spanish, "es");
  AddLazyMap(DiscIO::Language::Italian, "it");
  AddLazyMap(DiscIO::Language::Dutch, "nl");
  AddLazyMap(DiscIO::Language::SimplifiedChinese, "zh_CN");
  AddLazyMap(DiscIO::Language::TraditionalChinese, "zh_TW");
  AddLazyMap(DiscIO::Language::Korean, "ko");
  // An empty map for Unknown lets the lookup go on to English.
  m_title_maps[DiscIO::Language::Unknown] = std::function<Map()>([] { return Map{}; });

  m_base_map = {
      {"0000000100000002", "Wii Menu"},
      {"HAXX", "The Homebrew Channel"},
      {"00010001af1bf516", "The Homebrew Channel"},
  };
}

TitleDatabase::~TitleDatabase() = default;

void TitleDatabase::AddLazyMap(DiscIO::Language language, const std::string& language_code)
{
  // The loaders run later, so they capture copies of the folder and the code rather than
  // references.
  const std::string& sys = File::GetSysDirectory();
  m_title_maps[language] = std::function<Map()>(
      [sys, language_code]
      { return LoadTitleMap(fmt::format("{}wiitdb-{}.txt", sys, language_code)); });
  m_triforce_title_maps[language] = std::function<Map()>(
      [sys, language_code]
      { return LoadTitleMap(fmt::format("{}triforcetdb-{}.txt", sys, language_code)); });
}

const TitleDatabase::Map& TitleDatabase::Resolve(DiscIO::Language language) const
{
  Lazy& lazy = m_title_maps[language];
  // Replacing the loader with its map makes later calls skip the file, even when it was missing
  // and the map is empty.
  if (auto* loader = std::get_if<std::function<Map()>>(&lazy))
    lazy = (*loader)();
  return std::get<Map>(lazy);
}

const std::string& TitleDatabase::GetTitleName(const std::string& gametdb_id,
                                               DiscIO::Language language) const
{
  static const std::string empty;
  if (const auto it = m_user_title_map.find(gametdb_id); it != m_user_title_map.end())
    return it->second;
  // With the setting off, the names in m_base_map are skipped too, leaving only the user's file.
  if (!Config::Get(Config::MAIN_INTERFACE_USE_BUILTIN_TITLE_DATABASE))
    return empty;
  const Map& map = Resolve(language);
  if (const auto it = map.find(gametdb_id); it != map.end())
    return it->second;
  if (language != DiscIO::Language::English)
  {
    const Map& english = Resolve(DiscIO::Language::English);
    if (const auto it = english.find(gametdb_id); it != english.end())
      return it->second;
  }
  const auto it = m_base_map.find(gametdb_id);
  return it != m_base_map.end() ? it->second : empty;
}

std::string TitleDatabase::GetTitleDescription(const std::string& gametdb_id,
                                               DiscIO::Language language) const
{
  const std::string& name = GetTitleName(gametdb_id, language);
  if (name.empty())
    return gametdb_id;
  return fmt::format("{} ({})", name, gametdb_id);
}
} // namespace Core
