// The FIFO log loader and the player's analysis over arbitrary files: every count, size and
// offset comes from the file, the frames' command bytes go through the decoder's analysis.
// Nothing may crash, allocate what the file does not hold or read outside it.
#include <algorithm>
#include <memory>

#include "Core/FifoPlayer/FifoPlayer.h"
#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"
#include "VideoCommon/FifoLog/FifoDataFile.h"
#include "VxfWriter.h"

namespace
{
Core::System& Machine()
{
  return Fuzz::StartMachine(Fuzz::MachineMemory::Full);
}

// A log of version 3 (no texture image), with the writer's last block, texture memory, cut.
Fuzz::Bytes Seed(const std::vector<FifoFrameInfo>& frames)
{
  FifoDataFile log;
  log.SetRamSizes(FifoFileStruct::DEFAULT_MEM1_SIZE, FifoFileStruct::DEFAULT_MEM2_SIZE);
  log.GetCPMem()[0x50] = 0x200;
  log.GetCPMem()[0x70] = 0x9;
  for (const FifoFrameInfo& frame : frames)
    log.AddFrame(frame);
  Fuzz::Bytes bytes = VxfWriter::Serialize(log);
  bytes.resize(bytes.size() - FifoDataFile::TEX_MEM_SIZE);
  Fuzz::PutLE32(bytes, offsetof(FifoFileStruct::FileHeader, file_version), 3);
  return bytes;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // A BP load, one point, an EFB copy; an update of guest RAM before the point.
  const std::vector<u8> commands = {0x61, 0x29, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x01, 0x3F, 0x80,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x61, 0x49, 0x00, 0x00, 0x00, 0x61, 0x52, 0x00, 0x00, 0x00};
  FifoFrameInfo frame;
  frame.fifo_data = commands;
  frame.fifo_start = 0x100000;
  frame.fifo_end = 0x10FFE0;
  frame.memory_updates.push_back(
      {.fifo_position = 5, .address = 0x200000, .data = {1, 2, 3, 4}, .type = 1});
  return {Seed({}), Seed({frame}), Seed({frame, frame})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Core::System& system = Machine();
  const std::filesystem::path path = Fuzz::FreshScratchFolder() / "log.vxf";
  Fuzz::WriteFile(path, {data, size});
  FifoPlayer& player = system.GetFifoPlayer();
  if (player.Open(path.string()))
  {
    const FifoDataFile& log = *player.GetFile();
    VELMORA_FUZZ_CHECK(player.GetAnalyzedFrames().size() == log.GetFrameCount());
    // Every part lies inside its frame's bytes.
    for (u32 i = 0; i < log.GetFrameCount(); ++i)
    {
      for (const FramePart& part : player.GetAnalyzedFrames()[i].parts)
        VELMORA_FUZZ_CHECK(part.start <= part.end && part.end <= log.GetFrame(i).fifo_data.size());
    }
  }
  player.Close();
  // The header-only road of the boot (its sizes go into settings the running memory no longer
  // reads).
  FifoDataFile::Load(path.string(), true);
  return 0;
}
