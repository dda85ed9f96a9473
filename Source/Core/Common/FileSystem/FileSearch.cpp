/*
 * Collects paths from host folders, flat or recursively, into one sorted list without duplicates.
 * DoFileSearch runs SearchDirectory once per folder, the iterator type deciding whether subfolders
 * are entered, and all passes append to the same vector. Sorting and removing duplicates wait
 * until the last folder is done, so a folder given twice still yields its paths once.
 */
#include "Common/FileSystem/FileSearch.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Common/Logging/Log.h"

namespace fs = std::filesystem;

namespace Common
{
namespace
{
char FoldCase(char c)
{
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool EndsWithIgnoringCase(const std::string& path, const std::string& ending)
{
  // The size test comes first, because path.end() - ending.size() would point before the start of
  // a shorter path. "GAME.ISO" matches ".iso", since both sides are folded.
  return path.size() >= ending.size() &&
         std::equal(ending.begin(), ending.end(), path.end() - ending.size(),
                    [](char a, char b) { return FoldCase(a) == FoldCase(b); });
}

template <typename Iterator>
void SearchDirectory(const std::string& directory, const std::vector<std::string>& endings,
                     std::vector<std::string>* result)
{
  std::error_code error;
  Iterator it(fs::path(directory), error);
  const Iterator end;
  while (!error && it != end)
  {
    const fs::directory_entry& entry = *it;
    std::error_code status_error;
    // A status that cannot be read counts as not a folder, so such an entry can still match by its
    // name.
    const bool is_folder = entry.is_directory(status_error) && !status_error;
    const std::string path = entry.path().string();
    if (endings.empty() || (!is_folder && std::any_of(endings.begin(), endings.end(),
                                                      [&](const std::string& e)
                                                      { return EndsWithIgnoringCase(path, e); })))
    {
      result->push_back(path);
    }
    // A failed step sets `error` instead of throwing and ends the loop; paths found before it stay
    // in the result.
    it.increment(error);
  }
  if (error)
    ERROR_LOG_FMT(COMMON, "{} error on {}: {}", "DoFileSearch", directory, error.message());
}
} // namespace

std::vector<std::string> DoFileSearch(const std::vector<std::string>& directories,
                                      const std::vector<std::string>& endings, bool recursive)
{
  std::vector<std::string> result;
  for (const std::string& directory : directories)
  {
    if (recursive)
      SearchDirectory<fs::recursive_directory_iterator>(directory, endings, &result);
    else
      SearchDirectory<fs::directory_iterator>(directory, endings, &result);
  }

  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());

  // Native separators become '/' after sorting; on hosts whose separator is already '/', a
  // backslash is an ordinary file-name character and stays.
  if constexpr (fs::path::preferred_separator != '/')
  {
    for (std::string& path : result)
      std::replace(path.begin(), path.end(), char(fs::path::preferred_separator), '/');
  }
  return result;
}
} // namespace Common
