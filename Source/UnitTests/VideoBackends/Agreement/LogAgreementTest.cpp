// The backends agree over FIFO logs replayed by the runner: logs of the software renderer's
// flat-shaded reference cases, written by the recording tool's --cases mode, and a log of the
// demo's frames recorded by the tool. Each log is replayed headless, at 1x internal resolution,
// without MSAA, SSAA or anisotropy, with EFB and XFB copies to guest RAM only (so each backend
// shows the display copy's YUYV bytes, as the console does) and every display copy presented at
// once, so that dump N is the log's frame N in every backend; guest RAM after the
// copies is read through the runner's automation folder. The software renderer is the
// reference; Tools/frame-compare states the tolerance.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "CaseLog.h"
#include "Common/CommonTypes.h"
#include "TestSupport/AutomationFolder.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "VideoBackends/Software/ReferenceCases.h"
#include "VideoBackends/Software/SoftwareRenderFixture.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace
{
namespace fs = std::filesystem;
using TestPeer::ShellQuote;

const std::string kSoftware = "Software Renderer";
const std::vector<std::string> kHardware = {"Vulkan", "OGL"};
const std::string kNull = "Null";
constexpr u32 kDemoFrames = 6;
// The reference cases whose copies in guest RAM are compared: shared edges, cull mode 1, a
// culled triangle setting the depth plane, depth function 2 early.
// Under the thread sanitizer a replay through a driver takes minutes: the first case alone.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kRamCases[] = {0};
#else
constexpr std::size_t kRamCases[] = {0, 3, 10, 16};
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// A looped replay runs until the test stops it; the limit only ends one that hangs.
constexpr std::chrono::seconds kLoopedReplayLimit{kSanitized ? 1200 : 600};
#if defined(__SANITIZE_THREAD__)
// The validation layer's queue thread races in the layer itself under the thread sanitizer.
constexpr bool kValidation = false;
#else
constexpr bool kValidation = true;
#endif

// The reference model's colour planes as R, G, B bytes and its edge map: a pixel whose colour
// differs from its right or lower neighbour by more than the frame tool's edge step, and that
// neighbour (the tool widens the map by one more pixel).
constexpr char kReferencePlanes[] =
    "import sys\n"
    "from PIL import Image, ImageChops\n"
    "folder, count = sys.argv[1], int(sys.argv[2])\n"
    "for n in range(count):\n"
    "  data = open(f'{folder}/{n}.color', 'rb').read()\n"
    "  image = Image.frombytes('RGB', (640, 528), data, 'raw', 'BGR')\n"
    "  open(f'{folder}/{n}.rgb', 'wb').write(image.tobytes())\n"
    "  image.save(f'{folder}/{n}.rgb.png')\n"
    "  w, h = image.size\n"
    "  edges = Image.new('L', image.size, 0)\n"
    "  above = [255 if v > 24 else 0 for v in range(256)]\n"
    "  for dx, dy in ((1, 0), (0, 1)):\n"
    "    d = ImageChops.difference(image.crop((0, 0, w - dx, h - dy)), image.crop((dx, dy, w, "
    "h)))\n"
    "    r, g, b = d.split()\n"
    "    step = ImageChops.lighter(ImageChops.lighter(r, g), b).point(above)\n"
    "    edges.paste(ImageChops.lighter(edges.crop((0, 0, w - dx, h - dy)), step), (0, 0))\n"
    "    edges.paste(ImageChops.lighter(edges.crop((dx, dy, w, h)), step), (dx, dy))\n"
    "  edges.save(f'{folder}/{n}.edges.png')\n";

constexpr char kRgbaToPng[] = "import sys\n"
                              "from PIL import Image\n"
                              "data = open(sys.argv[1], 'rb').read()\n"
                              "Image.frombytes('RGBA', (640, 528), data).convert('RGB').save("
                              "sys.argv[2])\n";

constexpr char kColourCount[] = "import sys\n"
                                "from PIL import Image\n"
                                "for path in sys.argv[1:]:\n"
                                "  print(len(set(Image.open(path).convert('RGB').getdata())))\n";

constexpr char kSamePixels[] = "import sys\n"
                               "from PIL import Image\n"
                               "a = Image.open(sys.argv[1]).convert('RGB')\n"
                               "b = Image.open(sys.argv[2]).convert('RGB')\n"
                               "print('same' if a.size == b.size and a.tobytes() == b.tobytes() "
                               "else 'different')\n";

// How much of an edge mask (non-zero on an edge) lies off the software renderer's coverage
// plane, widened by one pixel as the frame tool widens it. Prints
// "size WxH edges E outside O marked M".
constexpr char kCoverageOfEdges[] =
    "import sys\n"
    "from PIL import Image, ImageFilter\n"
    "coverage = Image.open(sys.argv[1]).convert('L')\n"
    "edges = Image.open(sys.argv[2]).convert('L')\n"
    "if edges.size != coverage.size:\n"
    "  print(f'sizes {coverage.size} {edges.size}')\n"
    "  sys.exit(1)\n"
    "binary = [255 if v else 0 for v in range(256)]\n"
    "e = list(edges.point(binary).getdata())\n"
    "c = list(coverage.point(binary).filter(ImageFilter.MaxFilter(3)).getdata())\n"
    "outside = sum(1 for a, b in zip(e, c) if a and not b)\n"
    "marked = sum(1 for v in coverage.getdata() if v)\n"
    "w, h = coverage.size\n"
    "print(f'size {w}x{h} edges {sum(1 for a in e if a)} outside {outside} marked {marked}')\n";

// How many of 13 columns across the scene's quad (x 200 to 440) the scene's dark line crosses:
// a pixel darker than 16 in every channel with a lit pixel 4 rows above and below it. The line
// from vertex 0 to vertex 2 crosses all of them, but where the quad is dark itself.
constexpr char kLineColumns[] = "import sys\n"
                                "from PIL import Image\n"
                                "for path in sys.argv[1:]:\n"
                                "  image = Image.open(path).convert('RGB')\n"
                                "  found = 0\n"
                                "  for x in range(200, 460, 20):\n"
                                "    c = [max(image.getpixel((x, y))) for y in range(100, 380)]\n"
                                "    found += any(c[i] < 16 and c[i - 4] > 40 and c[i + 4] > 40 "
                                "for i in range(4, len(c) - 4))\n"
                                "  print(found)\n";

std::string Python(const std::string& script)
{
  return std::string(VELMORA_PYTHON_PIL) + " -c " + ShellQuote(script);
}

long DumpNumber(const fs::path& path)
{
  const std::string stem = path.stem().string();
  return std::atol(stem.substr(stem.rfind('_') + 1).c_str());
}

struct Replay
{
  int status = -1;
  std::string output;
  std::vector<fs::path> dumps;
};

// The software renderer's coverage plane written beside a dump.
fs::path CoveragePath(const fs::path& dump)
{
  return dump.parent_path() / (dump.stem().string() + "_coverage.png");
}

bool IsCoveragePlane(const fs::path& path)
{
  const std::string stem = path.stem().string();
  return stem.size() > 9 && stem.ends_with("_coverage");
}

// One replay of a log by the runner, in its own user folder, with further lines for the
// graphics settings' [Settings] and [Hacks] sections. A looping replay runs until its automation
// folder (user/automation) is told to stop.
Replay RunLog(const fs::path& log, const std::string& backend, const fs::path& user,
              bool loop = false, const std::string& settings = "", const std::string& hacks = "")
{
  fs::create_directories(user / "Config");
  std::ofstream(user / "config.ini")
      << "[Video]\nresolution=640x528\nbackend=Vulkan\nmsaa=1\nssaa=false\nanisotropy=0\n";
  std::ofstream(user / "Config" / "Orvex.ini") << fmt::format(
      "[Movie]\nDumpFrames = True\nDumpFramesSilent = True\n[FifoPlayer]\nLoopReplay "
      "= {}\n",
      loop ? "True" : "False");
  std::ofstream(user / "Config" / "GFX.ini")
      << fmt::format("[Settings]\n{}{}DumpFramesAsImages = True\nFrameDumpsResolutionType = "
                     "2\nInternalResolution = "
                     "1\nMSAA = "
                     "1\nSSAA = False\nEnableValidationLayer = {}\n[Enhancements]\nMaxAnisotropy "
                     "= 0\n[Hacks]\nEFBToTextureEnable = False\nXFBToTextureEnable = "
                     "False\nDisableCopyToVRAM = True\nImmediateXFBEnable = True\n"
                     // The console's EFB keeps its bits when the pixel format changes, and the
                     // software renderer reads them in the new format; the hardware backends do
                     // so only with format changes emulated.
                     "EFBEmulateFormatChanges = True\n{}",
                     // The software renderer, the reference, writes its coverage beside each dump.
                     backend == kSoftware ? "SWDumpCoverage = True\n" : "", settings,
                     kValidation ? "True" : "False", hacks);

  std::ofstream(user / "Config" / "Logger.ini")
      << "[Logs]\nBOOT = True\nHost GPU = True\nVideo = True\n[Options]\nVerbosity = "
         "2\nWriteToConsole = True\n";

  // The software renderer shows its frames through EGL, so it loads Mesa as well.
  const bool host_driver = backend != "Null";
  std::string environment = fmt::format(
      "env -u DISPLAY -u STATICRECOMP_MODULE -u LOCALAPPDATA KX_BOOT_ISO={} HOME={} "
      "XDG_DATA_HOME={} LSAN_OPTIONS={}",
      ShellQuote(log.string()), ShellQuote(user.string()), ShellQuote((user / "xdg").string()),
      ShellQuote(std::string("suppressions=" VELMORA_TEST_SOURCE_DIR "/runner/lsan.supp") +
                 (host_driver ? ":detect_leaks=0" : "")));
  if (host_driver && kSanitized)
  {
    // Draws through llvmpipe or lavapipe take several GiB under a sanitizer: one at a time
    // across the test programs, on the runner tests' lock.
    environment = "flock " + ShellQuote(VELMORA_TEST_BINARY_DIR "/runner-host-driver.lock") + " " +
                  environment;
  }
#if defined(__SANITIZE_THREAD__)
  // The drivers' rasteriser threads synchronise where the thread sanitizer does not look.
  environment += " LP_NUM_THREADS=0 TSAN_OPTIONS=" +
                 ShellQuote("suppressions=" VELMORA_TEST_SOURCE_DIR "/runner/tsan.supp");
#endif
  const std::chrono::seconds limit = loop ? kLoopedReplayLimit + std::chrono::seconds(60)
                                          : std::chrono::seconds(kSanitized ? 900 : 180);
  const TestPeer::PeerResult run = TestPeer::RunCommand(fmt::format(
      "{} timeout {} {} --game {} --headless --core jit --graphics {} --user-dir {} {} 2>&1",
      environment, limit.count(), ShellQuote(VELMORA_RUNNER),
      ShellQuote(VELMORA_DEMO_OUT_DIR "/game"), ShellQuote(backend), ShellQuote(user.string()),
      loop ? "--automation-dir " + ShellQuote((user / "automation").string()) : ""));

  Replay replay{run.status, run.out, {}};
  const fs::path frames = user / "Dump" / "Frames";
  if (fs::exists(frames))
  {
    for (const fs::directory_entry& entry : fs::directory_iterator(frames))
    {
      if (entry.path().extension() == ".png" && !IsCoveragePlane(entry.path()))
        replay.dumps.push_back(entry.path());
    }
  }
  std::sort(replay.dumps.begin(), replay.dumps.end(),
            [](const fs::path& a, const fs::path& b) { return DumpNumber(a) < DumpNumber(b); });
  return replay;
}

// What a replay must never print: failures of the log, the backend or the validation layer.
std::string ErrorLines(const std::string& output)
{
  std::string lines;
  std::size_t start = 0;
  while (start < output.size())
  {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos)
      end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.find(" E[") != std::string::npos || line.find("Critical: ") != std::string::npos ||
        line.find("Warning: ") != std::string::npos ||
        line.find("FIFO file is invalid") != std::string::npos)
    {
      lines += line + '\n';
    }
    start = end + 1;
  }
  return lines;
}

