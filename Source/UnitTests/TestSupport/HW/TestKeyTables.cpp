/*
 * Fills one set of key tables from a generator with a fixed seed, so each run sees the same bytes.
 */
#include "TestSupport/HW/TestKeyTables.h"

#include <random>

namespace
{
WiimoteEmu::ExtensionKeyTables RandomKeyTables(unsigned int seed)
{
  std::mt19937 random(seed);
  WiimoteEmu::ExtensionKeyTables tables;
  auto fill = [&](auto& bytes)
  {
    for (u8& b : bytes)
      b = static_cast<u8>(random());
  };
  // The tables draw on one sequence, so reordering these fills changes their contents.
  fill(tables.substitution);
  for (auto& row : tables.answers)
    fill(row);
  for (auto& table : tables.key_tables)
    fill(table);
  fill(tables.fallback1);
  fill(tables.fallback2);
  // Setting the lowest bit keeps the mask from being zero.
  tables.fallback_mask = static_cast<u8>(random() | 1);
  return tables;
}
} // namespace

const WiimoteEmu::ExtensionKeyTables& TestKeyTables()
{
  static const WiimoteEmu::ExtensionKeyTables tables = RandomKeyTables(166);
  return tables;
}
