#pragma once

// A GameCube disc embedded after a TGC header, as TGC files keep it: the disc header's DOL and
// FST pointers are garbage and the FST's file offsets are stored moved by -kTGCShift. Header
// only, so that the fuzz targets' seeds use it without the test framework.

#include <algorithm>
#include <iterator>
#include <vector>

#include "Common/BigEndian.h"
#include "Common/CommonTypes.h"
#include "Common/Swap.h"

namespace DiscTest
{
constexpr u32 kTGCImageOffset = 0x8000;
constexpr u32 kTGCFileAreaOffset = kTGCImageOffset + 0x3000;
constexpr u32 kTGCFileAreaBase = 0x1000;
// Stored file offsets are the disc's minus file area offset - image offset - base.
constexpr u32 kTGCShift = kTGCFileAreaOffset - kTGCImageOffset - kTGCFileAreaBase;

struct TGC
{
  std::vector<u8> file;
  u32 fst_offset;
  u32 fst_size;
};

inline TGC MakeTGC(const std::vector<u8>& iso)
{
  TGC tgc;
  std::vector<u8> image = iso;
  const u32 dol_offset = Common::swap32(image.data() + 0x420);
  tgc.fst_offset = Common::swap32(image.data() + 0x424);
  tgc.fst_size = Common::swap32(image.data() + 0x428);
  Common::PutBE32(image, 0x420, 0xDEADBEEF);
  Common::PutBE32(image, 0x424, 0xCAFEF00D);
  const u32 entries = Common::swap32(image.data() + tgc.fst_offset + 8);
  for (u32 i = 0; i < entries; ++i)
  {
    const size_t entry = tgc.fst_offset + 12 * size_t{i};
    if (image[entry] == 0)
      Common::PutBE32(image, entry + 4, Common::swap32(image.data() + entry + 4) - kTGCShift);
  }

  tgc.file.assign(kTGCImageOffset, 0);
  const u8 magic[] = {0xAE, 0x0F, 0x38, 0xA2};
  std::copy(std::begin(magic), std::end(magic), tgc.file.begin());
  Common::PutBE32(tgc.file, 0x08, kTGCImageOffset);
  Common::PutBE32(tgc.file, 0x10, kTGCImageOffset + tgc.fst_offset);
  Common::PutBE32(tgc.file, 0x14, tgc.fst_size);
  Common::PutBE32(tgc.file, 0x1C, kTGCImageOffset + dol_offset);
  Common::PutBE32(tgc.file, 0x24, kTGCFileAreaOffset);
  Common::PutBE32(tgc.file, 0x34, kTGCFileAreaBase);
  tgc.file.insert(tgc.file.end(), image.begin(), image.end());
  return tgc;
}
} // namespace DiscTest