// frame_compare.py's verdict on a frame; its report goes into `report`.
bool FramesAgree(const fs::path& reference, const fs::path& candidate, const std::string& extra,
                 std::string* report)
{
  bool ok = false;
  *report = TestPeer::Run(fmt::format("{} {} {} {} {} 2>&1", VELMORA_PYTHON_PIL,
                                      VELMORA_FRAME_COMPARE, ShellQuote(reference.string()),
                                      ShellQuote(candidate.string()), extra),
                          &ok);
  return ok;
}

std::vector<std::size_t> ColourCounts(const std::vector<fs::path>& images)
{
  std::string command = Python(kColourCount);
  for (const fs::path& image : images)
    command += " " + ShellQuote(image.string());
  std::vector<std::size_t> counts;
  for (const std::string& line : TestPeer::RunLines(command + " 2>/dev/null"))
    counts.push_back(std::strtoul(line.c_str(), nullptr, 10));
  return counts;
}

std::vector<u8> ReadBytes(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool SamePixels(const fs::path& a, const fs::path& b)
{
  return TestPeer::Run(Python(kSamePixels) + " " + ShellQuote(a.string()) + " " +
                       ShellQuote(b.string()) + " 2>&1") == "same\n";
}

// Guest RAM after the copies of a one-frame log played in a loop: the RGBA8 texture copy and
// the display copy, decoded by the texture decoders into PNGs (texture.png, xfb.png in `user`).
// Every loop writes the same bytes, so the moment of reading does not matter once the first
// loop is done. Empty, or the failure.
std::string CopiesInRam(const fs::path& log, const std::string& backend, const fs::path& user)
{
  Replay replay;
  std::atomic<bool> ended = false;
  std::thread runner(
      [&]
      {
        replay = RunLog(log, backend, user, true);
        ended = true;
      });
  const fs::path automation = user / "automation";
  const auto command = [&automation](const std::string& name, const std::string& text)
  { DropCommandFile(automation, name, text); };
  // The copies are in RAM once the first loop of the log has been presented and the second has
  // begun; on a loaded machine the runner may take minutes to get there, so the wait is bounded
  // by the runner's own time limit rather than by a guess of a frame's length.
  const auto presented_twice = [&automation]
  {
    const std::optional<std::string> frames = StatusValue(automation, "frame_count");
    return StatusValue(automation, "booted") == "1" && frames &&
           std::strtoull(frames->c_str(), nullptr, 10) >= 2;
  };
  const auto deadline = std::chrono::steady_clock::now() + kLoopedReplayLimit;
  while (!ended && !presented_twice() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  command("1", fmt::format("command=read_memory\naddress={:#x}\nsize={}\npath=texture.bin\n",
                           CaseLog::kTextureCopyAddress, 640 * 528 * 4));
  command("2", fmt::format("command=read_memory\naddress={:#x}\nsize={}\npath=xfb.bin\n",
                           CaseLog::kXfbAddress, 640 * 528 * 2));
  command("3", "command=stop\n");
  runner.join();
  if (replay.status != 0 || !ErrorLines(replay.output).empty())
    return fmt::format("the replay failed (status {}): {}", replay.status, replay.output);

  const std::vector<u8> texture = ReadBytes(automation / "texture.bin");
  const std::vector<u8> xfb = ReadBytes(automation / "xfb.bin");
  std::vector<u8> texture_rgba(640 * 528 * 4);
  std::vector<u8> xfb_rgba(640 * 528 * 4);
  if (texture.size() != 640 * 528 * 4 || xfb.size() != 640 * 528 * 2 ||
      !TextureDecoder::Decode(texture_rgba, texture, 640, 528, TextureFormat::RGBA8, {},
                              TLUTFormat::IA8) ||
      !TextureDecoder::DecodeXFB(xfb_rgba, xfb, 640, 528, 1280))
  {
    return fmt::format("read {} and {} bytes of guest RAM: {}", texture.size(), xfb.size(),
                       replay.output);
  }
  // The texture copy's colours as R, G, B bytes, for the model of the display copy.
  std::vector<u8> texture_rgb;
  texture_rgb.reserve(640 * 528 * 3);
  for (std::size_t i = 0; i < texture_rgba.size(); i += 4)
    texture_rgb.insert(texture_rgb.end(), texture_rgba.begin() + i, texture_rgba.begin() + i + 3);
  std::ofstream(user / "texture.rgb", std::ios::binary)
      .write(reinterpret_cast<const char*>(texture_rgb.data()),
             static_cast<std::streamsize>(texture_rgb.size()));
  for (const auto& [rgba, name] :
       {std::pair{&texture_rgba, "texture"}, std::pair{&xfb_rgba, "xfb"}})
  {
    const fs::path raw = user / (std::string(name) + ".rgba");
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(rgba->data()),
               static_cast<std::streamsize>(rgba->size()));
    bool ok = false;
    const std::string out =
        TestPeer::Run(fmt::format("{} {} {} 2>&1", Python(kRgbaToPng), ShellQuote(raw.string()),
                                  ShellQuote((user / (std::string(name) + ".png")).string())),
                      &ok);
    if (!ok)
      return out;
  }
  return "";
}

// Whether a backend's display copy in guest RAM is the console's encoding of its own texture
// copy, byte for byte. Both copies go through the same filter, so the texture copy holds the
// colours the display copy encodes and the model's filter only passes them on (weights summing
// to 64): whatever the backend drew, its YUYV bytes follow the console's chroma filter and
// rounding. Empty when they do, else what differs.
std::string DisplayCopyEncodesTheTextureCopy(const fs::path& user)
{
  const fs::path expected = user / "texture.yuyv";
  bool ok = false;
  const std::string out = TestPeer::Run(
      fmt::format("python3 {} {} {} 0 0 640 528 0 0 32 32 0 0 0 1 1 1 1.0 1.0 {} 2>&1",
                  ShellQuote(VELMORA_TEST_SOURCE_DIR "/VideoBackends/Software/xfb_reference.py"),
                  ShellQuote((user / "texture.rgb").string()), ShellQuote(expected.string()),
                  640 * 528 * 2),
      &ok);
  if (!ok)
    return "display copy model: " + out;
  const std::vector<u8> want = ReadBytes(expected);
  const std::vector<u8> got = ReadBytes(user / "automation" / "xfb.bin");
  if (want.size() != got.size())
    return fmt::format("{} bytes modelled, {} in guest RAM", want.size(), got.size());
  const auto first = std::mismatch(want.begin(), want.end(), got.begin());
  if (first.first == want.end())
    return "";
  const std::size_t offset = static_cast<std::size_t>(first.first - want.begin());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < want.size(); ++i)
    differing += want[i] != got[i];
  return fmt::format("{} bytes differ; the first at pixel ({}, {}) byte {}: {} where the model "
                     "has {}",
                     differing, offset / 2 % 640, offset / 1280, offset % 4, *first.second,
                     *first.first);
}

