#include "Common/Host/FPURoundMode.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include <xmmintrin.h>

#include "Common/CommonTypes.h"

namespace
{
// Leaves the thread's control word as the process started it.
class FPURoundMode : public ::testing::Test
{
protected:
  void TearDown() override { Common::LoadDefaultSIMDState(); }
};

[[gnu::noinline]] float Divide(float a, float b)
{
  volatile float x = a;
  volatile float y = b;
  return x / y;
}

TEST_F(FPURoundMode, RoundingModeReachesTheHost)
{
  const struct
  {
    u32 mode;
    u32 control_word;
    u32 third;       // 1/3
    u32 minus_third; // -1/3
  } cases[] = {
      {0, 0x1F80, 0x3EAAAAAB, 0xBEAAAAAB},
      {1, 0x7F80, 0x3EAAAAAA, 0xBEAAAAAA},
      {2, 0x5F80, 0x3EAAAAAB, 0xBEAAAAAA},
      {3, 0x3F80, 0x3EAAAAAA, 0xBEAAAAAB},
  };
  for (const auto& c : cases)
  {
    for (bool non_ieee : {false, true})
    {
      Common::SetSIMDMode(c.mode, non_ieee);
      EXPECT_EQ(_mm_getcsr(), c.control_word | (non_ieee ? 0x8000u : 0)) << c.mode;
      EXPECT_EQ(std::bit_cast<u32>(Divide(1.0f, 3.0f)), c.third) << c.mode;
      EXPECT_EQ(std::bit_cast<u32>(Divide(-1.0f, 3.0f)), c.minus_third) << c.mode;
    }
  }
}

TEST_F(FPURoundMode, NonIEEEModeFlushesDenormalResults)
{
  const float tiny = std::numeric_limits<float>::min();
  Common::SetSIMDMode(0, false);
  EXPECT_EQ(Divide(tiny, 4.0f), tiny / 4);
  Common::SetSIMDMode(0, true);
  EXPECT_EQ(_mm_getcsr(), 0x9F80u);
  EXPECT_EQ(Divide(tiny, 4.0f), 0.0f);
}

TEST_F(FPURoundMode, SavedAndDefaultStates)
{
  Common::SetSIMDMode(2, true);
  Common::SaveSIMDState();
  Common::SetSIMDMode(1, false);
  Common::LoadSIMDState();
  EXPECT_EQ(_mm_getcsr(), 0xDF80u);
  // A process starts with the ABI's control word; the default state captured it.
  Common::LoadDefaultSIMDState();
  EXPECT_EQ(_mm_getcsr() & ~0x3Fu, 0x1F80u);
}
} // namespace
