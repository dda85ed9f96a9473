// The software renderer's EFB copies of the whole 640 x 528 EFB: texture encoders at full and
// half scale and the YUYV XFB conversion, each beside memcpy of the bytes it writes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "VideoBackends/Software/SWEfbInterface.h"
#include "VideoBackends/Software/SWTexture.h"
#include "VideoBackends/Software/TextureEncoder.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace
{
namespace EfbInterface = Software::EfbInterface;
constexpr int kWidth = 640;
constexpr int kHeight = 528;

// Gives every EFB pixel a colour that depends on both x and y, with the u32 products wrapping.
// Offsets step three bytes per pixel, so pixel (1, 1) lies at 641 * 3 = 1923. The pixel format is
// set before the stores and is the one EncodeCopy names in its parameters.
void FillEfb()
{
  bpmem[BPMEM_ZCOMPARE] = static_cast<u32>(PixelFormat::RGB8_Z24);
  for (u32 y = 0; y < kHeight; ++y)
    for (u32 x = 0; x < kWidth; ++x)
      EfbInterface::StoreColorAndAlpha((y * kWidth + x) * 3, (x * 2654435761u) ^ (y * 40503u));
}

// The staging texture and registers of a whole-EFB copy; returns the bytes it fills.
std::unique_ptr<Software::SWStagingTexture> Prepare(EFBCopyFormat format, bool half,
                                                    std::size_t* bytes)
{
  const u32 shift = half ? 1 : 0;
  const u32 bw = GetEFBCopyBlockWidthInTexels(format);
  const u32 bh = GetEFBCopyBlockHeightInTexels(format);
  // Subtracting one before the shift and adding one after the division rounds up to whole blocks.
  // With blocks four texels wide, full scale gives 639 / 4 + 1 = 160 and half scale 319 / 4 + 1 =
  // 80.
  const u32 blocks_x = ((kWidth - 1) >> shift) / bw + 1;
  const u32 blocks_y = ((kHeight - 1) >> shift) / bh + 1;
  // One row of blocks in bytes: 160 RGBA8 blocks of 64 bytes make 10240. The stride register below
  // takes it in units of 32 bytes, here 320.
  const u32 stride = blocks_x * (format == EFBCopyFormat::RGBA8 ? 64 : 32);
  // Width and height are stored minus one, the height from bit 10 up.
  bpmem[BPMEM_EFB_WH] = (kWidth - 1) | ((kHeight - 1) << 10);
  bpmem[BPMEM_EFB_STRIDE] = stride / 32;
  *bytes = static_cast<std::size_t>(stride) * blocks_y;
  // Each texture row holds one row of blocks. An RGBA8 texel is 4 bytes, so a 10240-byte stride
  // needs a width of 2560 texels, whatever the copy format is.
  return std::make_unique<Software::SWStagingTexture>(
      StagingTextureType::Readback,
      TextureConfig(stride / 4, blocks_y, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                    AbstractTextureType::Texture_2DArray));
}

// Argument 0: the copy format; argument 1: 1 at half scale.
void EncodeCopy(benchmark::State& state)
{
  FillEfb();
  const auto format = static_cast<EFBCopyFormat>(state.range(0));
  const bool half = state.range(1) != 0;
  std::size_t bytes;
  // Must come before the loop: besides the texture it sets the copy registers and fills in bytes,
  // which is uninitialised until then.
  auto staging = Prepare(format, half, &bytes);
  const EFBCopyParams params{PixelFormat::RGB8_Z24, format, false, false, false, false, false};
  for (auto _ : state)
  {
    Software::TextureEncoder::Encode(staging.get(), params, kWidth, 0, 0,
                                     static_cast<u32>(staging->GetMappedStride()),
                                     {0, 0, kWidth, kHeight}, half, 1.0f, 1.0f);
    benchmark::DoNotOptimize(staging->GetBuffer().data());
    // Makes the compiler treat memory as read here, so the writes of each pass cannot be dropped
    // as unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void CopyEncodedBytes(benchmark::State& state)
{
  std::size_t bytes;
  // Called for the byte count alone; the texture it returns is destroyed at once.
  Prepare(static_cast<EFBCopyFormat>(state.range(0)), state.range(1) != 0, &bytes);
  std::vector<u8> source(bytes, 1);
  std::vector<u8> destination(bytes);
  for (auto _ : state)
  {
    std::memcpy(destination.data(), source.data(), bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void XfbCopy(benchmark::State& state)
{
  FillEfb();
  // The coefficients set here, 21, 22 and 21, add up to 64; the remaining bits of both registers
  // are zero.
  bpmem[BPMEM_COPYFILTER0] = (21u << 12) | (22u << 18);
  bpmem[BPMEM_COPYFILTER1] = 21;
  // YUYV takes two bytes per pixel, 675840 for the whole EFB. CopyXfbBytes moves the same amount,
  // so the two rates compare directly.
  std::vector<u8> xfb(kWidth * kHeight * 2);
  for (auto _ : state)
  {
    EfbInterface::WriteXfbCopy(xfb, kWidth, {0, 0, kWidth, kHeight}, 1.0f, 1.0f);
    benchmark::DoNotOptimize(xfb.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(xfb.size()));
}

void CopyXfbBytes(benchmark::State& state)
{
  std::vector<u8> source(kWidth * kHeight * 2, 1);
  std::vector<u8> destination(source.size());
  for (auto _ : state)
  {
    std::memcpy(destination.data(), source.data(), source.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.size()));
}

// The order in Args must match the range(0) and range(1) reads. Three formats at two scales give
// six runs, and applying the same list to both benchmarks gives each encode a memcpy of equal
// size.
void Formats(benchmark::internal::Benchmark* benchmark)
{
  for (const EFBCopyFormat format :
       {EFBCopyFormat::RGBA8, EFBCopyFormat::RGB565, EFBCopyFormat::R8})
  {
    for (const int half : {0, 1})
      benchmark->Args({static_cast<int>(format), half});
  }
  benchmark->ArgNames({"format", "half"});
}
BENCHMARK(EncodeCopy)->Apply(Formats);
BENCHMARK(CopyEncodedBytes)->Apply(Formats);
BENCHMARK(XfbCopy);
BENCHMARK(CopyXfbBytes);
} // namespace

BENCHMARK_MAIN();
