// Extracted game folders: the input is a list of files, each "u8 path length, path, u32
// big-endian size, bytes", written under a fresh folder that is then opened as a disc.
#include <cstring>

#include "Common/BigEndian.h"
#include "DiscExercise.h"
#include "FuzzSupport.h"

namespace
{
void AddFile(Fuzz::Bytes* archive, const std::string& path, const Fuzz::Bytes& bytes)
{
  archive->push_back(static_cast<u8>(path.size()));
  archive->insert(archive->end(), path.begin(), path.end());
  const size_t at = archive->size();
  archive->resize(at + 4);
  Common::PutBE32(*archive, at, static_cast<u32>(bytes.size()));
  archive->insert(archive->end(), bytes.begin(), bytes.end());
}

Fuzz::Bytes Slice(const Fuzz::Bytes& disc, size_t offset, size_t size)
{
  return Fuzz::Bytes(disc.begin() + offset, disc.begin() + offset + size);
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const Bytes disc = MakeGameDisc();
  Bytes archive;
  AddFile(&archive, "sys/boot.bin", Slice(disc, 0, 0x440));
  AddFile(&archive, "sys/bi2.bin", Slice(disc, 0x440, 0x2000));
  AddFile(&archive, "sys/apploader.img", Slice(disc, 0x2440, 0x40));
  AddFile(&archive, "sys/main.dol", Slice(disc, 0x2480, 0x200));
  AddFile(&archive, "files/opening.bnr", Slice(disc, 0x8000, 0x1960));
  AddFile(&archive, "files/dir/a.txt", Slice(disc, 0xA000, 6));
  AddFile(&archive, "files/empty", {});

  // The same folder as a Wii partition, with the pieces of its partition header area.
  Bytes wii;
  Bytes boot = Slice(disc, 0, 0x440);
  Common::PutBE32(boot, 0x18, 0x5D1C9EA3);
  Common::PutBE32(boot, 0x1C, 0);
  AddFile(&wii, "sys/boot.bin", boot);
  AddFile(&wii, "sys/bi2.bin", Slice(disc, 0x440, 0x2000));
  AddFile(&wii, "sys/apploader.img", Slice(disc, 0x2440, 0x40));
  AddFile(&wii, "sys/main.dol", Slice(disc, 0x2480, 0x200));
  AddFile(&wii, "files/dir/a.txt", Slice(disc, 0xA000, 6));
  AddFile(&wii, "ticket.bin", Slice(disc, 0x8000, 0x2A4));
  AddFile(&wii, "tmd.bin", Slice(disc, 0x8400, 0x208));
  AddFile(&wii, "cert.bin", Slice(disc, 0x8800, 0x100));
  AddFile(&wii, "h3.bin", Slice(disc, 0x9000, 0x100));
  AddFile(&wii, "disc/header.bin", Slice(disc, 0, 0x100));
  AddFile(&wii, "disc/region.bin", Slice(disc, 0x440, 0x20));
  return {archive, wii};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const auto root = Fuzz::FreshScratchFolder() / "game";
  std::filesystem::create_directories(root / "sys");
  std::filesystem::create_directories(root / "files");
  size_t at = 0;
  for (int files = 0; files < 64 && at < size; ++files)
  {
    const size_t length = data[at++];
    if (length > size - at)
      break;
    std::string path(reinterpret_cast<const char*>(data + at), length);
    at += length;
    if (size - at < 4)
      break;
    const u32 file_size = Common::GetBE32(data + at);
    at += 4;
    const size_t n = std::min<size_t>(file_size, size - at);
    // Only plain relative names below the game folder.
    if (path.empty() || path.find("..") != std::string::npos || path[0] == '/' ||
        path.find('\0') != std::string::npos || path.back() == '/')
    {
      at += n;
      continue;
    }
    try
    {
      if (!std::filesystem::is_directory(root / path))
        Fuzz::WriteFile(root / path, {data + at, n});
    }
    catch (const std::filesystem::filesystem_error&)
    {
      // A name that clashes with an earlier file is skipped.
    }
    at += n;
  }
  Fuzz::ExerciseBlob(DiscIO::CreateBlobReader((root / "sys/main.dol").string()));
  return 0;
}
