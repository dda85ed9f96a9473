/*
 * Keeps per-game totals in an ini file that the constructor loads into memory. AddTime reads the
 * old total through GetTimePlayed, adds to it and saves the file at once; both methods escape the
 * ID the same way, so they reach the same key.
 */
#include "Core/TimePlayed.h"

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/NandPaths.h"

namespace
{
// Automatic base ("0x" hexadecimal, a leading 0 octal); 0 when not wholly a number in range.
u64 ParseTotal(const std::string& text)
{
  // strtoull alone would accept a sign or a leading space and turn "-1" into the largest value.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
    return 0;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // Stopping early counts as damage: "12ab" ends at the 'a' and gives 0.
  if (errno != 0 || end != text.c_str() + text.size())
    return 0;
  return value;
}
} // namespace

TimePlayed::TimePlayed() : m_ini_path(File::GetUserPath(File::D_CONFIG_IDX) + "TimePlayed.ini")
{
  m_ini.Load(m_ini_path);
  m_time_list = m_ini.GetOrCreateSection("TimePlayed");
}

TimePlayed::~TimePlayed() = default;

void TimePlayed::AddTime(const std::string& game_id, u64 milliseconds)
{
  const std::string key = Common::EscapeFileName(game_id);
  m_time_list->Set(key, fmt::format("0x{:016x}", GetTimePlayed(game_id) + milliseconds));
  m_ini.Save(m_ini_path);
}

u64 TimePlayed::GetTimePlayed(const std::string& game_id) const
{
  std::string text;
  if (!m_time_list->Get(Common::EscapeFileName(game_id), &text))
    return 0;
  return ParseTotal(text);
}
