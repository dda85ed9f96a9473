#pragma once

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/ActionReplay.h"

// The Action Replay device's enciphered line form: 13 letters and digits per 64-bit line.
namespace ActionReplay
{
// The device's own tables. The program ships none: without them enciphered lines are logged and
// skipped, and plain codes work as ever.
struct CipherTables
{
  // 32 characters carrying the values 0-31 by position, then four look-alikes of three of them.
  std::array<char, 36> alphabet{};
  // The values the look-alikes read as.
  std::array<u8, 4> lookalike_values{};
  // Two words for each of the 16 Feistel steps, four 6-bit key groups each.
  std::array<u32, 32> key_schedule{};
  // The nibble-wise CRC-16, indexed by the low and by the high nibble.
  std::array<u16, 16> crc_low{};
  std::array<u16, 16> crc_high{};
};

// Installs (or with nothing, removes) the tables the deciphering uses.
void SetCipherTables(std::optional<CipherTables> tables);

struct VerifiedBlock
{
  u32 game_id = 0;
  u32 region = 0;
};

// The words of the lines, two per line, or the position of the first line failing its parity.
std::variant<std::vector<u32>, size_t> LettersToWords(const CipherTables& tables,
                                                      const std::vector<std::string>& lines);
// Deciphers one line in place with the substitution tables of the data encryption standard.
void DecryptBlock(const std::array<u32, 32>& key_schedule, u32& word0, u32& word1);
// The game ID and region of a verification line whose checksum matches the block; the first
// word's checksum nibble is cleared in any case.
std::optional<VerifiedBlock> VerifyBlock(const CipherTables& tables, std::vector<u32>& words);
// Deciphers a block of 13-character lines and appends its lines to `lines`.
void DecryptCodeLines(const std::vector<std::string>& encrypted, std::vector<CodeLine>& lines);
} // namespace ActionReplay
