#pragma once

#include <cstdio>
#include <filesystem>
#include <ios>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

namespace File
{
// Indices of the user path table. Folders (up to D_BANNERS_WIIROOT_IDX) end with "/".
enum : u32
{
  D_USER_IDX = 0,
  D_GCUSER_IDX = 1,
  D_WIIROOT_IDX = 2,
  D_TRIUSER_IDX = 3,
  D_SESSION_WIIROOT_IDX = 4,
  D_CONFIG_IDX = 5,
  D_GAMESETTINGS_IDX = 6,
  D_UNUSED_7_IDX = 7,
  D_MAPS_IDX = 8,
  D_CACHE_IDX = 9,
  D_COVERCACHE_IDX = 10,
  D_REDUMPCACHE_IDX = 11,
  D_SHADERCACHE_IDX = 12,
  D_RETROACHIEVEMENTSCACHE_IDX = 13,
  D_SHADERS_IDX = 14,
  D_STATESAVES_IDX = 15,
  D_SCREENSHOTS_IDX = 16,
  D_HIRESTEXTURES_IDX = 17,
  D_RIIVOLUTION_IDX = 18,
  D_DUMP_IDX = 19,
  D_DUMPFRAMES_IDX = 20,
  D_DUMPOBJECTS_IDX = 21,
  D_DUMPAUDIO_IDX = 22,
  D_DUMPTEXTURES_IDX = 23,
  D_DUMPDSP_IDX = 24,
  D_DUMPSSL_IDX = 25,
  D_DUMPDEBUG_IDX = 26,
  D_DUMPDEBUG_BRANCHWATCH_IDX = 27,
  D_DUMPDEBUG_JITBLOCKS_IDX = 28,
  D_LOAD_IDX = 29,
  D_LOGS_IDX = 30,
  D_THEMES_IDX = 31,
  D_STYLES_IDX = 32,
  D_PIPES_IDX = 33,
  D_MEMORYWATCHER_IDX = 34,
  D_WFSROOT_IDX = 35,
  D_BACKUP_IDX = 36,
  D_RESOURCEPACK_IDX = 37,
  D_DYNAMICINPUT_IDX = 38,
  D_GRAPHICSMOD_IDX = 39,
  D_FIRMWARE_IDX = 40,
  D_GBAUSER_IDX = 41,
  D_GBASAVES_IDX = 42,
  D_WIISDCARDSYNCFOLDER_IDX = 43,
  D_WIISYSCONF_IDX = 44,
  D_UNUSED_45_IDX = 45,
  D_UNUSED_46_IDX = 46,
  D_UNUSED_47_IDX = 47,
  D_UNUSED_48_IDX = 48,
  D_ASM_ROOT_IDX = 49,
  D_BANNERS_WIIROOT_IDX = 50,
  F_MAINCONFIG_IDX = 51,
  F_GCPADCONFIG_IDX = 52,
  F_WIIPADCONFIG_IDX = 53,
  F_GCKEYBOARDCONFIG_IDX = 54,
  F_GFXCONFIG_IDX = 55,
  F_LOGGERCONFIG_IDX = 56,
  F_MAINLOG_IDX = 57,
  F_MEM1DUMP_IDX = 58,
  F_MEM2DUMP_IDX = 59,
  F_ARAMDUMP_IDX = 60,
  F_FAKEVMEMDUMP_IDX = 61,
  F_GCSRAM_IDX = 62,
  F_MEMORYWATCHERLOCATIONS_IDX = 63,
  F_MEMORYWATCHERSOCKET_IDX = 64,
  F_WIISDCARDIMAGE_IDX = 65,
  F_WIISYSCONF_IDX = 66,
  F_DUALSHOCKUDPCLIENTCONFIG_IDX = 67,
  F_FREELOOKCONFIG_IDX = 68,
  F_GBABIOS_IDX = 69,
  F_RETROACHIEVEMENTSCONFIG_IDX = 70,
  NUM_PATH_INDICES = 71,
};

// The status of one path, taken once at construction (symbolic links followed).
class FileInfo final
{
public:
  explicit FileInfo(std::string_view path);

  bool Exists() const;
  bool IsDirectory() const;
  bool IsFile() const;
  u64 GetSize() const;

private:
  std::filesystem::file_status m_status;
  u64 m_size = 0;
  bool m_exists = false;
};

struct TreeEntry
{
  bool is_directory = false;
  // A file's byte count; for a folder the number of entries in its whole subtree.
  u64 size = 0;
  std::string physical_name;
  std::string virtual_name;
  std::vector<TreeEntry> children;
};

bool Exists(std::string_view path);
bool IsDirectory(std::string_view path);
bool IsFile(std::string_view path);
u64 GetSizeByPath(std::string_view path);
// The stream's size by seeking to its end and back; 0 on failure.
u64 GetSize(std::FILE* f);

bool CreateDir(std::string_view path);
bool CreateDirs(std::string_view path);
// Creates every folder of the path up to its last separator.
bool CreateFullPath(std::string_view path);
bool CreateEmptyFile(std::string_view path);

bool Delete(std::string_view path, bool quiet = false);
bool DeleteDirRecursively(std::string_view path);
bool Copy(std::string_view source, std::string_view destination, bool overwrite_existing = false);
bool CopyRegularFile(std::string_view source, std::string_view destination);
bool Rename(std::string_view source, std::string_view destination);
// Rename, then commit the moved file to disk.
bool RenameSync(std::string_view source, std::string_view destination);
// Files for secrets. CreateUserOnly makes an empty file only its owner may read or write, never
// following a link at that name; RestrictToUser takes the rights of everyone else from a file.
// On Windows the user's own folders already keep their files to the user, so there the file is
// only created.
void CreateUserOnly(const std::string& path);
void RestrictToUser(const std::string& path);
bool MoveWithOverwrite(std::string_view source, std::string_view destination);

TreeEntry ScanDirectoryTree(std::string_view directory, bool recursive);

// Opens the stream on a UTF-8 path with the mode plus output, other openers not shut out.
void OpenFStream(std::ofstream& stream, const std::string& utf8_path, std::ios_base::openmode mode);

bool ReadFileToString(std::string_view path, std::string& str);
bool WriteStringToFile(std::string_view path, std::string_view str);

std::string GetTempFilenameForAtomicWrite(std::string path);
std::string GetExeDirectory();
std::string NativePathToUTF8(const std::filesystem::path& path);

// The user path table.
const std::string& GetUserPath(u32 path_index);
void SetUserPath(u32 path_index, std::string path);
// Empties a path of the table that is set only while something uses it (the session's Wii root).
void ClearUserPath(u32 path_index);
void RebuildUserDirectories(u32 path_index);
const std::string& GetSysDirectory();
std::string CreateSysDirectoryPath();
} // namespace File
