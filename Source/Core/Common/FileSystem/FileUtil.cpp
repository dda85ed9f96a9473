/*
 * Wraps std::filesystem and IOFile in calls that take UTF-8 paths and turn host errors into plain
 * results, often with a log line, and keeps the table of user paths. Incoming text becomes a host
 * path in PathFromUTF8, and scanned names leave through NativePathToUTF8. The user paths live in
 * one shared array: SetUserPath stores an entry, then RebuildUserDirectories recomputes the
 * entries tied to it. Setting the root rewrites every derived entry, so it has to come before
 * individual overrides.
 */
#include "Common/FileSystem/FileUtil.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/CommonFuncs.h"
#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/HostFile.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/FileSystem/UTF8Path.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"

namespace fs = std::filesystem;

namespace File
{
namespace
{
// The host's file errors that mean "not there"; std::filesystem reports them as not_found
// already, but names that cannot exist count the same.
bool IsNotFoundError(const std::error_code& error)
{
  // A path such as "file.txt/x", which leads through a regular file, gives not_a_directory; a name
  // over the host's length limit gives filename_too_long.
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::filename_too_long || error == std::errc::invalid_argument;
}

// Folds the error into the returned type: not_found for a missing path, none when the host could
// not tell, for example for lack of permission. Links are followed, so the type is that of the
// target.
fs::file_status ReadStatus(const fs::path& path)
{
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (error)
    return fs::file_status(IsNotFoundError(error) ? fs::file_type::not_found : fs::file_type::none);
  return status;
}

// Both failure types of ReadStatus count as absent, so callers see a path with an unreadable
// status as a missing one.
bool StatusExists(const fs::file_status& status)
{
  return status.type() != fs::file_type::none && status.type() != fs::file_type::not_found;
}

// A move by rename; a file that cannot be renamed across file systems is copied and deleted.
std::error_code HostMove(const fs::path& source, const fs::path& destination)
{
  std::error_code error;
  fs::rename(source, destination, error);
  // Only a cross-device failure on something other than a folder goes on to the copy. Success and
  // other errors return here. A folder's cross-device error goes back to the caller, which lets
  // MoveWithOverwriteImpl move the contents one by one.
  if (error != std::errc::cross_device_link || fs::is_directory(source))
    return error;
  error.clear();
  // The source is deleted only after the copy succeeded. If that deletion fails, both files exist
  // and its error is returned.
  if (fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error))
    fs::remove(source, error);
  return error;
}

// Tries a plain move and falls back when that fails, for instance because the destination is a
// folder with contents. Folders are then merged: moving a/ holding y onto b/ holding x leaves b/
// with x and y, and no a/. A file of the same name in the destination is replaced. After a failure
// midway, the entries moved so far stay at the destination.
std::error_code MoveWithOverwriteImpl(const fs::path& source, const fs::path& destination)
{
  if (!HostMove(source, destination))
    return {};

  std::error_code error;
  const fs::file_status status = fs::status(source, error);
  if (error)
    return error;

  if (fs::is_directory(status))
  {
    fs::create_directories(destination, error);
    if (error)
      return error;
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error))
    {
      error = MoveWithOverwriteImpl(it->path(), destination / it->path().filename());
      if (error)
        return error;
    }
    // fs::remove deletes a folder only when it is empty, so anything still left in the source
    // shows up as an error instead of being lost.
    if (!error)
      fs::remove(source, error);
    return error;
  }

  if (fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error))
    fs::remove(source, error);
  return error;
}

// The result and message of an operation that copies or moves source to destination.
bool TransferResult(const char* name, std::string_view source, std::string_view destination,
                    const std::error_code& error)
{
  if (!error)
    return true;
  ERROR_LOG_FMT(COMMON, "{}: failed {} --> {}: {}", name, source, destination, error.message());
  return false;
}

// Sets the folder's size to the number of entries below it, not to a byte count. Child folders
// must be finished first, because their sizes are added in: two files and a subfolder holding
// three files give 3 + 3 = 6.
u64 FinishFolder(TreeEntry& folder)
{
  folder.size = folder.children.size();
  for (const TreeEntry& child : folder.children)
  {
    if (child.is_directory)
      folder.size += child.size;
  }
  return folder.size;
}

