// The file-system table: the input is the table of a small disc, whose file system is walked
// and then re-laid out by the table builder.
#include "Common/BigEndian.h"
#include "DiscExercise.h"
#include "FuzzSupport.h"

namespace
{
constexpr u32 kFstOffset = 0x10000;
}

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const Bytes disc = MakeGameDisc();
  const u32 offset = 0x2900;
  const u32 size = Common::GetBE32(disc, 0x428);
  return {Bytes(disc.begin() + offset, disc.begin() + offset + size)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Fuzz::Bytes disc = Fuzz::MakeGameDisc();
  disc.resize(kFstOffset, 0);
  disc.insert(disc.end(), data, data + size);
  Common::PutBE32(disc, 0x424, kFstOffset);
  Common::PutBE32(disc, 0x428, static_cast<u32>(size));
  Common::PutBE32(disc, 0x42C, static_cast<u32>(size));
  const auto path = Fuzz::FreshScratchFolder() / "game.iso";
  Fuzz::WriteFile(path, disc);
  Fuzz::ExerciseBlob(DiscIO::CreateBlobReader(path.string()));
  return 0;
}