// The logs and their replays, made once for the whole program: each replay takes seconds, and
// several tests look at the same dumps.
struct Logs
{
  std::unique_ptr<TempFolder> folder;
  std::size_t case_count = 0;
  std::vector<std::string> case_names;
  std::string error;
  std::map<std::string, Replay> replays;
  u32 next_user = 0;

  fs::path Path() const { return folder->Path(); }
  fs::path CasesLog() const { return Path() / "cases.vxf"; }
  fs::path DemoLog() const { return Path() / "demo.vxf"; }
  fs::path CaseLog(std::size_t n) const { return Path() / fmt::format("case{}.vxf", n); }
  // The model's plane through the model of the display copy, decoded as guest XFBs are.
  fs::path DisplayCopy(std::size_t n) const
  {
    return Path() / "reference" / fmt::format("{}.xfb.png", n);
  }
  fs::path Edges(std::size_t n) const
  {
    return Path() / "reference" / fmt::format("{}.edges.png", n);
  }

  // The replay of a log through a backend, with further [Settings] and [Hacks] lines if given,
  // kept for the other tests.
  const Replay& Of(const fs::path& log, const std::string& backend,
                   const std::string& settings = "", const std::string& hacks = "")
  {
    const std::string key = log.filename().string() + "/" + backend + "/" + settings + hacks;
    auto it = replays.find(key);
    if (it == replays.end())
      it = replays.emplace(key, Again(log, backend, settings, hacks)).first;
    return it->second;
  }
  // A further replay, in a fresh user folder.
  Replay Again(const fs::path& log, const std::string& backend, const std::string& settings = "",
               const std::string& hacks = "")
  {
    return RunLog(log, backend, Path() / fmt::format("user{}", next_user++), false, settings,
                  hacks);
  }
};

