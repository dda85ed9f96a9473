#pragma once

// Files inside VFF images: NAND files that hold a small FAT12 or FAT16 volume behind a 32-byte
// header and no boot sector. The mail outbox and each title's downloads live in such images,
// which guest software creates; these functions read, write and delete single files in them.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/FatFileSystem.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/IOS/Network/KD/NWC24ErrorCode.h"

namespace IOS::HLE::NWC24
{
constexpr u32 kVFFHeaderSize = 32;

// The FAT disk over an open image: volume sector s lies at file offset s × 512 − 480, and
// sector 0 (the missing boot sector) does not exist.
class VFFCallbacks final : public Common::FatFsCallbacks
{
public:
  explicit VFFCallbacks(FS::FileSystem& fs) : m_fs(fs) {}

  void SetHandle(const FS::FileHandle* handle) { m_handle = handle; }

  int DiskRead(u8 drive, u8* buffer, u32 sector, u32 count) override;
  int DiskWrite(u8 drive, const u8* buffer, u32 sector, u32 count) override;
  int DiskIOCtl(u8 drive, u8 command, void* buffer) override;

private:
  // Seeks to the sector and moves count sectors through `move`, logging a failure.
  int Transfer(u32 sector, u32 count, bool writing,
               const std::function<FS::Result<u32>(u32 size)>& move) const;

  FS::FileSystem& m_fs;
  const FS::FileHandle* m_handle = nullptr;
};

// The volume layout a header gives, or nothing (logged) for a header the image cannot be used
// with.
std::optional<Common::FatGeometry> VFFGeometry(std::span<const u8> header);

// Reads the header through the handle and mounts the volume it describes.
bool SetupVFFVolume(FS::FileSystem& fs, const FS::FileHandle& handle, Common::FatVolume& volume);

// Unmounts the volume it holds when it goes.
struct VFFMountGuard
{
  Common::FatVolume* volume = nullptr;

  VFFMountGuard() = default;
  VFFMountGuard(const VFFMountGuard&) = delete;
  VFFMountGuard& operator=(const VFFMountGuard&) = delete;
  ~VFFMountGuard();
};

// Unmounts the guard's volume, if any, writing what is left of its table.
Common::FatResult UnmountVFF(VFFMountGuard& guard);

// Fills `data` with the first data.size() bytes of the file.
ErrorCode ReadFromVFF(const std::string& path, const std::string& file_name, FS::FileSystem& fs,
                      std::vector<u8>& data);
// Creates or replaces the file. A failure leaves the old file or none; an image that cannot be
// mounted is moved to "<path>.bad".
ErrorCode WriteToVFF(const std::string& path, const std::string& file_name, FS::FileSystem& fs,
                     std::span<const u8> data);
ErrorCode DeleteFileFromVFF(const std::string& path, const std::string& file_name,
                            FS::FileSystem& fs);
} // namespace IOS::HLE::NWC24
