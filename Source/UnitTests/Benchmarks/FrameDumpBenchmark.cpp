// Frame dumping as a user runs it ("DumpFrames" on: the GPU thread reads each frame back, the
// "FrameDumping" thread encodes it at "PNGCompressionLevel" 6 and writes it), beside ImageMagick
// encoding the same frames as RGB PNGs at the same zlib level with adaptive filtering (its
// quality 65), one process for all frames.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "TestSupport/Video/WindowGfx.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Presentation/FrameDumper.h"

namespace
{
constexpr u32 kWidth = 640;
constexpr u32 kHeight = 528;
constexpr int kFrames = 30;

const std::filesystem::path& Folder()
{
  // The process id keeps concurrent runs apart, and the static keeps one path for the benchmarks
  // and for the removal in main.
  static const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("velmora-framedump-benchmark-" + std::to_string(getpid()));
  return folder;
}

// A picture like a game's: a sky gradient, a ground band, moving blocks and a little dither.
std::vector<u8> MakeFrame(int index)
{
  std::vector<u8> rgba(std::size_t{kWidth} * kHeight * 4);
  // Xorshift never leaves zero, so the seed must not be zero. Adding the index gives each frame
  // its own dither, the same in every run.
  u32 noise = 2463534242u + static_cast<u32>(index);
  for (u32 y = 0; y < kHeight; ++y)
  {
    for (u32 x = 0; x < kWidth; ++x)
    {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const u8 dither = static_cast<u8>(noise & 3);
      u8* p = &rgba[(std::size_t{y} * kWidth + x) * 4];
      // 528 * 2 / 3 = 352, so rows 353 to 527 are ground.
      const bool ground = y > kHeight * 2 / 3;
      // Cells of 48 by 40 pixels, every fifth one along a row filled. The pattern moves 7 pixels
      // left per frame: pixel (0, 0) is in a block at index 0, but at index 7 it gives 49 / 48 = 1
      // and is sky.
      const bool block = ((x + static_cast<u32>(index) * 7) / 48 + y / 40) % 5 == 0 && !ground;
      // The largest base value of any colour channel is 200, so adding a dither of up to 3 cannot
      // wrap a byte.
      p[0] = static_cast<u8>(block ? 200 : ground ? 60 + (x >> 4) : 40 + y / 4) + dither;
      p[1] = static_cast<u8>(block ? 90 : ground ? 120 + ((x ^ y) & 15) : 90 + y / 5) + dither;
      p[2] = static_cast<u8>(block ? 40 : ground ? 40 : 200 - y / 6) + dither;
      p[3] = 0xFF;
    }
  }
  return rgba;
}

const std::vector<std::vector<u8>>& Frames()
{
  // Built once, on the first call. Both benchmarks call this before their timed loops, so they
  // encode identical pixels and generating them is not timed.
  static const std::vector<std::vector<u8>> frames = []
  {
    std::vector<std::vector<u8>> result;
    for (int i = 0; i < kFrames; ++i)
      result.push_back(MakeFrame(i));
    return result;
  }();
  return frames;
}

void FrameDumperPng(benchmark::State& state)
{
  Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
  Config::SetCurrent(Config::MAIN_MOVIE_DUMP_FRAMES, true);
  Config::SetCurrent(Config::MAIN_MOVIE_DUMP_FRAMES_SILENT, true);
  Config::SetCurrent(Config::GFX_DUMP_FRAMES_AS_IMAGES, true);
  Config::SetCurrent(Config::GFX_PNG_COMPRESSION_LEVEL, 6);
  const std::filesystem::path dumps = Folder() / "dumper";
  std::filesystem::create_directories(dumps);
  // The path of the folder ends without a slash, so one is added.
  File::SetUserPath(File::D_DUMPFRAMES_IDX, dumps.string() + "/");
  g_gfx = std::make_unique<WindowGfx>();

  // The frames are uploaded once, ahead of the timed loop, so uploads do not count towards the
  // dumper's time.
  std::vector<std::unique_ptr<AbstractTexture>> textures;
  for (const std::vector<u8>& frame : Frames())
  {
    textures.push_back(
        g_gfx->CreateTexture(TextureConfig(kWidth, kHeight, 1, 1, 1, AbstractTextureFormat::RGBA8,
                                           0, AbstractTextureType::Texture_2DArray),
                             ""));
    textures.back()->Load(0, kWidth, kHeight, kWidth, frame.data(), frame.size(), 0);
  }

  const Rectangle rect{0, 0, static_cast<int>(kWidth), static_cast<int>(kHeight)};
  for (auto _ : state)
  {
    // Each iteration shuts its dumper down, so the next one needs a new one. Construction and
    // shutdown are part of the measured time.
    FrameDumper dumper;
    for (const auto& texture : textures)
    {
      dumper.DumpCurrentFrame(texture.get(), rect, rect);
      dumper.FlushFrameDump();
    }
    // Until the last image is on disk.
    dumper.ShutdownFrameDumping();
  }
  state.counters["frames_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
  g_gfx.reset();
}

void ImageMagickPng(benchmark::State& state)
{
  const std::filesystem::path folder = Folder() / "imagemagick";
  std::filesystem::create_directories(folder);
  std::string inputs;
  for (int i = 0; i < kFrames; ++i)
  {
    const std::vector<u8>& frame = Frames()[i];
    std::vector<char> rgb;
    rgb.reserve(std::size_t{kWidth} * kHeight * 3);
    // Drops the alpha byte of each pixel: 640 * 528 * 3 = 1013760 bytes per frame.
    for (std::size_t p = 0; p < frame.size(); p += 4)
      rgb.insert(rgb.end(), frame.begin() + p, frame.begin() + p + 3);
    const std::filesystem::path path = folder / ("frame_" + std::to_string(i) + ".rgb");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // convert reads it.
    std::ofstream(path, std::ios::binary).write(rgb.data(), std::streamsize(rgb.size()));
    // Raw RGB files carry no header, so the command must give the size and depth ahead of them.
    // The order of the inputs sets the output number: frame 3 becomes out_3.png.
    inputs += " rgb:" + path.string();
  }
  // Debian's ImageMagick by its path, so that no other program named convert stands in.
  const std::string command =
      "/usr/bin/convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
      " -depth 8" + inputs +
      " -strip -quality 65 +adjoin PNG24:" + (folder / "out_%d.png").string();
  for (auto _ : state)
  {
    // The time includes starting the process, reading the raw files and writing the PNGs, which
    // replace those of the previous iteration.
    if (std::system(command.c_str()) != 0)
    {
      state.SkipWithError("ImageMagick's convert failed");
      return;
    }
  }
  state.counters["frames_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

// Real time for both, since the encoding happens on another thread here and in a child process
// below. This thread's CPU time would miss that work and inflate the frame rate.
BENCHMARK(FrameDumperPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(ImageMagickPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
} // namespace

// Written out instead of BENCHMARK_MAIN so that the folder can be removed once all benchmarks are
// done. If none of them ran, there is no folder and remove_all does nothing.
int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
