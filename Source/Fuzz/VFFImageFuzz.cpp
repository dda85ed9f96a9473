// Files inside VFF images on the NAND. The first byte's low bit pads the file with zeros up to
// the volume size its header gives (capped), the rest is the image's first bytes. The seeds are
// volumes made by mkfs.fat and filled by mcopy (vff_images.py), their trailing zeros cut. Every
// operation must fail cleanly or work: a file written must read back as written, and the image
// is never lost.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/FileSystem/FileUtil.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/IOS/Network/KD/VFF/VFFUtil.h"
#include "FuzzSupport.h"

namespace
{
using namespace IOS::HLE::NWC24;

constexpr const char* kVFF = "/shared2/wc24/mbox/wc24send.mbx";
constexpr u64 kMaxPaddedSize = 17ull << 20;
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  Bytes content(3000);
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = u8(i * 13 + i / 7);
  const std::string make = std::string("/usr/bin/python3 '") + VELMORA_VFF_TOOL + "' make ";
  const std::string files = " {out}.img {out} mkdir:mb put:mb/s0000001.msg:{in} put:a.bin:{in} "
                            "put:b.bin:{in} put:c.bin:{in} del:b.bin put:long-named-file.bin:{in}";
  std::vector<Bytes> seeds;
  for (const char* kind : {"fat12", "fat16"})
  {
    Bytes vff = ConvertDisc(content, make + kind + files, "seed.vff");
    const auto last = std::find_if(vff.rbegin(), vff.rend(), [](u8 b) { return b != 0; });
    vff.resize(size_t(vff.rend() - last));
    vff.insert(vff.begin(), u8(1));
    seeds.push_back(std::move(vff));
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const std::string root = (Fuzz::FreshScratchFolder() / "nand").string();
  const std::string host = root + kVFF;
  File::CreateFullPath(host);
  Fuzz::WriteFile(host, {data + 1, size - 1});
  if ((data[0] & 1) && size >= 1 + 12)
  {
    const u64 volume_size =
        u64(data[9]) << 24 | u64(data[10]) << 16 | u64(data[11]) << 8 | data[12];
    const u64 padded = std::min(volume_size, kMaxPaddedSize);
    if (padded > size - 1)
      std::filesystem::resize_file(host, padded);
  }
  const auto fs = IOS::HLE::FS::MakeFileSystem(root);

  for (const auto& [name, length] : {std::pair<const char*, size_t>{"mb/s0000001.msg", 3000},
                                     {"a.bin", 100},
                                     {"long-named-file.bin", 3001}})
  {
    std::vector<u8> bytes(length);
    ReadFromVFF(kVFF, name, *fs, bytes);
  }
  std::vector<u8> written(5000);
  for (size_t i = 0; i < written.size(); ++i)
    written[i] = u8(i * 7);
  if (WriteToVFF(kVFF, "new.bin", *fs, written) == Success)
  {
    std::vector<u8> read(written.size());
    VELMORA_FUZZ_CHECK(ReadFromVFF(kVFF, "new.bin", *fs, read) == Success && read == written);
  }
  DeleteFileFromVFF(kVFF, "a.bin", *fs);
  VELMORA_FUZZ_CHECK(File::Exists(host) || File::Exists(host + ".bad"));
  return 0;
}
