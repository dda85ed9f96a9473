// Common's SHA-256 beside mbed TLS's on the same buffer.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include <mbedtls/sha256.h>

#include "Common/Crypto/SHA256.h"
#include "Common/Host/CPUDetect.h"

namespace
{
constexpr size_t kBytes = 1 << 22;

// The vector is a function-local static built by the lambda on the first call, so later calls hand
// back the same buffer and both hashes read identical bytes.
const std::vector<uint8_t>& Data()
{
  static const std::vector<uint8_t> data = []
  {
    std::vector<uint8_t> bytes(kBytes);
    // The i >> 9 term keeps the pattern from simply repeating: i * 131 alone has a period of 256
    // in a byte, so byte 512 would equal byte 0, but here it is 1 and byte 0 is 0.
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return bytes;
  }();
  return data;
}

// Argument 1: the processor's SHA instructions when it has them; 0: the portable rounds.
void CommonSha256(benchmark::State& state)
{
  // The flag is process-wide, so it is saved here and put back after the loop.
  const bool sha_instructions = Common::cpu_info.bSHA2;
  if (state.range(0) == 0)
    Common::cpu_info.bSHA2 = false;
  for (auto _ : state)
    benchmark::DoNotOptimize(Common::SHA256::CalculateDigest(Data()));
  Common::cpu_info.bSHA2 = sha_instructions;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}
BENCHMARK(CommonSha256)->Arg(1)->Arg(0);

void MbedTlsSha256(benchmark::State& state)
{
  std::array<unsigned char, 32> digest;
  for (auto _ : state)
  {
    // The final 0 selects SHA-256; 1 would select SHA-224.
    mbedtls_sha256_ret(Data().data(), Data().size(), digest.data(), 0);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}
BENCHMARK(MbedTlsSha256);
} // namespace

BENCHMARK_MAIN();
