/*
 * Compares SHA-256 digests with those of the sha256sum tool, once with the SHA feature flag set
 * and once with it cleared. The fixture switches paths by writing to the shared cpu_info, so it
 * saves the flag first and restores it after each test. Each input is hashed whole and then in
 * pieces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Common/Crypto/SHA256.h"
#include "Common/Host/CPUDetect.h"
#include "TestSupport/PeerProcess.h"

namespace
{
std::vector<u8> Pattern(size_t len)
{
  std::vector<u8> data(len);
  for (size_t i = 0; i < len; ++i)
    data[i] = u8(i * 131 + (i >> 8));
  return data;
}

// Parameter: whether the processor's SHA instructions are used.
class SHA256PathTest : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    // The saved copy tells what the host supports, whatever this fixture writes to the flag.
    if (GetParam() && !(m_sha_instructions && Common::cpu_info.bSSE4_1 && Common::cpu_info.bSSSE3))
      GTEST_SKIP() << "host has no SHA instructions";
    Common::cpu_info.bSHA2 = GetParam();
  }
  // Runs after a skipped SetUp too. Without it the changed flag would leak into later tests in the
  // process.
  void TearDown() override { Common::cpu_info.bSHA2 = m_sha_instructions; }

  // Initialised during construction, hence before SetUp overwrites the flag.
  const bool m_sha_instructions = Common::cpu_info.bSHA2;
};
} // namespace

TEST_P(SHA256PathTest, MatchesSha256sumAtBlockBoundaries)
{
  TestPeer::ScratchDir dir;
  // The last length is 15625 full blocks plus 3 bytes, which covers a long run followed by a short
  // tail.
  for (const size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000003})
  {
    SCOPED_TRACE(len);
    const std::vector<u8> data = Pattern(len);
    bool ok = false;
    // Only the first 64 characters are the digest; the file name follows. No case conversion is
    // needed, as DigestToString must give lower case here.
    const std::string expected =
        TestPeer::Run("sha256sum -b " + dir.Write("in.bin", data), &ok).substr(0, 64);
    ASSERT_TRUE(ok);

    EXPECT_EQ(Common::SHA256::DigestToString(Common::SHA256::CalculateDigest(data)), expected);

    // The same input fed in uneven pieces.
    Common::SHA256::Context context;
    size_t pos = 0;
    for (size_t step = 1; pos < len; step = step * 3 + 1)
    {
      const size_t take = std::min(step % 97 + 1, len - pos);
      context.Update(std::span(data.data() + pos, take));
      pos += take;
    }
    EXPECT_EQ(Common::SHA256::DigestToString(context.Finish()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, SHA256PathTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Hardware" : "Portable"; });
