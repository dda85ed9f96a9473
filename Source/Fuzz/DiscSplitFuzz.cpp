// Split plain images: the input's first byte picks where the parts are cut.
#include <algorithm>

#include "DiscExercise.h"
#include "FuzzSupport.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  Bytes seed = MakeGameDisc();
  seed.insert(seed.begin(), 0x40);
  return {seed};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  const std::span<const u8> disc(data + 1, size - 1);
  // Three parts: the cut is the first byte's share of the image, then the rest split in two.
  const size_t first = disc.size() * data[0] / 256;
  const size_t second = first + (disc.size() - first) / 2;
  const auto folder = Fuzz::FreshScratchFolder();
  Fuzz::WriteFile(folder / "game.part0.iso", disc.subspan(0, first));
  Fuzz::WriteFile(folder / "game.part1.iso", disc.subspan(first, second - first));
  Fuzz::WriteFile(folder / "game.part2.iso", disc.subspan(second));
  Fuzz::ExerciseBlob(DiscIO::CreateBlobReader((folder / "game.part0.iso").string()));
  return 0;
}