// Lists one folder into parent; false when the listing failed (already logged).
bool ScanFolder(const fs::path& folder, bool recursive, TreeEntry& parent, std::string_view root)
{
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
  {
    std::error_code entry_error;
    const fs::file_status status = it->status(entry_error);
    // An entry that vanished or whose link points nowhere cannot be described: skip it.
    if (entry_error || !StatusExists(status))
      continue;

    TreeEntry entry;
    entry.is_directory = fs::is_directory(status);
    entry.physical_name = NativePathToUTF8(it->path());
    entry.virtual_name = NativePathToUTF8(it->path().filename());
    if (!entry.is_directory)
    {
      // A file whose size cannot be read stays in the tree with size 0.
      const std::uintmax_t size = it->file_size(entry_error);
      entry.size = entry_error ? 0 : size;
    }
    else if (recursive && !it->is_symlink(entry_error))
    {
      // Linked folders do not get here. They are listed without children, so a link back to a
      // parent folder cannot cause endless recursion.
      const bool ok = ScanFolder(it->path(), recursive, entry, root);
      FinishFolder(entry);
      // The entry is added before `ok` is tested, so a failed scan still keeps what was read up to
      // that point.
      parent.children.push_back(std::move(entry));
      if (!ok)
        return false;
      continue;
    }
    parent.children.push_back(std::move(entry));
  }
  if (error)
  {
    // The message names the folder where the scan began, which may be a parent of the one that
    // failed.
    ERROR_LOG_FMT(COMMON, "{} error on {}: {}", "ScanDirectoryTree", root, error.message());
    return false;
  }
  return true;
}

// One slot per path index, empty until SetUserPath or a rebuild fills it. GetUserPath hands out
// references into this array, so a later change to a slot is visible through them.
std::array<std::string, NUM_PATH_INDICES> s_user_paths;

// One rule for computing a user path: entry `index` becomes the current text of entry `base`
// followed by `text`.
struct DerivedPath
{
  u32 index;
  u32 base;
  // Appended as it stands, with no separator put between, so the base has to end with '/' already.
  // Texts for folders bring their own trailing '/', texts for files have none.
  const char* text;
  // Besides the root, the entry whose setting recomputes this one (0 when only the root).
  u32 rebuilt_by;
};

