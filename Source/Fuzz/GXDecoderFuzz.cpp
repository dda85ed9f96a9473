// The GX command decoder's GPU pass over arbitrary command streams, with the real register
// state behind it (CP, XF and BP writes, display lists in guest memory, indexed loads,
// primitives). Nothing may crash or read outside the stream and guest memory.

#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Registers/BPStructs.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFStateManager.h"
#include "VideoCommon/Textures/TMEM.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  return {
      // CP array base and stride, an indexed XF load, a display list call.
      {0x08, 0xAC, 0x00, 0x00, 0x10, 0x00, 0x08, 0xBC, 0x00, 0x00, 0x00, 0x30, 0x20,
       0x00, 0x01, 0xB0, 0x00, 0x40, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x40},
      // An XF register load, BP writes with the mask, a token and an EFB copy.
      {0x10, 0x00, 0x01, 0x10, 0x08, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00,
       0x00, 0x01, 0x61, 0xFE, 0x00, 0x00, 0xFF, 0x61, 0x47, 0x00, 0x12,
       0x34, 0x61, 0x4D, 0x00, 0x00, 0x14, 0x61, 0x52, 0x00, 0x48, 0x00},
      // A vertex descriptor and a primitive of direct positions.
      {0x08, 0x50, 0x00, 0x00, 0x02, 0x00, 0x08, 0x70, 0x00, 0x00, 0x00, 0x09, 0x90, 0x00,
       0x02, 1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Fuzz::StartNullVideo(Fuzz::MachineMemory::Small);
  // Every input starts from the register state of a fresh start.
  BPInit();
  g_main_cp_state = {};
  Core::System& system = Core::System::GetInstance();
  VideoCommon::ConsoleServices& console = system.GetVideoConsole();
  system.GetXFStateManager().Init();
  VertexLoaderManager::Init();
  TMEM::Init();
  const u8* position = data;
  const u8* const end = data + size;
  while (position < end)
  {
    const u8* next = OpcodeDecoder::RunFifo(console, position, end, nullptr);
    VELMORA_FUZZ_CHECK(next >= position && next <= end);
    // An incomplete command ends the pass; more data never comes, so step over its opcode.
    position = next == position ? position + 1 : next;
  }
  return 0;
}
