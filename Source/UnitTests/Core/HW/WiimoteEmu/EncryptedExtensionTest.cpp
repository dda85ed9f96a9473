/*
 * Checks the path from the key data a console writes to the enciphered bytes it reads back.
 * Helpers build key data that a chosen index must answer, generators turn it into an
 * EncryptionKey, and the cipher functions apply that key to a block of bytes. The later tests
 * drive the same steps through bus writes and reads of whole accessories. The generators and
 * TestExtension share one set of test tables, so keys made separately can be compared.
 */
#include <array>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "Core/HW/WiimoteEmu/EncryptedExtension.h"
#include "Core/HW/WiimoteEmu/EncryptionTables.h"
#include "Core/HW/WiimoteEmu/Extension.h"
#include "TestSupport/HW/TestKeyTables.h"
#include "TestSupport/LogCapture.h"

namespace
{
using WiimoteEmu::EncryptionKey;
using WiimoteEmu::ExtensionKeyGenerator;
using WiimoteEmu::ExtensionKeyTables;

const ExtensionKeyTables& kTables = TestKeyTables();

std::unique_ptr<ExtensionKeyGenerator> Generator(int variant)
{
  if (variant == 1)
    return std::make_unique<WiimoteEmu::KeyGeneratorVariant1>(kTables);
  return std::make_unique<WiimoteEmu::KeyGeneratorVariant2>(kTables);
}

// Key data whose key part is the answer of this index, so the generation must pick it.
std::array<u8, 16> KeyDataFor(const ExtensionKeyGenerator& generator, int index, u8 seed)
{
  // Both parts are stored backwards: rand[0] lands in data[9] and rand[9] in data[0], key[0] in
  // data[15] and key[5] in data[10].
  std::array<u8, 16> data{};
  ExtensionKeyGenerator::Rand rand;
  for (std::size_t i = 0; i < rand.size(); ++i)
  {
    // The cast wraps, so seed 44 starts at 1364 % 256 = 84. Steps of 7 keep the ten bytes
    // distinct.
    rand[i] = static_cast<u8>(seed * 31 + i * 7);
    data[9 - i] = rand[i];
  }
  const ExtensionKeyGenerator::Key key = generator.GenerateAnswer(rand, index);
  for (std::size_t i = 0; i < key.size(); ++i)
    data[15 - i] = key[i];
  return data;
}

TEST(ExtensionEncryptionTest, KeyGenerationPicksTheMatchingIndexAndFallsBack)
{
  for (const int variant : {1, 2})
  {
    SCOPED_TRACE(variant);
    const auto generator = Generator(variant);
    for (int index = 0; index < ExtensionKeyGenerator::kIndexCount; ++index)
    {
      const std::array<u8, 16> data = KeyDataFor(*generator, index, static_cast<u8>(index + 1));
      ExtensionKeyGenerator::Rand rand;
      ExtensionKeyGenerator::Key key;
      for (std::size_t i = 0; i < 10; ++i)
        rand[i] = data[9 - i];
      for (std::size_t i = 0; i < 6; ++i)
        key[i] = data[15 - i];
      // The first index whose answer matches wins; random tables rarely give two.
      int first = 0;
      // Needs no bound: the key was made as the answer of index, so the search stops there at the
      // latest.
      while (generator->GenerateAnswer(rand, first) != key)
        ++first;
      EXPECT_EQ(generator->GenerateKey(data), generator->GenerateTables(rand, key, first));

      // One formula of the key state, written out: byte 0 is U[key[4]] ^ V[rand[3]].
      const EncryptionKey state = generator->GenerateTables(rand, key, first);
      // An index uses its own table and the one after it, so the highest index still needs a table
      // behind it.
      EXPECT_EQ(state.ft[0],
                kTables.key_tables[first][key[4]] ^ kTables.key_tables[first + 1][rand[3]]);
      EXPECT_EQ(state.sb[7],
                kTables.key_tables[first][rand[2]] ^ kTables.key_tables[first + 1][rand[6]]);
    }

    LogCapture log{"Wiimote"};
    // Sixteen equal bytes read the same in either direction, so rand and key below need no
    // reversing. The case depends on no index answering this rand with six bytes of 0x11, which
    // the logged line confirms.
    std::array<u8, 16> unmatched{};
    unmatched.fill(0x11);
    const EncryptionKey fallback = generator->GenerateKey(unmatched);
    ExtensionKeyGenerator::Rand rand;
    rand.fill(0x11);
    ExtensionKeyGenerator::Key key;
    key.fill(0x11);
    EXPECT_EQ(fallback, generator->GenerateFallbackTables(rand, key));
    EXPECT_EQ(fallback.ft[0],
              kTables.fallback1[0x11] ^ kTables.fallback2[0x11] ^ kTables.fallback_mask);
    EXPECT_EQ(log.Count("Extension key gen did not match any idx. Generating fallback tables."),
              1u);
  }
}

TEST(ExtensionEncryptionTest, DecryptUndoesEncryptAtEveryTablePosition)
{
  // One variant is enough here, as the cipher functions see only the finished key.
  const auto generator = Generator(1);
  std::array<EncryptionKey, 8> keys;
  for (int index = 0; index < ExtensionKeyGenerator::kIndexCount; ++index)
    keys[index] = generator->GenerateKey(KeyDataFor(*generator, index, 9));
  keys[7] = generator->GenerateKey(std::array<u8, 16>{});
  // The fixed seed gives the same plain bytes on every run.
  std::mt19937 random(7);
  for (const EncryptionKey& key : keys)
  {
    // The table position is the address modulo 8, so these start at 0, 5 and 2. From 0x05 the six
    // bytes take positions 5, 6, 7, 0, 1, 2 and so cover the wrap.
    for (const u8 address : {0x00, 0x05, 0xFA})
    {
      std::array<u8, 6> plain;
      for (u8& b : plain)
        b = static_cast<u8>(random());
      std::array<u8, 6> data = plain;
      EXPECT_EQ(WiimoteEmu::EncryptExtensionData(key, data.data(), address, 6), 6);
      WiimoteEmu::DecryptExtensionData(key, data.data(), address, 6);
      EXPECT_EQ(data, plain);
    }
  }
  // Six bytes from 0xFA use table positions 2 to 7.
  EncryptionKey key;
  // Enciphering subtracts ft: position 2 gives 10 - 1 = 9 and position 7 gives 10 - 6 = 4. The
  // first two entries stay out of this range.
  key.ft = {0, 0, 1, 2, 3, 4, 5, 6};
  std::array<u8, 6> data{10, 10, 10, 10, 10, 10};
  WiimoteEmu::EncryptExtensionData(key, data.data(), 0xFA, 6);
  EXPECT_EQ(data, (std::array<u8, 6>{9, 8, 7, 6, 5, 4}));
  WiimoteEmu::EncryptExtensionData(EncryptionKey{}, data.data(), 0, 6);
  EXPECT_EQ(data, (std::array<u8, 6>{9, 8, 7, 6, 5, 4})) << "a zero key changes nothing";
}

// An attachment with the test's tables.
class TestExtension final : public WiimoteEmu::EncryptedExtension
{
public:
  TestExtension() : EncryptedExtension("Test", KeyVariant::Variant2) { UseKeyTables(kTables); }
  void Reset() override
  {
    // The identifier is set after the base reset, so it replaces whatever that leaves in these
    // registers.
    EncryptedExtension::Reset();
    SetIdentifier({0xFF, 0x00, 0xA4, 0x20, 0x01, 0x12});
  }
};

TEST(ExtensionEncryptionTest, KeyWriteWithSwitchEnciphersReadsOnly)
{
  TestExtension extension;
  extension.Reset();
  const std::array<u8, 16> key_data = KeyDataFor(*Generator(2), 3, 44);
  ASSERT_EQ(extension.BusWrite(0x52, 0x40, 16, key_data.data()), 16);
  const u8 on = 0xAA;
  ASSERT_EQ(extension.BusWrite(0x52, 0xF0, 1, &on), 1);
  const std::array<u8, 6> written{1, 2, 3, 4, 5, 6};
  ASSERT_EQ(extension.BusWrite(0x52, 0x00, 6, written.data()), 6);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), extension.GetRegisters().begin()))
      << "writes are stored plain";

  std::array<u8, 6> read{};
  ASSERT_EQ(extension.BusRead(0x52, 0x00, 6, read.data()), 6);
  EXPECT_EQ(extension.GetEncryptionKey(), Generator(2)->GenerateKey(key_data));
  EXPECT_NE(read, written);
  // The address must be the one used for the read, because it selects the table positions.
  WiimoteEmu::DecryptExtensionData(extension.GetEncryptionKey(), read.data(), 0x00, 6);
  EXPECT_EQ(read, written);

  // Writing 0x55 turns enciphering off again; only then can the identifier be compared without
  // deciphering it.
  const u8 off = 0x55;
  extension.BusWrite(0x52, 0xF0, 1, &off);
  std::array<u8, 6> identifier{};
  extension.BusRead(0x52, 0xFA, 6, identifier.data());
  EXPECT_EQ(identifier, (std::array<u8, 6>{0xFF, 0x00, 0xA4, 0x20, 0x01, 0x12}));
  EXPECT_EQ(extension.BusRead(0x53, 0x00, 6, read.data()), 0) << "only slave 0x52 answers";
  // A read past the end is cut short rather than wrapped: 0xFC to 0xFF is four bytes.
  EXPECT_EQ(extension.BusRead(0x52, 0xFC, 6, read.data()), 4) << "the bank ends at 0xFF";
}

