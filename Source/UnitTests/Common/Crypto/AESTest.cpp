/*
 * Checks AES-128 in CBC and OFB mode against the openssl command line tool, which acts as the
 * independent reference. The CBC tests run once per value of a bool parameter, which the fixture
 * hands to a ForceCryptoPath member before the test body creates its contexts. Input comes from
 * Pattern, and Openssl turns the same bytes into the expected output through scratch files.
 * Chaining, null IVs and refusal of partial blocks are checked without openssl, by comparing calls
 * with each other or with preset buffer contents.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "Common/Crypto/AES.h"
#include "Common/Host/CPUDetect.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using Bytes = std::vector<u8>;

const std::array<u8, 16> KEY = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const std::array<u8, 16> IV = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Since 29 is odd, the values do not repeat within 256 bytes: indexes 0, 1 and 9 give 5, 34 and 10
// (266 mod 256). Neighbouring blocks therefore differ, and a swapped or repeated block shows up in
// the comparison.
Bytes Pattern(size_t len)
{
  Bytes data(len);
  for (size_t i = 0; i < len; ++i)
    data[i] = u8(i * 29 + 5);
  return data;
}

// What `openssl enc` makes of `input` with KEY and the given IV.
Bytes Openssl(const TestPeer::ScratchDir& dir, const std::string& cipher, bool encrypt,
              const Bytes& input, const std::array<u8, 16>& iv)
{
  // The file names are fixed, so each call with the same directory replaces the previous input and
  // output. With -nopad the output is as long as the input, which means CBC input must be a
  // multiple of 16 bytes.
  const std::string in = dir.Write("in.bin", input);
  const std::string out = dir.File("out.bin");
  bool ok = false;
  TestPeer::Run("openssl enc -" + cipher + (encrypt ? " -e" : " -d") + " -nopad -K " +
                    TestPeer::Hex(KEY) + " -iv " + TestPeer::Hex(iv) + " -in " + in + " -out " +
                    out,
                &ok);
  // EXPECT is needed here because the ASSERT macros return without a value and cannot be used in a
  // function that returns Bytes.
  EXPECT_TRUE(ok) << cipher;
  const std::string hex = TestPeer::Run("od -An -v -tx1 " + out);
  Bytes bytes;
  // Separators are skipped one character at a time and digits are taken in pairs, so " 2b 7e"
  // yields 0x2b and 0x7e. The bound i + 1 leaves room for a full pair and also ends the loop at
  // once on empty output.
  for (size_t i = 0; i + 1 < hex.size();)
  {
    if (hex[i] == ' ' || hex[i] == '\n')
    {
      ++i;
      continue;
    }
    bytes.push_back(u8(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// The parameter is true for the hardware path and false for the portable one. The m_force member
// is constructed before SetUp runs and lives until the fixture is destroyed, so it spans the whole
// test body. Skipping in SetUp keeps the body from running at all.
class AESPathTest : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    if (GetParam() && !Common::cpu_info.bAES)
      GTEST_SKIP() << "host has no AES instructions";
  }
  TestPeer::ForceCryptoPath m_force{GetParam()};
};
} // namespace

TEST_P(AESPathTest, CbcMatchesOpenssl)
{
  TestPeer::ScratchDir dir;
  const auto enc = Common::AES::CreateContextEncrypt(KEY.data());
  const auto dec = Common::AES::CreateContextDecrypt(KEY.data());
  // 176 bytes: one ten-block batch plus one block; 480: three batches.
  for (const size_t len : {16, 48, 160, 176, 480})
  {
    SCOPED_TRACE(len);
    const Bytes plain = Pattern(len);
    const Bytes expected = Openssl(dir, "aes-128-cbc", true, plain, IV);
    Bytes cipher(len), back(len);
    std::array<u8, 16> iv_out{};
    ASSERT_TRUE(enc->Crypt(IV.data(), iv_out.data(), plain.data(), cipher.data(), len));
    EXPECT_EQ(cipher, expected);
    // In CBC the value to chain from is the last ciphertext block, so encryption must report the
    // end of its output.
    EXPECT_TRUE(std::equal(iv_out.begin(), iv_out.end(), cipher.end() - 16));

    ASSERT_TRUE(dec->Crypt(IV.data(), iv_out.data(), cipher.data(), back.data(), len));
    EXPECT_EQ(back, plain);
    // Decryption must report the same block, which is now the end of its input and not of the
    // recovered plaintext.
    EXPECT_TRUE(std::equal(iv_out.begin(), iv_out.end(), cipher.end() - 16));

    // In place gives the same as separate buffers.
    Bytes in_place = cipher;
    // Each plaintext block needs the ciphertext block before it, and in place that block has
    // already been overwritten by output. The decryptor has to keep it aside. This call also shows
    // that the outgoing IV pointer may be null.
    ASSERT_TRUE(dec->Crypt(IV.data(), nullptr, in_place.data(), in_place.data(), len));
    EXPECT_EQ(in_place, plain);
  }
}

TEST_P(AESPathTest, CbcChainsAcrossCalls)
{
  const auto enc = Common::AES::CreateContextEncrypt(KEY.data());
  const auto dec = Common::AES::CreateContextDecrypt(KEY.data());
  const Bytes plain = Pattern(32);
  Bytes whole(32), split(32);
  ASSERT_TRUE(enc->Crypt(IV.data(), nullptr, plain.data(), whole.data(), 32));
  std::array<u8, 16> chain;
  ASSERT_TRUE(enc->Crypt(IV.data(), chain.data(), plain.data(), split.data(), 16));
  // The second half starts from the IV the first call reported. Passing IV again would encrypt
  // block two as if it were a first block, and split would differ from whole.
  ASSERT_TRUE(enc->Crypt(chain.data(), nullptr, plain.data() + 16, split.data() + 16, 16));
  EXPECT_EQ(split, whole);

  Bytes back(32);
  ASSERT_TRUE(dec->Crypt(IV.data(), chain.data(), whole.data(), back.data(), 16));
  ASSERT_TRUE(dec->Crypt(chain.data(), nullptr, whole.data() + 16, back.data() + 16, 16));
  EXPECT_EQ(back, plain);

  // A null IV is the zero IV; length 0 hands back the starting value.
  const std::array<u8, 16> zero{};
  Bytes with_null(32), with_zero(32);
  ASSERT_TRUE(enc->Crypt(nullptr, nullptr, plain.data(), with_null.data(), 32));
  ASSERT_TRUE(enc->Crypt(zero.data(), nullptr, plain.data(), with_zero.data(), 32));
  EXPECT_EQ(with_null, with_zero);
  std::array<u8, 16> start{};
  // With length 0 the data pointers may be null and the call still succeeds. IV is not all zeros,
  // so start can only match it if the call wrote to it.
  ASSERT_TRUE(dec->Crypt(IV.data(), start.data(), nullptr, nullptr, 0));
  EXPECT_EQ(start, IV);
}

TEST_P(AESPathTest, PartialBlockIsRefused)
{
  for (const bool encrypt : {true, false})
  {
    const auto ctx = encrypt ? Common::AES::CreateContextEncrypt(KEY.data())
                             : Common::AES::CreateContextDecrypt(KEY.data());
    const Bytes input = Pattern(31);
    // The fill values 0xee and 0xcc make stray writes visible. Length 15 is less than one block,
    // while 31 is a full block plus 15 bytes, so the refusal must come before the first complete
    // block is processed.
    Bytes output(31, 0xee);
    std::array<u8, 16> iv_out;
    iv_out.fill(0xcc);
    for (const size_t len : {15, 31})
      EXPECT_FALSE(ctx->Crypt(IV.data(), iv_out.data(), input.data(), output.data(), len));
    EXPECT_EQ(output, Bytes(31, 0xee));
    EXPECT_EQ(iv_out[0], 0xcc);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, AESPathTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Hardware" : "Portable"; });

TEST(AESTest, OfbMatchesOpensslAndReportsKeystream)
{
  TestPeer::ScratchDir dir;
  // OFB xors the data with a keystream, so encrypting zeros yields the keystream itself. Two
  // blocks are requested because 20 bytes use the first block and 4 bytes of the second.
  const Bytes zeros(32, 0);
  const Bytes keystream = Openssl(dir, "aes-128-ofb", true, zeros, IV);
  ASSERT_EQ(keystream.size(), 32u);

  const Bytes plain = Pattern(20);
  Bytes cipher(20), back(20);
  std::array<u8, 16> iv_out{};
  Common::AES::CryptOFB(KEY.data(), IV.data(), iv_out.data(), plain.data(), cipher.data(), 20);
  for (size_t i = 0; i < 20; ++i)
    EXPECT_EQ(cipher[i], u8(plain[i] ^ keystream[i])) << i;
  // The reported IV is the whole second keystream block, bytes 16 to 31, even though only bytes 16
  // to 19 were used on data.
  EXPECT_TRUE(std::equal(iv_out.begin(), iv_out.end(), keystream.begin() + 16));
  EXPECT_EQ(Openssl(dir, "aes-128-ofb", true, plain, IV), cipher);

  // Same operation both ways.
  Common::AES::CryptOFB(KEY.data(), IV.data(), nullptr, cipher.data(), back.data(), 20);
  EXPECT_EQ(back, plain);

  Bytes with_null(20);
  Common::AES::CryptOFB(KEY.data(), nullptr, nullptr, plain.data(), with_null.data(), 20);
  EXPECT_EQ(with_null, Openssl(dir, "aes-128-ofb", true, plain, {}));
}
