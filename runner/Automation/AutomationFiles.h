#pragma once

#include <filesystem>
#include <string_view>

namespace corvane
{
// The automation folder's file moves, which never follow a link the folder's other users may
// have planted.

// Moves file into the runner's own folder target_folder directly inside automation_directory;
// a link planted under that folder's name is removed (never what it points to) and a real
// folder made in its place. An empty folder under the file's name there is replaced.
void MoveIntoOwnFolder(const std::filesystem::path& file,
                       const std::filesystem::path& automation_directory,
                       std::string_view target_folder);

// Writes text into a fresh temporary file in folder (whatever lay under the temporary name is
// removed, not followed) and moves it over name; nothing changes when a write fails.
void ReplaceFileInFolder(const std::filesystem::path& folder, const char* temporary,
                         const char* name, std::string_view text);
} // namespace corvane
