// The module's guest memory fast path (mask, bounds checks, byte swap; stores also test the
// reservation and the journal) beside the same big-endian accesses written as plain host C.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "Common/CommonTypes.h"
#include "module/module_harness.h"

namespace
{
// At 4 bytes a word, one pass covers 64 KiB.
constexpr u32 kWords = 16384;
constexpr u32 kRamSize = 0x01800000;

struct Ram
{
  std::vector<u8> bytes = std::vector<u8>(kRamSize, 0x5A);
  CPUState ctx{};
  // ctx only borrows the buffer, so bytes must keep its size and outlive each harness call made
  // with this context.
  Ram()
  {
    ctx.ram_base = bytes.data();
    ctx.ram_size = kRamSize;
  }
};

u32 HostSum(const u8* base, u32 count)
{
  u32 sum = 0;
  for (u32 i = 0; i < count; ++i)
  {
    u32 word;
    // Copying through memcpy keeps the read valid for an unaligned base and avoids aliasing a u32
    // over bytes.
    std::memcpy(&word, base + 4 * i, 4);
    sum += __builtin_bswap32(word);
  }
  return sum;
}

void HostFill(u8* base, u32 count, u32 value)
{
  for (u32 i = 0; i < count; ++i)
  {
    // The sum wraps modulo 2^32, so a large start value is fine.
    const u32 word = __builtin_bswap32(value + i);
    std::memcpy(base + 4 * i, &word, 4);
  }
}

void ModuleLoads(benchmark::State& state)
{
  Ram ram;
  // Guest address 0x80100000 matches offset 0x100000 in the buffer, where HostLoads reads.
  for (auto _ : state)
    benchmark::DoNotOptimize(harness_sum_words(&ram.ctx, 0x80100000, kWords));
  state.SetItemsProcessed(state.iterations() * kWords);
}

void HostLoads(benchmark::State& state)
{
  Ram ram;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(HostSum(ram.bytes.data() + 0x100000, kWords));
    // HostSum is visible to the compiler and writes nothing; without the clobber its result could
    // be computed once and reused for every pass.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWords);
}

void ModuleStores(benchmark::State& state)
{
  Ram ram;
  u32 value = 0;
  for (auto _ : state)
  {
    // The start value changes each pass, so successive passes do not store identical words.
    harness_fill_words(&ram.ctx, 0x80100000, kWords, value++);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWords);
}

void HostStores(benchmark::State& state)
{
  Ram ram;
  u32 value = 0;
  for (auto _ : state)
  {
    HostFill(ram.bytes.data() + 0x100000, kWords, value++);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWords);
}
} // namespace

BENCHMARK(ModuleLoads);
BENCHMARK(HostLoads);
BENCHMARK(ModuleStores);
BENCHMARK(HostStores);
BENCHMARK_MAIN();
