/*
 * Times SHA-1 digests and in-place AES-CBC decryption of a 1 MiB buffer, each with the processor's
 * crypto instructions allowed and with them switched off. Both pass their whole timed loop to
 * WithPath, which sets the global CPU flags around it.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "Common/Crypto/AES.h"
#include "Common/Crypto/SHA1.h"
#include "Common/Host/CPUDetect.h"

namespace
{
// Runs `body` with the accelerated paths allowed (1) or switched off (0).
template <typename Body> void WithPath(benchmark::State& state, Body body)
{
  // The flags are global, so they are saved and put back; otherwise a run with argument 0 would
  // leave the later benchmarks without acceleration.
  const bool sha1 = Common::cpu_info.bSHA1;
  const bool aes = Common::cpu_info.bAES;
  if (state.range(0) == 0)
    Common::cpu_info.bSHA1 = Common::cpu_info.bAES = false;
  body();
  Common::cpu_info.bSHA1 = sha1;
  Common::cpu_info.bAES = aes;
}

constexpr size_t kBytes = 1 << 20;

void SHA1Digest(benchmark::State& state)
{
  const std::vector<u8> data(kBytes, 0x5a);
  WithPath(state,
           [&]
           {
             for (auto _ : state)
               benchmark::DoNotOptimize(Common::SHA1::CalculateDigest(data));
           });
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}
BENCHMARK(SHA1Digest)->Arg(1)->Arg(0);

void AESDecryptCBC(benchmark::State& state)
{
  std::vector<u8> data(kBytes, 0x5a);
  const std::array<u8, 16> key{1, 2, 3};
  WithPath(state,
           [&]
           {
             // Created inside the body, so the flags are already switched when the context is
             // made.
             const auto ctx = Common::AES::CreateContextDecrypt(key.data());
             for (auto _ : state)
             {
               ctx->Crypt(nullptr, nullptr, data.data(), data.data(), data.size());
               benchmark::ClobberMemory();
             }
           });
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}
BENCHMARK(AESDecryptCBC)->Arg(1)->Arg(0);
} // namespace

BENCHMARK_MAIN();