// The reference cases where the hardware backends depart from the software renderer by their
// own rules, not by a fault, and why. Vulkan and OpenGL are alike in each.
// - Gradients: the generated pixel shader rounds each interpolated colour (iround(col * 255.0))
//   where the software renderer truncates its colour plane, and the GPU samples the plane at its
//   pixel centre, which the vertex shader's pixel-centre offset places 7/12 of a pixel into the
//   console's pixel, where the software renderer's planes are read 0.495 into it. In the texture
//   copy of "shared edges" the hardware colours are 1 or 2 above the software renderer's where
//   the gradient rises by about 8 a pixel (-1 where it falls); a model of each rule gives nearly
//   every byte of its backend. Truncating in the shader would not close the gap: the sample points
//   alone differ by up to 0.75 of a step there. The display copy's YUYV round trip turns it into up
//   to 4 or 5 per channel.
// - "clipping by each plane": both cut the triangle whose vertex lies at z = +0.5, beyond the
//   far plane z = 0 (their clip distance -z), and leave its corner at that vertex clear (about
//   24 x 24 pixels), where the software renderer draws it whole at the clamped depth (its
//   clipper rejects a triangle wholly beyond z = 0 but cuts none there: its plane for that code
//   bit measures w alone); the triangle that crosses z = -1 they all cut alike. The vertex
//   shader's far clip distance is part of its generated text, so the corner stays cut; the rest
//   of the case has the gradients' rounding.
// Each departure holds the frame tool's options that exempt exactly it: the gradients' bound
// after the YUYV round trip, and the cut corner's rectangle (inclusive). The rest of each case
// must still agree.
struct CaseDeparture
{
  const char* reason;
  const char* options;
};
constexpr char kGradientBound[] = "--tolerance 5";
const std::map<std::string, CaseDeparture> kDepartures = {
    {"shared edges", {"gradients", kGradientBound}},
    {"sub-pixel vertices", {"gradients", kGradientBound}},
    {"scissor offsets", {"gradients", kGradientBound}},
    {"quads", {"gradients", kGradientBound}},
    {"clipping by each plane",
     {"the far plane, and gradients", "--tolerance 5 --departure 402,402,427,427"}},
};

// The demo's scene (frames 3, 4 and 5) through the hardware backends: the settings its replays
// take, each one the user can choose too, and why.
// - FastDepthCalc off: the pixel shader computes the console's 24-bit depth itself. The scene's
//   line from vertex 0 to vertex 2 lies on the diagonal of the scene's quad at the quad's depth,
//   an LEQUAL tie; with the rasteriser's depth, the line expanded by the geometry shader loses
//   the tie on lavapipe and llvmpipe by about one float step, and its end (one pixel at y 90)
//   is missing.
// - FastTextureSampling off: the pixel shader filters texels by the console's rule (7-bit
//   weights, the weighted sum shifted right by 14) where the host's filter rounds to the
//   nearest. The effects' frozen-depth triangle shows it: its last stage's rasterised colour is
//   the bump alpha, the low five bits of the linearly filtered indirect texel's blue shifted
//   left by 3 (ITF_3), so a blue of 159 gives 248 and 160 gives 0. At (380, 73) of frame 3 the
//   console's filter gives 159 (159.5625 before the shift) and the host's 160: 55, 59 and 58
//   pixels of the triangle's step differ by 35 with the host's filter, 2, 0 and 6 with the
//   console's (see the departures below).
constexpr char kSceneSettings[] = "FastDepthCalc = False\n";
constexpr char kSceneHacks[] = "FastTextureSampling = False\n";

