#pragma once

#include <array>
#include <memory>

#include "Common/CommonTypes.h"

namespace WiimoteEmu
{
struct ExtensionKeyTables;

// The key state an extension enciphers its register reads with.
struct EncryptionKey
{
  std::array<u8, 8> ft{};
  std::array<u8, 8> sb{};

  bool operator==(const EncryptionKey&) const = default;
};

// Derives the key state from the 16 key-data bytes the console writes to registers 0x40-0x4F.
// The two variants differ in their answer formula and their tables.
class ExtensionKeyGenerator
{
public:
  using Rand = std::array<u8, 10>;
  using Key = std::array<u8, 6>;
  static constexpr int kIndexCount = 7;

  explicit ExtensionKeyGenerator(const ExtensionKeyTables& tables) : m_tables(tables) {}
  virtual ~ExtensionKeyGenerator() = default;

  virtual Key GenerateAnswer(const Rand& rand, int index) const = 0;
  EncryptionKey GenerateTables(const Rand& rand, const Key& key, int index) const;
  EncryptionKey GenerateFallbackTables(const Rand& rand, const Key& key) const;

  EncryptionKey GenerateKey(const std::array<u8, 16>& key_data) const;

protected:
  const ExtensionKeyTables& m_tables;
};

class KeyGeneratorVariant1 final : public ExtensionKeyGenerator
{
public:
  using ExtensionKeyGenerator::ExtensionKeyGenerator;
  Key GenerateAnswer(const Rand& rand, int index) const override;
};

class KeyGeneratorVariant2 final : public ExtensionKeyGenerator
{
public:
  using ExtensionKeyGenerator::ExtensionKeyGenerator;
  Key GenerateAnswer(const Rand& rand, int index) const override;
};

// The generator of a variant (1 or 2) over the tables built into the program; null, reported
// once, while the tree carries none.
std::unique_ptr<ExtensionKeyGenerator> MakeExtensionKeyGenerator(int variant);
// The generator of a variant over tables of the caller's, which must outlive it.
std::unique_ptr<ExtensionKeyGenerator> MakeExtensionKeyGenerator(int variant,
                                                                 const ExtensionKeyTables& tables);

// Enciphers in place the bytes read from register `address` on; returns the length.
int EncryptExtensionData(const EncryptionKey& key, u8* data, u8 address, int length);
// The inverse, for a reader of enciphered extension data.
int DecryptExtensionData(const EncryptionKey& key, u8* data, u8 address, int length);
} // namespace WiimoteEmu
