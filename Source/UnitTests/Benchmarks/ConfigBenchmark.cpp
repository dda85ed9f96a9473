#include <benchmark/benchmark.h>

#include <string>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"

namespace
{
const Config::Info<int> kInt{{Config::System::Orvex, "Core", "Number"}, 0};
const Config::Info<std::string> kText{{Config::System::Orvex, "Core", "Text"}, "default"};

void InstallValues()
{
  Config::ClearLayers();
  Config::Init();
  Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
  Config::SetBase(kInt, 42);
  Config::SetBase(kText, std::string("some text"));
}

// The common case: the configuration has not changed since the last read.
void BM_CachedGetInt(benchmark::State& state)
{
  // The threads start the timed loop together, after this setup.
  if (state.thread_index() == 0)
    InstallValues();
  for (auto _ : state)
    benchmark::DoNotOptimize(Config::Get(kInt));
}
BENCHMARK(BM_CachedGetInt)->ThreadRange(1, 4);

void BM_CachedGetString(benchmark::State& state)
{
  InstallValues();
  for (auto _ : state)
    benchmark::DoNotOptimize(Config::Get(kText));
}
BENCHMARK(BM_CachedGetString);

// A read right after a change: the layered lookup and the parse.
void BM_GetAfterChange(benchmark::State& state)
{
  InstallValues();
  for (auto _ : state)
  {
    Config::OnConfigChanged();
    benchmark::DoNotOptimize(Config::Get(kInt));
  }
}
BENCHMARK(BM_GetAfterChange);
} // namespace

BENCHMARK_MAIN();
