/*
 * Turns enciphered 13-character Action Replay lines into plain pairs of 32-bit words.
 * DecryptCodeLines drives the path: it copies the installed tables, has LettersToWords unpack the
 * lines and test their parity, runs DecryptBlock over each pair in place, and lets VerifyBlock
 * check the block as a whole. A parity failure drops the block, while a checksum failure is logged
 * and the words are handed on all the same. The installed tables are the state shared between
 * calls, so they sit behind a mutex.
 */
#include "Core/ARDecrypt.h"

#include <bit>
#include <mutex>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Swap.h"

namespace ActionReplay
{
namespace
{
// The data encryption standard's substitution boxes, row by row.
constexpr u8 kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// The standard's P permutation: output bit i (from 1, most significant first) is input bit P[i].
constexpr u8 kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

using SPTables = std::array<std::array<u32, 64>, 8>;

// Each box's output after P, in the rotated-by-one arrangement of the halves that the
// exchange-based initial permutation leaves. The index holds the box's six expanded input bits,
// first bit highest.
constexpr SPTables MakeSPTables()
{
  SPTables tables{};
  for (u32 box = 0; box < 8; ++box)
  {
    for (u32 index = 0; index < 64; ++index)
    {
      // The outer two of the six bits pick the row and the middle four the column. Index 35
      // (100011) gives row 3 and column 1, so box 0 yields its entry 49, which is 12.
      const u32 row = ((index >> 4) & 2) | (index & 1);
      const u32 column = (index >> 1) & 0xF;
      const u32 nibble = kSBoxes[box][row * 16 + column];
      // The box's four output bits take bits 4 x box + 1 to 4 x box + 4, most significant first.
      const u32 output = nibble << (28 - 4 * box);
      u32 permuted = 0;
      for (u32 i = 0; i < 32; ++i)
      {
        // P counts from 1 at the most significant bit, so its bit sits at shift 32 - P.
        if ((output >> (32 - kPermutation[i])) & 1)
          permuted |= 1u << (31 - i);
      }
      // Rotated here once, so that Feistel's result can be XORed straight into halves that stay
      // rotated through all the rounds.
      tables[box][index] = std::rotl(permuted, 1);
    }
  }
  return tables;
}

// Built at compile time, so no caller can meet it before it is filled.
constexpr SPTables kSP = MakeSPTables();

std::mutex s_tables_mutex;
std::optional<CipherTables> s_tables;

// The five-bit value of a character, or nothing if the alphabet lacks it. Letters are folded to
// capitals first, so a lower-case entry in the alphabet could never match.
std::optional<u32> CharacterValue(const CipherTables& tables, char c)
{
  if (c >= 'a' && c <= 'z')
    c = static_cast<char>(c - 'a' + 'A');
  for (u32 i = 0; i < 36; ++i)
  {
    // The mask keeps a look-alike's value to five bits; a larger one would spill into its
    // neighbour's bits when LettersToWords packs the line.
    if (tables.alphabet[i] == c)
      return i < 32 ? i : tables.lookalike_values[i - 32] & 0x1F;
  }
  return std::nullopt;
}

// One round function. No expansion table is needed: with the half rotated by one, the overlapping
// six-bit groups of four boxes already lie at bits 0, 8, 16 and 24 of the half, and those of the
// other four lie there after a rotation by 4. The key words must hold their groups at the same
// places.
u32 Feistel(u32 half, u32 key0, u32 key1)
{
  const u32 a = std::rotr(half, 4) ^ key0;
  const u32 b = half ^ key1;
  return kSP[0][(a >> 24) & 0x3F] ^ kSP[2][(a >> 16) & 0x3F] ^ kSP[4][(a >> 8) & 0x3F] ^
         kSP[6][a & 0x3F] ^ kSP[1][(b >> 24) & 0x3F] ^ kSP[3][(b >> 16) & 0x3F] ^
         kSP[5][(b >> 8) & 0x3F] ^ kSP[7][b & 0x3F];
}
} // namespace

void SetCipherTables(std::optional<CipherTables> tables)
{
  std::lock_guard lock(s_tables_mutex);
  s_tables = std::move(tables);
}

std::variant<std::vector<u32>, size_t> LettersToWords(const CipherTables& tables,
                                                      const std::vector<std::string>& lines)
{
  std::vector<u32> words;
  for (size_t line = 0; line < lines.size(); ++line)
  {
    // Thirteen characters of five bits make 65 bits: two words and one parity bit.
    if (lines[line].size() != 13)
      return line;
    std::array<u32, 13> val{};
    for (size_t k = 0; k < 13; ++k)
    {
      const std::optional<u32> value = CharacterValue(tables, lines[line][k]);
      // A character outside the alphabet has no value: the line cannot pass.
      if (!value)
        return line;
      val[k] = *value;
    }
    // Character 6 straddles the words: its top two bits end the first and its low three begin the
    // second. A value of 22 (10110) leaves 10 here and 110 there.
    const u32 first = (val[0] << 27) | (val[1] << 22) | (val[2] << 17) | (val[3] << 12) |
                      (val[4] << 7) | (val[5] << 2) | (val[6] >> 3);
    const u32 second = (val[6] << 29) | (val[7] << 24) | (val[8] << 19) | (val[9] << 14) |
                       (val[10] << 9) | (val[11] << 4) | (val[12] >> 1);
    // XORing the words keeps the parity of their 64 bits, so one count covers both. It must equal
    // the last character's lowest bit.
    if (static_cast<u32>(std::popcount(first ^ second) & 1) != (val[12] & 1))
      return line;
    words.push_back(first);
    words.push_back(second);
  }
  return words;
}

// Runs the cipher's rounds between an initial permutation and its inverse. The key words are used
// front to back, so the schedule must already stand in deciphering order.
void DecryptBlock(const std::array<u32, 32>& key, u32& word0, u32& word1)
{
  u32 left = Common::swap32(word0);
  u32 right = Common::swap32(word1);

  // The permutation is done by exchanges: t marks where the halves differ under the mask, and
  // XORing it into both swaps just those bits. The rotations bring the next group of bits into
  // line.
  right = std::rotl(right, 4);
  u32 t = (left ^ right) & 0xF0F0F0F0;
  left ^= t;
  right = std::rotl(right ^ t, 12);
  t = (left ^ right) & 0xFFFF0000;
  left ^= t;
  right = std::rotl(right ^ t, 14);
  t = (left ^ right) & 0x33333333;
  left ^= t;
  right = std::rotl(right ^ t, 26);
  t = (left ^ right) & 0x00FF00FF;
  left ^= t;
  right = std::rotl(right ^ t, 9);
  t = (left ^ right) & 0xAAAAAAAA;
  left = std::rotl(left ^ t, 1);
  right ^= t;

  // Each pass does two rounds, one per half, so the halves need no swapping between rounds.
  for (size_t k = 0; k < 32; k += 4)
  {
    left ^= Feistel(right, key[k], key[k + 1]);
    right ^= Feistel(left, key[k + 2], key[k + 3]);
  }

  // Undoes the exchanges above in reverse order with the halves' roles crossed. The rotations are
  // the inverses: left by 23 undoes left by 9, 6 undoes 26, 18 undoes 14 and 20 undoes 12.
  right = std::rotr(right, 1);
  t = (left ^ right) & 0xAAAAAAAA;
  right ^= t;
  left = std::rotl(left ^ t, 23);
  t = (right ^ left) & 0x00FF00FF;
  right ^= t;
  left = std::rotl(left ^ t, 6);
  t = (right ^ left) & 0x33333333;
  right ^= t;
  left = std::rotl(left ^ t, 18);
  t = (right ^ left) & 0xFFFF0000;
  right ^= t;
  left = std::rotl(left ^ t, 20);
  t = (right ^ left) & 0xF0F0F0F0;
  right ^= t;
  left = std::rotr(left ^ t, 4);

  word0 = Common::swap32(right);
  word1 = Common::swap32(left);
}

std::optional<VerifiedBlock> VerifyBlock(const CipherTables& tables, std::vector<u32>& words)
{
  if (words.empty())
    return std::nullopt;
  // The checksum was taken with its own nibble as zero, so that nibble has to be cleared before
  // the CRC runs.
  const u32 checksum = words[0] >> 28;
  words[0] &= 0x0FFFFFFF;

  u32 crc = 0;
  for (const u32 word : words)
  {
    for (u32 b = 0; b < 4; ++b)
    {
      // Takes each word's bytes from the lowest up; another order would give a different CRC.
      const u32 i = (crc ^ (word >> (8 * b))) & 0xFF;
      crc = tables.crc_low[i & 0xF] ^ tables.crc_high[i >> 4] ^ (crc >> 8);
    }
  }
  // Folds the 16-bit CRC to one nibble by XORing its four: 0x1234 gives 1 ^ 2 ^ 3 ^ 4 = 4.
  const u32 fold = (crc ^ (crc >> 4) ^ (crc >> 8) ^ (crc >> 12)) & 0xF;
  if (fold != checksum)
    return std::nullopt;

  // The fields run as one bit stream from just below the checksum nibble.
  const u64 total_bits = u64{words.size()} * 32;
  u64 position = 4;
  const auto read = [&](u32 count)
  {
    u32 value = 0;
    for (u32 i = 0; i < count && position < total_bits; ++i, ++position)
      value = (value << 1) | ((words[position / 32] >> (31 - position % 32)) & 1);
    return value;
  };
  VerifiedBlock block;
  block.game_id = read(11);
  // These reads only move the position on. The game ID was bits 27 to 17 of word 0, this one uses
  // up that word, and the region ends up as bits 29 and 28 of word 1.
  read(17);
  read(1);
  read(1);
  block.region = read(2);
  return block;
}

void DecryptCodeLines(const std::vector<std::string>& encrypted, std::vector<CodeLine>& lines)
{
  if (encrypted.empty())
    return;
  std::optional<CipherTables> tables;
  {
    // Copied under the lock, so the slow work below runs without it and a concurrent
    // SetCipherTables cannot change the tables halfway.
    std::lock_guard lock(s_tables_mutex);
    tables = s_tables;
  }
  if (!tables)
  {
    ERROR_LOG_FMT(ACTIONREPLAY,
                  "Enciphered Action Replay lines cannot be read without the device's tables; "
                  "{} line(s) skipped, starting with {}",
                  encrypted.size(), encrypted.front());
    return;
  }

  auto result = LettersToWords(*tables, encrypted);
  // One bad line rejects the whole block, as the checksum spans all of its lines.
  if (const size_t* culprit = std::get_if<size_t>(&result))
  {
    const std::string text = Common::FormatTranslated(
        "Action Replay Code Decryption Error:\nParity Check Failed\n\nCulprit Code:\n{0}",
        encrypted[*culprit]);
    Common::MsgAlert(false, Common::MsgType::Warning, Common::Log::LogType::ACTIONREPLAY, __FILE__,
                     __LINE__, text);
    return;
  }
  std::vector<u32>& words = std::get<std::vector<u32>>(result);
  for (size_t i = 0; i + 1 < words.size(); i += 2)
    DecryptBlock(tables->key_schedule, words[i], words[i + 1]);

  if (const std::optional<VerifiedBlock> verified = VerifyBlock(*tables, words))
  {
    INFO_LOG_FMT(ACTIONREPLAY, "Decrypted AR Code: GameID:{:08X} Region:{}", verified->game_id,
                 verified->region);
    // Starts at the second line, since the first held only the verification data.
    for (size_t i = 2; i + 1 < words.size(); i += 2)
      lines.push_back({words[i], words[i + 1]});
    return;
  }
  ERROR_LOG_FMT(ACTIONREPLAY,
                "Decryption Error: CRC Check Failed. First Code in Block (should be verification "
                "code): {}",
                encrypted.front());
  // Without a valid checksum the first line may be an ordinary code line, so it is kept too.
  for (size_t i = 0; i + 1 < words.size(); i += 2)
  {
    WARN_LOG_FMT(ACTIONREPLAY, "Decrypted AR Code without verification code: {:08X} {:08X}",
                 words[i], words[i + 1]);
    lines.push_back({words[i], words[i + 1]});
  }
}
} // namespace ActionReplay
