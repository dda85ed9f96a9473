// Savestate files: the legacy, version and extended headers, then the payload stored plain or
// as LZ4 blocks. Every length comes from the file; nothing may crash or allocate far past what
// the file can hold.
#include <cstddef>
#include <string>

#include "Common/FileSystem/IOFile.h"
#include "Core/StateFile.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

namespace
{
Fuzz::Bytes ReadBack(const std::filesystem::path& path)
{
  File::IOFile file(path.string(), "rb");
  Fuzz::Bytes bytes(file.GetSize());
  if (!file.ReadBytes(bytes.data(), bytes.size()))
    Fuzz::Fail("the seed file could not be read back");
  return bytes;
}

Fuzz::Bytes StateFile(const Fuzz::Bytes& payload, std::size_t max_piece, bool compressed)
{
  const auto path = Fuzz::FreshScratchFolder() / "seed.s01";
  {
    File::IOFile file(path.string(), "wb");
    State::WriteStateHeaders(payload.size(), file);
    if (!State::CompressBufferToFile(payload.data(), payload.size(), file, max_piece))
      Fuzz::Fail("the seed payload could not be compressed");
  }
  Fuzz::Bytes bytes = ReadBack(path);
  if (!compressed)
  {
    // The extended header follows the legacy and version headers and the version text.
    const std::size_t version_length =
        bytes[28] | bytes[29] << 8 | bytes[30] << 16 | std::size_t{bytes[31]} << 24;
    const std::size_t extended = 32 + version_length;
    bytes[extended + 2] = u8(State::CompressionType::Uncompressed);
    bytes.resize(extended + sizeof(State::ExtendedStateHeader));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
  }
  return bytes;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  StartMachine(MachineMemory::Small);
  Bytes pattern(70000);
  for (std::size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = u8(i * 7 / 300);
  const Bytes small(pattern.begin(), pattern.begin() + 100);
  return {StateFile({}, State::MAX_LZ4_PIECE, true), StateFile(small, State::MAX_LZ4_PIECE, true),
          StateFile(pattern, 16384, true), StateFile(small, State::MAX_LZ4_PIECE, false)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Fuzz::StartMachine(Fuzz::MachineMemory::Small);
  const auto path = Fuzz::FreshScratchFolder() / "game.s01";
  Fuzz::WriteFile(path, {data, size});
  std::vector<u8> payload;
  State::LoadFileStateData(path.string(), payload);
  return 0;
}
