// Index generation of one full batch run (16380 vertices) beside memcpy of the same index bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "VideoCommon/IndexGenerator.h"
#include "VideoCommon/OpcodeDecoding.h"
#include "VideoCommon/VideoBackendBase.h"

namespace
{
using OpcodeDecoder::Primitive;
constexpr uint32_t kVertices = 16380;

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
  std::vector<uint16_t> buffer(0x40000);
  const uint32_t primitive = static_cast<uint32_t>(state.range(0));
  uint32_t bytes = 0;
  for (auto _ : state)
  {
    generator.Start(buffer.data());
    generator.AddIndices(primitive, kVertices);
    bytes = generator.GetIndexLen() * 2;
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}

// The same index bytes as the generator writes for that primitive, copied.
void CopyIndexBytes(benchmark::State& state)
{
  IndexGenerator& generator = Generator(state);
  std::vector<uint16_t> source(0x40000, 1);
  generator.Start(source.data());
  generator.AddIndices(static_cast<uint32_t>(state.range(0)), kVertices);
  const uint32_t bytes = generator.GetIndexLen() * 2;
  std::vector<uint16_t> destination(0x40000);
  for (auto _ : state)
  {
    std::memcpy(destination.data(), source.data(), bytes);
    benchmark::DoNotOptimize(destination.data());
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
