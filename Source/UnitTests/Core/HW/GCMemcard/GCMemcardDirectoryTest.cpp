#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/IOFile.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/GCMemcard/GCIFile.h"
#include "Core/HW/GCMemcard/GCMemcard.h"
#include "Core/HW/GCMemcard/GCMemcardDirectory.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using namespace Memcard;

constexpr u32 kGame = 0x444B564E;  // "DKVN"
constexpr u32 kOther = 0x47414C45; // "GALE"

std::vector<u8> ReadAll(const std::string& path)
{
  File::IOFile file(path, "rb");
  std::vector<u8> bytes(file.IsOpen() ? file.GetSize() : 0);
  file.ReadBytes(bytes.data(), bytes.size());
  return bytes;
}

SaveEntry Entry(u32 game, const std::string& name, u16 count)
{
  SaveEntry entry;
  std::memset(&entry, 0, sizeof(entry));
  Common::PutBE32(entry.m_gamecode.data(), game);
  std::memcpy(entry.m_makercode.data(), "01", 2);
  std::memcpy(entry.m_filename.data(), name.data(), std::min<std::size_t>(name.size(), 32));
  Common::PutBE16(entry.m_block_count.data(), count);
  return entry;
}

std::vector<GCMBlock> Blocks(u16 count, u8 seed)
{
  std::vector<GCMBlock> blocks(count);
  for (u16 i = 0; i < count; ++i)
    blocks[i].fill(static_cast<u8>(seed + i));
  return blocks;
}

class GCMemcardDirectoryTest : public ConsoleFixture
{
protected:
  std::string Folder() const { return m_scratch.Path().string() + "/"; }

  void WriteSave(const std::string& file, const SaveEntry& entry, u16 blocks, u8 seed = 0x10)
  {
    ASSERT_TRUE(WriteGciFile(Folder() + file, entry, Blocks(blocks, seed)));
  }

  void Open(u16 mbits = 16)
  {
    ExpansionInterface::CardFormatInfo info{};
    Common::PutBE16(info.size_mbits.data(), mbits);
    m_card.emplace(m_system.GetExpansionInterface(), Folder(), 0, info, kGame);
  }

  template <typename Block> Block ReadBlock(u32 block)
  {
    Block value;
    EXPECT_EQ(m_card->Read(block * BLOCK_SIZE, BLOCK_SIZE, reinterpret_cast<u8*>(&value)),
              static_cast<s32>(BLOCK_SIZE));
    return value;
  }
  template <typename Block> void WriteBlock(u32 block, const Block& value)
  {
    m_card->Write(block * BLOCK_SIZE, BLOCK_SIZE, reinterpret_cast<const u8*>(&value));
  }

  // What the guest's card library does to create a save: the backup table and directory, one
  // update ahead, then the data.
  void GuestCreates(const SaveEntry& entry, u8 fill)
  {
    const BlockAlloc bats[] = {ReadBlock<BlockAlloc>(3), ReadBlock<BlockAlloc>(4)};
    const u32 bat_copy = CurrentCopy(bats[0].UpdateCounter(), bats[1].UpdateCounter());
    BlockAlloc bat = bats[bat_copy];
    const u16 first = bat.AllocateContiguous(entry.BlockCount());
    bat.SetUpdateCounter(static_cast<s16>(bat.UpdateCounter() + 1));
    bat.UpdateChecksums();
    WriteBlock(4 - bat_copy, bat);
    const CardDirectory directories[] = {ReadBlock<CardDirectory>(1), ReadBlock<CardDirectory>(2)};
    const u32 dir_copy =
        CurrentCopy(directories[0].UpdateCounter(), directories[1].UpdateCounter());
    CardDirectory directory = directories[dir_copy];
    std::size_t index = 0;
    while (directory.m_dir_entries[index].IsUsed())
      ++index;
    SaveEntry placed = entry;
    placed.SetFirstBlock(first);
    directory.ReplaceEntry(placed, index);
    directory.SetUpdateCounter(static_cast<s16>(directory.UpdateCounter() + 1));
    directory.UpdateChecksums();
    WriteBlock(2 - dir_copy, directory);
    GCMBlock data;
    data.fill(fill);
    for (u16 i = 0; i < entry.BlockCount(); ++i)
      WriteBlock(first + i, data);
  }

  TestPeer::ScratchDir m_scratch;
  std::optional<GCMemcardDirectory> m_card;
};
} // namespace