// Where the scene's draws depart from the software renderer by the backends' own rules, not by
// a fault: each departing draw's rectangle in the frame (inclusive), its reason, and the frame.
// The quad's rectangles lie one pixel inside its outline, whose pixels are listed as edges; the
// triangle's are its bounding box.
struct SceneDeparture
{
  u32 frame;
  u32 x0, y0, x1, y1;
  const char* draw;
  const char* reason;
};
// - Gradients: as in `kDepartures`, the generated pixel shader rounds each interpolated colour
//   where the software renderer truncates, and samples the planes at another point of the
//   pixel; after the display copy's YUYV round trip the two draws' colours differ by 3 to 5
//   (35 at the triangle's step) in 2,893, 2,981 and 2,996 pixels of frames 3, 4 and 5, the same
//   in Vulkan and OpenGL (7,850, 7,728 and 7,483 with the host's texture filter).
// - Indirect coordinate: the frozen-depth triangle's bump alpha follows its interpolated
//   indirect texture coordinate, so its gradients differ as the quad's do, and where its step
//   from 248 to 0 lies one step of that coordinate moves it by a pixel (35 in each channel).
constexpr char kGradients[] = "gradients";
constexpr char kIndirectCoordinate[] = "gradients, and the indirect coordinate's step";
constexpr SceneDeparture kSceneDepartures[] = {
    {3, 122, 92, 519, 387, "the scene's quad", kGradients},
    {4, 130, 92, 527, 387, "the scene's quad", kGradients},
    {5, 138, 92, 535, 387, "the scene's quad", kGradients},
    {3, 193, 10, 440, 149, "the effects' frozen-depth triangle", kIndirectCoordinate},
    {4, 193, 2, 448, 149, "the effects' frozen-depth triangle", kIndirectCoordinate},
    {5, 201, 0, 456, 149, "the effects' frozen-depth triangle", kIndirectCoordinate},
};
// With the default settings as well (FastDepthCalc on): the scene's line from vertex 0 to
// vertex 2, 2 pixels wide, lies on the diagonal of the scene's quad at the quad's depth (167,772
// in the software renderer for both), so its LEQUAL test is a tie, which the console's line (two
// triangles with its ends' depths) wins and the software renderer draws. The host's depth is the
// driver's viewport transform of the clip depth, and lavapipe and llvmpipe round it one float
// step apart after a geometry shader (the line) and after a vertex shader alone (the quad): the
// line loses the tie and is not drawn. Mapped by a host depth range of exactly 1 to 0 (scale -1,
// which rounds alike on both paths) the line is drawn; with FastDepthCalc off the pixel shader's
// 24-bit depth ties as the console's does. The line's pixels lie on the software renderer's
// coverage; its end, one pixel off it, is the departure.
constexpr SceneDeparture kFastDepthDepartures[] = {
    {3, 520, 89, 522, 91, "the end of the scene's line", "the host's depth tie"},
    {4, 528, 89, 530, 91, "the end of the scene's line", "the host's depth tie"},
    {5, 536, 89, 538, 91, "the end of the scene's line", "the host's depth tie"},
};
constexpr u32 kFirstSceneFrame = 3;

std::unique_ptr<Logs> s_logs;

class LogAgreementTest : public SoftwareRender::SoftwareRenderTest
{
protected:
  static void TearDownTestSuite() { s_logs.reset(); }

  void SetUp() override
  {
    SoftwareRender::SoftwareRenderTest::SetUp();
    if (!VELMORA_RUNNER_RUNS_DEMO)
      GTEST_SKIP() << "the runner is pinned to another main.dol than the demo's";
    if (s_logs == nullptr)
    {
      s_logs = std::make_unique<Logs>();
      s_logs->folder = std::make_unique<TempFolder>();
      s_logs->error = MakeLogs(*s_logs);
    }
    ASSERT_EQ(s_logs->error, "");
  }

  // The case file (which needs the fixture's XF and BP state), the reference model's planes and
  // edge maps, the cases' log and the demo's log.
  static std::string MakeLogs(Logs& logs)
  {
    const std::vector<SoftwareRender::RenderCase> cases = SoftwareRender::ReferenceCases();
    logs.case_count = cases.size();
    for (const SoftwareRender::RenderCase& render_case : cases)
      logs.case_names.push_back(render_case.name);
    const fs::path case_file = logs.Path() / "cases.json";
    std::ofstream(case_file) << SoftwareRender::CaseFileJson(cases);
    const fs::path reference = logs.Path() / "reference";
    fs::create_directories(reference);

    bool ok = false;
    std::string out =
        TestPeer::Run(fmt::format("python3 {} render {} {} 2>&1",
                                  ShellQuote(VELMORA_TEST_SOURCE_DIR
                                             "/VideoBackends/Software/rasterizer_reference.py"),
                                  ShellQuote(case_file.string()), ShellQuote(reference.string())),
                      &ok);
    if (!ok)
      return "reference model: " + out;
    out = TestPeer::Run(fmt::format("{} {} {} 2>&1", Python(kReferencePlanes),
                                    ShellQuote(reference.string()), cases.size()),
                        &ok);
    if (!ok)
      return "reference images: " + out;

    // The display copy the log asks for: the whole EFB, the 21/22/21 filter, both clamps,
    // gamma 1, no vertical scaling. The model takes seconds a case: three at a time.
    out = TestPeer::Run(
        fmt::format(
            "seq 0 {} | xargs -P 3 -I{{}} python3 {} {}/{{}}.rgb {}/{{}}.yuyv 0 0 640 528 0 0 21 "
            "22 21 0 0 1 1 0 1.0 1.0 {} 2>&1",
            cases.size() - 1,
            ShellQuote(VELMORA_TEST_SOURCE_DIR "/VideoBackends/Software/xfb_reference.py"),
            ShellQuote(reference.string()), ShellQuote(reference.string()), 640 * 528 * 2),
        &ok);
    if (!ok)
      return "display copy model: " + out;
    for (std::size_t n = 0; n < cases.size(); ++n)
    {
      const std::vector<u8> bytes = ReadBytes(reference / fmt::format("{}.yuyv", n));
      std::vector<u8> rgba(640 * 528 * 4);
      if (bytes.size() != 640 * 528 * 2 || !TextureDecoder::DecodeXFB(rgba, bytes, 640, 528, 1280))
        return fmt::format("display copy model: {} bytes for case {}", bytes.size(), n);
      const fs::path raw = reference / fmt::format("{}.rgba", n);
      std::ofstream(raw, std::ios::binary)
          .write(reinterpret_cast<const char*>(rgba.data()),
                 static_cast<std::streamsize>(rgba.size()));
      out = TestPeer::Run(fmt::format("{} {} {} 2>&1", Python(kRgbaToPng), ShellQuote(raw.string()),
                                      ShellQuote(logs.DisplayCopy(n).string())),
                          &ok);
      if (!ok)
        return "display copy image: " + out;
    }

    // One-frame logs of the cases whose copies in guest RAM are compared.
    for (std::size_t n : kRamCases)
    {
      const fs::path one_case = logs.Path() / fmt::format("case{}.json", n);
      std::ofstream(one_case) << SoftwareRender::CaseFileJson({cases[n]});
      const TestPeer::PeerResult one = TestPeer::RunCommand(
          fmt::format("{} --cases {} {} 2>&1", ShellQuote(VELMORA_FIFO_RECORD),
                      ShellQuote(one_case.string()), ShellQuote(logs.CaseLog(n).string())));
      if (one.status != 0)
        return "fifo-record --cases (one case): " + one.out;
    }

    TestPeer::PeerResult record = TestPeer::RunCommand(
        fmt::format("{} --cases {} {} 2>&1", ShellQuote(VELMORA_FIFO_RECORD),
                    ShellQuote(case_file.string()), ShellQuote(logs.CasesLog().string())));
    if (record.status != 0 || record.out != fmt::format("frames {}\n", cases.size()))
      return "fifo-record --cases: " + record.out;
    record = TestPeer::RunCommand(fmt::format("{} --frames {} {} {} 2>&1",
                                              ShellQuote(VELMORA_FIFO_RECORD), kDemoFrames,
                                              ShellQuote(VELMORA_DEMO_OUT_DIR "/game/sys/main.dol"),
                                              ShellQuote(logs.DemoLog().string())));
    if (record.status != 0)
      return "fifo-record (demo): " + record.out;
    return "";
  }

