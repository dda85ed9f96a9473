#pragma once

// Where the launcher's files live and what is there: the user-data and executable folders,
// default-game.txt, and the disc images and savestates the window offers.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::launcher
{
// The variables the folders are found from, read once at the program's edge.
struct FolderEnvironment
{
  std::optional<std::string> local_app_data;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::optional<std::string> user_profile;
};
FolderEnvironment ReadFolderEnvironment();

// LOCALAPPDATA, else XDG_DATA_HOME, else HOME/.local/share, joined with "VelmoraRecomp"; else
// the relative "VelmoraRecomp-user". Not created here.
std::filesystem::path GetUserDataDirectory(const FolderEnvironment& environment);
// USERPROFILE/Documents, else HOME/Documents, else the current folder.
std::filesystem::path GetDocumentsDirectory(const FolderEnvironment& environment);
// The canonical folder of argv0 (missing trailing parts allowed); the current folder when
// that fails.
std::filesystem::path GetExecutableDirectory(const char* argv0);

// The first line of default-game.txt, resolved against the executable folder (a missing file
// reads as an empty line, which yields the executable folder itself).
std::filesystem::path LoadDefaultGame(const std::filesystem::path& executable_folder);
// Writes the game folder, relative to the executable folder when one exists. On failure the
// error text is "can't save default-game.txt".
bool SaveDefaultGame(const std::filesystem::path& executable_folder,
                     const std::filesystem::path& game_folder, std::string* error = nullptr);

// Files named *.iso, *.wbfs or *.rvz (any case) up to five folders below the Documents folder,
// in path order.
std::vector<std::filesystem::path> FindDiscImages(const FolderEnvironment& environment);
// The *.sav files of the folder, newest first (ties and undated files by name).
std::vector<std::filesystem::path> ListSaveStates(const std::filesystem::path& folder);
std::string SaveStateLabel(const std::filesystem::path& path, bool is_latest);
} // namespace corvane::launcher
