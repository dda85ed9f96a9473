// WBFS images through the blob factory, as wit writes them.
#include "DiscExercise.h"
#include "FuzzSupport.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  return {ConvertDisc(MakeGameDisc(), "wit copy --wbfs {in} {out}", "seed.wbfs")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const auto path = Fuzz::FreshScratchFolder() / "game.wbfs";
  Fuzz::WriteFile(path, {data, size});
  Fuzz::ExerciseBlob(DiscIO::CreateBlobReader(path.string()));
  return 0;
}