  // A replay that ran cleanly and dumped one frame per log frame.
  static void ExpectCleanRun(const Replay& replay, std::size_t frames)
  {
    EXPECT_EQ(replay.status, 0) << replay.output;
    EXPECT_EQ(ErrorLines(replay.output), "") << replay.output;
    EXPECT_EQ(replay.dumps.size(), frames) << replay.output;
  }

  // Each backend's replay of the cases' log against the software renderer's, for the cases that
  // `departing` selects.
  static void ExpectTheHardwareBackendsMeetTheTolerance(bool departing)
  {
    const Replay& software = s_logs->Of(s_logs->CasesLog(), kSoftware);
    ASSERT_EQ(software.dumps.size(), s_logs->case_count) << software.output;
    for (const std::string& backend : kHardware)
    {
      SCOPED_TRACE(backend);
      const Replay& replay = s_logs->Of(s_logs->CasesLog(), backend);
      ExpectCleanRun(replay, s_logs->case_count);
      for (std::size_t n = 0; n < std::min(replay.dumps.size(), s_logs->case_count); ++n)
      {
        const auto departure = kDepartures.find(s_logs->case_names[n]);
        if ((departure != kDepartures.end()) != departing)
          continue;
        SCOPED_TRACE(departing ? s_logs->case_names[n] + " (" + departure->second.reason + ")"
                               : s_logs->case_names[n]);
        std::string options = "--edges " + ShellQuote(s_logs->Edges(n).string());
        if (departing)
          options += std::string(" ") + departure->second.options;
        std::string report;
        EXPECT_TRUE(FramesAgree(software.dumps[n], replay.dumps[n], options, &report)) << report;
      }
    }
  }

  // The demo's frames [first, end) through each hardware backend, replayed with further settings
  // if given, against the software renderer's; with `departures`, the scene's departing draws
  // are named and their rectangles exempt, and with the default settings also those of
  // `kFastDepthDepartures`.
  static void ExpectTheHardwareBackendsMeetTheToleranceOnTheDemo(u32 first, u32 end,
                                                                 const std::string& settings = "",
                                                                 const std::string& hacks = "",
                                                                 bool departures = false)
  {
    std::vector<SceneDeparture> named;
    if (departures)
    {
      named.assign(std::begin(kSceneDepartures), std::end(kSceneDepartures));
      if (settings.empty())
        named.insert(named.end(), std::begin(kFastDepthDepartures), std::end(kFastDepthDepartures));
    }
    const Replay& software = s_logs->Of(s_logs->DemoLog(), kSoftware);
    ExpectCleanRun(software, kDemoFrames);
    for (const std::string& backend : kHardware)
    {
      SCOPED_TRACE(backend);
      const Replay& replay = s_logs->Of(s_logs->DemoLog(), backend, settings, hacks);
      ExpectCleanRun(replay, kDemoFrames);
      for (std::size_t n = first;
           n < std::min<std::size_t>({end, replay.dumps.size(), software.dumps.size()}); ++n)
      {
        SCOPED_TRACE(fmt::format("frame {}", n));
        // The edges are the software renderer's coverage near the edges of what it drew.
        std::string options = "--edges " + ShellQuote(CoveragePath(software.dumps[n]).string());
        for (const SceneDeparture& departure : named)
        {
          if (departure.frame == n)
          {
            options += fmt::format(" --departure {},{},{},{}", departure.x0, departure.y0,
                                   departure.x1, departure.y1);
          }
        }
        std::string report;
        EXPECT_TRUE(FramesAgree(software.dumps[n], replay.dumps[n], options, &report)) << report;
      }
    }
  }
};

TEST_F(LogAgreementTest, TheSoftwareRendererDrawsTheReferenceCasesAsTheModelDoes)
{
  const Replay& software = s_logs->Of(s_logs->CasesLog(), kSoftware);
  ExpectCleanRun(software, s_logs->case_count);
  for (std::size_t n = 0; n < std::min(software.dumps.size(), s_logs->case_count); ++n)
  {
    // Byte for byte: the model's plane through the model of the display copy.
    EXPECT_TRUE(SamePixels(s_logs->DisplayCopy(n), software.dumps[n])) << s_logs->case_names[n];
  }
}

TEST_F(LogAgreementTest, TheHardwareBackendsMeetTheToleranceOnTheReferenceCases)
{
  // Every departure names one of the cases.
  for (const auto& [name, departure] : kDepartures)
  {
    EXPECT_NE(std::find(s_logs->case_names.begin(), s_logs->case_names.end(), name),
              s_logs->case_names.end())
        << name;
  }
  ExpectTheHardwareBackendsMeetTheTolerance(false);
}

// The cases of `kDepartures` meet the tolerance but for their departures, each exempt by its own
// options and no further.
TEST_F(LogAgreementTest, TheHardwareBackendsMeetTheToleranceOnTheDepartingCasesButTheirDepartures)
{
  ExpectTheHardwareBackendsMeetTheTolerance(true);
}

// The frames before the scene: the EFB access part's picture and the texture part's display
// copy in two halves, whose EFB was drawn as RGBA6 and is copied as RGB8.
TEST_F(LogAgreementTest, TheHardwareBackendsMeetTheToleranceOnTheDemosFirstFrames)
{
  ExpectTheHardwareBackendsMeetTheToleranceOnTheDemo(0, 3);
}

// Every frame of the demo with the default settings: the scene's pixels off the software
// renderer's coverage meet the tolerance but those of the named departures: the gradients and
// the indirect coordinate's step of `kSceneDepartures`, the host's texture filter (inside the
// frozen-depth triangle's rectangle: 47, 52 and 50 pixels differ by 35 there, where the host
// rounds the filtered blue of the indirect texel and the console truncates it, `kSceneHacks`),
// and the line's end of `kFastDepthDepartures`.
TEST_F(LogAgreementTest, TheHardwareBackendsMeetTheToleranceOnTheDemo)
{
  ExpectTheHardwareBackendsMeetTheToleranceOnTheDemo(0, kDemoFrames, "", "", true);
}

