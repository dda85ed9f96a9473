#pragma once

#include <array>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Host/CPUDetect.h"

class AlertRecorder;
class VertexLoaderBase;

// The instruction-set paths of the code-generating vertex loader: the host's own, then each
// feature the generator tests turned off.
struct FeatureSet
{
  const char* name;
  bool ssse3, sse41, bmi1, fast_bmi2, movbe;
};
inline constexpr FeatureSet kFeatureSets[] = {
    {"host", true, true, true, true, true},
    {"no SSSE3", false, true, true, true, true},
    {"no SSSE3 or SSE4.1", false, false, true, true, true},
    {"no BMI", true, true, false, false, true},
    {"no MOVBE", true, true, true, true, false},
    {"SSE2 only", false, false, false, false, false},
};

// Turns features off in the host description for the loaders built meanwhile.
class ScopedFeatures
{
public:
  explicit ScopedFeatures(const FeatureSet& set);
  ~ScopedFeatures();
  ScopedFeatures(const ScopedFeatures&) = delete;
  ScopedFeatures& operator=(const ScopedFeatures&) = delete;

private:
  Common::CPUInfo m_saved;
};

struct LoaderCaches
{
  std::array<u32, 3> posmtx;
  std::array<std::array<float, 4>, 3> position;
  std::array<std::array<float, 4>, 3> vectors;
};

struct LoadResult
{
  int written = 0;
  std::vector<u8> out;
  LoaderCaches caches;
};

// Runs the loader over exactly-sized copies of the vertices, so that the sanitizers see any read
// past their end, with the vertex caches cleared first.
LoadResult Load(VertexLoaderBase& loader, const std::vector<u8>& vertices, int count);

// Random formats, arrays and vertices through the generic and the generated loader on every
// feature set: declarations, host vertices and caches must agree. Reports through GoogleTest.
void ExpectGeneratedLoaderMatchesGeneric(u32 seed, int formats_per_feature_set,
                                         AlertRecorder& alerts);
