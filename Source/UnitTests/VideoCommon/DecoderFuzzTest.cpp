// Random command streams through the GPU pass with the real register state: nothing may crash
// or read outside the buffers and guest memory (run under AddressSanitizer in CI).

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"

namespace
{
class DecoderFuzzTest : public VideoFixture
{
};
} // namespace

TEST_F(DecoderFuzzTest, RandomStreamsNeverCrash)
{
  std::mt19937 rng(1234);
  // Streams biased towards real opcodes, so that loads, lists and primitives all occur.
  const u8 opcodes[] = {0x00, 0x08, 0x10, 0x20, 0x28, 0x30, 0x38, 0x40, 0x44,
                        0x48, 0x61, 0x80, 0x98, 0xA7, 0xB8, 0x3F, 0x50};
  for (int round = 0; round < 300; ++round)
  {
    std::vector<u8> stream(512 + rng() % 512);
    for (size_t i = 0; i < stream.size(); ++i)
      stream[i] = (rng() % 4 == 0) ? opcodes[rng() % std::size(opcodes)] : static_cast<u8>(rng());
    const u8* position = stream.data();
    const u8* const end = stream.data() + stream.size();
    while (position < end)
    {
      const u8* next = OpcodeDecoder::RunFifo(*m_console, position, end, nullptr);
      // An incomplete command at the end stops the pass; skip it as more data never comes.
      position = next == position ? position + 1 : next;
    }
  }
  SUCCEED();
}