// In the order of a rebuild: every base comes before the entries derived from it.
constexpr std::array kDerivedPaths{
    DerivedPath{D_GCUSER_IDX, D_USER_IDX, GC_USER_DIR "/", 0},
    DerivedPath{D_WIIROOT_IDX, D_USER_IDX, WII_USER_DIR "/", 0},
    DerivedPath{D_TRIUSER_IDX, D_USER_IDX, TRIFORCE_USER_DIR "/", 0},
    DerivedPath{D_CONFIG_IDX, D_USER_IDX, CONFIG_DIR "/", 0},
    DerivedPath{D_GAMESETTINGS_IDX, D_USER_IDX, GAMESETTINGS_DIR "/", 0},
    DerivedPath{D_MAPS_IDX, D_USER_IDX, MAPS_DIR "/", 0},
    DerivedPath{D_CACHE_IDX, D_USER_IDX, CACHE_DIR "/", 0},
    DerivedPath{D_COVERCACHE_IDX, D_CACHE_IDX, COVERCACHE_DIR "/", D_CACHE_IDX},
    DerivedPath{D_REDUMPCACHE_IDX, D_CACHE_IDX, REDUMPCACHE_DIR "/", D_CACHE_IDX},
    DerivedPath{D_SHADERCACHE_IDX, D_CACHE_IDX, SHADERCACHE_DIR "/", D_CACHE_IDX},
    DerivedPath{D_RETROACHIEVEMENTSCACHE_IDX, D_CACHE_IDX, RETROACHIEVEMENTSCACHE_DIR "/",
                D_CACHE_IDX},
    DerivedPath{D_SHADERS_IDX, D_USER_IDX, SHADERS_DIR "/", 0},
    DerivedPath{D_STATESAVES_IDX, D_USER_IDX, STATESAVES_DIR "/", 0},
    DerivedPath{D_SCREENSHOTS_IDX, D_USER_IDX, SCREENSHOTS_DIR "/", 0},
    DerivedPath{D_LOAD_IDX, D_USER_IDX, LOAD_DIR "/", 0},
    DerivedPath{D_HIRESTEXTURES_IDX, D_LOAD_IDX, HIRES_TEXTURES_DIR "/", D_LOAD_IDX},
    DerivedPath{D_RIIVOLUTION_IDX, D_LOAD_IDX, RIIVOLUTION_DIR "/", D_LOAD_IDX},
    DerivedPath{D_DUMP_IDX, D_USER_IDX, DUMP_DIR "/", 0},
    DerivedPath{D_DUMPFRAMES_IDX, D_DUMP_IDX, DUMP_FRAMES_DIR "/", D_DUMP_IDX},
    DerivedPath{D_DUMPOBJECTS_IDX, D_DUMP_IDX, DUMP_OBJECTS_DIR "/", D_DUMP_IDX},
    DerivedPath{D_DUMPAUDIO_IDX, D_DUMP_IDX, DUMP_AUDIO_DIR "/", D_DUMP_IDX},
    DerivedPath{D_DUMPTEXTURES_IDX, D_DUMP_IDX, DUMP_TEXTURES_DIR "/", D_DUMP_IDX},
    DerivedPath{D_DUMPDSP_IDX, D_DUMP_IDX, DUMP_DSP_DIR "/", D_DUMP_IDX},
    DerivedPath{D_DUMPSSL_IDX, D_DUMP_IDX, DUMP_SSL_DIR "/", D_DUMP_IDX},
    DerivedPath{D_DUMPDEBUG_IDX, D_DUMP_IDX, DUMP_DEBUG_DIR "/", D_DUMP_IDX},
    DerivedPath{D_DUMPDEBUG_BRANCHWATCH_IDX, D_DUMPDEBUG_IDX, DUMP_DEBUG_BRANCHWATCH_DIR "/",
                D_DUMP_IDX},
    DerivedPath{D_DUMPDEBUG_JITBLOCKS_IDX, D_DUMPDEBUG_IDX, DUMP_DEBUG_JITBLOCKS_DIR "/",
                D_DUMP_IDX},
    DerivedPath{D_LOGS_IDX, D_USER_IDX, LOGS_DIR "/", 0},
    DerivedPath{D_THEMES_IDX, D_USER_IDX, THEMES_DIR "/", 0},
    DerivedPath{D_STYLES_IDX, D_USER_IDX, STYLES_DIR "/", 0},
    DerivedPath{D_PIPES_IDX, D_USER_IDX, PIPES_DIR "/", 0},
    DerivedPath{D_WFSROOT_IDX, D_USER_IDX, WFSROOT_DIR "/", 0},
    DerivedPath{D_BACKUP_IDX, D_USER_IDX, BACKUP_DIR "/", 0},
    DerivedPath{D_RESOURCEPACK_IDX, D_USER_IDX, RESOURCEPACK_DIR "/", 0},
    DerivedPath{D_DYNAMICINPUT_IDX, D_LOAD_IDX, DYNAMICINPUT_DIR "/", D_LOAD_IDX},
    DerivedPath{D_GRAPHICSMOD_IDX, D_LOAD_IDX, GRAPHICSMOD_DIR "/", D_LOAD_IDX},
    DerivedPath{D_BANNERS_WIIROOT_IDX, D_LOAD_IDX, WIIBANNERS_DIR "/", D_LOAD_IDX},
    DerivedPath{D_FIRMWARE_IDX, D_LOAD_IDX, FIRMWARE_DIR "/", 0},
    DerivedPath{D_WIISYSCONF_IDX, D_WIIROOT_IDX, WII_SYSCONF_DIR "/", 0},
    DerivedPath{D_WIISDCARDSYNCFOLDER_IDX, D_LOAD_IDX, WIISDSYNC_DIR "/", 0},
    DerivedPath{F_MAINCONFIG_IDX, D_CONFIG_IDX, MAIN_CONFIG, D_CONFIG_IDX},
    DerivedPath{F_GCPADCONFIG_IDX, D_CONFIG_IDX, GCPAD_CONFIG, D_CONFIG_IDX},
    DerivedPath{F_WIIPADCONFIG_IDX, D_CONFIG_IDX, WIIPAD_CONFIG, D_CONFIG_IDX},
    DerivedPath{F_GCKEYBOARDCONFIG_IDX, D_CONFIG_IDX, GCKEYBOARD_CONFIG, D_CONFIG_IDX},
    DerivedPath{F_GFXCONFIG_IDX, D_CONFIG_IDX, GFX_CONFIG, D_CONFIG_IDX},
    DerivedPath{F_LOGGERCONFIG_IDX, D_CONFIG_IDX, LOGGER_CONFIG, D_CONFIG_IDX},
    DerivedPath{F_DUALSHOCKUDPCLIENTCONFIG_IDX, D_CONFIG_IDX, DUALSHOCKUDPCLIENT_CONFIG,
                D_CONFIG_IDX},
    DerivedPath{F_FREELOOKCONFIG_IDX, D_CONFIG_IDX, FREELOOK_CONFIG, D_CONFIG_IDX},
    DerivedPath{F_RETROACHIEVEMENTSCONFIG_IDX, D_CONFIG_IDX, RETROACHIEVEMENTS_CONFIG,
                D_CONFIG_IDX},
    DerivedPath{F_MAINLOG_IDX, D_LOGS_IDX, MAIN_LOG, D_LOGS_IDX},
    DerivedPath{F_MEM1DUMP_IDX, D_DUMP_IDX, MEM1_DUMP, D_DUMP_IDX},
    DerivedPath{F_MEM2DUMP_IDX, D_DUMP_IDX, MEM2_DUMP, D_DUMP_IDX},
    DerivedPath{F_ARAMDUMP_IDX, D_DUMP_IDX, ARAM_DUMP, D_DUMP_IDX},
    DerivedPath{F_FAKEVMEMDUMP_IDX, D_DUMP_IDX, FAKEVMEM_DUMP, D_DUMP_IDX},
    DerivedPath{F_GCSRAM_IDX, D_GCUSER_IDX, GC_SRAM, D_GCUSER_IDX},
    DerivedPath{F_WIISDCARDIMAGE_IDX, D_LOAD_IDX, WII_SD_CARD_IMAGE, 0},
    DerivedPath{F_WIISYSCONF_IDX, D_WIISYSCONF_IDX, WII_SYSCONF, 0},
    DerivedPath{D_MEMORYWATCHER_IDX, D_USER_IDX, MEMORYWATCHER_DIR "/", 0},
    DerivedPath{F_MEMORYWATCHERLOCATIONS_IDX, D_MEMORYWATCHER_IDX, MEMORYWATCHER_LOCATIONS, 0},
    DerivedPath{F_MEMORYWATCHERSOCKET_IDX, D_MEMORYWATCHER_IDX, MEMORYWATCHER_SOCKET, 0},
    DerivedPath{D_GBAUSER_IDX, D_USER_IDX, GBA_USER_DIR "/", 0},
    DerivedPath{D_GBASAVES_IDX, D_GBAUSER_IDX, GBASAVES_DIR "/", 0},
    DerivedPath{F_GBABIOS_IDX, D_GBAUSER_IDX, GBA_BIOS, 0},
    DerivedPath{D_ASM_ROOT_IDX, D_USER_IDX, ASM_ROOT_DIR "/", 0},
};

