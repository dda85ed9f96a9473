/*
 * Converts between a folder on the host and a FAT image file, and supplies the disk layer the FAT
 * code runs on. Both conversions run inside RunInFatFsContext, which publishes an
 * SDImageCallbacks, so that sector requests from FatVolume become seeks, reads and writes on the
 * image file. PackEntry and UnpackEntry walk the tree recursively and share the volume's current
 * directory, so each has to step back out of a folder before its caller goes on to the next child.
 * Both directions keep the previous result until the new one is complete: packing builds a
 * temporary file, unpacking moves the old folder aside.
 */
#include "Common/FileSystem/FatFsUtil.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"

namespace Common
{
namespace
{
constexpr u32 kSector = 512;
// Serves both as the copy buffer size and as the rounding unit for sizes. It is a multiple of
// kSector (64 sectors), so an image rounded to it has no partial sector at its end.
constexpr size_t kChunk = 32 * 1024;
constexpr u64 kMiB = 1024 * 1024;

std::mutex s_fat_mutex;
// Written only by RunInFatFsContext while s_fat_mutex is held.
FatFsCallbacks* s_current_callbacks = nullptr;

const char* Text(FatResult result)
{
  return FatFsErrorText(static_cast<int>(result));
}

// Rounds up by integer division: 33000 with an alignment of 32768 gives 65767 / 32768 = 2, so
// 65536. Zero and exact multiples stay as they are. The alignment must not be zero.
u64 AlignUp(u64 value, u64 alignment)
{
  return (value + alignment - 1) / alignment * alignment;
}

// PackEntry creates entries in the order of the children, so sorting every level makes the layout
// independent of the order in which the host lists its files.
void SortTree(File::TreeEntry* entry)
{
  std::sort(entry->children.begin(), entry->children.end(),
            [](const File::TreeEntry& a, const File::TreeEntry& b)
            { return a.virtual_name < b.virtual_name; });
  for (File::TreeEntry& child : entry->children)
    SortTree(&child);
}

// Names are resolved against the volume's current directory, which must be the parent of `entry`
// on the call. A successful call leaves it there again; a failed one may leave it deeper, so the
// caller has to give up the whole image. `buffer` is shared by all levels and must not be empty,
// or the copy loop would never advance.
bool PackEntry(FatVolume& volume, const File::TreeEntry& entry, bool is_root,
               const std::function<bool()>& cancelled, std::vector<u8>& buffer)
{
  if (!entry.is_directory)
  {
    File::IOFile src(entry.physical_name, "rb");
    if (!src)
    {
      ERROR_LOG_FMT(COMMON, "Failed to open file {}", entry.physical_name);
      return false;
    }
    FatFile dst;
    if (const FatResult r = volume.CreateFile(entry.virtual_name, &dst); r != FatResult::Ok)
    {
      ERROR_LOG_FMT(COMMON, "Failed to open file {} in SD image: {}", entry.virtual_name, Text(r));
      return false;
    }
    const u64 size = src.GetSize();
    bool ok = true;
    // The tree was scanned earlier, and its sizes decided the limit checks and the estimated image
    // size. A file that has changed length since then no longer matches those, so it fails the
    // pack.
    if (size != entry.size)
    {
      ERROR_LOG_FMT(COMMON, "File at {} does not match previously read filesize ({} != {})",
                    entry.physical_name, entry.size, size);
      ok = false;
    }
    else if (size >= 0x100000000ull)
    {
      ERROR_LOG_FMT(COMMON, "File at {} is too large to fit into FAT ({} >= 4GiB)",
                    entry.physical_name, size);
      ok = false;
    }
    // An empty file skips the loop and still gets its directory entry. 70000 bytes go out as
    // 32768, 32768 and 4464.
    for (u64 left = size; ok && left > 0;)
    {
      if (cancelled())
      {
        ok = false;
        break;
      }
      // The minimum is taken in 64 bits before narrowing, so a large remainder is not cut off by
      // the conversion to u32.
      const u32 chunk = u32(std::min<u64>(left, buffer.size()));
      if (!src.ReadBytes(buffer.data(), chunk))
      {
        ERROR_LOG_FMT(COMMON, "Failed to read data from file at {}", entry.physical_name);
        ok = false;
        break;
      }
      u32 written = 0;
      if (const FatResult r = volume.Write(&dst, buffer.data(), chunk, &written);
          r != FatResult::Ok)
      {
        ERROR_LOG_FMT(COMMON, "Failed to write file {} to SD image: {}", entry.virtual_name,
                      Text(r));
        ok = false;
        break;
      }
      // An Ok result alone does not prove that all bytes were taken, so the count is compared too.
      if (written != chunk)
      {
        ERROR_LOG_FMT(COMMON, "Failed to write bytes of file {} to SD image ({} != {})",
                      entry.virtual_name, written, chunk);
        ok = false;
        break;
      }
      left -= chunk;
    }
    // Runs after a failed copy as well, so the file is closed on either path. Testing `ok` keeps a
    // follow-up failure from being logged on top of the first one.
    if (const FatResult r = volume.Close(&dst); r != FatResult::Ok && ok)
    {
      ERROR_LOG_FMT(COMMON, "Failed to close file {} in SD image: {}", entry.virtual_name, Text(r));
      ok = false;
    }
    if (!src.Close() && ok)
    {
      ERROR_LOG_FMT(COMMON, "Failed to close file {}", entry.physical_name);
      ok = false;
    }
    return ok;
  }

  // The root already exists in a formatted volume, so only its children are created. For the same
  // reason there is no parent to return to at the end.
  if (!is_root)
  {
    if (const FatResult r = volume.MakeDir(entry.virtual_name); r != FatResult::Ok)
    {
      ERROR_LOG_FMT(COMMON, "Failed to make directory {} in SD image: {}", entry.virtual_name,
                    Text(r));
      return false;
    }
    if (const FatResult r = volume.ChangeDir(entry.virtual_name); r != FatResult::Ok)
    {
      ERROR_LOG_FMT(COMMON, "Failed to entry directory {} in SD image: {}", entry.virtual_name,
                    Text(r));
      return false;
    }
  }
  for (const File::TreeEntry& child : entry.children)
  {
    if (cancelled() || !PackEntry(volume, child, false, cancelled, buffer))
      return false;
  }
  if (!is_root)
  {
    if (const FatResult r = volume.ChangeDir(".."); r != FatResult::Ok)
    {
      ERROR_LOG_FMT(COMMON, "Failed to leave directory {} in SD image: {}", entry.virtual_name,
                    Text(r));
      return false;
    }
  }
  return true;
}

// Matches names that would lead out of the target folder once joined to a host path: "a/b", "a\b",
// "." and "..". Names made only of dots, such as "...", match as well, and so does an empty name.
// "a..b" does not.
bool IsTraversalName(const std::string& name)
{
  return name.find_first_of("\\/") != std::string::npos ||
         name.find_first_not_of('.') == std::string::npos;
}

// `path` is the place on the host, `name` the same item in the volume's current directory; an
// empty name selects the root. Failures return at once without undoing anything: partial files
// remain and the current directory may be a deeper one, so cleaning up is left to
// UnpackSDImageToFolder.
bool UnpackEntry(FatVolume& volume, const std::string& path, bool is_directory,
                 const std::string& name, const std::function<bool()>& cancelled,
                 std::vector<u8>& buffer, int depth)
{
  if (cancelled())
    return false;
  if (!is_directory)
  {
    FatFile src;
    u32 size = 0;
    if (const FatResult r = volume.OpenFile(name, &src, &size); r != FatResult::Ok)
    {
      ERROR_LOG_FMT(COMMON, "Failed to open file {} in SD image: {}", name, Text(r));
      return false;
    }
    File::IOFile dst(path, "wb");
    if (!dst)
    {
      ERROR_LOG_FMT(COMMON, "Failed to open file {}", path);
      return false;
    }
    for (u32 left = size; left > 0;)
    {
      if (cancelled())
        return false;
      const u32 chunk = std::min<u32>(left, u32(buffer.size()));
      u32 read = 0;
      if (const FatResult r = volume.Read(&src, buffer.data(), chunk, &read); r != FatResult::Ok)
      {
        ERROR_LOG_FMT(COMMON, "Failed to read from file {} in SD image: {}", name, Text(r));
        return false;
      }
      // The loop subtracts the requested size, so a short read must stop here; otherwise stale
      // buffer bytes would be written and counted as file data.
      if (read != chunk)
      {
        ERROR_LOG_FMT(COMMON, "Failed to read bytes of file {} in SD image ({} != {})", name, read,
                      chunk);
        return false;
      }
      if (!dst.WriteBytes(buffer.data(), chunk))
      {
        ERROR_LOG_FMT(COMMON, "Failed to write to file {}", path);
        return false;
      }
      left -= chunk;
    }
    // Buffered data may reach the disk only at the close, so a failure here means the file on the
    // host may be incomplete.
    if (!dst.Close())
    {
      ERROR_LOG_FMT(COMMON, "Failed to close file {}", path);
      return false;
    }
    if (const FatResult r = volume.Close(&src); r != FatResult::Ok)
    {
      ERROR_LOG_FMT(COMMON, "Failed to close file {} in SD image: {}", name, Text(r));
      return false;
    }
    return true;
  }

  // A damaged image can nest folders without end (a subdirectory pointing at an ancestor).
  if (depth > 256)
  {
    // The root has depth 0 and each child one more, so 256 nested levels below the root are
    // accepted and the next one ends the unpack.
    ERROR_LOG_FMT(COMMON, "Failed to enter directory {} in SD image: {}", name,
                  "folders nest too deeply");
    return false;
  }
  if (!File::CreateDir(path))
  {
    ERROR_LOG_FMT(COMMON, "Failed to create directory {}", path);
    return false;
  }
  if (const FatResult r = volume.ChangeDir(name); r != FatResult::Ok)
  {
    ERROR_LOG_FMT(COMMON, "Failed to enter directory {} in SD image: {}", name, Text(r));
    return false;
  }
  // Each level has its own FatDir with its own data and offset, so the listing keeps its place
  // while the recursion below moves through other folders.
  FatDir dir;
  if (const FatResult r = volume.OpenDir(&dir); r != FatResult::Ok)
  {
    ERROR_LOG_FMT(COMMON, "Failed to open directory {} in SD image: {}", name, Text(r));
    return false;
  }
  while (true)
  {
    FatDirEntry entry;
    if (const FatResult r = volume.ReadDir(&dir, &entry); r != FatResult::Ok)
    {
      ERROR_LOG_FMT(COMMON, "Failed to read directory {} in SD image: {}", name, Text(r));
      return false;
    }
    if (entry.name.empty())
      break;
    // Such an entry is skipped without failing the unpack. A "?" that does have a short name goes
    // on to the checks below.
    if (entry.name == "?" && entry.short_name.empty())
      continue;
    // Has to come before the name is joined to `path`. One such name fails the whole unpack
    // instead of being skipped.
    if (IsTraversalName(entry.name))
    {
      ERROR_LOG_FMT(COMMON,
                    "Path traversal attack detected in directory {} in SD image, child filename "
                    "is {}",
                    name, entry.name);
      return false;
    }
    if (!UnpackEntry(volume, fmt::format("{}/{}", path, entry.name), entry.is_directory, entry.name,
                     cancelled, buffer, depth + 1))
    {
      return false;
    }
  }
  if (const FatResult r = volume.CloseDir(&dir); r != FatResult::Ok)
  {
    ERROR_LOG_FMT(COMMON, "Failed to close directory {} in SD image: {}", name, Text(r));
    return false;
  }
  // The caller's loop opens its next child by name, so the current directory has to be the
  // caller's again.
  if (const FatResult r = volume.ChangeDir(".."); r != FatResult::Ok)
  {
    ERROR_LOG_FMT(COMMON, "Failed to leave directory {} in SD image: {}", name, Text(r));
    return false;
  }
  return true;
}
} // namespace

// Takes no lock, so it is meant for code running inside RunInFatFsContext, where the pointer stays
// set until the function ends.
FatFsCallbacks* CurrentFatFsCallbacks()
{
  return s_current_callbacks;
}

// The drive number is ignored, as there is only one image. Any nonzero result means failure.
int SDImageCallbacks::DiskRead(u8, u8* buffer, u32 sector, u32 count)
{
  // Widened before multiplying: sector 8388608 lies at 4 GiB, which a 32-bit product would wrap to
  // 0.
  const u64 offset = u64(sector) * kSector;
  const u64 size = u64(count) * kSector;
  if (!m_image->Seek(s64(offset), File::SeekFrom::Begin))
  {
    ERROR_LOG_FMT(COMMON, "SD image seek failed (offset={})", offset);
    return 1;
  }
  if (!m_image->ReadBytes(buffer, size))
  {
    ERROR_LOG_FMT(COMMON, "SD image read failed (offset={}, size={})", offset, size);
    return 1;
  }
  return 0;
}

int SDImageCallbacks::DiskWrite(u8, const u8* buffer, u32 sector, u32 count)
{
  const u64 offset = u64(sector) * kSector;
  const u64 size = u64(count) * kSector;
  if (!m_image->Seek(s64(offset), File::SeekFrom::Begin))
  {
    ERROR_LOG_FMT(COMMON, "SD image seek failed (offset={})", offset);
    return 1;
  }
  if (!m_image->WriteBytes(buffer, size))
  {
    ERROR_LOG_FMT(COMMON, "SD image write failed (offset={}, size={})", offset, size);
    return 1;
  }
  return 0;
}

// For kGetSectorCount `buffer` must point to a u32. The count comes from the file's present size
// and rounds down, so 1300 bytes count as 2 sectors. Sync does nothing here, and unknown commands
// are logged but still reported as success.
int SDImageCallbacks::DiskIOCtl(u8, u8 command, void* buffer)
{
  switch (command)
  {
  case kCtrlSync:
    return 0;
  case kGetSectorCount:
    *static_cast<u32*>(buffer) = u32(m_image->GetSize() / kSector);
    return 0;
  default:
    WARN_LOG_FMT(COMMON, "Unexpected SD image ioctl {}", command);
    return 0;
  }
}

// A constant timestamp keeps the time of packing out of the image, so it cannot make two
// deterministic images differ.
u32 SDImageCallbacks::GetCurrentTimeFAT()
{
  return m_deterministic ? 0 : FatFsCallbacks::GetCurrentTimeFAT();
}

const char* FatFsErrorText(int code)
{
  // Indexed by the numeric value of FatResult, so the order must follow that enum: NoFileSystem is
  // 13 and selects "There is no valid FAT volume". A new code needs its text at the same position.
  static constexpr const char* kTexts[] = {
      "Succeeded",
      "A hard error occurred in the low level disk I/O layer",
      "Assertion failed",
      "The physical drive cannot work",
      "Could not find the file",
      "Could not find the path",
      "The path name format is invalid",
      "Access denied due to prohibited access or directory full",
      "Access denied due to prohibited access",
      "The file/directory object is invalid",
      "The physical drive is write protected",
      "The logical drive number is invalid",
      "The volume has no work area",
      "There is no valid FAT volume",
      "The f_mkfs() aborted due to any problem",
      "Could not get a grant to access the volume within defined period",
      "The operation is rejected according to the file sharing policy",
      "LFN working buffer could not be allocated",
      "Number of open files > FF_FS_LOCK",
      "Given parameter is invalid",
  };
  if (code < 0 || code >= int(std::size(kTexts)))
    return "Unknown error";
  return kTexts[code];
}

// The lock is held for the whole call, so other FAT operations wait until `function` returns. The
// mutex is not recursive: `function` must not call RunInFatFsContext itself.
void RunInFatFsContext(FatFsCallbacks& callbacks, const std::function<void()>& function)
{
  std::lock_guard lock(s_fat_mutex);
  s_current_callbacks = &callbacks;
  // Declared after the lock and therefore destroyed before it, so the pointer is cleared while the
  // mutex is still held, even if `function` throws.
  struct Clear
  {
    ~Clear() { s_current_callbacks = nullptr; }
  } clear;
  function();
}

bool CheckTreeForFAT(const File::TreeEntry& entry)
{
  if (entry.children.size() > 65536)
  {
    ERROR_LOG_FMT(COMMON, "Directory {} has too many entries ({})", entry.physical_name,
                  entry.children.size());
    return false;
  }
  for (const File::TreeEntry& child : entry.children)
  {
    // FAT long names are stored in UTF-16, so the limit counts those units, not UTF-8 bytes. A
    // character outside the basic plane counts as two.
    const size_t units = UTF8ToUTF16(child.virtual_name).size();
    if (units > 255)
    {
      ERROR_LOG_FMT(COMMON, "Filename {0} (in directory {1}) is too long ({2})", child.virtual_name,
                    entry.physical_name, units);
      return false;
    }
    if (!child.is_directory && child.size > 0xFFFFFFFF)
    {
      ERROR_LOG_FMT(COMMON, "File {0} (in directory {1}) is too large ({2})", child.virtual_name,
                    entry.physical_name, child.size);
      return false;
    }
    if (child.is_directory && !CheckTreeForFAT(child))
      return false;
  }
  return true;
}

// Each file is rounded up to whole chunks, so a single byte counts as 32 KiB and an empty file as
// nothing.
u64 EstimateImageSize(const File::TreeEntry& entry)
{
  if (!entry.is_directory)
    return AlignUp(entry.size, kChunk);
  u64 table = 0;
  u64 children = 0;
  for (const File::TreeEntry& child : entry.children)
  {
    // A long name takes one 32-byte entry per 13 UTF-16 units, plus one for the short entry. 13
    // units need 2 entries (64 bytes), 14 units need 3 (96 bytes).
    table += ((UTF8ToUTF16(child.virtual_name).size() + 12) / 13 + 1) * 32;
    children += EstimateImageSize(child);
  }
  return AlignUp(table, kChunk) + children;
}

// The image is built under a temporary name and renamed over the real one as the last step, so a
// failed or cancelled run leaves an existing image as it was. A setting of 0 means the size is
// estimated from the folder.
bool PackSDFolderToImage(const std::function<bool()>& cancelled, bool deterministic,
                         u64 image_size_setting)
{
  const std::string folder = File::GetUserPath(File::D_WIISDCARDSYNCFOLDER_IDX);
  const std::string image = File::GetUserPath(File::F_WIISDCARDIMAGE_IDX);
  if (folder.empty() || image.empty())
    return false;
  INFO_LOG_FMT(COMMON, "Starting SD card conversion from folder {} to file {}", folder, image);
  if (!File::IsDirectory(folder))
  {
    ERROR_LOG_FMT(COMMON, "{} is not a directory, not converting", folder);
    return false;
  }
  File::TreeEntry tree = File::ScanDirectoryTree(folder, true);
  if (deterministic)
    SortTree(&tree);
  if (!CheckTreeForFAT(tree))
    return false;

  u64 size = image_size_setting;
  if (size == 0)
  {
    const u64 estimate = EstimateImageSize(tree);
    // Adds half again as headroom, within 512 MiB and 8 GiB: an estimate of 100 MiB becomes 512
    // MiB, one of 1024 MiB becomes 1536 MiB. A size from the setting is not clamped, only rounded
    // up.
    size = std::clamp(estimate + estimate / 2, 512 * kMiB, 8192 * kMiB);
  }
  size = AlignUp(size, kChunk);

  const std::string temp = File::GetTempFilenameForAtomicWrite(image);
  File::IOFile file;
  // Keeps a pointer to `file`, which is not open yet. It must be opened before the first volume
  // call, and must outlive the callbacks.
  SDImageCallbacks callbacks(&file, deterministic);
  bool ok = false;
  RunInFatFsContext(
      callbacks,
      [&]
      {
        // Closes first, because some platforms refuse to delete a file that is still open.
        const auto fail = [&]
        {
          file.Close();
          File::Delete(temp);
        };
        if (!file.Open(temp, "w+b"))
        {
          ERROR_LOG_FMT(COMMON, "Failed to create or overwrite SD image at {}", image);
          return fail();
        }
        // The sector count reported to the file system derives from the file's length, so the file
        // needs its full size before it is formatted.
        if (!file.Resize(size))
        {
          ERROR_LOG_FMT(COMMON, "Failed to allocate {} bytes for SD image at {}", size, image);
          return fail();
        }
        if (const FatResult r = FatVolume::Format(); r != FatResult::Ok)
        {
          ERROR_LOG_FMT(COMMON, "Failed to initialize SD image filesystem: {}", Text(r));
          return fail();
        }
        FatVolume volume;
        if (const FatResult r = volume.Mount(); r != FatResult::Ok)
        {
          ERROR_LOG_FMT(COMMON, "Failed to mount SD image filesystem: {}", Text(r));
          return fail();
        }
        std::vector<u8> buffer(kChunk);
        if (!PackEntry(volume, tree, true, cancelled, buffer))
        {
          ERROR_LOG_FMT(COMMON, "Failed to pack folder {} to SD image at {}", folder, temp);
          volume.Unmount();
          return fail();
        }
        // Must come before the file is closed, since anything the volume still writes goes through
        // the callbacks into it.
        if (const FatResult r = volume.Unmount(); r != FatResult::Ok)
        {
          ERROR_LOG_FMT(COMMON, "Failed to pack folder {} to SD image at {}", folder, temp);
          return fail();
        }
        if (!file.Close())
        {
          ERROR_LOG_FMT(COMMON, "Failed to close SD image at {}", temp);
          return fail();
        }
        if (!File::Rename(temp, image))
        {
          ERROR_LOG_FMT(COMMON, "Failed to rename SD image from {} to {}", temp, image);
          return fail();
        }
        INFO_LOG_FMT(COMMON, "Successfully packed folder {} to SD image at {}", folder, image);
        ok = true;
      });
  return ok;
}

// The image is mounted before the old folder is touched, so an unreadable image changes nothing on
// the host. `ok` becomes true only at the end, so every early return reports failure.
bool UnpackSDImageToFolder(const std::function<bool()>& cancelled)
{
  const std::string image = File::GetUserPath(File::F_WIISDCARDIMAGE_IDX);
  const std::string folder = File::GetUserPath(File::D_WIISDCARDSYNCFOLDER_IDX);
  if (image.empty() || folder.empty())
    return false;
  File::IOFile file;
  SDImageCallbacks callbacks(&file, true);
  bool ok = false;
  RunInFatFsContext(callbacks,
                    [&]
                    {
                      INFO_LOG_FMT(COMMON, "Starting SD card conversion from file {} to folder {}",
                                   image, folder);
                      if (!file.Open(image, "r+b"))
                      {
                        ERROR_LOG_FMT(COMMON, "Failed to open SD image at {}", image);
                        return;
                      }
                      FatVolume volume;
                      if (const FatResult r = volume.Mount(); r != FatResult::Ok)
                      {
                        ERROR_LOG_FMT(COMMON, "Failed to mount SD image file system: {}", Text(r));
                        return;
                      }
                      // Drops the last character, which relies on the folder path ending in a
                      // separator. Without it, the path can be renamed and extended with "/name".
                      const std::string target = folder.substr(0, folder.size() - 1);
                      std::string moved_aside;
                      if (File::Exists(target))
                      {
                        // Unpacking starts with an empty target instead of merging into old files.
                        // `moved_aside` stays empty if there was no folder, which later means
                        // nothing to restore or delete.
                        moved_aside = File::GetTempFilenameForAtomicWrite(target);
                        if (!File::Rename(target, moved_aside))
                        {
                          ERROR_LOG_FMT(COMMON, "Failed to move old SD folder to {}", moved_aside);
                          volume.Unmount();
                          return;
                        }
                      }
                      std::vector<u8> buffer(kChunk);
                      if (!UnpackEntry(volume, target, true, "", cancelled, buffer, 0))
                      {
                        ERROR_LOG_FMT(COMMON, "Failed to unpack SD image {} to {}", image, target);
                        // Cancellation ends up here too. The partial folder has to go first, so
                        // that its name is free for the old folder to be renamed back.
                        File::DeleteDirRecursively(target);
                        if (!moved_aside.empty())
                          File::Rename(moved_aside, target);
                        volume.Unmount();
                        return;
                      }
                      volume.Unmount();
                      // The old folder is deleted only now that the whole tree has been unpacked.
                      if (!moved_aside.empty())
                        File::DeleteDirRecursively(moved_aside);
                      if (!file.Close())
                        ERROR_LOG_FMT(COMMON, "Failed to close SD image {}", image);
                      INFO_LOG_FMT(COMMON, "Successfully unpacked SD image {} to {}", image,
                                   target);
                      ok = true;
                    });
  return ok;
}
} // namespace Common