TEST_F(GCMemcardDirectoryTest, SavesLoadInOrderOnceEachAndWithinTheirRules)
{
  WriteSave("a.gci", Entry(kGame, "save", 2), 2, 0x20);
  WriteSave("b.gci", Entry(kGame, "save", 1), 1);
  SaveEntry huge = Entry(kGame, "huge", 2044);
  ASSERT_TRUE(WriteGciFile(Folder() + "c.gci", huge, {}));
  WriteSave("d.gci", Entry(kGame, "short", 10), 9);
  WriteSave("e.gci", Entry(kOther, "other", 1), 1, 0x50);
  Open();

  const CardDirectory directory = ReadBlock<CardDirectory>(1);
  EXPECT_EQ(directory.CheckForErrors(), CardCheckFlags::None);
  EXPECT_EQ(directory.m_dir_entries[0].FileName(), "save");
  EXPECT_EQ(directory.m_dir_entries[0].BlockCount(), 2) << "the first file of the name wins";
  EXPECT_EQ(directory.m_dir_entries[1].FileName(), "other");
  EXPECT_FALSE(directory.m_dir_entries[2].IsUsed());
  EXPECT_EQ(ReadBlock<GCMBlock>(6)[0], 0x21);
  EXPECT_EQ(ReadBlock<GCMBlock>(7)[0], 0x50);
  EXPECT_EQ(ReadBlock<BlockAlloc>(3).FreeBlocks(), 251 - 3);

  // A block that no save holds reads as 0xFF, and counts nothing.
  std::vector<u8> bytes(16);
  EXPECT_EQ(m_card->Read(100 * BLOCK_SIZE, 16, bytes.data()), 0);
  EXPECT_EQ(bytes, std::vector<u8>(16, 0xFF));
}

TEST_F(GCMemcardDirectoryTest, OtherGamesLeaveATenthOfTheCardFree)
{
  WriteSave("big.gci", Entry(kOther, "big", 55), 55);
  WriteSave("fits.gci", Entry(0x47414C46, "fits", 54), 54);
  Open(4);
  const CardDirectory directory = ReadBlock<CardDirectory>(1);
  EXPECT_EQ(directory.m_dir_entries[0].FileName(), "fits");
  EXPECT_FALSE(directory.m_dir_entries[1].IsUsed());
  m_card.reset();

  Config::SetCurrent(Config::SESSION_GCI_FOLDER_CURRENT_GAME_ONLY, true);
  Open(4);
  EXPECT_FALSE(ReadBlock<CardDirectory>(1).m_dir_entries[0].IsUsed());
}

TEST_F(GCMemcardDirectoryTest, AGuestSaveBecomesAGciFileAndADeletedOneIsRenamed)
{
  Open();
  GuestCreates(Entry(kGame, "progress", 2), 0x6B);
  m_card.reset();

  const std::string path = Folder() + "01-DKVN-progress.gci";
  const std::vector<u8> file = ReadAll(path);
  ASSERT_EQ(file.size(), 64u + 2 * BLOCK_SIZE);
  EXPECT_EQ(file[64 + BLOCK_SIZE], 0x6B);
  EXPECT_EQ(TestPeer::RunLines(fmt::format(
                "/usr/bin/python3 '{}/Core/HW/GCMemcard/MemcardReference.py' check-gci '{}'",
                VELMORA_TEST_SOURCE_DIR, path)),
            std::vector<std::string>{"ok blocks=2"});

  // The next session sees the save; clearing its entry deletes the file at the flush.
  WriteSave("01-DKVN-progress.gci.deleted", Entry(kGame, "old", 1), 1);
  Open();
  CardDirectory directory = ReadBlock<CardDirectory>(1);
  ASSERT_EQ(directory.m_dir_entries[0].FileName(), "progress");
  std::memset(&directory.m_dir_entries[0], 0xFF, sizeof(SaveEntry));
  directory.SetUpdateCounter(1);
  directory.UpdateChecksums();
  WriteBlock(2, directory);
  m_card.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(ReadAll(path + ".deleted"), file);
}

TEST_F(GCMemcardDirectoryTest, ATakenNameGetsZerosAndAnotherSavesFileIsNeverReplaced)
{
  // Files that are not loadable saves but hold the names a new save would get.
  const std::vector<u8> junk(10, 0x4A);
  m_scratch.Write("01-DKVN-x.gci", junk);
  Open();
  GuestCreates(Entry(kGame, "x", 1), 0x01);
  m_card.reset();
  EXPECT_EQ(ReadAll(Folder() + "01-DKVN-x.gci"), junk);
  EXPECT_EQ(ReadAll(Folder() + "01-DKVN-x0.gci").size(), 64u + BLOCK_SIZE);

  for (int zeros = 0; zeros <= 10; ++zeros)
    m_scratch.Write(fmt::format("01-DKVN-y{}.gci", std::string(zeros, '0')), junk);
  Open();
  GuestCreates(Entry(kGame, "y", 1), 0x02);
  m_card.reset();
  for (int zeros = 0; zeros <= 10; ++zeros)
    EXPECT_EQ(ReadAll(Folder() + fmt::format("01-DKVN-y{}.gci", std::string(zeros, '0'))), junk);
}

