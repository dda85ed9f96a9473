// GCZ images through the blob factory.
#include "DiscExercise.h"
#include "FuzzSupport.h"

// Seeds wrap one disc with three different size arguments to MakeGCZ, and each input is written to
// a scratch file for the shared blob exercise.
std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const Bytes disc = MakeGameDisc();
  return {MakeGCZ(disc, 0x4000), MakeGCZ(disc, 0x8000), MakeGCZ(disc, 0x400)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const auto path = Fuzz::FreshScratchFolder() / "game.gcz";
  Fuzz::WriteFile(path, {data, size});
  Fuzz::ExerciseBlob(DiscIO::CreateBlobReader(path.string()));
  return 0;
}
