/*
 * Compares reading a GCZ disc image through the blob reader with bare zlib inflation of the same
 * deflated blocks. GetImage builds the disc once, writes it to a temporary file for GCZRead and
 * keeps the blocks in memory for RawInflate. Both report decompressed bytes, so the gap between
 * them is what the reader adds. main deletes the file at the end.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "Common/CommonTypes.h"
#include "Common/Math/Hash.h"
#include "DiscIO/Blob/Blob.h"

namespace
{
constexpr u32 kBlockSize = 0x8000;
constexpr u32 kBlocks = 1024; // a 32 MiB disc

// Disc-like bytes: runs of text, counters and noise, so deflate has real work on both sides.
std::vector<u8> MakeDisc()
{
  std::vector<u8> disc(size_t{kBlockSize} * kBlocks);
  u32 state = 12345;
  for (size_t i = 0; i < disc.size(); ++i)
  {
    // Advanced for every byte, though only the noise stretches use it; the fixed seed makes the
    // same disc in each run.
    state = state * 1103515245u + 12345u;
    // Stretches of 4096 bytes, eight to a block. Eight is not a multiple of three, so the mix
    // differs between neighbouring blocks: block 0 starts with text, block 1 with noise.
    const size_t phase = (i / 4096) % 3;
    disc[i] = phase == 0   ? static_cast<u8>("Velmora Tidecoat "[i % 17])
              : phase == 1 ? static_cast<u8>(i >> 6)
                           : static_cast<u8>((state >> 16) & 0x0F);
  }
  return disc;
}

// Lowest byte first, whatever the host's order: 0x8000 in 4 bytes becomes 00 80 00 00.
void PutLE(std::vector<u8>& out, u64 value, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<u8>(value >> (8 * i)));
}

struct Image
{
  std::string path;
  std::vector<std::vector<u8>> compressed_blocks;
};

// Writes the disc as a GCZ file of deflated blocks and keeps the deflated blocks for the
// raw-inflate baseline.
const Image& GetImage()
{
  static const Image image = []
  {
    Image result;
    result.path = (std::filesystem::temp_directory_path() /
                   ("velmora-gcz-benchmark-" + std::to_string(getpid()) + ".gcz"))
                      .string();
    const std::vector<u8> disc = MakeDisc();
    std::vector<u8> data;
    std::vector<u64> pointers;
    std::vector<u32> hashes;
    for (u32 i = 0; i < kBlocks; ++i)
    {
      // Goes in as the buffer's capacity, the worst case for one block, and comes back as the
      // deflated length, to which the block is then cut.
      uLongf size = compressBound(kBlockSize);
      std::vector<u8> block(size);
      compress2(block.data(), &size, disc.data() + size_t{i} * kBlockSize, kBlockSize, 6);
      block.resize(size);
      // Taken before the block is appended, so it is the block's start within the data area, not
      // within the file.
      pointers.push_back(data.size());
      // The hash covers the deflated bytes, not the disc's.
      hashes.push_back(Common::HashAdler32(block.data(), block.size()));
      data.insert(data.end(), block.begin(), block.end());
      result.compressed_blocks.push_back(std::move(block));
    }
    // The header takes 32 bytes, the pointers 8192 and the hashes 4096, so the data area starts at
    // byte 12320.
    std::vector<u8> file;
    PutLE(file, 0xB10BC001, 4);
    PutLE(file, 0, 4);
    PutLE(file, data.size(), 8);
    PutLE(file, disc.size(), 8);
    PutLE(file, kBlockSize, 4);
    PutLE(file, kBlocks, 4);
    for (const u64 pointer : pointers)
      PutLE(file, pointer, 8);
    for (const u32 hash : hashes)
      PutLE(file, hash, 4);
    file.insert(file.end(), data.begin(), data.end());
    std::ofstream(result.path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return result;
  }();
  return image;
}

void GCZRead(benchmark::State& state)
{
  const Image& image = GetImage();
  std::unique_ptr<DiscIO::BlobReader> reader = DiscIO::CreateBlobReader(image.path);
  if (!reader)
  {
    state.SkipWithError("the GCZ image did not open");
    return;
  }
  std::vector<u8> out(kBlockSize);
  for (auto _ : state)
  {
    // The disc is a whole number of blocks, so each read covers exactly one.
    for (u64 offset = 0; offset < reader->GetDataSize(); offset += kBlockSize)
    {
      if (!reader->Read(offset, kBlockSize, out.data()))
        state.SkipWithError("read failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockSize * kBlocks);
}

void RawInflate(benchmark::State& state)
{
  const Image& image = GetImage();
  std::vector<u8> out(kBlockSize);
  for (auto _ : state)
  {
    for (const std::vector<u8>& block : image.compressed_blocks)
    {
      // Set again for each block, because uncompress reads it as the capacity and overwrites it
      // with the length.
      uLongf size = kBlockSize;
      uncompress(out.data(), &size, block.data(), block.size());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockSize * kBlocks);
}

BENCHMARK(GCZRead)->Unit(benchmark::kMillisecond);
BENCHMARK(RawInflate)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(GetImage().path.c_str());
  return 0;
}
