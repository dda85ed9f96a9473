#include "Core/PowerPC/PPCSymbolDB.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <utility>

#include "Common/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/NandPaths.h"
#include "Common/StringUtil.h"
#include "Core/ConfigManager.h"

namespace
{
// The cached mirror of the console's main RAM.
constexpr u32 kRAMStart = 0x80000000;
constexpr u32 kRAMEnd = 0x81800000;

bool IsRAMAddress(u32 address)
{
  return address >= kRAMStart && address < kRAMEnd;
}

bool IsHex(std::string_view word)
{
  if (word.empty())
    return false;
  for (char c : word)
  {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

bool IsHex8(std::string_view word)
{
  return word.size() == 8 && IsHex(word);
}

std::vector<std::string> Words(const std::string& line)
{
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size())
  {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    if (i > start)
      words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// "foo (entry of Bar)" becomes "Bar::foo".
std::string RewriteEntryOf(std::string text)
{
  static constexpr std::string_view marker = " (entry of ";
  const size_t at = text.find(marker);
  if (at == std::string::npos)
    return text;
  const size_t word_start = at + marker.size();
  size_t word_end = word_start;
  while (word_end < text.size() && !std::isspace(static_cast<unsigned char>(text[word_end])))
    ++word_end;
  const std::string word = text.substr(word_start, word_end - word_start);
  const size_t close = word.find(')');
  if (close == std::string::npos || word.starts_with('.'))
    return text;
  text.erase(at, word_end - at);
  return word.substr(0, close) + "::" + text;
}
} // namespace

bool PPCSymbolDB::LoadMap(const std::string& path)
{
  std::ifstream file(path);
  if (!file)
    return false;

  XFuncMap functions;
  std::string section;
  int columns = 0;
  u32 loaded = 0;
  u32 ignored = 0;

  std::string line;
  while (std::getline(file, line))
  {
    if (line.size() > 511)
      line.resize(511);
    if (line.size() <= 3)
      continue;
    const std::vector<std::string> words = Words(line);
    if (words.empty())
      continue;
    const std::string& first = words[0];

    if (first == "UNUSED")
      continue;
    if (std::string(Common::StripWhitespace(line)).ends_with(" section layout"))
    {
      section = first;
      continue;
    }
    if (first == ".text" || first == ".init")
    {
      section = first;
      continue;
    }
    if (first == "Starting" || first == "address" || first == "-----------------------")
      continue;
    if (first.ends_with(']') || section.empty())
      continue;

    if (columns == 0)
    {
      if (!IsHex8(first))
        continue;
      if (words.size() < 3 || !IsHex(words[1]) || !IsHex(words[2]))
        columns = 2;
      else
        columns = words.size() >= 4 && IsHex8(words[3]) ? 4 : 3;
    }

    u32 address = 0, size = 0, vaddress = 0, offset = 0;
    char text_buffer[512] = {};
    bool parsed;
    if (columns == 2)
      parsed = std::sscanf(line.c_str(), "%08x %511[^\r\n]", &address, text_buffer) == 2;
    else if (columns == 3)
      parsed = std::sscanf(line.c_str(), "%08x %08x %08x %511[^\r\n]", &address, &size, &vaddress,
                           text_buffer) == 4;
    else
      parsed = std::sscanf(line.c_str(), "%08x %08x %08x %08x %511[^\r\n]", &address, &size,
                           &vaddress, &offset, text_buffer) == 5;
    if (!parsed)
      continue;
    if (columns == 2)
      vaddress = address;

    std::string text = text_buffer;
    if (columns != 2 && !text.empty() &&
        (text[0] == ' ' || std::isdigit(static_cast<unsigned char>(text[0]))))
    {
      const std::string stripped(Common::StripWhitespace(text));
      int alignment = 0;
      char rest[512] = {};
      if (std::sscanf(stripped.c_str(), "%i %511[^\r\n]", &alignment, rest) == 2)
        text = rest;
      text = RewriteEntryOf(std::move(text));
    }
    if (text.empty())
      continue;

    const std::vector<std::string> fields = Common::SplitString(text, '\t');
    const std::string name(Common::StripWhitespace(fields.empty() ? text : fields[0]));
    const std::string object_name(fields.size() > 1 ? Common::StripWhitespace(fields[1]) : "");

    const bool code = section == ".text" || section == ".init";
    const u32 last = vaddress + size - (code ? 4 : 1);
    if (!IsRAMAddress(vaddress) || !IsRAMAddress(size == 0 ? vaddress : last))
    {
      ++ignored;
      continue;
    }
    ++loaded;
    Common::Symbol& symbol = functions[vaddress];
    symbol.Rename(name);
    symbol.object_name = object_name;
    symbol.address = vaddress;
    symbol.size = size;
    symbol.type = code ? Common::Symbol::Type::Function : Common::Symbol::Type::Data;
  }

  std::lock_guard lock(m_mutex);
  m_functions.swap(functions);
  m_name_index.clear();
  m_checksum_index.clear();
  for (auto& [address, symbol] : m_functions)
    m_name_index[symbol.function_name].push_back(&symbol);
  NumberInAddressOrderLocked();
  m_map_name = path;
  NOTICE_LOG_FMT(SYMBOLS, "{} symbols loaded, {} symbols ignored.", loaded, ignored);
  return true;
}

std::string PPCSymbolDB::GetMapPath()
{
  // The game ID comes from the disc header: escape it like the game INI names so that it
  // cannot leave the Maps folder.
  return File::GetUserPath(File::D_MAPS_IDX) +
         Common::EscapeFileName(SConfig::GetInstance().m_debugger_game_id) + ".map";
}

Common::Symbol* PPCSymbolDB::SymbolContaining(u32 address)
{
  std::lock_guard lock(m_mutex);
  auto it = m_functions.upper_bound(address);
  if (it == m_functions.begin())
    return nullptr;
  --it;
  Common::Symbol& symbol = it->second;
  if (symbol.address == address || u64{address} < u64{symbol.address} + symbol.size)
    return &symbol;
  return nullptr;
}

std::string PPCSymbolDB::DescribeAddress(u32 address)
{
  std::lock_guard lock(m_mutex);
  const Common::Symbol* symbol = SymbolContaining(address);
  return symbol != nullptr ? symbol->name : " --- ";
}

bool PPCSymbolDB::LoadRunningProgramMap(Core::System&)
{
  const std::string path = GetMapPath();
  if (File::Exists(path))
  {
    {
      std::lock_guard lock(m_mutex);
      if (!m_functions.empty() && m_map_name == path)
        return false;
    }
    if (LoadMap(path))
      return true;
  }
  return Clear();
}
