// CISO images through the blob factory. The seed keeps the disc in 2 KiB blocks, so that the
// size the map spans (32760 blocks) stays small enough to walk on every input.
#include "DiscExercise.h"
#include "FuzzSupport.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  constexpr u32 kBlockSize = 0x800;
  constexpr size_t kHeaderSize = 0x8000;
  const Bytes disc = MakeGameDisc();
  Bytes image(kHeaderSize, 0);
  image[0] = 'C';
  image[1] = 'I';
  image[2] = 'S';
  image[3] = 'O';
  PutLE32(image, 4, kBlockSize);
  for (size_t block = 0; block * kBlockSize < disc.size(); ++block)
    image[8 + block] = 1;
  image.insert(image.end(), disc.begin(), disc.end());
  return {image};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const auto path = Fuzz::FreshScratchFolder() / "game.ciso";
  Fuzz::WriteFile(path, {data, size});
  Fuzz::ExerciseBlob(DiscIO::CreateBlobReader(path.string()));
  return 0;
}
