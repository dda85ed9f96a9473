#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <variant>

#include "DiscIO/Enums.h"

namespace Core
{
// Human-readable title names by game ID or title ID: the user's own file first, then the
// per-language files of the system folder, then a few built-in names.
class TitleDatabase final
{
public:
  TitleDatabase();
  ~TitleDatabase();

  // The name for the ID in that language; empty when no source names it.
  const std::string& GetTitleName(const std::string& gametdb_id, DiscIO::Language language) const;
  // "name (ID)", or the ID alone.
  std::string GetTitleDescription(const std::string& gametdb_id, DiscIO::Language language) const;

private:
  using Map = std::unordered_map<std::string, std::string>;
  // A map read on first use.
  using Lazy = std::variant<Map, std::function<Map()>>;

  void AddLazyMap(DiscIO::Language language, const std::string& language_code);
  const Map& Resolve(DiscIO::Language language) const;

  mutable std::unordered_map<DiscIO::Language, Lazy> m_title_maps;
  std::unordered_map<DiscIO::Language, Lazy> m_triforce_title_maps;
  Map m_base_map;
  Map m_user_title_map;
};

// Reads "ID = name" lines; a missing file gives an empty map.
std::unordered_map<std::string, std::string> LoadTitleMap(const std::string& path);
} // namespace Core
