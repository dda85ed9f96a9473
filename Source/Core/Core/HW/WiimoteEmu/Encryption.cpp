/*
 * Turns the 16 key-data bytes into a key state and applies that state to register data. The key
 * data splits into ten rand bytes and six key bytes; each index's answer is computed from rand and
 * compared with the key, and the matching index picks the tables that the state is mixed from.
 * Without a match the fallback tables are used, so a key state always results. Generators hold
 * their tables by reference and keep no state of their own.
 */
#include "Core/HW/WiimoteEmu/Encryption.h"

#include <algorithm>
#include <bit>

#include "Common/Logging/Log.h"
#include "Core/HW/WiimoteEmu/EncryptionTables.h"

namespace WiimoteEmu
{
namespace
{
// The count is often a whole substituted byte, so it is reduced first: 9 rotates by 1, and 0x01
// becomes 0x80.
u8 Ror(u8 x, u8 n)
{
  return std::rotr(x, n % 8);
}

u8 Rol(u8 x, u8 n)
{
  return std::rotl(x, n % 8);
}

std::array<u8, 10> Substitute(const ExtensionKeyTables& tables,
                              const ExtensionKeyGenerator::Rand& rand)
{
  std::array<u8, 10> t;
  for (std::size_t i = 0; i < t.size(); ++i)
    t[i] = tables.substitution[rand[i]];
  return t;
}

// The 16 key-state bytes from two tables: which table, and which rand or key byte indexes it.
struct Term
{
  bool second_table;
  bool from_key;
  u8 index;
};
// Each row takes one term from either table. Key bytes index only the first table, and rows 6, 7,
// 14 and 15 use no key byte at all. Indices must stay below 6 for key and below 10 for rand.
constexpr std::array<std::array<Term, 2>, 16> kKeyStateTerms{{
    {{{false, true, 4}, {true, false, 3}}},
    {{{false, true, 2}, {true, false, 5}}},
    {{{false, true, 5}, {true, false, 7}}},
    {{{true, false, 2}, {false, true, 0}}},
    {{{false, true, 1}, {true, false, 4}}},
    {{{false, true, 3}, {true, false, 9}}},
    {{{true, false, 6}, {false, false, 0}}},
    {{{false, false, 1}, {true, false, 8}}},
    {{{true, false, 1}, {false, true, 0}}},
    {{{false, true, 5}, {true, false, 4}}},
    {{{false, true, 3}, {true, false, 0}}},
    {{{false, true, 2}, {true, false, 9}}},
    {{{false, true, 4}, {true, false, 7}}},
    {{{false, true, 1}, {true, false, 8}}},
    {{{false, false, 3}, {true, false, 5}}},
    {{{false, false, 2}, {true, false, 6}}},
}};

EncryptionKey KeyState(const std::array<u8, 256>& u, const std::array<u8, 256>& v,
                       const ExtensionKeyGenerator::Rand& rand,
                       const ExtensionKeyGenerator::Key& key, u8 mask)
{
  std::array<u8, 16> e;
  for (std::size_t i = 0; i < e.size(); ++i)
  {
    // Row 0 thus gives mask ^ u[key[4]] ^ v[rand[3]]; a mask of 0 changes nothing.
    e[i] = mask;
    for (const Term& term : kKeyStateTerms[i])
    {
      const std::array<u8, 256>& table = term.second_table ? v : u;
      e[i] ^= table[term.from_key ? key[term.index] : rand[term.index]];
    }
  }
  EncryptionKey result;
  // The first eight bytes are subtracted during enciphering and the last eight XORed, so the
  // halves must not be swapped.
  std::copy_n(e.begin(), 8, result.ft.begin());
  std::copy_n(e.begin() + 8, 8, result.sb.begin());
  return result;
}
} // namespace

EncryptionKey ExtensionKeyGenerator::GenerateTables(const Rand& rand, const Key& key,
                                                    int index) const
{
  // Neighbouring indices share a table, which is why seven indices need eight: index 6 uses tables
  // 6 and 7.
  return KeyState(m_tables.key_tables[index], m_tables.key_tables[index + 1], rand, key, 0);
}

EncryptionKey ExtensionKeyGenerator::GenerateFallbackTables(const Rand& rand, const Key& key) const
{
  return KeyState(m_tables.fallback1, m_tables.fallback2, rand, key, m_tables.fallback_mask);
}

EncryptionKey ExtensionKeyGenerator::GenerateKey(const std::array<u8, 16>& key_data) const
{
  Rand rand;
  // Both parts are taken back to front: rand[0] is key_data[9], and key[0] is key_data[15], the
  // byte from register 0x4F.
  for (std::size_t i = 0; i < rand.size(); ++i)
    rand[i] = key_data[9 - i];
  Key key;
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = key_data[15 - i];

  for (int index = 0; index < kIndexCount; ++index)
  {
    // The lowest matching index wins, and the search stops there.
    if (GenerateAnswer(rand, index) == key)
      return GenerateTables(rand, key, index);
  }
  WARN_LOG_FMT(WIIMOTE, "Extension key gen did not match any idx. Generating fallback tables.");
  return GenerateFallbackTables(rand, key);
}

ExtensionKeyGenerator::Key KeyGeneratorVariant1::GenerateAnswer(const Rand& rand, int index) const
{
  const auto t = Substitute(m_tables, rand);
  const auto& q = m_tables.answers[index];
  // The difference is computed as int and may be negative; the cast keeps it modulo 256. With t[4]
  // = 0x10, a rotated value of 5 and t[9] = 6, the result is 0x10 ^ -1, cut to 0xEF.
  return {static_cast<u8>(t[4] ^ (Ror(t[5] ^ q[0], t[2]) - t[9])),
          static_cast<u8>(t[7] ^ (Ror(t[1] ^ q[1], t[0]) - t[5])),
          static_cast<u8>(t[0] ^ (Ror(t[6] ^ q[2], t[8]) - t[2])),
          static_cast<u8>(t[2] ^ (Ror(t[4] ^ q[3], t[7]) - t[3])),
          static_cast<u8>(t[4] ^ (Ror(t[1] ^ q[4], t[6]) - t[3])),
          static_cast<u8>(t[9] ^ (Ror(t[7] ^ q[5], t[8]) - t[5]))};
}

ExtensionKeyGenerator::Key KeyGeneratorVariant2::GenerateAnswer(const Rand& rand, int index) const
{
  const auto t = Substitute(m_tables, rand);
  const auto& q = m_tables.answers[index];
  // Here the rotation goes left and a term is added instead of subtracted; a carry out of the byte
  // is dropped by the cast, so 0xF0 + 0x20 counts as 0x10.
  return {static_cast<u8>(t[7] ^ (t[6] + Rol(t[0] ^ q[0], t[1]))),
          static_cast<u8>(t[1] ^ (t[3] + Rol(t[4] ^ q[1], t[2]))),
          static_cast<u8>(t[5] ^ (t[4] + Rol(t[2] ^ q[2], t[8]))),
          static_cast<u8>(t[0] ^ (t[7] + Rol(t[6] ^ q[3], t[9]))),
          static_cast<u8>(t[1] ^ (t[8] + Rol(t[5] ^ q[4], t[4]))),
          static_cast<u8>(t[5] ^ (t[8] + Rol(t[9] ^ q[5], t[3])))};
}

std::unique_ptr<ExtensionKeyGenerator> MakeExtensionKeyGenerator(int variant)
{
  // Any variant other than 1 selects the second set, here and in the overload below.
  const std::optional<ExtensionKeyTables>& tables =
      variant == 1 ? kKeyTablesVariant1 : kKeyTablesVariant2;
  if (!tables)
  {
    // The static's initializer runs once per program, so both variants share a single warning.
    static const bool reported = []
    {
      WARN_LOG_FMT(WIIMOTE, "extension encryption tables unavailable");
      return true;
    }();
    (void)reported;
    return nullptr;
  }
  return MakeExtensionKeyGenerator(variant, *tables);
}

std::unique_ptr<ExtensionKeyGenerator> MakeExtensionKeyGenerator(int variant,
                                                                 const ExtensionKeyTables& tables)
{
  if (variant == 1)
    return std::make_unique<KeyGeneratorVariant1>(tables);
  return std::make_unique<KeyGeneratorVariant2>(tables);
}

int EncryptExtensionData(const EncryptionKey& key, u8* data, u8 address, int length)
{
  for (int i = 0; i < length; ++i)
  {
    // The key position follows the register address, not the buffer offset, so a split read gives
    // the same bytes as a whole one. A read of four from 0x06 uses positions 6, 7, 0 and 1.
    const std::size_t j = (address + i) % 8;
    // Subtract, then XOR, modulo 256: data 0x05 with ft 0x10 and sb 0xFF becomes 0xF5, then 0x0A.
    // Deciphering has to undo the XOR first: 0x0A gives 0xF5, and adding 0x10 returns 0x05.
    data[i] = static_cast<u8>((data[i] - key.ft[j]) ^ key.sb[j]);
  }
  return length;
}

int DecryptExtensionData(const EncryptionKey& key, u8* data, u8 address, int length)
{
  for (int i = 0; i < length; ++i)
  {
    const std::size_t j = (address + i) % 8;
    data[i] = static_cast<u8>((data[i] ^ key.sb[j]) + key.ft[j]);
  }
  return length;
}
} // namespace WiimoteEmu
