/*
 * Compares SHA-1 digests with those of the sha1sum tool, on the hardware and the portable path in
 * turn. Each input is hashed in one call and again through a context fed in pieces, and both
 * results must match the tool. A separate test fixes the text form of a digest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "Common/Crypto/SHA1.h"
#include "Common/Host/CPUDetect.h"
#include "TestSupport/PeerProcess.h"

namespace
{
std::vector<u8> Pattern(size_t len)
{
  // The i >> 8 term keeps 256-byte runs from being identical: byte 0 is 3, but byte 256 is 10.
  std::vector<u8> data(len);
  for (size_t i = 0; i < len; ++i)
    data[i] = u8(i * 131 + (i >> 8) * 7 + 3);
  return data;
}

class SHA1PathTest : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    if (GetParam() && !(Common::cpu_info.bSHA1 && Common::cpu_info.bSSSE3))
      GTEST_SKIP() << "host has no SHA instructions";
  }
  TestPeer::ForceCryptoPath m_force{GetParam()};
};
} // namespace

TEST_P(SHA1PathTest, ChoosesRequestedPath)
{
  // Proves that the forced path is really the one in use; otherwise the digest test could run the
  // same code twice unnoticed.
  EXPECT_EQ(Common::SHA1::CreateContext()->IsAccelerated(), GetParam());
}

TEST_P(SHA1PathTest, MatchesSha1sumAtBlockBoundaries)
{
  TestPeer::ScratchDir dir;
  // Padding takes at least 9 bytes, so 55 is the longest input that fits one 64-byte block and 56
  // needs a second. The same edge returns at 119 and 120.
  for (const size_t len : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 65537})
  {
    SCOPED_TRACE(len);
    const std::vector<u8> data = Pattern(len);
    bool ok = false;
    std::string expected =
        TestPeer::Run("sha1sum -b " + dir.Write("in.bin", data), &ok).substr(0, 40);
    ASSERT_TRUE(ok);
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](char c) { return char(std::toupper(c)); });

    EXPECT_EQ(Common::SHA1::DigestToString(Common::SHA1::CalculateDigest(data)), expected);

    // The same input fed in uneven pieces.
    auto ctx = Common::SHA1::CreateContext();
    size_t pos = 0;
    // The pieces are 2, 5, 14, 41, 25 and so on, between 1 and 97 bytes, so they cross block edges
    // at varying offsets. For length 0 the loop is skipped and Finish runs without an Update.
    for (size_t step = 1; pos < len; step = step * 3 + 1)
    {
      const size_t take = std::min(step % 97 + 1, len - pos);
      ctx->Update(data.data() + pos, take);
      pos += take;
    }
    EXPECT_EQ(Common::SHA1::DigestToString(ctx->Finish()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, SHA1PathTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Hardware" : "Portable"; });

TEST(SHA1Test, DigestToStringIsUpperCaseWithoutSeparators)
{
  Common::SHA1::Digest digest{};
  for (size_t i = 0; i < digest.size(); ++i)
    digest[i] = u8(0xA0 + i);
  EXPECT_EQ(Common::SHA1::DigestToString(digest), "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3");
}
