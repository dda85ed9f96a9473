// The project's own DSP ROM set in Data/Sys/GC: built from its sources, accepted by the ROM
// check without a question, and coefficients that interpolate.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/DSP/DSPCore.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/DSP/FreeDSPRom.h"

namespace
{
std::vector<u8> ReadShipped(const std::string& name)
{
  std::string bytes;
  // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value. The
  // tests that use the words check their count afterwards.
  EXPECT_TRUE(File::ReadFileToString(ShippedDSPRomFolder() + name, bytes)) << name;
  return {bytes.begin(), bytes.end()};
}

// A differing build is left in the build folder, to be copied over the shipped file.
void ExpectShipped(const std::string& name, const std::vector<u8>& built)
{
  if (ReadShipped(name) == built)
    return;
  const std::string fresh = VELMORA_TEST_BINARY_DIR "/" + name;
  File::WriteStringToFile(fresh, std::string(built.begin(), built.end()));
  ADD_FAILURE() << ShippedDSPRomFolder() << name << " is not built from its source; copy " << fresh
                << " over it";
}

// Joins big-endian byte pairs, so 0x12, 0x34 becomes 0x1234. An odd last byte is dropped by the
// division.
std::vector<u16> Words(const std::vector<u8>& bytes)
{
  std::vector<u16> words(bytes.size() / 2);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<u16>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  return words;
}

TEST(DSPFreeRomTest, ShippedImagesAreBuiltFromTheirSources)
{
  std::string error;
  const std::vector<u8> rom = BuildFreeDSPRom(error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(rom.size(), DSP::kIROMBytes);
  ExpectShipped("dsp_rom.bin", rom);
  const std::vector<u8> coef = BuildFreeDSPCoef();
  ASSERT_EQ(coef.size(), DSP::kCOEFBytes);
  ExpectShipped("dsp_coef.bin", coef);
}

TEST(DSPFreeRomTest, TheShippedSetIsAcceptedAndAnyChangeAsks)
{
  const std::vector<u16> rom = Words(ReadShipped("dsp_rom.bin"));
  const std::vector<u16> coef = Words(ReadShipped("dsp_coef.bin"));
  // Builds new options for each core. The copies are limited to the smaller size, so a file of the
  // wrong length fails the EXPECT without writing past the arrays.
  const auto options = [&](u16 coef_change)
  {
    DSP::CoreInitOptions o;
    EXPECT_EQ(rom.size(), o.irom_contents.size());
    EXPECT_EQ(coef.size(), o.coef_contents.size());
    std::copy_n(rom.begin(), std::min(rom.size(), o.irom_contents.size()), o.irom_contents.begin());
    std::copy_n(coef.begin(), std::min(coef.size(), o.coef_contents.size()),
                o.coef_contents.begin());
    // XOR with 0 leaves the set as shipped, while 1 flips the lowest bit of one coefficient.
    o.coef_contents[7] ^= coef_change;
    return o;
  };

  AlertRecorder alerts;
  // Yes would make Initialize fail, so the first core's success shows that no question was asked.
  alerts.AnswerQuestions(true);
  {
    DSP::DSPCore core;
    EXPECT_TRUE(core.Initialize(options(0)));
    EXPECT_TRUE(alerts.texts().empty());
  }
  DSP::DSPCore core;
  EXPECT_FALSE(core.Initialize(options(1))) << "Yes to the question stops";
  EXPECT_TRUE(alerts.Saw("Your DSP ROMs have incorrect hashes."));
}

TEST(DSPFreeRomTest, CoefficientsInterpolateWithUnityGain)
{
  const std::vector<u16> coef = Words(BuildFreeDSPCoef());
  // Each phase has four signed weights, one per sample, and 32768 stands for a gain of 1. One
  // weight can be at most 32767, so the sum cannot always be exact and may be off by 3.
  for (std::size_t phase = 0; phase < coef.size() / 4; ++phase)
  {
    int sum = 0;
    for (std::size_t tap = 0; tap < 4; ++tap)
      sum += static_cast<s16>(coef[4 * phase + tap]);
    EXPECT_NEAR(sum, 32768, 3) << "phase " << phase;
  }
  // Phase 0 of each table is the second-oldest sample itself; half-way lies between the middle
  // two.
  EXPECT_EQ(static_cast<s16>(coef[1]), 32767);
  EXPECT_EQ(coef[0], 0);
  EXPECT_EQ(coef[2], 0);
  // Phase 64 starts at word 256. Words 257 and 258 weigh the two middle samples, and half-way
  // between them they must be equal.
  EXPECT_EQ(static_cast<s16>(coef[64 * 4 + 1]), static_cast<s16>(coef[64 * 4 + 2]));
}
} // namespace
