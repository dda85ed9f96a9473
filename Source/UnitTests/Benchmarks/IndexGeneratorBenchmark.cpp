// Index generation of one full batch run (16380 vertices) beside memcpy of the same index bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Vertex/IndexGenerator.h"

namespace
{
using OpcodeDecoder::Primitive;
constexpr uint32_t kVertices = 16380;
constexpr uint32_t kIndices = 0x40000;

// The generator's output and the copy's source and destination, cache-line aligned and half a
// page apart. Two separately allocated buffers of this size lie a whole number of pages plus the
// allocator's 16-byte header apart, where this machine's memcpy (rep movsb) runs more than ten
// times slower than for any other placement; the peer should be memcpy at its usual speed.
struct Buffers
{
  alignas(4096) uint16_t generated[kIndices];
  uint16_t source[kIndices];
  uint8_t half_page[2048];
  uint16_t destination[kIndices];
};
Buffers g_buffers;

// Argument 0: the primitive; argument 1: 1 with primitive restart, 0 without.
IndexGenerator& Generator(const benchmark::State& state)
{
  static IndexGenerator generator;
  g_backend_info.bSupportsPrimitiveRestart = state.range(1) != 0;
  generator.Init();
  return generator;
}

void GenerateIndices(benchmark::State& state)
{
  IndexGenerator& generator = Generator(state);
  uint16_t* const buffer = g_buffers.generated;
  const uint32_t primitive = static_cast<uint32_t>(state.range(0));
  uint32_t bytes = 0;
  for (auto _ : state)
  {
    generator.Start(buffer);
    generator.AddIndices(primitive, kVertices);
    bytes = generator.GetIndexLen() * 2;
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}

// The same index bytes as the generator writes for that primitive, copied.
void CopyIndexBytes(benchmark::State& state)
{
  IndexGenerator& generator = Generator(state);
  uint16_t* const source = g_buffers.source;
  uint16_t* const destination = g_buffers.destination;
  generator.Start(source);
  generator.AddIndices(static_cast<uint32_t>(state.range(0)), kVertices);
  const uint32_t bytes = generator.GetIndexLen() * 2;
  for (auto _ : state)
  {
    std::memcpy(destination, source, bytes);
    benchmark::DoNotOptimize(destination);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}

void Primitives(benchmark::internal::Benchmark* benchmark)
{
  for (const Primitive primitive : {Primitive::GX_DRAW_QUADS, Primitive::GX_DRAW_TRIANGLE_STRIP,
                                    Primitive::GX_DRAW_TRIANGLE_FAN})
  {
    for (const int restart : {1, 0})
      benchmark->Args({static_cast<int>(primitive), restart});
  }
  benchmark->ArgNames({"primitive", "restart"});
}
BENCHMARK(GenerateIndices)->Apply(Primitives);
BENCHMARK(CopyIndexBytes)->Apply(Primitives);
} // namespace

BENCHMARK_MAIN();
