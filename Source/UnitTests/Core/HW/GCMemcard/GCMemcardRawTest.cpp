#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/GCMemcard/GCMemcard.h"
#include "Core/HW/GCMemcard/GCMemcardRaw.h"
#include "Core/HW/Sram.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using Memcard::BLOCK_SIZE;
using Memcard::MBIT_SIZE;

std::vector<u8> ReadAll(const std::string& path)
{
  File::IOFile file(path, "rb");
  std::vector<u8> bytes(file.IsOpen() ? file.GetSize() : 0);
  file.ReadBytes(bytes.data(), bytes.size());
  return bytes;
}

std::vector<u8> Image(MemoryCard& card, u32 size)
{
  std::vector<u8> bytes(size);
  EXPECT_EQ(card.Read(0, static_cast<s32>(size), bytes.data()), static_cast<s32>(size));
  return bytes;
}

// Settings for the card come from the test's own layer; no machine runs.
class GCMemcardRawTest : public ConsoleFixture
{
protected:
  // The card is destroyed first: its last write goes into the folder that still exists.
  TestPeer::ScratchDir m_scratch;
  std::optional<MemoryCard> m_card;
  const Sram m_sram = SRAM::MakeDefault();
};
} // namespace

TEST_F(GCMemcardRawTest, AMissingFileGivesANewCardWrittenOnlyWhenTheCardCloses)
{
  const std::string path = m_scratch.File("sub/dir/MemoryCardA.USA.raw");
  m_card.emplace(path, 0, 8, m_sram);
  EXPECT_EQ(m_card->GetSizeMbits(), 8);
  const std::vector<u8> image = Image(*m_card, 8 * MBIT_SIZE);
  EXPECT_TRUE(std::all_of(image.begin() + 5 * BLOCK_SIZE, image.end(),
                          [](u8 byte) { return byte == 0xFF; }));
  EXPECT_EQ(Common::GetBE16(&image[36]), 0) << "not a Japanese card";
  EXPECT_FALSE(std::filesystem::exists(path));

  m_card.reset();
  EXPECT_EQ(ReadAll(path), image);
  const auto [flags, card] = Memcard::GCMemcard::Open(path);
  EXPECT_EQ(flags, Memcard::CardCheckFlags::None);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->GetBat(0).FreeBlocks(), 123);
  // The card's serial gives the SRAM's flash ID of slot A back.
  Sram derived = SRAM::MakeDefault();
  derived.settings_ex.flash_id[0] = {};
  SRAM::SetCardFlashID(derived, image.data(), 0);
  EXPECT_EQ(derived.settings_ex.flash_id[0], m_sram.settings_ex.flash_id[0]);

  m_card.emplace(m_scratch.File("MemoryCardA.JAP.raw"), 0, 4, m_sram);
  EXPECT_EQ(Common::GetBE16(&Image(*m_card, 4 * MBIT_SIZE)[36]), 1);
}

TEST_F(GCMemcardRawTest, AccessesOutsideTheCardAreRefused)
{
  AlertRecorder alerts;
  m_card.emplace(m_scratch.File("card.raw"), 1, 4, m_sram);
  const u32 size = 4 * MBIT_SIZE;
  std::vector<u8> bytes(16, 0xA5);
  EXPECT_EQ(m_card->Write(size - 16, 16, bytes.data()), 16);
  EXPECT_EQ(m_card->Write(size - 15, 16, bytes.data()), -1);
  EXPECT_TRUE(alerts.Saw("Write called with invalid destination address (0x7fff1)"));
  EXPECT_EQ(m_card->Read(size - 15, 16, bytes.data()), -1);
  EXPECT_TRUE(alerts.Saw("Read called with invalid source address"));

  m_card->ClearBlock(3 * BLOCK_SIZE + 1);
  EXPECT_TRUE(alerts.Saw("ClearBlock called on invalid address (0x6001)"));
  m_card->ClearBlock(size);
  m_card->ClearBlock(3 * BLOCK_SIZE);
  std::vector<u8> block(BLOCK_SIZE);
  m_card->Read(3 * BLOCK_SIZE, BLOCK_SIZE, block.data());
  EXPECT_EQ(block, std::vector<u8>(BLOCK_SIZE, 0xFF));
}

TEST_F(GCMemcardRawTest, AnExistingCardIsReadAndRewrittenWhole)
{
  std::vector<u8> original(4 * MBIT_SIZE, 0x3C);
  const std::string path = m_scratch.Write("card.raw", original);
  m_card.emplace(path, 0, 128, m_sram);
  EXPECT_EQ(m_card->GetSizeMbits(), 4) << "the file's size wins over the setting";
  EXPECT_EQ(Image(*m_card, 4 * MBIT_SIZE), original);
  const u8 byte = 0x99;
  m_card->Write(100, 1, &byte);
  m_card.reset();
  original[100] = 0x99;
  EXPECT_EQ(ReadAll(path), original);
  EXPECT_FALSE(std::filesystem::exists(File::GetTempFilenameForAtomicWrite(path)));
}

TEST_F(GCMemcardRawTest, AFileThatIsNoCardImageIsNeverTouched)
{
  AlertRecorder alerts;
  const std::vector<u8> original(1000, 0x42);
  const std::string path = m_scratch.Write("notes.raw", original);
  m_card.emplace(path, 0, 4, m_sram);
  EXPECT_TRUE(alerts.Saw("is not a memory card image"));
  const u8 byte = 1;
  m_card->Write(0, 1, &byte);
  m_card.reset();
  EXPECT_EQ(ReadAll(path), original);
}

TEST_F(GCMemcardRawTest, AFailedWriteKeepsWhatIsThere)
{
  // A folder where the image should be: the rename over it fails.
  const std::string path = m_scratch.File("card.raw");
  std::filesystem::create_directories(std::filesystem::path(path) / "keep");
  m_card.emplace(path, 0, 4, m_sram);
  m_card.reset();
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path) / "keep"));
  EXPECT_FALSE(std::filesystem::exists(File::GetTempFilenameForAtomicWrite(path)));
}

TEST_F(GCMemcardRawTest, WithoutSaveWritingTheFileIsNeverCreated)
{
  Config::SetCurrent(Config::SESSION_SAVE_DATA_WRITABLE, false);
  const std::string path = m_scratch.File("card.raw");
  m_card.emplace(path, 0, 4, m_sram);
  const u8 byte = 1;
  m_card->Write(0, 1, &byte);
  m_card.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(GCMemcardRawTest, SavestatesRoundTripAndRefuseAnotherCardSize)
{
  m_card.emplace(m_scratch.File("a.raw"), 0, 4, m_sram);
  const u8 byte = 0x77;
  m_card->Write(12345, 1, &byte);
  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { m_card->DoState(p); });
  EXPECT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_card->DoState(p); }));
  EXPECT_EQ(SaveToBuffer([this](PointerWrap& p) { m_card->DoState(p); }), saved);

  MemoryCard other(m_scratch.File("b.raw"), 0, 8, m_sram);
  const std::vector<u8> before = Image(other, 8 * MBIT_SIZE);
  EXPECT_FALSE(LoadFromBuffer(saved, [&other](PointerWrap& p) { other.DoState(p); }));
  EXPECT_EQ(Image(other, 8 * MBIT_SIZE), before);
}
