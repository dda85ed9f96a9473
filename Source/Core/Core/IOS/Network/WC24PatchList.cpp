/*
 * Turns a title's INI lines into host redirections and answers lookups from the list published
 * last. Reload picks the INI, ParseSection builds the entries from it, and Publish swaps the
 * finished vector in under a mutex. FindReplacementHost copies the shared pointer under the same
 * mutex and searches after releasing it. RewriteHostHeader asks FindReplacementHost as well, so
 * headers follow the same list. Before the first Publish the list is empty and no host is
 * replaced.
 */
#include "Core/IOS/Network/WC24PatchList.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Formats/IniFile.h"
#include "Common/Text/StringUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"

namespace IOS::HLE::WC24PatchList
{
namespace
{
using List = std::vector<Entry>;

// Three regional ids of each title: the same kind and name, differing in the last byte.
constexpr std::array<u64, 15> kTitles = {
    0x0001000148415445, 0x000100014841544A, 0x0001000148415450, //
    0x0001000248414645, 0x000100024841464A, 0x0001000248414650, //
    0x0001000248414745, 0x000100024841474A, 0x0001000248414750, //
    0x0001000148414A45, 0x0001000148414A4A, 0x0001000148414A50, //
    0x0001000848414C45, 0x0001000848414C4A, 0x0001000848414C50,
};

constexpr std::string_view kHostField = "Host: ";
constexpr std::string_view kLineEnd = "\r\n";

// Readers take the whole published list and keep it while they look; a rebuild swaps in a new one.
// A plain lock around the pointer: the standard library's atomic shared pointer spins on a bit of
// its own that the thread checker cannot see.
std::mutex s_list_mutex;
std::shared_ptr<const List> s_list = std::make_shared<const List>();

// A line "$Name" sets every entry that carries exactly this name, so redirections grouped under
// one name switch together. Lines without the '$' and names that match no entry have no effect.
void ApplyEnableList(const Common::IniFile& ini, std::string_view section, bool value,
                     List& entries)
{
  std::vector<std::string> lines;
  ini.GetLines(section, &lines, false);
  for (const std::string& line : lines)
  {
    if (line.empty() || line[0] != '$')
      continue;
    const std::string_view name = std::string_view(line).substr(1);
    for (Entry& entry : entries)
    {
      if (entry.name == name)
        entry.enabled = value;
    }
  }
}
} // namespace

bool HasRedirections(u64 title_id)
{
  return std::find(kTitles.begin(), kTitles.end(), title_id) != kTitles.end();
}

std::vector<Entry> ParseSection(const Common::IniFile& ini)
{
  List entries;
  std::vector<std::string> lines;
  ini.GetLines("WC24Patch", &lines);
  std::string name;
  for (const std::string& line : lines)
  {
    if (line.empty())
      continue;
    if (line[0] == '$')
    {
      // The name holds for all the lines below it until the next '$' line; entries above the first
      // one get an empty name.
      name = line.substr(1);
      continue;
    }
    const std::vector<std::string> parts = Common::SplitString(line, ':');
    bool for_kd = false;
    // An entry needs exactly two colons. A host with a port, as in "a:80:b:0", splits into four
    // parts and the line is dropped.
    if (parts.size() != 3 || !Common::TryParseBool(parts[2], &for_kd))
      continue;
    entries.push_back({name, parts[0], parts[1], false, for_kd});
  }
  // Entries start disabled, so a name in neither section stays off, and a name in both ends up off
  // because the disabled section is applied last.
  ApplyEnableList(ini, "WC24Patch_Enabled", true, entries);
  ApplyEnableList(ini, "WC24Patch_Disabled", false, entries);
  return entries;
}

void Reload()
{
  const SConfig& config = SConfig::GetInstance();
  if (!HasRedirections(config.GetTitleID()))
  {
    // Publishing an empty list drops the redirections of the title that ran before.
    Publish({});
    return;
  }
  const Common::IniFile ini = Config::Get(Config::MAIN_ENABLE_WII_LINK)
                                  ? config.LoadDefaultGameIni()
                                  : config.LoadLocalGameIni();
  Publish(ParseSection(ini));
}

void Publish(std::vector<Entry> entries)
{
  auto list = std::make_shared<const List>(std::move(entries));
  // The vector is complete before the lock is taken, which leaves only the pointer swap inside it.
  std::lock_guard lock(s_list_mutex);
  s_list = std::move(list);
}

std::optional<std::string> FindReplacementHost(std::string_view host, bool for_kd)
{
  // Held while reading, so a Reload meanwhile cannot free the entry.
  const std::shared_ptr<const List> list = []
  {
    std::lock_guard lock(s_list_mutex);
    return s_list;
  }();
  // The comparison is exact, and when several enabled entries fit, the first in INI order wins.
  const auto it =
      std::find_if(list->begin(), list->end(),
                   [&](const Entry& entry)
                   { return entry.enabled && entry.for_kd == for_kd && entry.source == host; });
  if (it == list->end())
    return std::nullopt;
  return it->replacement;
}

std::optional<std::string> RewriteHostHeader(std::span<const u8> bytes)
{
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (size_t begin = 0; begin < text.size();)
  {
    const size_t end = text.find(kLineEnd, begin);
    if (text.substr(begin).starts_with(kHostField))
    {
      // In "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the second line begins at 16, its value at 22 and
      // its line end at 23, so the value is "a".
      const size_t value_begin = begin + kHostField.size();
      const std::string_view value = text.substr(
          value_begin, end == std::string_view::npos ? std::string_view::npos : end - value_begin);
      const std::optional<std::string> replacement = FindReplacementHost(value, false);
      if (!replacement)
        return std::nullopt;
      // The rest starts at the line end itself, which keeps the terminator. The result can differ
      // in length from the input, so callers must take its size from the returned string.
      const std::string_view rest =
          end == std::string_view::npos ? std::string_view{} : text.substr(end);
      return fmt::format("{}{}{}{}", text.substr(0, begin), kHostField, *replacement, rest);
    }
    if (end == std::string_view::npos)
      break;
    begin = end + kLineEnd.size();
  }
  return std::nullopt;
}
} // namespace IOS::HLE::WC24PatchList