TEST_F(GCMemcardDirectoryTest, GuestChosenNamesStayInTheFolder)
{
  Open();
  GuestCreates(Entry(kGame, "../x", 1), 0x03);
  GuestCreates(Entry(kGame, "a/b", 1), 0x04);
  m_card.reset();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_scratch.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(m_scratch.Path().parent_path() / "x.gci"));
  for (const std::string& name : names)
    EXPECT_EQ(name.find('/'), std::string::npos);
}

TEST_F(GCMemcardDirectoryTest, SaveListsAndRawCardConversion)
{
  WriteSave("a.gci", Entry(kGame, "one", 1), 1);
  WriteSave("b.gci", Entry(kGame, "one", 1), 1);
  WriteSave("c.gci", Entry(0, "zero", 1), 1);
  WriteSave("d.gci", Entry(kGame, "bad", 2), 1);
  EXPECT_EQ(GCMemcardDirectory::ListGameSaveFiles(Folder(), "DKVN35"),
            std::vector<std::string>{Folder() + "a.gci"});
  EXPECT_EQ(GCMemcardDirectory::ListGameSaveFiles(Folder(), "00000000"),
            std::vector<std::string>{Folder() + "c.gci"});

  // A raw card with one save, made as the guest would through a folder card's own image.
  Open(128);
  GuestCreates(Entry(kGame, "raw", 1), 0x7E);
  std::vector<u8> image(128 * MBIT_SIZE);
  m_card->Read(0, static_cast<s32>(image.size()), image.data());
  m_card.reset();
  const std::string raw = m_scratch.File("card.raw");
  Config::SetCurrent(Config::MAIN_MEMCARD_A_PATH, raw);
  const std::string raw_path = Config::GetMemcardPath(0, std::nullopt, 128);
  m_scratch.Write(std::filesystem::path(raw_path).filename().string(), image);

  const std::string converted = m_scratch.File("converted/");
  ASSERT_TRUE(GCMemcardDirectory::ConvertRawCard(converted, 0, std::nullopt));
  const std::vector<u8> file = ReadAll(converted + "01-DKVN-raw.gci");
  ASSERT_EQ(file.size(), 64u + BLOCK_SIZE);
  EXPECT_EQ(file[64], 0x7E);
  EXPECT_FALSE(GCMemcardDirectory::ConvertRawCard(converted, 1, std::nullopt));
}

TEST_F(GCMemcardDirectoryTest, SavestatesRoundTripAndKeepFilesInTheFolder)
{
  WriteSave("a.gci", Entry(kGame, "state", 1), 1);
  Open();
  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { m_card->DoState(p); });
  EXPECT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_card->DoState(p); }));
  EXPECT_EQ(SaveToBuffer([this](PointerWrap& p) { m_card->DoState(p); }), saved);

  // A count past the directory fails the load.
  const std::size_t count_at = 4 + Folder().size() + 5 * BLOCK_SIZE;
  const u32 huge = 128;
  std::memcpy(&saved[count_at], &huge, sizeof(huge));
  EXPECT_FALSE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_card->DoState(p); }));
}

TEST_F(GCMemcardDirectoryTest, ASaveOfNoBlocksIsRefusedAndLeftAlone)
{
  WriteSave("empty.gci", Entry(kGame, "empty", 0), 0);
  WriteSave("kept.gci", Entry(kGame, "kept", 1), 1, 0x33);
  const std::vector<u8> empty = ReadAll(Folder() + "empty.gci");
  Open();
  const CardDirectory directory = ReadBlock<CardDirectory>(1);
  EXPECT_EQ(directory.m_dir_entries[0].FileName(), "kept");
  EXPECT_FALSE(directory.m_dir_entries[1].IsUsed());
  const BlockAlloc bat = ReadBlock<BlockAlloc>(3);
  EXPECT_EQ(bat.CheckForErrors(16), CardCheckFlags::None);
  EXPECT_EQ(bat.FreeBlocks(), 251 - 1);
  m_card.reset();
  EXPECT_EQ(ReadAll(Folder() + "empty.gci"), empty);
}

// A game that reads a block and writes it back at once: the write must reach the file like
// any other.
TEST_F(GCMemcardDirectoryTest, AWriteToTheBlockReadLastIsFlushed)
{
  WriteSave("a.gci", Entry(kGame, "save", 2), 2, 0x20);
  Open();
  GCMBlock rewritten;
  rewritten.fill(0x77);
  for (const u32 block : {5u, 6u})
  {
    EXPECT_EQ(ReadBlock<GCMBlock>(block)[0], 0x20 + (block - 5));
    WriteBlock(block, rewritten);
  }
  m_card.reset();
  Open();
  EXPECT_EQ(ReadBlock<GCMBlock>(5), rewritten);
  EXPECT_EQ(ReadBlock<GCMBlock>(6), rewritten);
}