// The scene, with the settings of `kSceneSettings` and `kSceneHacks`: every pixel off the
// software renderer's coverage meets the tolerance but those of the draws `kSceneDepartures`
// names.
TEST_F(LogAgreementTest, TheHardwareBackendsMeetTheToleranceOnTheSceneButItsNamedDepartures)
{
  std::vector<SceneDeparture> named(std::begin(kSceneDepartures), std::end(kSceneDepartures));
  named.insert(named.end(), std::begin(kFastDepthDepartures), std::end(kFastDepthDepartures));
  for (const SceneDeparture& departure : named)
  {
    SCOPED_TRACE(
        fmt::format("{} in frame {} ({})", departure.draw, departure.frame, departure.reason));
    EXPECT_GE(departure.frame, kFirstSceneFrame);
    EXPECT_LT(departure.frame, kDemoFrames);
    // Inside the 640 x 480 display, and never the whole of it.
    EXPECT_LE(departure.x0, departure.x1);
    EXPECT_LE(departure.y0, departure.y1);
    EXPECT_LT(departure.x1, 640u);
    EXPECT_LT(departure.y1, 480u);
    EXPECT_LT((departure.x1 - departure.x0 + 1) * (departure.y1 - departure.y0 + 1),
              640u * 480u / 2);
  }
  ExpectTheHardwareBackendsMeetTheToleranceOnTheDemo(kFirstSceneFrame, kDemoFrames, kSceneSettings,
                                                     kSceneHacks, true);
}

// The scene's line lies on its quad at the quad's depth, a tie its LEQUAL test wins: the software
// renderer draws it, and so do the hardware backends with the console's 24-bit depth in the pixel
// shader (`kSceneSettings`). Its pixels lie on the coverage, where the tolerance does not look.
TEST_F(LogAgreementTest, TheScenesLineIsDrawnOverTheQuadAtTheQuadsDepth)
{
  const auto line_columns = [](const Replay& replay)
  {
    std::string command = Python(kLineColumns);
    for (std::size_t n = kFirstSceneFrame;
         n < std::min<std::size_t>(kDemoFrames, replay.dumps.size()); ++n)
    {
      command += " " + ShellQuote(replay.dumps[n].string());
    }
    std::vector<int> columns;
    for (const std::string& line : TestPeer::RunLines(command + " 2>&1"))
      columns.push_back(std::atoi(line.c_str()));
    return columns;
  };
  const auto expect_the_line = [&line_columns](const Replay& replay)
  {
    ExpectCleanRun(replay, kDemoFrames);
    const std::vector<int> columns = line_columns(replay);
    EXPECT_EQ(columns.size(), kDemoFrames - kFirstSceneFrame);
    for (int crossed : columns)
      EXPECT_GE(crossed, 8);
  };
  {
    SCOPED_TRACE(kSoftware);
    expect_the_line(s_logs->Of(s_logs->DemoLog(), kSoftware));
  }
  for (const std::string& backend : kHardware)
  {
    SCOPED_TRACE(backend);
    expect_the_line(s_logs->Of(s_logs->DemoLog(), backend, kSceneSettings, kSceneHacks));
  }
}

// The coverage beside each of the software renderer's dumps is the coverage of that frame,
// mapped as its display copy maps the EFB (the demo's fields are 640 x 240 of a 640 x 528 EFB).
// On the flat-shaded cases every step of the model's colours lies on it, but where the step is
// not a primitive's edge: where two triangles cross in depth, and along a scissor rectangle
// (which every backend cuts alike). The hardware backends' frames are compared against it.
TEST_F(LogAgreementTest, TheSoftwareRenderersCoverageLiesOnTheEdgesOfEachDump)
{
  const auto steps_elsewhere = [](const std::string& name)
  { return name.starts_with("depth function") || name == "scissor offsets"; };
  struct Log
  {
    fs::path log;
    std::size_t frames;
    bool model;
  };
  for (const Log& log : {Log{s_logs->CasesLog(), s_logs->case_count, true},
                         Log{s_logs->DemoLog(), kDemoFrames, false}})
  {
    SCOPED_TRACE(log.log.filename().string());
    const Replay& software = s_logs->Of(log.log, kSoftware);
    EXPECT_EQ(software.status, 0) << software.output;
    EXPECT_EQ(software.dumps.size(), log.frames) << software.output;
    for (std::size_t n = 0; n < software.dumps.size(); ++n)
    {
      const fs::path coverage = CoveragePath(software.dumps[n]);
      ASSERT_TRUE(fs::exists(coverage)) << coverage;
      // Against the model's edge map, or the dump itself for its size.
      const fs::path other = log.model ? s_logs->Edges(n) : software.dumps[n];
      const std::string report =
          TestPeer::Run(fmt::format("{} {} {} 2>&1", Python(kCoverageOfEdges),
                                    ShellQuote(coverage.string()), ShellQuote(other.string())));
      SCOPED_TRACE(log.model ? s_logs->case_names[n] : fmt::format("frame {}", n));
      unsigned width = 0, height = 0, edges = 0, outside = 0, marked = 0;
      ASSERT_EQ(std::sscanf(report.c_str(), "size %ux%u edges %u outside %u marked %u", &width,
                            &height, &edges, &outside, &marked),
                5)
          << report;
      EXPECT_GT(marked, 0u) << report;
      // The drawn pixels near edges, never the whole frame.
      EXPECT_LT(marked, width * height / 2) << report;
      if (log.model && !steps_elsewhere(s_logs->case_names[n]))
      {
        EXPECT_EQ(outside, 0u) << report;
      }
    }
  }
}

TEST_F(LogAgreementTest, TheNullBackendReplaysTheLogsAndDrawsNothing)
{
  for (const fs::path& log : {s_logs->CasesLog(), s_logs->DemoLog()})
  {
    SCOPED_TRACE(log.filename().string());
    const Replay& replay = s_logs->Of(log, kNull);
    ExpectCleanRun(replay, log == s_logs->CasesLog() ? s_logs->case_count : kDemoFrames);
    for (std::size_t colours : ColourCounts(replay.dumps))
      EXPECT_EQ(colours, 1u);
  }
}

