#include "DiscExercise.h"

#include <algorithm>
#include <vector>

#include "DiscIO/Blob/DirectoryBlob.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Enums.h"
#include "DiscIO/Volume/DiscScrubber.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/Volume.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "DiscIO/Wii/KeyStore.h"
#include "FuzzSupport.h"

namespace Fuzz
{
namespace
{
// Bounds that keep one input quick whatever sizes it claims.
constexpr u64 kMaxReadPerFile = 0x10000;
constexpr size_t kMaxFiles = 256;

void ReadRanges(DiscIO::BlobReader& reader)
{
  const u64 size = reader.GetDataSize();
  std::vector<u8> buffer(0x1000);
  for (const u64 offset : {u64{0}, u64{0x2440}, size / 2, size > 0x1000 ? size - 0x1000 : 0})
  {
    const u64 n = std::min<u64>(buffer.size(), size - std::min(offset, size));
    reader.Read(offset, n, buffer.data());
  }
  // Reads past the end must fail, unless the size is only a lower bound of the disc's (an NFS
  // set reads zeros there).
  if (reader.GetDataSizeType() != DiscIO::DataSizeType::LowerBound)
    VELMORA_FUZZ_CHECK(!reader.Read(size, 1, buffer.data()));
}

void WalkFiles(const DiscIO::Volume& volume, const DiscIO::FileInfo& directory, size_t* budget)
{
  std::vector<u8> buffer(kMaxReadPerFile);
  for (const DiscIO::FileInfo& file : directory)
  {
    if (*budget == 0)
      return;
    --*budget;
    file.GetPath();
    if (file.IsDirectory())
    {
      WalkFiles(volume, file, budget);
      continue;
    }
    const u64 n = std::min<u64>(file.GetSize(), buffer.size());
    DiscIO::ReadPartitionFile(volume, DiscIO::PARTITION_NONE, &file, buffer.data(), n);
  }
}

void ExerciseVolume(const DiscIO::VolumeDisc& volume)
{
  volume.GetGameID();
  volume.GetMakerID();
  volume.GetInternalName();
  volume.GetApploaderDate(DiscIO::PARTITION_NONE);
  volume.GetCountry();
  u32 width = 0, height = 0;
  volume.GetBanner(&width, &height);
  volume.GetSyncHash();
  DiscIO::GetBootDOLOffset(volume, DiscIO::PARTITION_NONE);
  if (const DiscIO::FileSystem* file_system = volume.GetFileSystem(DiscIO::PARTITION_NONE))
  {
    if (file_system->IsValid())
    {
      size_t budget = kMaxFiles;
      WalkFiles(volume, file_system->GetRoot(), &budget);
      file_system->FindFileInfoByPath("dir/a.txt");
      file_system->FindFileInfoByOffset(0x8000);
    }
  }
  DiscIO::DiscScrubber scrubber;
  if (scrubber.SetupScrub(volume))
    scrubber.CanBlockBeScrubbed(0);
}
} // namespace

void ExerciseBlob(std::unique_ptr<DiscIO::BlobReader> reader)
{
  if (!reader)
    return;
  ReadRanges(*reader);
  std::unique_ptr<DiscIO::BlobReader> copy = reader->CopyReader();
  std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(std::move(reader));
  if (!volume)
    return;
  ExerciseVolume(*volume);

  // The same disc re-laid out by the file-system table builder, and read back as a volume.
  std::unique_ptr<DiscIO::VolumeDisc> second = DiscIO::CreateDisc(std::move(copy));
  if (!second)
    return;
  // A GameCube layout ends within the 4 GiB its header can address; a Wii image holds
  // partitions of up to 16 GiB each and has no such bound.
  const bool gamecube = DiscIO::IsGameCubePlatform(second->GetVolumeType());
  std::unique_ptr<DiscIO::DirectoryBlobReader> relaid =
      DiscIO::DirectoryBlobReader::CreateFromVolume(std::move(second), {}, {});
  if (!relaid)
    return;
  VELMORA_FUZZ_CHECK(!gamecube || relaid->GetDataSize() <= (u64{1} << 32));
  ReadRanges(*relaid);
  if (std::unique_ptr<DiscIO::VolumeDisc> relaid_volume = DiscIO::CreateDisc(std::move(relaid)))
    ExerciseVolume(*relaid_volume);
}

void LoadCommonKey(const char* role, const std::array<u8, 16>& key)
{
  const auto path = FreshScratchFolder().parent_path() / (std::string(role) + "-fuzz-keys.txt");
  std::string text = std::string(role) + " = ";
  for (u8 b : key)
  {
    constexpr char kHex[] = "0123456789abcdef";
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  text += "\n";
  WriteFile(path, {reinterpret_cast<const u8*>(text.data()), text.size()});
  IOS::ES::LoadCommonKeys(path.string());
}
} // namespace Fuzz