// SetUserPath ends entries up to and including this index with '/' and stores later ones without
// it, so the order of the path indices matters.
constexpr u32 kLastFolderIndex = D_BANNERS_WIIROOT_IDX;
} // namespace

// Takes a snapshot: status and size are read once here, and the methods answer from the stored
// values even if the file changes afterwards.
FileInfo::FileInfo(std::string_view path)
{
  const fs::path host_path = PathFromUTF8(path);
  m_status = ReadStatus(host_path);
  m_exists = StatusExists(m_status);
  if (m_exists && !fs::is_directory(m_status))
  {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(host_path, error);
    // An unreadable size becomes 0, so GetSize alone cannot tell it from an empty file.
    m_size = error ? 0 : size;
  }
}

bool FileInfo::Exists() const
{
  return m_exists;
}

bool FileInfo::IsDirectory() const
{
  return fs::is_directory(m_status);
}

// True for whatever exists and is not a folder, so a device or a named pipe counts as well.
bool FileInfo::IsFile() const
{
  return m_exists && !IsDirectory();
}

u64 FileInfo::GetSize() const
{
  return IsFile() ? m_size : 0;
}

// Each of these path helpers builds its own FileInfo. Code that needs several answers about one
// path can keep a single FileInfo, which asks the host less often and gives answers from the same
// moment.
bool Exists(std::string_view path)
{
  return FileInfo(path).Exists();
}

bool IsDirectory(std::string_view path)
{
  return FileInfo(path).IsDirectory();
}

bool IsFile(std::string_view path)
{
  return FileInfo(path).IsFile();
}

u64 GetSizeByPath(std::string_view path)
{
  return FileInfo(path).GetSize();
}

