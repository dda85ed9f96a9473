#pragma once

#include <functional>
#include <string>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/FatFileSystem.h"

namespace File
{
class IOFile;
struct TreeEntry;
} // namespace File

namespace Common
{
// The disk layer over an SD card image file.
class SDImageCallbacks final : public FatFsCallbacks
{
public:
  SDImageCallbacks(File::IOFile* image, bool deterministic)
      : m_image(image), m_deterministic(deterministic)
  {
  }

  int DiskRead(u8 drive, u8* buffer, u32 sector, u32 count) override;
  int DiskWrite(u8 drive, const u8* buffer, u32 sector, u32 count) override;
  int DiskIOCtl(u8 drive, u8 command, void* buffer) override;
  u32 GetCurrentTimeFAT() override;

private:
  File::IOFile* m_image;
  bool m_deterministic;
};

const char* FatFsErrorText(int code);

// Runs `function` with `callbacks` as the disk of every FAT operation, under the process-wide
// FAT lock.
void RunInFatFsContext(FatFsCallbacks& callbacks, const std::function<void()>& function);

bool CheckTreeForFAT(const File::TreeEntry& entry);
u64 EstimateImageSize(const File::TreeEntry& entry);

// Packs the SD sync folder into a fresh image, or unpacks the image into the folder; each side
// is replaced only when the whole conversion worked. `image_size_setting` is the configured
// image size (0: estimated from the folder).
bool PackSDFolderToImage(const std::function<bool()>& cancelled, bool deterministic,
                         u64 image_size_setting);
bool UnpackSDImageToFolder(const std::function<bool()>& cancelled);
} // namespace Common
