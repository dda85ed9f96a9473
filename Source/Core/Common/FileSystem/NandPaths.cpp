/*
 * Builds paths of the emulated NAND from title ids, and converts NAND names to host file names and
 * back. The path builders start with the chosen root, or with nothing, and the data, content and
 * TMD paths extend the title path. Escaping writes a byte as two hex digits between double
 * underscores, and a double underscore already in a name is escaped too, so that unescaping can
 * tell the two apart.
 */
#include "Common/FileSystem/NandPaths.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Text/StringUtil.h"

namespace Common
{
namespace
{
bool IsIllegalCharacter(u8 c)
{
  static constexpr std::string_view illegal = "\"*/:<>?\\|\x7f";
  return c < 0x20 || illegal.find(char(c)) != std::string_view::npos;
}

bool IsHexDigit(char c)
{
  // The cast matters: isxdigit is undefined for negative values, which bytes from 0x80 up have
  // where char is signed.
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string Root(std::optional<FromWhichRoot> from)
{
  return from ? RootUserPath(*from) : std::string();
}

u32 High(u64 title_id)
{
  return u32(title_id >> 32);
}

u32 Low(u64 title_id)
{
  return u32(title_id);
}
} // namespace

std::string RootUserPath(FromWhichRoot from)
{
  u32 index;
  switch (from)
  {
  case FromWhichRoot::ConfiguredRoot:
    index = File::D_WIIROOT_IDX;
    break;
  case FromWhichRoot::SessionRoot:
    index = File::D_SESSION_WIIROOT_IDX;
    break;
  case FromWhichRoot::BannersRoot:
    index = File::D_BANNERS_WIIROOT_IDX;
    break;
  default:
    index = File::D_USER_IDX;
    break;
  }
  std::string dir = File::GetUserPath(index);
  // The callers append parts that begin with '/', so keeping the folder's own slash would double
  // it.
  if (!dir.empty() && dir.back() == '/')
    dir.pop_back();
  return dir;
}

std::string GetRunWiiRoot()
{
  const std::string session_root = RootUserPath(FromWhichRoot::SessionRoot);
  return session_root.empty() ? RootUserPath(FromWhichRoot::ConfiguredRoot) : session_root;
}

std::string GetTicketPath(u64 title_id, std::optional<FromWhichRoot> from)
{
  // The title id 0x0000000100000002 without a root gives "/ticket/00000001/00000002.tik"; the zero
  // padding keeps both parts eight digits long.
  return fmt::format("{}/ticket/{:08x}/{:08x}.tik", Root(from), High(title_id), Low(title_id));
}

std::string GetV1TicketPath(u64 title_id, std::optional<FromWhichRoot> from)
{
  return fmt::format("{}/ticket/{:08x}/{:08x}.tv1", Root(from), High(title_id), Low(title_id));
}

std::string GetTitlePath(u64 title_id, std::optional<FromWhichRoot> from)
{
  return fmt::format("{}/title/{:08x}/{:08x}", Root(from), High(title_id), Low(title_id));
}

std::string GetTitleDataPath(u64 title_id, std::optional<FromWhichRoot> from)
{
  return GetTitlePath(title_id, from) + "/data";
}

std::string GetTitleContentPath(u64 title_id, std::optional<FromWhichRoot> from)
{
  return GetTitlePath(title_id, from) + "/content";
}

std::string GetTMDPath(u64 title_id, std::optional<FromWhichRoot> from)
{
  return GetTitleContentPath(title_id, from) + "/title.tmd";
}

std::string GetImportPath(u64 title_id, std::optional<FromWhichRoot> from)
{
  return fmt::format("{}/import/{:08x}/{:08x}", Root(from), High(title_id), Low(title_id));
}

std::string GetMiiDatabase(std::optional<FromWhichRoot> from)
{
  return Root(from) + "/shared2/menu/FaceLib/RFL_DB.dat";
}

std::string EscapeFileName(std::string_view filename)
{
  // Names of dots only ("." and ".." above all) would mean something else on the host.
  if (std::all_of(filename.begin(), filename.end(), [](char c) { return c == '.'; }))
    return ReplaceAll(std::string(filename), ".", "__2e__");

  // This must come before the loop below, whose own escapes contain double underscores. "a__b"
  // becomes "a__5f____5f__b", while a single underscore stays.
  const std::string underscores_escaped = ReplaceAll(std::string(filename), "__", "__5f____5f__");
  std::string result;
  result.reserve(underscores_escaped.size());
  for (const char c : underscores_escaped)
  {
    // "a:b" becomes "a__3a__b". Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
    if (IsIllegalCharacter(u8(c)))
      result += fmt::format("__{:02x}__", u8(c));
    else
      result += c;
  }
  return result;
}

std::string EscapePath(std::string_view path)
{
  // Splitting comes first because EscapeFileName would turn the separators themselves into
  // "__2f__".
  const std::vector<std::string> components = SplitString(path, '/');
  std::string result;
  for (size_t i = 0; i < components.size(); ++i)
  {
    if (i != 0)
      result += '/';
    result += EscapeFileName(components[i]);
  }
  return result;
}

std::string UnescapeFileName(std::string_view filename)
{
  std::string result(filename);
  size_t pos = 0;
  while (result.size() - pos >= 2 && (pos = result.find("__", pos)) != std::string::npos)
  {
    // An escape is exactly six characters long; the length test comes first so that the indexing
    // stays inside the string. A double underscore that starts no escape is kept, and the search
    // moves on by one character.
    if (pos + 6 <= result.size() && result[pos + 4] == '_' && result[pos + 5] == '_' &&
        IsHexDigit(result[pos + 2]))
    {
      // If the second character is no hex digit, the first alone gives the value: "__5x__" becomes
      // the byte 5.
      const size_t digits = IsHexDigit(result[pos + 3]) ? 2 : 1;
      const char value = char(std::stoi(result.substr(pos + 2, digits), nullptr, 16));
      result.replace(pos, 6, 1, value);
    }
    // Stepping past the decoded character keeps it from being read as the start of another escape.
    // "__5f____5f__" first becomes "___5f__", then from position 1 "__", and the loop ends.
    ++pos;
  }
  return result;
}
} // namespace Common
