/*
 * Produces two DSP images as big-endian bytes, one by assembling the ROM source from the shipped
 * folder and one by computing interpolation weights from cubic polynomials.
 */
#include "TestSupport/DSP/FreeDSPRom.h"

#include <algorithm>
#include <cmath>

#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/DSP/DSPAssembler.h"

namespace
{
constexpr u16 kRomOrigin = 0x8000;
constexpr std::size_t kRomWords = 0x1000;
constexpr u16 kHalt = 0x0021;
constexpr int kTables = 4;
constexpr int kPhases = 128;

void PutBigEndian(std::vector<u8>& out, u16 word)
{
  out.push_back(static_cast<u8>(word >> 8));
  out.push_back(static_cast<u8>(word));
}

// Scales to 15 fraction bits: 0.5 gives 16384, while 1.0 would give 32768, one past the range, and
// is held at 32767.
s16 Q15(double value)
{
  return static_cast<s16>(std::clamp(std::lround(value * 32768.0), -32768L, 32767L));
}
} // namespace

std::string ShippedDSPRomFolder()
{
  return VELMORA_TEST_SOURCE_DIR "/../../Data/Sys/GC/";
}

std::vector<u8> BuildFreeDSPRom(std::string& error)
{
  std::string source;
  if (!File::ReadFileToString(ShippedDSPRomFolder() + "dsp_rom.ds", source))
  {
    error = "cannot read " + ShippedDSPRomFolder() + "dsp_rom.ds";
    return {};
  }
  DSPAssembly assembly = AssembleDSP(source, kRomOrigin);
  if (!assembly.error.empty() || assembly.words.size() > kRomWords)
  {
    error = assembly.error.empty() ? "the ROM does not fit" : assembly.error;
    return {};
  }
  // The size was checked above, so this can only pad and never cuts code off.
  assembly.words.resize(kRomWords, kHalt);
  std::vector<u8> image;
  for (const u16 word : assembly.words)
    PutBigEndian(image, word);
  return image;
}

std::vector<u8> BuildFreeDSPCoef()
{
  // Taps from the oldest to the newest sample; the output lies between the middle two, at the
  // phase's fraction (Catmull-Rom).
  std::vector<u8> image;
  // The weights depend on the phase alone, so the tables are identical. Phase 0 gives 0, 32767, 0,
  // 0; phase 64 gives -2048, 18432, 18432, -2048.
  for (int table = 0; table < kTables; ++table)
  {
    for (int phase = 0; phase < kPhases; ++phase)
    {
      const double f = phase / static_cast<double>(kPhases);
      const double f2 = f * f;
      const double f3 = f2 * f;
      PutBigEndian(image, static_cast<u16>(Q15((-f3 + 2 * f2 - f) / 2)));
      PutBigEndian(image, static_cast<u16>(Q15((3 * f3 - 5 * f2 + 2) / 2)));
      PutBigEndian(image, static_cast<u16>(Q15((-3 * f3 + 4 * f2 + f) / 2)));
      PutBigEndian(image, static_cast<u16>(Q15((f3 - f2) / 2)));
    }
  }
  return image;
}