// Measures an open stream by seeking to its end and then puts the position back, so that the
// caller's reading or writing goes on where it was. A failed seek is logged and gives 0, the same
// value as an empty file.
u64 GetSize(std::FILE* f)
{
  const off_t position = ftello(f);
  if (position < 0 || fseeko(f, 0, SEEK_END) != 0)
  {
    ERROR_LOG_FMT(COMMON, "GetSize: seek failed {}: {}", fmt::ptr(f), Common::LastStrerrorString());
    return 0;
  }
  const off_t size = ftello(f);
  // With the position at 10 in a file of 100 bytes, size is 100 and the stream goes back to 10. A
  // stream that already stood at the end needs no second seek.
  if (size < 0 || (position != size && fseeko(f, position, SEEK_SET) != 0))
  {
    ERROR_LOG_FMT(COMMON, "GetSize: seek failed {}: {}", fmt::ptr(f), Common::LastStrerrorString());
    return 0;
  }
  return static_cast<u64>(size);
}

namespace
{
// The create-folder operations share their check and message.
bool FinishCreate(const char* name, std::string_view path, const fs::path& folder, bool created,
                  const std::error_code& error)
{
  // The create calls return false for a folder that was already there, so the path itself is
  // checked: an existing folder is a success.
  if (created || fs::is_directory(ReadStatus(folder)))
    return true;
  // When the host gave no error although no folder is there, the message falls back to
  // file_exists.
  ERROR_LOG_FMT(COMMON, "{}: failed on {}: {}", name, path,
                error ? error.message() : std::make_error_code(std::errc::file_exists).message());
  return false;
}
} // namespace

// Creates only the last component; the parent folder has to exist.
bool CreateDir(std::string_view path)
{
  const fs::path folder = PathFromUTF8(path);
  std::error_code error;
  const bool created = fs::create_directory(folder, error);
  return FinishCreate("CreateDir", path, folder, created, error);
}

// Creates missing parent folders too, unlike CreateDir.
bool CreateDirs(std::string_view path)
{
  const fs::path folder = PathFromUTF8(path);
  std::error_code error;
  const bool created = fs::create_directories(folder, error);
  return FinishCreate("CreateDirs", path, folder, created, error);
}

// Creates the folders that lead to a file, not the file itself: "a/b/c.txt" creates a/b, and so
// does "a/b/", since only the text before the last '/' counts. For "c.txt" or "/c.txt" there is
// nothing to create and the result is true.
bool CreateFullPath(std::string_view path)
{
  const std::size_t last_separator = path.find_last_of('/');
  if (last_separator == std::string_view::npos || last_separator == 0)
    return true;
  const fs::path folder = PathFromUTF8(path.substr(0, last_separator));
  std::error_code error;
  const bool created = fs::create_directories(folder, error);
  return FinishCreate("CreateFullPath", path, folder, created, error);
}

bool CreateEmptyFile(std::string_view path)
{
  // Mode "wb" truncates, so a file that already exists is emptied.
  IOFile file(std::string(path), "wb");
  if (!file)
  {
    ERROR_LOG_FMT(COMMON, "CreateEmptyFile: failed {}: {}", path, Common::LastStrerrorString());
    return false;
  }
  return file.Close();
}

// Deletes a file, not a folder. A path that does not exist counts as success, because the wanted
// state already holds; `quiet` silences only the warning for that case.
bool Delete(std::string_view path, bool quiet)
{
  const fs::path host_path = PathFromUTF8(path);
  const fs::file_status status = ReadStatus(host_path);
  if (!StatusExists(status))
  {
    if (!quiet)
      WARN_LOG_FMT(COMMON, "{}: {} does not exist", "Delete", path);
    return true;
  }
  // fs::remove would also delete an empty folder, so folders are turned away before it is called.
  if (fs::is_directory(status))
  {
    WARN_LOG_FMT(COMMON, "{} failed: {} is a directory", "Delete", path);
    return false;
  }
  std::error_code error;
  if (!fs::remove(host_path, error) || error)
  {
    WARN_LOG_FMT(COMMON, "{}: failed on {}: {}", "Delete", path, error.message());
    return false;
  }
  return true;
}

// remove_all reports no error for a missing path, so that case returns true. A plain file is
// deleted as well. After a failure, part of the contents may already be gone.
bool DeleteDirRecursively(std::string_view path)
{
  std::error_code error;
  fs::remove_all(PathFromUTF8(path), error);
  if (error)
  {
    ERROR_LOG_FMT(COMMON, "{}: {} failed. {}", "DeleteDirRecursively", path, error.message());
    return false;
  }
  return true;
}

