// Plain disc images through the blob factory.
#include "DiscExercise.h"
#include "FuzzSupport.h"

// Seeded with the bare test disc, each input is written to a scratch file and run through the
// shared blob exercise.
std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  return {MakeGameDisc()};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const auto path = Fuzz::FreshScratchFolder() / "game.iso";
  Fuzz::WriteFile(path, {data, size});
  Fuzz::ExerciseBlob(DiscIO::CreateBlobReader(path.string()));
  return 0;
}