TEST_F(LogAgreementTest, ALogReplayedTwiceGivesTheSameDumps)
{
  for (const std::string& backend : {kSoftware, kHardware[0], kHardware[1]})
  {
    SCOPED_TRACE(backend);
    const Replay& first = s_logs->Of(s_logs->CasesLog(), backend);
    const Replay second = s_logs->Again(s_logs->CasesLog(), backend);
    ExpectCleanRun(first, s_logs->case_count);
    ExpectCleanRun(second, s_logs->case_count);
    ASSERT_EQ(first.dumps.size(), second.dumps.size());
    for (std::size_t n = 0; n < first.dumps.size(); ++n)
      EXPECT_TRUE(SamePixels(first.dumps[n], second.dumps[n])) << s_logs->case_names[n];
  }
}

// The compute decoders give the CPU decoders' texels through the player as well: Vulkan draws
// the demo's log to the same frames with GPU texture decoding on and off, every pixel within one
// step (the XFB's rounding), edges included.
TEST_F(LogAgreementTest, GpuTextureDecodingDrawsTheDemoLogAsTheCpuDecoders)
{
#if defined(__SANITIZE_THREAD__)
  // Each Vulkan replay of the demo's log holds about 11 GiB under the thread sanitizer, enough
  // to meet the memory of the other test programs; the runner's own run with GPU decoding
  // (BackendAgreementTest) and the replays of the reference cases cover these paths there.
  GTEST_SKIP() << "two Vulkan replays of the demo's log do not fit beside the other tests";
#endif
  const Replay& cpu = s_logs->Of(s_logs->DemoLog(), "Vulkan");
  const Replay gpu = RunLog(s_logs->DemoLog(), "Vulkan", s_logs->Path() / "user-gpu-decoding",
                            false, "EnableGPUTextureDecoding = True\n");
  ExpectCleanRun(cpu, kDemoFrames);
  ExpectCleanRun(gpu, kDemoFrames);
  ASSERT_EQ(gpu.dumps.size(), cpu.dumps.size());
  for (std::size_t n = 0; n < cpu.dumps.size(); ++n)
  {
    std::string report;
    EXPECT_TRUE(FramesAgree(cpu.dumps[n], gpu.dumps[n], "--tolerance 1 --edge-step 255", &report))
        << cpu.dumps[n].filename() << ": " << report;
  }
}

// The uber pipelines and the specialized ones draw the same pixels: the demo's log through
// Vulkan (lavapipe) with only uber pipelines and with only specialized ones, chosen by the
// game's own settings file (the runner's start-up sets the mode in the base layer). Each
// replay's shader cache shows which kind it compiled.
TEST_F(LogAgreementTest, TheUberAndTheSpecializedPipelinesDrawTheDemoAlike)
{
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "two Vulkan replays of the demo's log do not fit beside the other tests";
#endif
  const auto replay_in_mode = [](const char* name, int mode)
  {
    const fs::path user = s_logs->Path() / name;
    fs::create_directories(user / "GameSettings");
    std::ofstream(user / "GameSettings" / "DKVN35.ini")
        << fmt::format("[Video_Settings]\nShaderCompilationMode = {}\n", mode);
    return std::pair{RunLog(s_logs->DemoLog(), "Vulkan", user), user / "Cache" / "Shaders"};
  };
  // Whether a replay's cache holds pixel shaders of one kind ("uber", "specialized"): more than
  // a file's header.
  const auto compiled = [](const fs::path& cache, const std::string& kind)
  {
    if (!fs::exists(cache))
      return false;
    for (const fs::directory_entry& entry : fs::directory_iterator(cache))
    {
      const std::string file = entry.path().filename().string();
      if (file.find("-" + kind + "-ps-") != std::string::npos && entry.file_size() > 1024)
        return true;
    }
    return false;
  };
  const auto [uber, uber_cache] = replay_in_mode("user-uber", 1);
  const auto [specialized, specialized_cache] = replay_in_mode("user-specialized", 0);
  ExpectCleanRun(uber, kDemoFrames);
  ExpectCleanRun(specialized, kDemoFrames);
  EXPECT_TRUE(compiled(uber_cache, "uber"));
  EXPECT_FALSE(compiled(uber_cache, "specialized"));
  EXPECT_TRUE(compiled(specialized_cache, "specialized"));
  EXPECT_FALSE(compiled(specialized_cache, "uber"));
  ASSERT_EQ(uber.dumps.size(), specialized.dumps.size());
  for (std::size_t n = 0; n < uber.dumps.size(); ++n)
    EXPECT_TRUE(SamePixels(uber.dumps[n], specialized.dumps[n])) << uber.dumps[n].filename();
}

TEST_F(LogAgreementTest, GuestRamAfterTheCopiesAgreesAcrossTheBackends)
{
  for (std::size_t n : kRamCases)
  {
    SCOPED_TRACE(s_logs->case_names[n]);
    std::map<std::string, fs::path> users;
    for (const std::string& backend : {kSoftware, kHardware[0], kHardware[1]})
    {
      users[backend] = s_logs->Path() / fmt::format("ram{}-{}", n, backend);
      EXPECT_EQ(CopiesInRam(s_logs->CaseLog(n), backend, users[backend]), "") << backend;
    }
    // The software renderer's texture copy is the model's plane through the copy filter, which
    // only blends rows at edges; its display copy is the model's display copy, byte for byte.
    std::string report;
    EXPECT_TRUE(FramesAgree(s_logs->Path() / "reference" / fmt::format("{}.rgb.png", n),
                            users[kSoftware] / "texture.png",
                            "--tolerance 0 --edges " + ShellQuote(s_logs->Edges(n).string()),
                            &report))
        << report;
    EXPECT_TRUE(SamePixels(s_logs->DisplayCopy(n), users[kSoftware] / "xfb.png"));
    for (const auto& [backend, user] : users)
      EXPECT_EQ(DisplayCopyEncodesTheTextureCopy(user), "") << backend;
    // The texture copies, and the display copies where the drawn colours agree closely enough
    // for the tolerance to hold after the round trip through YUV: in "shared edges" the
    // hardware backends' gradients differ from the software renderer's integer ones by one or
    // two steps, which the YUYV bytes turn into up to five (the bytes themselves follow the
    // console's encoder, as checked above).
    std::vector<std::string> copies = {"texture.png"};
    if (s_logs->case_names[n] != "shared edges")
      copies.push_back("xfb.png");
    for (const std::string& backend : kHardware)
    {
      for (const std::string& copy : copies)
      {
        EXPECT_TRUE(FramesAgree(users[kSoftware] / copy, users[backend] / copy,
                                "--edges " + ShellQuote(s_logs->Edges(n).string()), &report))
            << backend << " " << copy << ": " << report;
      }
    }
  }
}
} // namespace