// Copies a file or a whole folder tree. Without `overwrite_existing`, a file already present at
// the destination is not skipped: it is an error and ends the copy.
bool Copy(std::string_view source, std::string_view destination, bool overwrite_existing)
{
  const fs::path from = PathFromUTF8(source);
  const fs::path to = PathFromUTF8(destination);
  std::error_code error;
  fs::copy(from, to,
           fs::copy_options::recursive |
               (overwrite_existing ? fs::copy_options::overwrite_existing : fs::copy_options::none),
           error);
  if (!error)
    return true;

  std::error_code same_error;
  // Copying something onto itself is an error for fs::copy, yet the wanted result is already
  // there, so it counts as success. If the comparison itself fails it returns false, and the first
  // error is logged.
  if (fs::equivalent(from, to, same_error))
    return true;

  ERROR_LOG_FMT(COMMON, "{}: failed {} --> {} ({}): {}", "Copy", source, destination,
                overwrite_existing ? "overwrite" : "preserve", error.message());
  return false;
}

// Unlike Copy, this rejects a folder as the source and replaces an existing destination file every
// time.
bool CopyRegularFile(std::string_view source, std::string_view destination)
{
  std::error_code error;
  fs::copy_file(PathFromUTF8(source), PathFromUTF8(destination),
                fs::copy_options::overwrite_existing, error);
  return TransferResult("CopyRegularFile", source, destination, error);
}

// A file can cross file systems through the copy in HostMove, but a folder cannot: that fails
// here, while MoveWithOverwrite can still move it.
bool Rename(std::string_view source, std::string_view destination)
{
  const std::error_code error = HostMove(PathFromUTF8(source), PathFromUTF8(destination));
  if (error)
  {
    ERROR_LOG_FMT(COMMON, "{} failed: {} --> {}: {}", "Rename", source, destination,
                  error.message());
    return false;
  }
  return true;
}

bool RenameSync(std::string_view source, std::string_view destination)
{
  if (!Rename(source, destination))
    return false;

  // The rename has already happened at this point, so a failed sync is only logged and the result
  // stays true.
  std::string error;
  if (!Host::SyncToDisk(std::string(destination), &error))
    ERROR_LOG_FMT(COMMON, "{} sync failed on {}: {}", "RenameSync", destination, error);
  return true;
}

bool MoveWithOverwrite(std::string_view source, std::string_view destination)
{
  return TransferResult("MoveWithOverwrite", source, destination,
                        MoveWithOverwriteImpl(PathFromUTF8(source), PathFromUTF8(destination)));
}

// Returns a tree even when the scan fails: the error is logged and the root holds what was found,
// which may be no children and a size of 0. Without `recursive`, subfolders are listed but not
// entered.
TreeEntry ScanDirectoryTree(std::string_view directory, bool recursive)
{
  const fs::path folder = PathFromUTF8(directory);
  TreeEntry root;
  root.physical_name = NativePathToUTF8(folder);
  root.is_directory = fs::is_directory(ReadStatus(folder));
  ScanFolder(folder, recursive, root, directory);
  FinishFolder(root);
  return root;
}

// Replaces the content of `str` with the file's bytes. A missing file or a failed open leaves
// `str` untouched, but a failed read comes after the resize, so its content means nothing when the
// result is false.
bool ReadFileToString(std::string_view path, std::string& str)
{
  // A folder opens as a stream too, with a size that reads as huge: only regular files count.
  if (!IsFile(path))
    return false;
  IOFile file(std::string(path), "rb");
  if (!file)
    return false;
  str.resize(file.GetSize());
  return file.ReadArray(str.data(), str.size());
}

bool WriteStringToFile(std::string_view path, std::string_view str)
{
  IOFile file(std::string(path), "wb");
  if (!file)
    return false;
  // Success needs the close as well as the write to work.
  return file.WriteArray(str.data(), str.size()) && file.Close();
}

// The temporary name lies beside the target: "save.bin" with /home/me as current folder gives
// "/home/me/save.bin.xxx". If the absolute path cannot be found, the suffix goes on the path as
// given.
std::string GetTempFilenameForAtomicWrite(std::string path)
{
  std::error_code error;
  const fs::path absolute = fs::absolute(PathFromUTF8(path), error);
  if (!error)
    path = NativePathToUTF8(absolute);
  return path + ".xxx";
}