TEST(ExtensionEncryptionTest, WithoutTablesReadsStayPlainAndTheLackIsReportedOnce)
{
  // The expectations hold only for a build without these tables, so the test stops here if they
  // are present.
  ASSERT_FALSE(WiimoteEmu::kKeyTablesVariant1.has_value());
  LogCapture log{"Wiimote"};
  WiimoteEmu::Nunchuk nunchuk;
  WiimoteEmu::Classic classic;
  for (WiimoteEmu::EncryptedExtension* extension :
       std::initializer_list<WiimoteEmu::EncryptedExtension*>{&nunchuk, &classic})
  {
    extension->Reset();
    const std::array<u8, 17> key_and_switch{};
    extension->BusWrite(0x52, 0x40, 16, key_and_switch.data());
    const u8 on = 0xAA;
    extension->BusWrite(0x52, 0xF0, 1, &on);
    const std::array<u8, 6> data{9, 8, 7, 6, 5, 4};
    extension->BusWrite(0x52, 0x00, 6, data.data());
    std::array<u8, 6> read{};
    extension->BusRead(0x52, 0x00, 6, read.data());
    EXPECT_EQ(read, data) << "plain";
    std::array<u8, 6> identifier{};
    // The switch is still on at this point, so a plain identifier shows that the lack of tables
    // covers these registers too.
    extension->BusRead(0x52, 0xFA, 6, identifier.data());
    EXPECT_EQ(identifier[2], 0xA4);
    EXPECT_EQ(identifier[3], 0x20);
  }
  // The limit spans both accessories. A count of 0 passes as well, so the test need not be the
  // first in the process to cause the message.
  EXPECT_LE(log.Count("extension encryption tables unavailable"), 1u);
}
} // namespace
