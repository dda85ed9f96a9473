#include "FrameDumps.h"

#include <algorithm>
#include <cstdlib>

#include "TestSupport/PeerProcess.h"

namespace fs = std::filesystem;

namespace
{
constexpr char kCompareScript[] = "import sys\n"
                                  "from PIL import Image, ImageChops\n"
                                  "window = Image.open(sys.argv[1]).convert('RGB')\n"
                                  "clear = Image.new('RGB', window.size, (0x20, 0x30, 0x60))\n"
                                  "d = ImageChops.difference(window, clear).split()\n"
                                  "d = ImageChops.lighter(ImageChops.lighter(d[0], d[1]), d[2])\n"
                                  "box = d.point(lambda v: 255 if v <= 4 else 0).getbbox()\n"
                                  "window = window.crop(box)\n"
                                  "w, h = window.size\n"
                                  "ys = range(h // 8, h - h // 8, 4)\n"
                                  "xs = range(w // 8, w - w // 8, 4)\n"
                                  "best = None\n"
                                  "for path in sys.argv[2:]:\n"
                                  "  dump = Image.open(path).convert('RGB').resize(window.size)\n"
                                  "  total = 0\n"
                                  "  for y in ys:\n"
                                  "    for x in xs:\n"
                                  "      a = window.getpixel((x, y)); b = dump.getpixel((x, y))\n"
                                  "      total += sum(abs(p - q) for p, q in zip(a, b))\n"
                                  "  mean = total / (len(ys) * len(xs) * 3)\n"
                                  "  best = mean if best is None else min(best, mean)\n"
                                  "print(best)\n";

long DumpNumber(const fs::path& path)
{
  const std::string stem = path.stem().string();
  return std::atol(stem.substr(stem.rfind('_') + 1).c_str());
}
} // namespace

std::vector<fs::path> FrameDumpsInOrder(const fs::path& user)
{
  std::vector<fs::path> dumps;
  const fs::path folder = user / "Dump" / "Frames";
  if (!fs::exists(folder))
    return dumps;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
  {
    if (entry.path().extension() == ".png")
      dumps.push_back(entry.path());
  }
  std::sort(dumps.begin(), dumps.end(),
            [](const fs::path& a, const fs::path& b) { return DumpNumber(a) < DumpNumber(b); });
  return dumps;
}

std::string CheckFrameDump(const fs::path& dump, const std::string& size, const std::string& probes,
                           bool* ok)
{
  std::string command = std::string(VELMORA_PYTHON_PIL) + " " VELMORA_FRAME_CHECK " " +
                        TestPeer::ShellQuote(dump.string());
  if (!size.empty())
    command += " --size " + size;
  if (!probes.empty())
    command += " --probe " + probes;
  return TestPeer::Run(command + " 2>&1", ok);
}

bool CaptureWindow(const std::string& display, const std::string& window, const fs::path& png,
                   std::string* output)
{
  bool ok = false;
  *output = TestPeer::Run("DISPLAY=" + display + " xwd -silent -id " + window +
                              " | convert xwd:- " + TestPeer::ShellQuote(png.string()) + " 2>&1",
                          &ok);
  return ok;
}

double WindowDifference(const fs::path& capture, const std::vector<fs::path>& dumps,
                        std::string* report)
{
  std::string command = std::string(VELMORA_PYTHON_PIL) + " -c " +
                        TestPeer::ShellQuote(kCompareScript) + " " +
                        TestPeer::ShellQuote(capture.string());
  for (const fs::path& dump : dumps)
    command += " " + TestPeer::ShellQuote(dump.string());
  bool ok = false;
  *report = TestPeer::Run(command + " 2>&1", &ok);
  if (!ok || dumps.empty())
    return -1.0;
  return std::atof(report->c_str());
}
