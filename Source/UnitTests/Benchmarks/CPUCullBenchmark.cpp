// CPU culling's transform, as CPUCull::Init picks it for this processor, beside the same loop
// in plain C++ at -O2; then the cull of triangles that are all off screen (every triangle
// visited) beside its plain loop.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Common/Host/CPUDetect.h"
#include "VideoCommon/Vertex/CPUCull.h"
#include "VideoCommon/Vertex/CPUCullVariants.h"

namespace
{
using CPUCullVariants::TransformInputs;

constexpr u32 kVertices = 3 * 1366;
static_assert(kVertices % 3 == 0);

struct Scene
{
  // Layout: 2 x (three components) + (matrix index); a colour follows the position.
  explicit Scene(u32 layout)
      : three(layout >= 2), matrix_index((layout & 1) != 0),
        stride((matrix_index ? 4 : 0) + (three ? 12 : 8) + 4), vertices(stride * kVertices),
        out(static_cast<float*>(std::aligned_alloc(32, 16 * kVertices)))
  {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (u32& word : matrices)
    {
      const float f = value(random);
      std::memcpy(&word, &f, 4);
    }
    for (float& p : projection)
      p = value(random);
    for (u32 i = 0; i < kVertices; ++i)
    {
      u8* vertex = vertices.data() + i * stride;
      for (u32 offset = 0; offset < stride; offset += 4)
      {
        const float f = value(random) * 100.0f;
        std::memcpy(vertex + offset, &f, 4);
      }
      if (matrix_index)
        vertex[0] = static_cast<u8>(3 * (i % 20));
    }
  }
  ~Scene() { std::free(out); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  TransformInputs Inputs() const { return {matrices.data(), 9, projection.data()}; }

  bool three;
  bool matrix_index;
  u32 stride;
  std::vector<u8> vertices;
  std::array<u32, CPUCullVariants::kPositionMatrixWords> matrices{};
  std::array<float, 16> projection{};
  float* out;
};

float Dot(const float* m, float x, float y, float z)
{
  return (m[0] * x + m[1] * y) + (m[2] * z + m[3]);
}

float Load(const u8* bytes)
{
  float f;
  std::memcpy(&f, bytes, 4);
  return f;
}

// The rule as a plain loop, written as one would without the kernels: components and matrix
// rows read in place, the layout fixed per loop as it is per kernel.
template <bool kThree, bool kMatrixIndex> void PlainTransformOf(const Scene& scene)
{
  const TransformInputs in = scene.Inputs();
  const auto* matrices = reinterpret_cast<const float*>(in.position_matrices);
  const u32 stride = scene.stride;
  for (u32 i = 0; i < kVertices; ++i)
  {
    const u8* vertex = scene.vertices.data() + i * stride;
    const u32 index = (kMatrixIndex ? vertex[0] : in.default_matrix_index) & 0x3F;
    const u8* position = vertex + (kMatrixIndex ? 4 : 0);
    const float x = Load(position);
    const float y = Load(position + 4);
    const float z = kThree ? Load(position + 8) : 0.0f;
    const float* m = matrices + 4 * index;
    const float p0 = Dot(m, x, y, z);
    const float p1 = Dot(m + 4, x, y, z);
    const float p2 = Dot(m + 8, x, y, z);
    for (int k = 0; k < 4; ++k)
      scene.out[4 * i + k] = Dot(in.projection + 4 * k, p0, p1, p2);
  }
}

void PlainTransform(const Scene& scene)
{
  if (scene.three)
    scene.matrix_index ? PlainTransformOf<true, true>(scene) : PlainTransformOf<true, false>(scene);
  else
    scene.matrix_index ? PlainTransformOf<false, true>(scene)
                       : PlainTransformOf<false, false>(scene);
}

// Argument 1: 0 for the kernels Init picks for this processor, 1 for those it picks on a
// processor without AVX (SSE4.1 for the matrix-index layout).
void CullTransform(benchmark::State& state)
{
  const Scene scene(static_cast<u32>(state.range(0)));
  Common::CPUInfo cpu = Common::cpu_info;
  if (state.range(1) == 1)
    cpu.bAVX = cpu.bFMA = false;
  CPUCull cull;
  cull.Init(cpu);
  const auto transform = cull.GetTransformTable()[state.range(0)];
  const TransformInputs inputs = scene.Inputs();
  for (auto _ : state)
  {
    transform(scene.out, scene.vertices.data(), scene.stride, kVertices, inputs);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kVertices);
  state.SetLabel(cpu.bAVX ? (cpu.bFMA ? "AVX+FMA" : "AVX") : "SSE");
}
BENCHMARK(CullTransform)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

void PlainCppTransform(benchmark::State& state)
{
  const Scene scene(static_cast<u32>(state.range(0)));
  for (auto _ : state)
  {
    PlainTransform(scene);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kVertices);
}
BENCHMARK(PlainCppTransform)->DenseRange(0, 3);

// Triangles in front, all left of the screen: every one is visited.
struct OffScreen
{
  OffScreen() : t(static_cast<float*>(std::aligned_alloc(32, 16 * kVertices)))
  {
    std::mt19937 random(2);
    std::uniform_real_distribution<float> value(0.5f, 2.0f);
    for (u32 i = 0; i + 2 < kVertices; i += 3)
    {
      // D = w / 2 > 0: mode 2 leaves every triangle to the side test.
      const float w = value(random);
      const float x = -w - value(random);
      const float z = value(random);
      const float triangle[12] = {x, -1, z, w, x + 0.25f, -1, z, w, x - 0.5f, 1, z, w};
      std::memcpy(t + 4 * i, triangle, sizeof(triangle));
    }
  }
  ~OffScreen() { std::free(t); }
  OffScreen(const OffScreen&) = delete;
  OffScreen& operator=(const OffScreen&) = delete;
  float* t;
};

bool PlainTriangleCulled(const float* a, const float* b, const float* c)
{
  const float d = b[1] * (a[0] * c[3] - a[3] * c[0]) + b[3] * (a[1] * c[0] - a[0] * c[1]) +
                  b[0] * (a[3] * c[1] - a[1] * c[3]);
  if (d <= 0)
    return true;
  return (a[0] < -a[3] && b[0] < -b[3] && c[0] < -c[3]) ||
         (a[1] < -a[3] && b[1] < -b[3] && c[1] < -c[3]) ||
         (a[0] >= a[3] && b[0] >= b[3] && c[0] >= c[3]) ||
         (a[1] >= a[3] && b[1] >= b[3] && c[1] >= c[3]);
}

void CullTriangles(benchmark::State& state)
{
  const OffScreen scene;
  CPUCull cull;
  cull.Init();
  // Triangles, mode 2.
  const auto function = cull.GetCullTable()[4 * 2 + 2];
  for (auto _ : state)
    benchmark::DoNotOptimize(function(scene.t, kVertices));
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kVertices / 3);
}
BENCHMARK(CullTriangles);

void PlainCppCullTriangles(benchmark::State& state)
{
  const OffScreen scene;
  for (auto _ : state)
  {
    bool all = true;
    for (u32 i = 0; i + 2 < kVertices && all; i += 3)
      all = PlainTriangleCulled(scene.t + 4 * i, scene.t + 4 * (i + 1), scene.t + 4 * (i + 2));
    benchmark::DoNotOptimize(all);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kVertices / 3);
}
BENCHMARK(PlainCppCullTriangles);
} // namespace

BENCHMARK_MAIN();
