/*
 * Locates the launcher's folders, reads and writes default-game.txt, and lists disc images and
 * savestates. ReadFolderEnvironment takes the variables once, and the folder lookups are handed
 * that record. SaveDefaultGame and LoadDefaultGame are a pair: one stores the game folder relative
 * to the executable folder where it can, the other resolves it against the same folder. The two
 * listings return sorted paths, and an empty list when their folder does not exist.
 */
#include "launcher/LauncherFolders.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include "Common/FileSystem/HostFile.h"
#include "Common/FileSystem/UTF8Path.h"
#include "Common/Host/Environment.h"
#include "runner/Settings/UserDataFolder.h"

namespace fs = std::filesystem;

namespace corvane::launcher
{
namespace
{
constexpr char kDefaultGameFile[] = "default-game.txt";
constexpr char kSaveDefaultGameError[] = "can't save default-game.txt";
// Entries at this depth below the Documents folder are not descended into.
constexpr int kDiscSearchDepth = 5;

std::optional<std::string> ReadVariable(const Common::Environment& environment, const char* name)
{
  const char* value = environment.Get(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

bool IsDiscImageExtension(std::string extension)
{
  // Lower-cases ASCII letters alone, whatever the locale: ".ISO" becomes ".iso", and the bytes of
  // other UTF-8 characters stay as they are.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c)
                 { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return extension == ".iso" || extension == ".wbfs" || extension == ".rvz";
}
} // namespace

FolderEnvironment ReadFolderEnvironment()
{
  // In UTF-8 on every host: on Windows the C run-time's variables are in the ANSI code page.
  const Common::Environment environment = Common::Environment::FromProcess();
  // The values follow the order of the members in FolderEnvironment; a swap would still compile,
  // as all four have one type.
  return {ReadVariable(environment, "LOCALAPPDATA"), ReadVariable(environment, "XDG_DATA_HOME"),
          ReadVariable(environment, "HOME"), ReadVariable(environment, "USERPROFILE")};
}

fs::path GetUserDataDirectory(const FolderEnvironment& environment)
{
  return FindUserDataDirectory(
      {environment.local_app_data, environment.xdg_data_home, environment.home});
}

fs::path GetDocumentsDirectory(const FolderEnvironment& environment)
{
  if (environment.user_profile)
    return File::PathFromUTF8(*environment.user_profile) / "Documents";
  if (environment.home)
    return File::PathFromUTF8(*environment.home) / "Documents";
  std::error_code error;
  return fs::current_path(error);
}

fs::path GetExecutableDirectory(const char* argv0)
{
  std::error_code error;
  if (argv0 != nullptr)
  {
    const fs::path canonical = fs::weakly_canonical(File::PathFromUTF8(argv0), error);
    if (!error)
      return canonical.parent_path();
  }
  return fs::current_path(error);
}

fs::path LoadDefaultGame(const fs::path& executable_folder)
{
  std::ifstream file(executable_folder / kDefaultGameFile, std::ios::binary);
  std::string line;
  if (file)
    std::getline(file, line);
  // The file is read in binary and getline drops only the line feed, so the carriage return of a
  // Windows line end would become part of the path.
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  const fs::path path = File::PathFromUTF8(line);
  return path.is_absolute() ? path : executable_folder / path;
}

bool SaveDefaultGame(const fs::path& executable_folder, const fs::path& game_folder,
                     std::string* error)
{
  std::error_code ignored;
  fs::create_directories(executable_folder, ignored);
  std::ofstream file(executable_folder / kDefaultGameFile, std::ios::binary | std::ios::trunc);
  if (!file)
  {
    if (error != nullptr)
      *error = kSaveDefaultGameError;
    return false;
  }
  fs::path stored = game_folder;
  std::error_code game_error, executable_error;
  // lexically_relative compares only the texts of the paths, so both are made canonical first. If
  // either folder cannot be resolved, the path is stored as given.
  const fs::path game = fs::canonical(game_folder, game_error);
  const fs::path executable = fs::canonical(executable_folder, executable_error);
  if (!game_error && !executable_error)
  {
    // From /opt/v, the folder /opt/v/Game is stored as "Game" and /data/Game as "../../data/Game".
    // The result is empty when no relative path exists, as between two Windows drives; the path as
    // given then stays.
    if (fs::path relative = game.lexically_relative(executable); !relative.empty())
      stored = std::move(relative);
  }
  file << File::PathToUTF8(stored) << '\n';
  // Pushes the buffered text out before the stream is tested, so a failed write is noticed.
  file.flush();
  if (!file)
  {
    if (error != nullptr)
      *error = kSaveDefaultGameError;
    return false;
  }
  return true;
}

std::vector<fs::path> FindDiscImages(const FolderEnvironment& environment)
{
  std::vector<fs::path> found;
  const fs::path root = GetDocumentsDirectory(environment);
  std::error_code error;
  if (!fs::is_directory(root, error))
    return found;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
  {
    // Depth is 0 for the entries of Documents itself: Documents/a/b/c/d/e/x.iso has depth 5 and is
    // found, while a folder beside it is not entered.
    if (it.depth() >= kDiscSearchDepth)
      it.disable_recursion_pending();
    // A separate code, because the loop ends on `error`: an entry whose type cannot be read is
    // passed over instead.
    std::error_code type_error;
    if (it->is_regular_file(type_error))
    {
      if (IsDiscImageExtension(File::PathToUTF8(it->path().extension())))
        found.push_back(it->path());
    }
    else if (File::Host::IsLink(it->path()))
    {
      // A link may lead anywhere, even back up the tree (wine's drive links lead to the
      // whole file system): the walk stays in the folders themselves.
      it.disable_recursion_pending();
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<fs::path> ListSaveStates(const fs::path& folder)
{
  // The times are read once, before sorting; if they were read during the sort, a file being
  // written could change its place midway and break the ordering std::sort relies on.
  struct Entry
  {
    fs::path path;
    std::optional<fs::file_time_type> time;
  };
  std::vector<Entry> entries;
  std::error_code error;
  if (!fs::is_directory(folder, error))
    return {};
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error))
  {
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error) || it->path().extension() != ".sav")
      continue;
    const fs::file_time_type time = it->last_write_time(entry_error);
    entries.push_back({it->path(), entry_error ? std::nullopt : std::optional(time)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b)
            {
              // Dated files come before undated ones; past this test either both have a time or
              // neither has.
              if (a.time.has_value() != b.time.has_value())
                return a.time.has_value();
              if (a.time && *a.time != *b.time)
                return *a.time > *b.time;
              return a.path.filename() < b.path.filename();
            });
  std::vector<fs::path> paths;
  paths.reserve(entries.size());
  for (Entry& entry : entries)
    paths.push_back(std::move(entry.path));
  return paths;
}

std::string SaveStateLabel(const fs::path& path, bool is_latest)
{
  const std::string name = File::PathToUTF8(path.filename());
  return is_latest ? "Latest - " + name : name;
}
} // namespace corvane::launcher
