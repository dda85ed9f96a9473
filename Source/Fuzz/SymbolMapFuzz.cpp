// Symbol map files loaded into the symbol database over a machine with 64 KiB of MEM1 and the
// MMU on: every address and size comes from the file, and the analysis that follows reads the
// code they name. Nothing may crash or read outside guest memory.
#include <string>

#include "Core/CPUThreadGuard.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const std::string maps[] = {
      ".text section layout\n"
      "  Starting        Virtual\n"
      "  address  Size   address\n"
      "  -----------------------\n"
      "80003100 000040 80003100  4 __start\tcrt0.o\n"
      "80003140 000020 80003140  4 helper (entry of Main)\n",
      ".init section layout\n"
      "80004000 00000010 80004000 abcd init_fn\n"
      ".text section layout\n"
      "80005000 00000010 80005000 00000100  8 four\tfour.o\n"
      "80006000 two_columns\n",
      "80001000 00000010 80001000  4 no_section\n"
      ".data section layout\n"
      "817FFFF0 00000020 817FFFF0  4 past_the_end\n"
      "81000000 00000004 81000000  4 table\tdata.o\n"
      ".text section layout\n"
      "80003100 FFFFFFF0 80003100  4 wrapping\n"
      "7E000000 00000100 7E000000  4 fake_vmem\n",
  };
  std::vector<Bytes> seeds;
  for (const std::string& map : maps)
    seeds.emplace_back(map.begin(), map.end());
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Core::System& system = Fuzz::StartMachine(Fuzz::MachineMemory::Small);
  const auto path = Fuzz::FreshScratchFolder() / "game.map";
  Fuzz::WriteFile(path, {data, size});
  const Core::CPUThreadGuard guard(system);
  PPCSymbolDB symbols;
  (void)symbols.LoadMap(guard, path.string());
  return 0;
}
