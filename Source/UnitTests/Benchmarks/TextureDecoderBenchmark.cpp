// Each bulk texture decoder on a 256 x 256 texture beside memcpy of its 256 KiB of output, with
// and without SSSE3; the XFB conversion of a 640 x 480 frame beside ffmpeg's yuyv422 to rgb24
// conversion of the same frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Common/Host/CPUDetect.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace
{
constexpr int kSize = 256;
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

std::vector<uint8_t> RandomBytes(size_t count)
{
  std::mt19937 rng(1);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes)
    b = static_cast<uint8_t>(rng());
  return bytes;
}

// Argument 0: the texture format; argument 1: 1 to allow SSSE3, 0 for the SSE2 loops.
void DecodeTexture(benchmark::State& state)
{
  const auto format = static_cast<TextureFormat>(state.range(0));
  const bool saved = Common::cpu_info.bSSSE3;
  if (state.range(1) != 0 && !saved)
  {
    state.SkipWithError("the host has no SSSE3");
    return;
  }
  Common::cpu_info.bSSSE3 = state.range(1) != 0;
  const std::vector<uint8_t> src =
      RandomBytes(static_cast<size_t>(TextureDecoder::GetTextureSizeInBytes(kSize, kSize, format)));
  const std::vector<uint8_t> tlut = RandomBytes(TextureDecoder::GetPaletteSize(format));
  std::vector<uint8_t> dst(kSize * kSize * 4);
  for (auto _ : state)
  {
    TextureDecoder::Decode(dst, src, kSize, kSize, format, tlut, TLUTFormat::RGB5A3);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  Common::cpu_info.bSSSE3 = saved;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(dst.size()));
}

// Source and destination lie in one buffer, 2 KiB apart in their page offsets: at some
// distances between two separate allocations this host's memcpy runs 20 times slower, which
// would flatter the decoders.
void CopyDecodedBytes(benchmark::State& state)
{
  constexpr size_t kBytes = kSize * kSize * 4;
  std::vector<uint8_t> buffer = RandomBytes(2 * kBytes + 4096);
  const uint8_t* src = buffer.data();
  uint8_t* dst = buffer.data() + kBytes + 2048;
  for (auto _ : state)
  {
    std::memcpy(dst, src, kBytes);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}

void DecodeXFBFrame(benchmark::State& state)
{
  const std::vector<uint8_t> src = RandomBytes(kFrameWidth * kFrameHeight * 2);
  std::vector<uint8_t> dst(kFrameWidth * kFrameHeight * 4);
  for (auto _ : state)
  {
    TextureDecoder::DecodeXFB(dst, src, kFrameWidth, kFrameHeight, kFrameWidth * 2);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// ffmpeg converting the same frame 300 times in one run, as timed by its own -benchmark
// report; the time of one frame is that run's real time over 300.
void FFmpegXFBFrame(benchmark::State& state)
{
  constexpr int kFrames = 300;
  const std::vector<uint8_t> src = RandomBytes(kFrameWidth * kFrameHeight * 2);
  char path[] = "/tmp/xfb-benchmark-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, src.data(), src.size()) != static_cast<ssize_t>(src.size()))
  {
    state.SkipWithError("cannot write the frame");
    return;
  }
  close(fd);
  const std::string command =
      "ffmpeg -hide_banner -nostats -benchmark -f rawvideo -pix_fmt yuyv422 -s " +
      std::to_string(kFrameWidth) + "x" + std::to_string(kFrameHeight) + " -stream_loop " +
      std::to_string(kFrames - 1) + " -i " + path + " -vf format=rgb24 -f null - 2>&1";
  for (auto _ : state)
  {
    FILE* pipe = popen(command.c_str(), "r");
    double rtime = -1;
    char line[512];
    while (pipe && std::fgets(line, sizeof(line), pipe))
    {
      if (const char* at = std::strstr(line, "rtime="))
        rtime = std::atof(at + 6);
    }
    if (!pipe || pclose(pipe) != 0 || rtime <= 0)
    {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    state.SetIterationTime(rtime / kFrames);
  }
  unlink(path);
  state.SetItemsProcessed(state.iterations());
}

void Formats(benchmark::internal::Benchmark* b)
{
  for (const TextureFormat format :
       {TextureFormat::I4, TextureFormat::I8, TextureFormat::IA4, TextureFormat::IA8,
        TextureFormat::RGB565, TextureFormat::RGB5A3, TextureFormat::RGBA8, TextureFormat::C4,
        TextureFormat::C8, TextureFormat::C14X2, TextureFormat::CMPR})
  {
    for (const int ssse3 : {0, 1})
      b->Args({static_cast<int64_t>(format), ssse3});
  }
  b->ArgNames({"format", "ssse3"});
}
} // namespace

BENCHMARK(CopyDecodedBytes);
BENCHMARK(DecodeTexture)->Apply(Formats);
BENCHMARK(DecodeXFBFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(FFmpegXFBFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
