// NFS image sets: the header's block ranges and the file count and sizes they imply, and reads
// of blocks inside and outside the ranges. The input is hif_000000.nfs; the key file is fixed.
#include <algorithm>
#include <array>
#include <cstring>

#include "Common/BigEndian.h"
#include "Common/Crypto/AES.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "FuzzSupport.h"

namespace
{
constexpr u32 kBlockSize = 0x8000;
constexpr std::array<u8, 16> kKey = {0x71, 0x0c, 0xe2, 0x4a, 0x93, 0x58, 0x1d, 0xb6,
                                     0x2f, 0x84, 0xc0, 0x3b, 0x67, 0xaa, 0x15, 0xd9};

// The GameCube test disc, its first blocks stored as two ranges with a gap between them.
Fuzz::Bytes MakeNfsSeed()
{
  Fuzz::Bytes disc = Fuzz::MakeGameDisc();
  const u32 blocks = static_cast<u32>((disc.size() + kBlockSize - 1) / kBlockSize);
  disc.resize(size_t{blocks} * kBlockSize);
  Fuzz::Bytes input(0x200);
  std::memcpy(input.data(), "EGGS", 4);
  Common::PutBE32(input.data() + 0x10, 2);
  Common::PutBE32(input.data() + 0x14, 0);
  Common::PutBE32(input.data() + 0x18, 1);
  Common::PutBE32(input.data() + 0x1C, 2);
  Common::PutBE32(input.data() + 0x20, blocks > 2 ? blocks - 2 : 0);
  const auto context = Common::AES::CreateContextEncrypt(kKey.data());
  for (u32 b = 0; b < blocks; ++b)
  {
    if (b == 1)
      continue;
    std::array<u8, 16> iv{};
    Common::PutBE64(iv.data() + 8, b);
    const size_t at = input.size();
    input.resize(at + kBlockSize);
    context->Crypt(iv.data(), nullptr, disc.data() + size_t{b} * kBlockSize, input.data() + at,
                   kBlockSize);
  }
  return input;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  return {MakeNfsSeed()};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const auto root = Fuzz::FreshScratchFolder();
  const auto path = root / "content" / "hif_000000.nfs";
  Fuzz::WriteFile(root / "code" / "htk.bin", kKey);
  Fuzz::WriteFile(path, {data, size});
  std::unique_ptr<DiscIO::BlobReader> reader = DiscIO::CreateBlobReader(path.string());
  if (!reader || reader->GetBlobType() != DiscIO::BlobType::NFS)
    return 0;
  std::vector<u8> buffer(2 * kBlockSize);
  for (const u64 offset :
       {u64{0}, u64{kBlockSize - 8}, reader->GetDataSize() - 8, reader->GetDataSize() + kBlockSize})
  {
    reader->Read(offset, 16, buffer.data());
  }
  reader->CopyReader()->Read(0, 16, buffer.data());

  // Blocks outside the ranges read as zeros, so sizes that the disc's own tables claim are all
  // readable: the volume is walked with bounded reads, not hashed whole.
  std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(std::move(reader));
  if (!volume)
    return 0;
  volume->GetGameID();
  volume->GetLongNames();
  volume->GetRegion();
  std::vector<DiscIO::Partition> partitions = volume->GetPartitions();
  partitions.push_back(volume->GetGamePartition());
  for (size_t i = 0; i < std::min<size_t>(partitions.size(), 4); ++i)
  {
    const DiscIO::FileSystem* file_system = volume->GetFileSystem(partitions[i]);
    if (!file_system)
      continue;
    size_t budget = 64;
    for (const DiscIO::FileInfo& file : file_system->GetRoot())
    {
      if (budget-- == 0)
        break;
      if (!file.IsDirectory())
        DiscIO::ReadPartitionFile(*volume, partitions[i], &file, buffer.data(), 0x1000);
    }
  }
  return 0;
}
