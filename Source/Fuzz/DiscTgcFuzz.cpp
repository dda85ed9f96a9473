// TGC files through the blob factory: a disc embedded after a TGC header, with the offsets of
// its DOL and file system moved as TGC files keep them.
#include "DiscExercise.h"
#include "FuzzSupport.h"
#include "TestSupport/Disc/TGCImage.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  return {DiscTest::MakeTGC(MakeGameDisc()).file};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const auto path = Fuzz::FreshScratchFolder() / "game.tgc";
  Fuzz::WriteFile(path, {data, size});
  Fuzz::ExerciseBlob(DiscIO::CreateBlobReader(path.string()));
  return 0;
}
