/*
 * Runs HMAC-SHA1 over a table of keys and messages and compares each digest, as hex text, with its
 * known value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Crypto/HMAC.h"
#include "TestSupport/PeerProcess.h"

TEST(HMACTest, Rfc2202Vectors)
{
  struct Case
  {
    std::vector<u8> key;
    std::string message;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {std::vector<u8>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {{'J', 'e', 'f', 'e'},
       "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<u8>(20, 0xaa), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      // A key longer than the block is hashed first.
      {std::vector<u8>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {{}, "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const Case& c : cases)
  {
    u8 out[20] = {};
    // The span views the message held in the case without copying it. Its length comes from
    // size(), so the last case passes a zero-length message.
    const std::span<const u8> message(reinterpret_cast<const u8*>(c.message.data()),
                                      c.message.size());
    ASSERT_TRUE(Common::HMACSHA1(c.key, message, out));
    // The expected strings are lower case without separators, so Hex has to produce that form for
    // the comparison to hold.
    EXPECT_EQ(TestPeer::Hex(out), c.expected);
  }
}
