#pragma once

#include <array>
#include <optional>

#include "Common/CommonTypes.h"

namespace WiimoteEmu
{
// The fixed tables of one key generator variant: a substitution table, one answer row per key
// index, the key tables of the indices and the fallback tables with their mask.
struct ExtensionKeyTables
{
  std::array<u8, 256> substitution;
  std::array<std::array<u8, 6>, 7> answers;
  std::array<std::array<u8, 256>, 8> key_tables;
  std::array<u8, 256> fallback1;
  std::array<u8, 256> fallback2;
  u8 fallback_mask;
};

// The accessories fix these values; this tree does not carry them, so encrypted reads stay plain
// until a table set is supplied here.
inline const std::optional<ExtensionKeyTables> kKeyTablesVariant1;
inline const std::optional<ExtensionKeyTables> kKeyTablesVariant2;
} // namespace WiimoteEmu
