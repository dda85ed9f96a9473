// WIA and RVZ images through the blob factory: wit's WIA in each of its compression modes and
// our RVZ transcoder's output, stored and Zstandard chunks, junk runs and zero groups.
#include <string>

#include "DiscExercise.h"
#include "FuzzSupport.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const Bytes disc = MakeGameDisc();
  std::vector<Bytes> seeds;
  for (const char* mode : {"NONE", "PURGE", "BZIP2", "LZMA", "LZMA2"})
    seeds.push_back(
        ConvertDisc(disc, std::string("wit copy --wia=") + mode + " {in} {out}", "seed.wia"));
  const std::string transcode =
      std::string("python3 '") + VELMORA_RVZ_TOOL + "' transcode {out}.wia {out} ";
  for (const char* chunk : {"0x20000", "0x8000"})
  {
    seeds.push_back(ConvertDisc(disc, "wit copy --wia=NONE {in} {out}.wia && " + transcode + chunk,
                                "seed.rvz"));
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const auto path = Fuzz::FreshScratchFolder() / "game.img";
  Fuzz::WriteFile(path, {data, size});
  Fuzz::ExerciseBlob(DiscIO::CreateBlobReader(path.string()));
  return 0;
}
