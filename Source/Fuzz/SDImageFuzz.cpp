// SD card images unpacked into the sync folder. An input is a list of records, each a
// little-endian sector number and the 512 bytes of that sector, laid over an empty 64 MiB
// image: the seeds are the non-zero sectors of an image packed from a small folder (boot
// sector, FAT copies, directories with long names, file data). An unpack that fails must leave
// the folder as it was.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "Common/FileSystem/FatFsUtil.h"
#include "Common/FileSystem/FileUtil.h"
#include "FuzzSupport.h"

namespace
{
constexpr size_t kSector = 512;
constexpr size_t kRecord = 4 + kSector;
constexpr u64 kImageSize = 64ull * 1024 * 1024;

bool Never()
{
  return false;
}

struct Paths
{
  std::filesystem::path folder;
  std::filesystem::path image;
};

Paths FreshPaths()
{
  const auto scratch = Fuzz::FreshScratchFolder();
  Paths paths{scratch / "WiiSDSync", scratch / "WiiSD.raw"};
  File::SetUserPath(File::D_WIISDCARDSYNCFOLDER_IDX, paths.folder.string());
  File::SetUserPath(File::F_WIISDCARDIMAGE_IDX, paths.image.string());
  std::filesystem::create_directories(paths.folder);
  return paths;
}

void WriteText(const std::filesystem::path& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const Paths paths = FreshPaths();
  WriteText(paths.folder / "readme.txt", "hello");
  std::filesystem::create_directories(paths.folder / "private" / "A long folder name");
  WriteText(paths.folder / "private" / "A long folder name" / "data.bin",
            std::string(3000, 'x') + std::string(2000, 'y'));
  if (!Common::PackSDFolderToImage(Never, true, kImageSize))
    Fail("the seed image could not be packed");

  std::ifstream file(paths.image, std::ios::binary);
  Bytes records;
  u8 sector[kSector];
  for (u32 number = 0; file.read(reinterpret_cast<char*>(sector), kSector); ++number)
  {
    if (std::all_of(std::begin(sector), std::end(sector), [](u8 b) { return b == 0; }))
      continue;
    const size_t at = records.size();
    PutLE32(records, at, number);
    records.insert(records.end(), std::begin(sector), std::end(sector));
  }
  return {records};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const Paths paths = FreshPaths();
  {
    std::ofstream image(paths.image, std::ios::binary);
    for (size_t at = 0; at + kRecord <= size; at += kRecord)
    {
      const u32 number = u32(data[at]) | u32(data[at + 1]) << 8 | u32(data[at + 2]) << 16 |
                         u32(data[at + 3]) << 24;
      image.seekp(std::streamoff((number % (kImageSize / kSector)) * kSector));
      image.write(reinterpret_cast<const char*>(data + at + 4), kSector);
    }
  }
  std::filesystem::resize_file(paths.image, kImageSize);
  WriteText(paths.folder / "kept.txt", "kept");

  if (!Common::UnpackSDImageToFolder(Never))
    VELMORA_FUZZ_CHECK(std::filesystem::exists(paths.folder / "kept.txt"));
  return 0;
}
