// Common::GetHash64 over the bytes of textures of common sizes, every byte hashed, beside
// libxxhash's XXH64 of the same bytes: the hash the texture cache keys its entries by against
// the one texture names are made of.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include <xxhash.h>

#include "Common/Math/Hash.h"

namespace
{
std::vector<uint8_t> RandomBytes(size_t count)
{
  std::mt19937 rng(1);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes)
    b = static_cast<uint8_t>(rng());
  return bytes;
}

// Argument: the byte count (a 64 x 64 RGB565 texture, 256 x 256 RGBA8, 1024 x 1024 CMPR).
void GetHash64(benchmark::State& state)
{
  const std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(
        Common::GetHash64(bytes.data(), static_cast<uint32_t>(bytes.size()), 0));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void XXH64Peer(benchmark::State& state)
{
  const std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(XXH64(bytes.data(), bytes.size(), 0));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
} // namespace

BENCHMARK(GetHash64)->Arg(8 << 10)->Arg(256 << 10)->Arg(512 << 10);
BENCHMARK(XXH64Peer)->Arg(8 << 10)->Arg(256 << 10)->Arg(512 << 10);
BENCHMARK_MAIN();
