/*
 * Tests elliptic curve keys, shared secrets and signatures on sect233r1, mostly by exchanging data
 * with openssl. MakeOpensslKey generates a key pair with the tool and parses its text dump into
 * the fixed-size arrays the library uses. The DER helpers convert signatures between openssl's
 * encoding and the raw 60-byte form, r followed by s. Other tests need no tool and rely on group
 * identities and on range limits for r and s.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Crypto/SHA1.h"
#include "Common/Crypto/ec.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using Bytes = std::vector<u8>;

// The group order n, big-endian. Valid signature halves lie between 1 and n - 1, and multiplying
// the generator by n gives infinity.
constexpr std::array<u8, 30> ORDER = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0xe9, 0x74, 0xe7, 0x2f,
                                      0x8a, 0x69, 0x22, 0x03, 0x1d, 0x26, 0x03, 0xcf, 0xe0, 0xd7};

// Drops whatever is not a hex digit, so colons, spaces and line breaks need no special care:
// "04:1f" gives 0x04 and 0x1f. Letters a to f inside words would be taken as digits, so callers
// must cut labels away first. An odd digit at the end is ignored.
Bytes ParseHexRun(const std::string& text)
{
  Bytes out;
  std::string digits;
  for (const char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(u8(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Big-endian integer bytes -> exactly 30 bytes.
std::array<u8, 30> To30(Bytes value)
{
  // Zeros are removed only while the value is too long, for instance the sign byte of a 31-byte
  // DER integer. Shorter values are aligned to the right, so a 29-byte value gets one zero in
  // front.
  while (value.size() > 30 && value.front() == 0)
    value.erase(value.begin());
  std::array<u8, 30> out{};
  std::copy(value.begin(), value.end(), out.end() - value.size());
  return out;
}

// A key pair made by openssl, with the files the openssl commands need.
struct OpensslKey
{
  // Both strings are paths of files in the scratch directory, not key text, ready to be put into a
  // command line.
  std::string pem;
  std::string pub_pem;
  Common::ec::PrivateKey priv;
  Common::ec::PublicKey pub;
};

std::optional<OpensslKey> MakeOpensslKey(const TestPeer::ScratchDir& dir, const std::string& name)
{
  OpensslKey key;
  key.pem = dir.File(name + ".pem");
  key.pub_pem = dir.File(name + "-pub.pem");
  bool ok = false;
  TestPeer::Run("openssl ecparam -name sect233r1 -genkey -noout -out " + key.pem, &ok);
  if (!ok)
    return std::nullopt;
  TestPeer::Run("openssl ec -in " + key.pem + " -pubout -out " + key.pub_pem + " 2>/dev/null", &ok);
  const std::string text =
      TestPeer::Run("openssl ec -in " + key.pem + " -text -noout 2>/dev/null", &ok);
  const size_t priv_at = text.find("priv:");
  const size_t pub_at = text.find("pub:");
  const size_t end_at = text.find("ASN1");
  if (!ok || priv_at == std::string::npos || pub_at == std::string::npos)
    return std::nullopt;
  // The slice starts after the 5 characters of "priv:" and stops before "pub:". Including that
  // label would add its letter b to the digits.
  key.priv = To30(ParseHexRun(text.substr(priv_at + 5, pub_at - priv_at - 5)));
  const Bytes pub = ParseHexRun(text.substr(pub_at + 4, end_at - pub_at - 4));
  // An uncompressed point is the marker 0x04 followed by 30 bytes of x and 30 of y, 61 in total.
  // The marker is checked and then left out, because the library's key holds just the coordinates.
  if (pub.size() != 61 || pub[0] != 0x04)
    return std::nullopt;
  std::copy(pub.begin() + 1, pub.end(), key.pub.begin());
  return key;
}

// DER integers are signed and of minimal length. Leading zeros go, except that a zero value keeps
// one byte, and a zero is put back if the top bit would make the number negative. A value of 0x80
// thus becomes 02 02 00 80.
Bytes DerInteger(const u8* value)
{
  Bytes v(value, value + 30);
  while (v.size() > 1 && v.front() == 0)
    v.erase(v.begin());
  if (v.front() & 0x80)
    v.insert(v.begin(), 0);
  v.insert(v.begin(), {0x02, u8(v.size())});
  return v;
}

// Wraps the two integers in a sequence. Each takes at most 33 bytes, so the body stays within 66
// and its length fits the one-byte form, which ends at 127. The size is read before the header is
// inserted and so does not count it.
Bytes SignatureToDer(const Common::ec::Signature& sig)
{
  Bytes body = DerInteger(sig.data());
  const Bytes s = DerInteger(sig.data() + 30);
  body.insert(body.end(), s.begin(), s.end());
  body.insert(body.begin(), {0x30, u8(body.size())});
  return body;
}

std::optional<Common::ec::Signature> SignatureFromDer(const Bytes& der)
{
  // The smallest complete encoding has 8 bytes: a 2-byte sequence header and two integers of 3
  // bytes each.
  if (der.size() < 8 || der[0] != 0x30)
    return std::nullopt;
  Common::ec::Signature sig{};
  // Skips the sequence tag and its one-byte length. For 30 06 02 01 05 02 01 07, the first integer
  // starts at 2 and the second at 5, which puts 5 in sig[29] and 7 in sig[59].
  size_t pos = 2;
  for (int part = 0; part < 2; ++part)
  {
    if (pos + 2 > der.size() || der[pos] != 0x02)
      return std::nullopt;
    const size_t len = der[pos + 1];
    // Checked before the value is copied, so a length that runs past the end is refused and not
    // read.
    if (pos + 2 + len > der.size())
      return std::nullopt;
    const auto value = To30(Bytes(der.begin() + pos + 2, der.begin() + pos + 2 + len));
    std::copy(value.begin(), value.end(), sig.begin() + part * 30);
    pos += 2 + len;
  }
  return sig;
}

const std::array<u8, 20> HASH = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
} // namespace

TEST(ecTest, GeneratorMultiples)
{
  Common::ec::PrivateKey one{};
  one[29] = 1;
  const Common::ec::PublicKey g = Common::ec::PrivToPub(one);
  EXPECT_EQ(TestPeer::Hex(std::span(g).first(30)),
            "00fac9dfcbac8313bb2139f1bb755fef65bc391f8b36f8f8eb7371fd558b");

  // (n - 1) G = -G = (x, x + y).
  Common::ec::PrivateKey n_minus_1 = ORDER;
  // The last byte of the order is 0xd7, so subtracting one needs no borrow.
  n_minus_1[29] -= 1;
  const Common::ec::PublicKey minus_g = Common::ec::PrivToPub(n_minus_1);
  for (size_t i = 0; i < 30; ++i)
  {
    EXPECT_EQ(minus_g[i], g[i]);
    // Addition in a binary field is a plain xor, which lets x + y be checked byte by byte without
    // field code.
    EXPECT_EQ(minus_g[30 + i], u8(g[i] ^ g[30 + i]));
  }

  // 0 * G and n * G are the point at infinity, and so is G + (-G).
  const Common::ec::Point infinity{};
  EXPECT_EQ(Common::ec::PrivToPub(Common::ec::PrivateKey{}), infinity);
  EXPECT_EQ(Common::ec::PrivToPub(ORDER), infinity);
  Common::ec::PrivateKey two{};
  two[29] = 2;
  // Multiplying G as an ordinary input point must give the same as PrivToPub, here for 2G with
  // both coordinates compared.
  EXPECT_EQ(Common::ec::ComputeSharedSecret(two, Common::ec::PrivToPub(one)),
            Common::ec::PrivToPub(two));
}

TEST(ecTest, PublicKeysAndSharedSecretsMatchOpenssl)
{
  TestPeer::ScratchDir dir;
  const auto a = MakeOpensslKey(dir, "a");
  const auto b = MakeOpensslKey(dir, "b");
  ASSERT_TRUE(a && b) << "openssl could not make sect233r1 keys";

  EXPECT_EQ(Common::ec::PrivToPub(a->priv), a->pub);
  EXPECT_EQ(Common::ec::PrivToPub(b->priv), b->pub);

  bool ok = false;
  TestPeer::Run("openssl pkeyutl -derive -inkey " + a->pem + " -peerkey " + b->pub_pem + " -out " +
                    dir.File("secret.bin"),
                &ok);
  ASSERT_TRUE(ok);
  const std::string secret = TestPeer::Run("od -An -v -tx1 " + dir.File("secret.bin"));
  // Each side combines its own private key with the other's public key, and a(bG) equals b(aG), so
  // the whole points must agree.
  const Common::ec::Point ab = Common::ec::ComputeSharedSecret(a->priv, b->pub);
  const Common::ec::Point ba = Common::ec::ComputeSharedSecret(b->priv, a->pub);
  EXPECT_EQ(ab, ba);
  // The secret openssl derives is the x coordinate alone, hence only the first 30 bytes are
  // compared. Parsing and printing again removes the layout of od.
  EXPECT_EQ(TestPeer::Hex(std::span(ab).first(30)), TestPeer::Hex(ParseHexRun(secret)));
}

TEST(ecTest, SignaturesInteroperateWithOpenssl)
{
  TestPeer::ScratchDir dir;
  const auto key = MakeOpensslKey(dir, "k");
  ASSERT_TRUE(key);
  const Bytes message = {'m', 'a', 'i', 'l', ' ', 'c', 'h', 'e', 'c', 'k'};
  const std::string message_path = dir.Write("message.bin", message);
  // openssl dgst hashes the message file itself, while Sign and VerifySignature take a finished
  // digest, so both must start from the same bytes.
  const Common::SHA1::Digest hash = Common::SHA1::CalculateDigest(message);

  // Ours, checked by openssl.
  const Common::ec::Signature ours = Common::ec::Sign(key->priv, hash);
  EXPECT_TRUE(Common::ec::VerifySignature(key->pub, ours, hash));
  bool ok = false;
  TestPeer::Run("openssl dgst -sha1 -verify " + key->pub_pem + " -signature " +
                    dir.Write("ours.der", SignatureToDer(ours)) + " " + message_path,
                &ok);
  EXPECT_TRUE(ok) << "openssl rejected our signature";

  // openssl's, checked by ours.
  TestPeer::Run("openssl dgst -sha1 -sign " + key->pem + " -out " + dir.File("theirs.der") + " " +
                    message_path,
                &ok);
  ASSERT_TRUE(ok);
  const std::string der_text = TestPeer::Run("od -An -v -tx1 " + dir.File("theirs.der"));
  const auto theirs = SignatureFromDer(ParseHexRun(der_text));
  ASSERT_TRUE(theirs);
  EXPECT_TRUE(Common::ec::VerifySignature(key->pub, *theirs, hash));

  // Any change of hash, r or s breaks it.
  auto bad_hash = hash;
  bad_hash[19] ^= 1;
  EXPECT_FALSE(Common::ec::VerifySignature(key->pub, *theirs, bad_hash));
  // Offsets 29 and 59 are the lowest bytes of r and s, so each pass damages one half and leaves
  // the other intact.
  for (const size_t at : {size_t{29}, size_t{59}})
  {
    auto bad = *theirs;
    bad[at] ^= 1;
    EXPECT_FALSE(Common::ec::VerifySignature(key->pub, bad, hash)) << at;
  }
}

TEST(ecTest, OutOfRangeSignaturesAreRejected)
{
  Common::ec::PrivateKey priv{};
  priv[29] = 7;
  const Common::ec::PublicKey pub = Common::ec::PrivToPub(priv);
  const Common::ec::Signature good = Common::ec::Sign(priv, HASH);
  // Confirms that the untouched signature passes, so the refusals below come from the altered
  // halves.
  ASSERT_TRUE(Common::ec::VerifySignature(pub, good, HASH));

  Common::ec::Signature zero{};
  EXPECT_FALSE(Common::ec::VerifySignature(pub, zero, HASH));
  // Repeats the zero signature with the point at infinity as the public key, a pair that must fail
  // as well.
  EXPECT_FALSE(Common::ec::VerifySignature(Common::ec::PublicKey{}, zero, HASH));
  for (const size_t half : {size_t{0}, size_t{30}})
  {
    // Starting from a fresh copy keeps the other half valid. The chosen half is set to n, the
    // first value above the range, and then to 0, the last one below it.
    auto sig = good;
    std::copy(ORDER.begin(), ORDER.end(), sig.begin() + half);
    EXPECT_FALSE(Common::ec::VerifySignature(pub, sig, HASH)) << half;
    std::fill(sig.begin() + half, sig.begin() + half + 30, u8{0});
    EXPECT_FALSE(Common::ec::VerifySignature(pub, sig, HASH)) << half;
  }
}
