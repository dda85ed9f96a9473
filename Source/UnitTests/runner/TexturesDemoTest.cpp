// The demo's texture part through the runner's backends at native resolution, with copies
// written to RAM and deferred: what each part copied equals what the reference decoder makes of
// the demo's texture bytes (every format and palette format, the mip chain's third level, the
// TMEM preload, the second texture at one address, the render target read as I8, IA4 and C8, the
// texture before and after a copy over part of it, the patch), drawn through an EFB with six bits
// a channel; the XFB copied in two halves is the same on both host GPU backends.
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/FileUtil.h"
#include "RunnerFixture.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SanitizedBuild.h"
#include "TestSupport/TempFolder.h"

namespace
{
namespace fs = std::filesystem;

// The demo's texture bytes (Data/Demo/textures.c): 16 slots of 1 KiB, four palettes of 512 bytes
// and the partly copied 16x16 RGB565 texture, from one linear congruential sequence.
struct DemoTextures
{
  std::vector<u8> slots = std::vector<u8>(16 * 0x400);
  std::vector<u8> palettes = std::vector<u8>(4 * 0x200);
  std::vector<u8> partial = std::vector<u8>(16 * 16 * 2);
};

constexpr unsigned kC14X2Slot = 10;

DemoTextures MakeDemoTextures()
{
  DemoTextures t;
  u32 seed = 0x7E57;
  const auto next = [&seed]
  {
    seed = seed * 1103515245u + 12345u;
    return static_cast<u8>(seed >> 16);
  };
  for (unsigned slot = 0; slot < 16; ++slot)
  {
    for (unsigned b = 0; b < 0x400; ++b)
      t.slots[slot * 0x400 + b] = next();
    if (slot != kC14X2Slot)
      continue;
    for (unsigned b = 0; b < 0x400; b += 2)
    {
      t.slots[slot * 0x400 + b] = 0;
      t.slots[slot * 0x400 + b + 1] &= 0x3F;
    }
  }
  for (u8& b : t.palettes)
    b = next();
  for (u8& b : t.partial)
    b = next();
  return t;
}

// One texture for the reference decoder: format, palette format, size, texel and palette bytes.
struct Decode
{
  unsigned format;
  unsigned tlut_format;
  unsigned width;
  unsigned height;
  std::vector<u8> texels;
  std::vector<u8> palette;
};

// RGBA8 texels of each texture, from the reference decoder; empty when it could not run.
std::vector<std::vector<u8>> ReferenceDecode(const fs::path& folder,
                                             const std::vector<Decode>& decodes)
{
  fs::create_directories(folder);
  std::string manifest;
  for (std::size_t i = 0; i < decodes.size(); ++i)
  {
    const Decode& d = decodes[i];
    const auto write = [&](const std::string& name, const std::vector<u8>& bytes)
    {
      std::ofstream(folder / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      return (folder / name).string();
    };
    manifest += fmt::format("{} {} {} {} {} {} {}\n", d.format, d.tlut_format, d.width, d.height,
                            write(fmt::format("src{}", i), d.texels),
                            write(fmt::format("tlut{}", i), d.palette),
                            (folder / fmt::format("out{}", i)).string());
  }
  const fs::path manifest_path = folder / "manifest";
  std::ofstream(manifest_path) << manifest;
  const TestPeer::PeerResult run = TestPeer::RunCommand(fmt::format(
      "python3 {} decode {} 2>&1",
      TestPeer::ShellQuote(VELMORA_TEST_SOURCE_DIR "/VideoCommon/texture_decoder_reference.py"),
      TestPeer::ShellQuote(manifest_path.string())));
  if (run.status != 0)
    return {};
  std::vector<std::vector<u8>> out;
  for (std::size_t i = 0; i < decodes.size(); ++i)
  {
    std::ifstream file(folder / fmt::format("out{}", i), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return out;
}

// An RGBA8 picture as the EFB with six bits a channel keeps it and an RGBA8 copy writes it: 4x4
// tiles, each the alpha-red pairs then the green-blue pairs of its 16 pixels, hashed tile by tile
// (rows of tiles outer), FNV-1a as the demo hashes.
u32 CopyHash(const std::vector<u8>& rgba, unsigned width, unsigned height)
{
  const auto six = [](u8 v) { return static_cast<u8>((v & 0xFC) | (v >> 6)); };
  u32 hash = 0x811C9DC5u;
  const auto add = [&hash](u8 byte) { hash = (hash ^ byte) * 0x01000193u; };
  for (unsigned ty = 0; ty < height / 4; ++ty)
  {
    for (unsigned tx = 0; tx < width / 4; ++tx)
    {
      for (unsigned half = 0; half < 2; ++half)
      {
        for (unsigned k = 0; k < 16; ++k)
        {
          const u8* p = &rgba[((ty * 4 + k / 4) * width + tx * 4 + k % 4) * 4];
          add(six(half == 0 ? p[3] : p[1]));
          add(six(half == 0 ? p[0] : p[2]));
        }
      }
    }
  }
  return hash;
}

// The render target's four colours (RGBA), from the demo.
constexpr std::array<u32, 4> kTargetColors{0x102030FF, 0x80F040FF, 0xC01070FF, 0xFCFCFCFF};

// The patch's colour (RGBA), from the demo, and where its RGB565 copy lands in the 16x16
// texture: rows of 4x4 tiles 1 and 2, tiles 0 and 1 of each.
constexpr u32 kPatchColor = 0xE0601CFF;

// A 16x16 RGBA picture of the clear colour (0x40102030 as ARGB) with a `size` x `size` picture
// at its top left.
std::vector<u8> InClearSquare(const std::vector<u8>& rgba, unsigned size, unsigned square)
{
  static constexpr std::array<u8, 4> kClear{0x10, 0x20, 0x30, 0x40};
  std::vector<u8> out;
  for (unsigned y = 0; y < square; ++y)
  {
    for (unsigned x = 0; x < square; ++x)
    {
      const u8* texel = x < size && y < size ? &rgba[(y * size + x) * 4] : kClear.data();
      out.insert(out.end(), texel, texel + 4);
    }
  }
  return out;
}

u8 Six(u8 v)
{
  return static_cast<u8>((v & 0xFC) | (v >> 6));
}

// What the demo's report lines must be; with `host_gpu`, as the host GPU backends draw the
// texture after the copy over part of it: there the copy reaches the texture's entry from video
// memory, and with "ForceTrueColor" on (the default) a copy to RGB565 keeps the EFB's colour in
// full instead of cutting it to five and six bits.
std::vector<std::string> ExpectedLines(const fs::path& scratch, bool host_gpu)
{
  const DemoTextures t = MakeDemoTextures();
  const auto slot = [&](unsigned n)
  { return std::vector<u8>(t.slots.begin() + n * 0x400, t.slots.begin() + (n + 1) * 0x400); };
  const auto palette = [&](unsigned n)
  { return std::vector<u8>(t.palettes.begin() + n * 0x200, t.palettes.begin() + (n + 1) * 0x200); };
  // The render target: four 8x8 quads, red (as six bits keep it) copied as R8 in 8x4 tiles.
  std::vector<u8> target(16 * 16);
  for (unsigned y = 0; y < 16; ++y)
  {
    for (unsigned x = 0; x < 16; ++x)
    {
      const u8 red = Six(static_cast<u8>(kTargetColors[(y / 8) * 2 + x / 8] >> 24));
      target[((y / 4) * 2 + x / 8) * 32 + (y % 4) * 8 + x % 8] = red;
    }
  }
  // The texture after the copy: the patch as the six-bit EFB keeps it, in RGB565.
  std::vector<u8> patched = t.partial;
  const auto channel = [](unsigned shift) { return Six(static_cast<u8>(kPatchColor >> shift)); };
  const u16 patch565 =
      static_cast<u16>((channel(24) >> 3) << 11 | (channel(16) >> 2) << 5 | channel(8) >> 3);
  for (unsigned tile_row = 1; tile_row <= 2; ++tile_row)
  {
    for (unsigned b = 0; b < 2 * 32; b += 2)
    {
      patched[tile_row * 128 + b] = static_cast<u8>(patch565 >> 8);
      patched[tile_row * 128 + b + 1] = static_cast<u8>(patch565);
    }
  }
  std::vector<u8> patch;
  for (unsigned i = 0; i < 8 * 8; ++i)
  {
    for (const unsigned shift : {24u, 16u, 8u, 0u})
      patch.push_back(static_cast<u8>(kPatchColor >> shift));
  }
  // The mip chain drawn at a quarter of its size samples its third level (4x4, one tile after
  // 16x16 and 8x8 of two bytes a texel).
  constexpr unsigned kMipLevel2 = 12 * 0x400 + (16 * 16 + 8 * 8) * 2;
  const std::vector<Decode> decodes = {
      {0, 0, 8, 8, slot(0), {}},
      {1, 0, 8, 8, slot(1), {}},
      {2, 0, 8, 8, slot(2), {}},
      {3, 0, 8, 8, slot(3), {}},
      {4, 0, 8, 8, slot(4), {}},
      {5, 0, 8, 8, slot(5), {}},
      {6, 0, 8, 8, slot(6), {}},
      {8, 0, 8, 8, slot(7), palette(0)},
      {9, 1, 8, 8, slot(8), palette(1)},
      {9, 2, 8, 8, slot(9), palette(2)},
      {10, 2, 8, 8, slot(10), palette(3)},
      {14, 0, 8, 8, slot(11), {}},
      {6, 0, 8, 8, slot(13), {}},
      {2, 0, 8, 8, slot(1), {}},
      {9, 0, 8, 8, slot(15), palette(0)},
      {1, 0, 16, 16, target, {}},
      {4, 0, 16, 16, t.partial, {}},
      {2, 0, 16, 16, target, {}},
      {9, 1, 16, 16, target, palette(1)},
      {4, 0, 16, 16, patched, {}},
      {4,
       0,
       4,
       4,
       std::vector<u8>(t.slots.begin() + kMipLevel2, t.slots.begin() + kMipLevel2 + 32),
       {}},
  };
  const std::vector<std::vector<u8>> rgba = ReferenceDecode(scratch, decodes);
  if (rgba.size() != decodes.size())
    return {};
  std::array<u32, 21> h{};
  for (std::size_t i = 0; i < decodes.size(); ++i)
  {
    const Decode& d = decodes[i];
    h[i] = CopyHash(rgba[i], d.width, d.height);
  }
  h[20] = CopyHash(InClearSquare(rgba[20], 4, 8), 8, 8);
  const std::string patch_hash =
      fmt::format("{:08x}", CopyHash(InClearSquare(patch, 8, 16), 16, 16));
  std::vector<u8> patched_on_host_gpus = rgba[16];
  for (unsigned y = 4; y < 12; ++y)
  {
    for (unsigned x = 0; x < 8; ++x)
    {
      u8* texel = &patched_on_host_gpus[(y * 16 + x) * 4];
      texel[0] = channel(24);
      texel[1] = channel(16);
      texel[2] = channel(8);
    }
  }
  const std::string after =
      fmt::format("{:08x}", host_gpu ? CopyHash(patched_on_host_gpus, 16, 16) : h[19]);
  return {
      fmt::format("gx tex: formats {:08x} {:08x} {:08x} {:08x} {:08x} {:08x} {:08x} {:08x}", h[0],
                  h[1], h[2], h[3], h[4], h[5], h[6], h[7]),
      fmt::format("gx tex: palettes {:08x} {:08x} {:08x} {:08x} {:08x}, mips {:08x}, preload "
                  "{:08x}, alias {:08x}",
                  h[7], h[8], h[9], h[10], h[14], h[20], h[12], h[13]),
      fmt::format("gx tex: cmpr {:08x}", h[11]),
      fmt::format("gx tex: render target as I8 {:08x} IA4 {:08x} C8 {:08x}", h[15], h[17], h[18]),
      fmt::format("gx tex: partial copy before {:08x} after {} patch {}", h[16], after, patch_hash),
  };
}

// The log's "gx tex: " report lines, in order.
std::vector<std::string> TextureLines(const std::string& log)
{
  std::vector<std::string> lines;
  for (size_t at = log.find("| gx tex: "); at != std::string::npos; at = log.find("| gx tex: ", at))
  {
    const size_t end = log.find('\n', at);
    lines.push_back(log.substr(at + 2, end == std::string::npos ? end : end - at - 2));
    at = end;
  }
  return lines;
}

// The three backends' runs start together, so that the test takes one run's time. Under a
// sanitizer runs that draw through a host driver take turns (a RunnerProcess holds the turn
// until it is destroyed), so there each run ends and is destroyed before the next starts.
constexpr bool kRunsTogether = !kSanitizedBuild;

// The host GPU backends first, then the software renderer.
constexpr std::array<const char*, 3> kBackends{"Vulkan", "OGL", "Software Renderer"};
constexpr std::size_t kHostGpuBackends = 2;

class TexturesDemoTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(TexturesDemoTest, EveryBackendDrawsWhatTheReferenceDecoderGives)
{
  const bool dual_core = GetParam();
  TempFolder folder;
  const std::vector<std::string> expected_on_host_gpus =
      ExpectedLines(folder.Path() / "reference", true);
  const std::vector<std::string> expected = ExpectedLines(folder.Path() / "reference", false);
  ASSERT_FALSE(expected.empty() || expected_on_host_gpus.empty())
      << "the reference decoder did not run";
  std::vector<std::unique_ptr<RunnerFixture>> fixtures;
  std::vector<DemoDiscCopy> discs(kBackends.size());
  std::vector<std::unique_ptr<RunnerProcess>> runners;
  // Each run's exit status and its output.
  std::vector<std::pair<int, std::string>> runs;
  const auto finish = [&runs](std::unique_ptr<RunnerProcess>& runner)
  {
    const int status = runner->Wait(std::chrono::seconds(300));
    runs.emplace_back(status, runner->Out() + runner->Err());
    runner.reset();
  };
  for (std::size_t b = 0; b < kBackends.size(); ++b)
  {
    SCOPED_TRACE(kBackends[b]);
    const fs::path root = folder.Path() / fmt::format("backend{}", b);
    const RunnerFixture& fixture = *fixtures.emplace_back(std::make_unique<RunnerFixture>(root));
    std::string error;
    // One field: the texture part runs before the first.
    ASSERT_TRUE(MakeDemoDiscCopy(root / "disc", {{kDemoFieldsFile, "1\n"}}, discs[b], error))
        << error;
    // At the console's own resolution: the host GPUs compute a texture's level of detail in
    // host pixels.
    ASSERT_TRUE(File::WriteStringToFile((fixture.user / "config.ini").string(),
                                        "[Video]\nresolution=640x528\nmsaa=1\nssaa=false\n"
                                        "anisotropy=0\n"));
    const fs::path config = fixture.user / "Config";
    fs::create_directories(config);
    // The JIT runs the guest's report functions through their host hooks in debug mode only.
    ASSERT_TRUE(
        File::WriteStringToFile((config / "Orvex.ini").string(),
                                std::string(dual_core ? "[Core]\nCPUThread = True\n" : "[Core]\n") +
                                    "[Interface]\nDebugModeEnabled = True\n"));
    ASSERT_TRUE(File::WriteStringToFile((config / "GFX.ini").string(),
                                        "[Hacks]\nEFBToTextureEnable = False\n"
                                        "XFBToTextureEnable = False\nDeferEFBCopies = True\n"));
    fixture.LogsTheDemosReports();
    RunnerProcess::Options options =
        fixture.Options({"--game", fixture.game.string(), "--headless", "--graphics", kBackends[b],
                         "--user-dir", fixture.user.string()});
    options.environment["KX_BOOT_ISO"] = discs[b].iso.string();
    RunnerFixture::DrawsThroughHostDriver(options);
    runners.push_back(std::make_unique<RunnerProcess>(root / "output", options));
    if (!kRunsTogether)
      finish(runners.back());
  }
  if (kRunsTogether)
  {
    for (std::unique_ptr<RunnerProcess>& runner : runners)
      finish(runner);
  }

  std::vector<std::string> first_lines;
  for (std::size_t b = 0; b < kBackends.size(); ++b)
  {
    SCOPED_TRACE(kBackends[b]);
    const auto& [status, output] = runs[b];
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find(fmt::format("[video] backend={} scale=1 ", kBackends[b])),
              std::string::npos)
        << output;
    const bool host_gpu = b < kHostGpuBackends;
    const std::vector<std::string>& want = host_gpu ? expected_on_host_gpus : expected;
    const std::vector<std::string> lines = TextureLines(output);
    ASSERT_EQ(lines.size(), want.size() + 1) << output;
    EXPECT_TRUE(lines.back().starts_with("gx tex: xfb halves ")) << lines.back();
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(lines[i], want[i]);
    // The XFB halves, which no model checks, agree between the host GPU backends.
    if (!host_gpu)
      continue;
    if (first_lines.empty())
      first_lines = lines;
    EXPECT_EQ(lines, first_lines);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, TexturesDemoTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DualCore" : "SingleCore"; });
} // namespace
