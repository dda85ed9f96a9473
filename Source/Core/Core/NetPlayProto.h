#pragma once

#include <string>

#include "Common/CommonTypes.h"
#include "Common/Crypto/SHA1.h"

namespace NetPlay
{
// What two players compare to tell whether they hold the same game.
struct SyncIdentifier
{
  u64 dol_elf_size = 0;
  std::string game_id;
  u16 revision = 0;
  u8 disc_number = 0;
  bool is_datel = false;
  Common::SHA1::Digest sync_hash{};

  bool operator==(const SyncIdentifier&) const = default;
};

enum class SyncIdentifierComparison
{
  SameGame = 0,
  DifferentHash = 1,
  DifferentDiscNumber = 2,
  DifferentRevision = 3,
  DifferentRegion = 4,
  DifferentGame = 5,
};
} // namespace NetPlay