// Returns the folder of the running program without a trailing '/', or an empty string when the
// module name or its absolute path is not available.
std::string GetExeDirectory()
{
  const std::optional<std::wstring> name = Common::GetModuleName(nullptr);
  if (!name)
    return {};
  std::error_code error;
  fs::path program = fs::absolute(PathFromUTF8(Common::WStringToUTF8(*name)), error);
  if (error)
    return {};
  return NativePathToUTF8(program.parent_path());
}

fs::path PathFromUTF8(std::string_view path)
{
  // The UTF-8 form is the host's own name here; on Windows it becomes the UTF-16 name.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

// Keeps the host's own separators, whereas NativePathToUTF8 turns them into '/'.
std::string PathToUTF8(const fs::path& path)
{
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string NativePathToUTF8(const fs::path& path)
{
  // Names leave with "/" separators. On Linux "/" is the only separator and a "\" is part of a
  // name and stays; on Windows both separate and "\" becomes "/".
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

const std::string& GetUserPath(u32 path_index)
{
  static const std::string s_no_path;
  ASSERT(path_index < NUM_PATH_INDICES);
  // The index is tested apart from the ASSERT, so a bad one gives an empty string and not an
  // access past the array.
  if (path_index >= NUM_PATH_INDICES)
    return s_no_path;
  return s_user_paths[path_index];
}

// Stores a path in normal form, then updates the entries tied to it. A folder index given
// "/home/me/user//" stores "/home/me/user/". An empty path is ignored and does not reset the
// entry; ClearUserPath does that.
void SetUserPath(u32 path_index, std::string path)
{
  ASSERT(path_index < NUM_PATH_INDICES);
  if (path_index >= NUM_PATH_INDICES || path.empty())
    return;

  std::replace(path.begin(), path.end(), '\\', '/');
  while (!path.empty() && path.back() == '/')
    path.pop_back();
  // A path made only of separators is stripped to nothing and leaves the old entry in place.
  if (path.empty())
    return;
  if (path_index <= kLastFolderIndex)
    path.push_back('/');

  s_user_paths[path_index] = std::move(path);
  RebuildUserDirectories(path_index);
}

// Empties only this entry; paths derived from it keep their old text until a rebuild.
void ClearUserPath(u32 path_index)
{
  ASSERT(path_index < NUM_PATH_INDICES);
  if (path_index < NUM_PATH_INDICES)
    s_user_paths[path_index].clear();
}

// Recomputes the derived entries in table order, so a base is already up to date when the entries
// built on it are read. Setting D_DUMP_IDX, for example, updates D_DUMPDEBUG_IDX first and then
// the two folders below it. Setting D_DUMPDEBUG_IDX itself updates nothing else, because no row
// names it in `rebuilt_by`.
void RebuildUserDirectories(u32 path_index)
{
  for (const DerivedPath& derived : kDerivedPaths)
  {
    // The test against 0 keeps a path_index of 0 from matching the rows where 0 means that only
    // the root rebuilds them.
    if (path_index == D_USER_IDX || (path_index == derived.rebuilt_by && derived.rebuilt_by != 0))
      s_user_paths[derived.index] = s_user_paths[derived.base] + derived.text;
  }
  // Only a change of the root deletes the legacy shader cache folder, with all its contents, under
  // the new root.
  if (path_index == D_USER_IDX)
    DeleteDirRecursively(s_user_paths[D_USER_IDX] + SHADERCACHE_LEGACY_DIR);
}

// The path is computed on the first call and kept for the life of the process.
const std::string& GetSysDirectory()
{
  static const std::string s_sys_directory = CreateSysDirectoryPath();
  return s_sys_directory;
}

std::string CreateSysDirectoryPath()
{
  std::string path = GetExeDirectory() + "/" SYSDATA_DIR "/";
  INFO_LOG_FMT(COMMON, "CreateSysDirectoryPath: Setting to {}", path);
  return path;
}
// Nothing is returned or logged here, so the caller has to check the stream's state to learn
// whether the open worked.
void OpenFStream(std::ofstream& stream, const std::string& utf8_path, std::ios_base::openmode mode)
{
  // Paths are UTF-8 on this system already, and its opens never deny others.
  stream.open(std::filesystem::path(reinterpret_cast<const char8_t*>(utf8_path.c_str())),
              mode | std::ios_base::out);
}
} // namespace File
