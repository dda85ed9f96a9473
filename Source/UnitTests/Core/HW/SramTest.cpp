/*
 * Checks the checksums, file loading and memory card flash IDs of the console's SRAM image. Tests
 * change an image in memory or load it from a scratch folder, then compare stored fields or the
 * whole image with a default one.
 */
#include <cstring>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "Core/HW/Sram.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// The checksum fields are big-endian byte pairs: {0x00, 0x2C} reads as 0x002C.
u16 Stored(const std::array<u8, 2>& field)
{
  return static_cast<u16>((field[0] << 8) | field[1]);
}
} // namespace

TEST(SramTest, ChecksumsCoverTheBiasAndTheFourBytesAfterIt)
{
  Sram sram = SRAM::MakeDefault();
  EXPECT_EQ(Stored(sram.settings.checksum), 0x002C);
  EXPECT_EQ(Stored(sram.settings.checksum_inv), 0xFFD0);
  EXPECT_EQ(sram.settings_ex.flash_id_checksum[0], 0xE8);
  EXPECT_EQ(sram.settings_ex.flash_id_checksum[1], 0xE7);
  EXPECT_EQ(sram.settings_ex.flash_id[1][9], 'B');

  // The two words before the bias are outside the pair.
  sram.settings.ead0 = {0xFF, 0xFF, 0xFF, 0xFF};
  sram.settings.ead1 = {0x12, 0x34, 0x56, 0x78};
  SRAM::FixChecksums(sram);
  EXPECT_EQ(Stored(sram.settings.checksum), 0x002C);

  // Four words of 0xFFFF add up to 0x3FFFC, kept as 0xFFFC; their complements add up to 0.
  for (u32 offset = 16; offset < 24; ++offset)
    sram[offset] = 0xFF;
  SRAM::FixChecksums(sram);
  EXPECT_EQ(Stored(sram.settings.checksum), 0xFFFC);
  EXPECT_EQ(Stored(sram.settings.checksum_inv), 0x0000);
}

TEST(SramTest, FilesShortOrLongLoadAsTheFormatSays)
{
  const TestPeer::ScratchDir scratch;
  std::vector<u8> bytes(100);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<u8>(i);

  Sram sram{};
  SRAM::LoadFromFile(sram, scratch.Write("long.raw", bytes));
  EXPECT_EQ(sram[67], 67);

  const Sram fresh = SRAM::MakeDefault();
  {
    LogCapture log({"EXI"});
    // One byte short of the 68 needed: the result is the full default image, with none of the
    // file's bytes kept.
    SRAM::LoadFromFile(sram, scratch.Write("short.raw", std::span(bytes).first(67)));
    EXPECT_TRUE(log.Contains("EXI IPL-DEV: Could not read all of SRAM"));
  }
  EXPECT_EQ(std::memcmp(&sram, &fresh, sizeof(sram)), 0);

  // Makes the image differ from the default, so the comparison below proves that a missing file
  // resets it.
  sram[30] = 1;
  SRAM::LoadFromFile(sram, scratch.File("missing.raw"));
  EXPECT_EQ(std::memcmp(&sram, &fresh, sizeof(sram)), 0);
}

TEST(SramTest, FlashIDOfAnUnknownSlotIsRefused)
{
  Sram sram = SRAM::MakeDefault();
  const Sram before = sram;
  std::array<u8, 20> header{};
  AlertRecorder alerts;
  SRAM::SetCardFlashID(sram, header.data(), 2);
  EXPECT_TRUE(alerts.Saw("Invalid memcard slot"));
  EXPECT_EQ(std::memcmp(&sram, &before, sizeof(sram)), 0);

  // Format time 0 keeps the generator at 0: the flash ID is the serial itself.
  SRAM::SetCardFlashID(sram, header.data(), 1);
  // The checksum is the complement of the byte sum, so twelve zero bytes give 0xFF.
  EXPECT_EQ(sram.settings_ex.flash_id[1], (std::array<u8, 12>{}));
  EXPECT_EQ(sram.settings_ex.flash_id_checksum[1], 0xFF);
}
