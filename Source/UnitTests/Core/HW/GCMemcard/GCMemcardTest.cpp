#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/ChunkFile.h"
#include "Common/FileSystem/IOFile.h"
#include "Core/HW/GCMemcard/GCIFile.h"
#include "Core/HW/GCMemcard/GCMemcard.h"
#include "Core/HW/Sram.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

using namespace Memcard;

namespace
{
constexpr std::array<u8, 12> kFlashID = {'O', 'R', 'V', 'E', 'X', 'S', 'L', 'O', 'T', 'A', 0, 0};

// The reference model of the card layout, written in Python from the format alone.
std::vector<std::string> Reference(const std::string& arguments)
{
  return TestPeer::RunLines(
      fmt::format("/usr/bin/python3 '{}/Core/HW/GCMemcard/MemcardReference.py' {}",
                  VELMORA_TEST_SOURCE_DIR, arguments));
}

std::vector<u8> ReadAll(const std::string& path)
{
  File::IOFile file(path, "rb");
  std::vector<u8> bytes(file.GetSize());
  file.ReadBytes(bytes.data(), bytes.size());
  return bytes;
}

std::vector<u8> NewCard(u16 mbits, u64 time)
{
  std::vector<u8> image(std::size_t{mbits} * MBIT_SIZE, 0xFF);
  FormatCardImage(image.data(), kFlashID, mbits, false, {}, 0, time);
  return image;
}

SaveEntry MakeEntry(const char* name, u16 first, u16 count)
{
  SaveEntry entry;
  std::memset(&entry, 0xFF, sizeof(entry));
  std::memcpy(entry.m_gamecode.data(), "DKVN", 4);
  std::memcpy(entry.m_makercode.data(), "35", 2);
  entry.m_filename = {};
  std::memcpy(entry.m_filename.data(), name, std::strlen(name));
  entry.SetFirstBlock(first);
  Common::PutBE16(entry.m_block_count.data(), count);
  return entry;
}

// A 4-Mbit card holding one save of `count` blocks whose bytes count up from `seed`, made
// through the table and directory operations alone.
std::vector<u8> CardWithSave(u16 count, u8 seed)
{
  std::vector<u8> image = NewCard(4, 99);
  BlockAlloc bat;
  std::memcpy(&bat, &image[3 * BLOCK_SIZE], BLOCK_SIZE);
  const u16 first = bat.AllocateContiguous(count);
  CardDirectory directory;
  std::memcpy(&directory, &image[BLOCK_SIZE], BLOCK_SIZE);
  EXPECT_TRUE(directory.ReplaceEntry(MakeEntry("save", first, count), 0));
  for (u32 copy = 0; copy < 2; ++copy)
  {
    std::memcpy(&image[(1 + copy) * BLOCK_SIZE], &directory, BLOCK_SIZE);
    std::memcpy(&image[(3 + copy) * BLOCK_SIZE], &bat, BLOCK_SIZE);
  }
  for (u32 i = 0; i < count * BLOCK_SIZE; ++i)
    image[first * BLOCK_SIZE + i] = static_cast<u8>(seed + i / BLOCK_SIZE + i);
  return image;
}
} // namespace

TEST(GCMemcardTest, NewCardsOfEverySizeMatchTheReferenceAndItsChecks)
{
  const TestPeer::ScratchDir scratch;
  const std::pair<u16, u16> table_sums[] = {{0x003F, 0xEFC3}, {0x007F, 0xEF83}, {0x00FF, 0xEF03},
                                            {0x01FF, 0xEE03}, {0x03FF, 0xEC03}, {0x07FF, 0xE803}};
  for (std::size_t i = 0; i < CARD_SIZES_MBIT.size(); ++i)
  {
    const u16 mbits = CARD_SIZES_MBIT[i];
    const std::vector<u8> image = NewCard(mbits, 0x12345678 + i);
    const std::string ours = scratch.Write(fmt::format("ours{}.raw", mbits), image);
    const std::string theirs = scratch.File(fmt::format("ref{}.raw", mbits));
    Reference(fmt::format("new-card {} {} '{}'", mbits, 0x12345678 + i, theirs));
    EXPECT_EQ(ReadAll(theirs), image) << mbits;
    EXPECT_EQ(Reference(fmt::format("check '{}'", ours)),
              std::vector<std::string>{
                  fmt::format("flags=0x00 valid=1 saves=0 free={}", SaveBlocksOfCard(mbits))});

    BlockAlloc bat;
    std::memcpy(&bat, &image[3 * BLOCK_SIZE], BLOCK_SIZE);
    EXPECT_EQ(Common::GetBE16(bat.m_checksum.data()), table_sums[i].first) << mbits;
    EXPECT_EQ(Common::GetBE16(bat.m_checksum_inv.data()), table_sums[i].second) << mbits;
    const auto [flags, card] = GCMemcard::Open(ours);
    EXPECT_EQ(flags, CardCheckFlags::None) << mbits;
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->GetSizeMbits(), mbits);
  }
  // An empty directory's pair, and nothing written through a null destination.
  const CardDirectory empty = CardDirectory::MakeEmpty();
  EXPECT_EQ(Common::GetBE16(empty.m_checksum.data()), 0xF003);
  EXPECT_EQ(Common::GetBE16(empty.m_checksum_inv.data()), 0x0000);
  FormatCardImage(nullptr, kFlashID, 4, false, {}, 0, 0);
}

TEST(GCMemcardTest, DamagedImagesGiveTheirFlagsAndOnlyUsableOnesOpen)
{
  const TestPeer::ScratchDir scratch;
  const std::vector<std::string> cases =
      Reference(fmt::format("damaged '{}'", scratch.Path().string()));
  ASSERT_GE(cases.size(), 10u);
  for (const std::string& line : cases)
  {
    char name[64];
    u32 flags = 0;
    int opens = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%63s %u %d", name, &flags, &opens), 3) << line;
    const std::string path = scratch.File(std::string(name) + ".raw");
    const std::vector<u8> before = ReadAll(path);
    const auto [result, card] = GCMemcard::Open(path);
    EXPECT_EQ(static_cast<u32>(result), flags) << name;
    EXPECT_EQ(card.has_value(), opens != 0) << name;
    // A repair stays in memory: the user's file is never touched.
    EXPECT_EQ(ReadAll(path), before) << name;
  }

  const auto missing = GCMemcard::Open(scratch.File("missing.raw"));
  EXPECT_EQ(missing.first, CardCheckFlags::OpenFailed);
  EXPECT_FALSE(missing.second.has_value());
}

TEST(GCMemcardTest, OneDamagedCopyIsRepairedAheadAndCountersCompareSigned)
{
  const TestPeer::ScratchDir scratch;
  Reference(fmt::format("damaged '{}'", scratch.Path().string()));

  const auto [flags, card] = GCMemcard::Open(scratch.File("dir0_bad_checksum.raw"));
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->GetActiveDirectory(), 0u);
  EXPECT_EQ(card->GetDirectory(0).UpdateCounter(), 1);
  EXPECT_EQ(std::memcmp(&card->GetDirectory(0), &card->GetDirectory(1), 8186), 0);
  EXPECT_EQ(card->GetDirectory(0).CheckForErrors(), CardCheckFlags::None);

  const auto counters = GCMemcard::Open(scratch.File("counter_7fff_8000.raw"));
  ASSERT_TRUE(counters.second.has_value());
  EXPECT_EQ(counters.second->GetActiveDirectory(), 0u);
  EXPECT_EQ(CurrentCopy(-32768, 0x7FFF), 1u);
  EXPECT_EQ(CurrentCopy(3, 3), 0u);
}

TEST(GCMemcardTest, AllocationChainsContiguousBlocksOrRefuses)
{
  BlockAlloc bat = BlockAlloc::MakeNew(4);
  EXPECT_EQ(bat.FreeBlocks(), 59);
  EXPECT_EQ(bat.LastAllocated(), 4);
  EXPECT_EQ(bat.AllocateContiguous(3), 5);
  EXPECT_EQ(bat.NextBlockOf(5), 6);
  EXPECT_EQ(bat.NextBlockOf(6), 7);
  EXPECT_EQ(bat.NextBlockOf(7), 0xFFFF);
  EXPECT_EQ(bat.FreeBlocks(), 56);
  EXPECT_EQ(bat.LastAllocated(), 7);
  EXPECT_EQ(bat.CheckForErrors(4), CardCheckFlags::None);

  const BlockAlloc before = bat;
  EXPECT_EQ(bat.AllocateContiguous(57), 0xFFFF);
  EXPECT_EQ(std::memcmp(&before, &bat, sizeof(bat)), 0);
  EXPECT_EQ(bat.NextBlockOf(4), 0);
  EXPECT_EQ(bat.NextBlockOf(4092), 0);
  EXPECT_EQ(bat.CheckForErrors(0), CardCheckFlags::BadSize);
  EXPECT_EQ(bat.CheckForErrors(257), CardCheckFlags::BadSize);

  // A table whose last-allocated field points past the map allocates nothing.
  BlockAlloc damaged = BlockAlloc::MakeNew(128);
  Common::PutBE16(damaged.m_last_allocated.data(), 4095);
  EXPECT_EQ(damaged.AllocateContiguous(1), 0xFFFF);

  CardDirectory directory = CardDirectory::MakeEmpty();
  EXPECT_FALSE(directory.ReplaceEntry(MakeEntry("x", 5, 1), 127));
  EXPECT_TRUE(directory.ReplaceEntry(MakeEntry("x", 5, 1), 126));
  EXPECT_EQ(directory.CheckForErrors(), CardCheckFlags::None);
  EXPECT_EQ(directory.UpdateCounter(), 0);
}

TEST(GCMemcardTest, ExtractedSaveWritesAGciFileThatReadsBack)
{
  const TestPeer::ScratchDir scratch;
  const std::string path = scratch.Write("card.raw", CardWithSave(3, 0x40));
  EXPECT_EQ(Reference(fmt::format("check '{}'", path)),
            std::vector<std::string>{"flags=0x00 valid=1 saves=1 free=56"});
  const auto [flags, card] = GCMemcard::Open(path);
  ASSERT_TRUE(card.has_value());
  EXPECT_FALSE(card->ExtractSave(1).has_value());
  EXPECT_FALSE(card->ExtractSave(127).has_value());
  const auto save = card->ExtractSave(0);
  ASSERT_TRUE(save.has_value());
  ASSERT_EQ(save->second.size(), 3u);
  EXPECT_EQ(save->second[2][0], static_cast<u8>(0x40 + 2));

  const std::string gci = scratch.File(MakeSaveFileName(save->first) + ".gci");
  EXPECT_EQ(MakeSaveFileName(save->first), "35-DKVN-save");
  ASSERT_TRUE(WriteGciFile(gci, save->first, save->second));
  EXPECT_EQ(Reference(fmt::format("check-gci '{}'", gci)), std::vector<std::string>{"ok blocks=3"});

  GCIFile file;
  file.m_filename = gci;
  ASSERT_TRUE(file.ReadHeader());
  EXPECT_TRUE(file.m_gci_header.SameSave(save->first));
  ASSERT_TRUE(file.ReadBlocks());
  EXPECT_EQ(file.m_save_data, save->second);

  // A file two blocks long whose entry claims three is refused and keeps no blocks.
  std::vector<u8> short_gci = ReadAll(gci);
  short_gci.resize(64 + 2 * BLOCK_SIZE);
  GCIFile invalid;
  invalid.m_filename = scratch.Write("short.gci", short_gci);
  ASSERT_TRUE(invalid.ReadHeader());
  LogCapture log({"EXI"});
  EXPECT_FALSE(invalid.ReadBlocks());
  EXPECT_TRUE(invalid.m_save_data.empty());
  EXPECT_TRUE(log.Contains("was not loaded because it is an invalid GCI."));
}

TEST(GCMemcardTest, AFailedGciWriteKeepsTheOldFile)
{
  const TestPeer::ScratchDir scratch;
  const std::string gci = scratch.Write("old.gci", std::vector<u8>(64 + BLOCK_SIZE, 0x11));
  std::filesystem::permissions(scratch.Path(), std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_exec);
  const bool written = WriteGciFile(gci, MakeEntry("new", 5, 0), {});
  std::filesystem::permissions(scratch.Path(), std::filesystem::perms::owner_all);
  // Root ignores the folder's permissions; the old file is then replaced whole.
  if (!written)
    EXPECT_EQ(ReadAll(gci), std::vector<u8>(64 + BLOCK_SIZE, 0x11));
  else
    EXPECT_EQ(ReadAll(gci).size(), 64u);
  EXPECT_FALSE(WriteGciFile(scratch.File("missing/dir/x.gci"), MakeEntry("x", 5, 0), {}));
}

TEST(GCMemcardTest, GuestChosenNamesStayOneFileInTheFolder)
{
  for (const char* name : {"../x", "a/b", "..", "/abs"})
  {
    const std::string file = MakeSaveFileName(MakeEntry(name, 5, 1));
    EXPECT_EQ(file.find('/'), std::string::npos) << name;
    EXPECT_NE(file, "..");
  }
}

TEST(GCMemcardTest, GciSavestateRoundTripsAndRefusesHugeCounts)
{
  GCIFile file;
  file.m_gci_header = MakeEntry("state", 5, 2);
  file.m_save_data.assign(2, GCMBlock{});
  file.m_save_data[1][7] = 0x5A;
  file.m_used_blocks = {5, 6};
  file.m_dirty = true;
  file.m_filename = "35-DKVN-state.gci";

  std::vector<u8> buffer(64 + 1 + 4 + file.m_filename.size() + 4 + 2 * BLOCK_SIZE + 4 + 4);
  u8* write_ptr = buffer.data();
  PointerWrap writer(&write_ptr, buffer.size(), PointerWrap::Mode::Write);
  file.DoState(writer);
  ASSERT_TRUE(writer.IsWriteMode());
  ASSERT_EQ(write_ptr, buffer.data() + buffer.size());

  GCIFile loaded;
  u8* read_ptr = buffer.data();
  PointerWrap reader(&read_ptr, buffer.size(), PointerWrap::Mode::Read);
  loaded.DoState(reader);
  ASSERT_TRUE(reader.IsReadMode());
  EXPECT_EQ(loaded.m_save_data, file.m_save_data);
  EXPECT_EQ(loaded.m_used_blocks, file.m_used_blocks);
  EXPECT_EQ(loaded.m_filename, file.m_filename);
  EXPECT_TRUE(loaded.m_dirty);
  EXPECT_EQ(loaded.IndexOfBlock(6), 1);
  EXPECT_EQ(loaded.IndexOfBlock(9), -1);

  // A block count above the largest card's fails the load instead of allocating.
  const std::size_t count_offset = 64 + 1 + 4 + file.m_filename.size();
  const u32 huge = 2044;
  std::memcpy(&buffer[count_offset], &huge, sizeof(huge));
  GCIFile refused;
  read_ptr = buffer.data();
  PointerWrap bad_reader(&read_ptr, buffer.size(), PointerWrap::Mode::Read);
  refused.DoState(bad_reader);
  EXPECT_FALSE(bad_reader.IsReadMode());
  EXPECT_TRUE(refused.m_save_data.empty());
}

TEST(GCMemcardTest, AFormattedCardGivesItsFlashIDBack)
{
  const std::array<u8, 12> flash_id = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60,
                                       0x70, 0x80, 0x90, 0xA0, 0xB0, 0xFE};
  for (const u64 time : {u64{0}, u64{1}, u64{0x0123456789ABCDEF}, ~u64{0}})
  {
    std::vector<u8> image(5 * BLOCK_SIZE);
    FormatCardImage(image.data(), flash_id, 16, true, {1, 2, 3, 4}, 3, time);
    for (u8 slot = 0; slot < 2; ++slot)
    {
      Sram sram = SRAM::MakeDefault();
      SRAM::SetCardFlashID(sram, image.data(), slot);
      EXPECT_EQ(sram.settings_ex.flash_id[slot], flash_id) << time;
      u8 sum = 0;
      for (u8 byte : flash_id)
        sum = static_cast<u8>(sum + byte);
      EXPECT_EQ(sram.settings_ex.flash_id_checksum[slot], static_cast<u8>(sum ^ 0xFF));
    }
    CardHeader header;
    std::memcpy(&header, image.data(), sizeof(header));
    EXPECT_TRUE(header.IsShiftJIS());
    EXPECT_EQ(header.m_data.sram_bias, (std::array<u8, 4>{1, 2, 3, 4}));
    EXPECT_EQ(Common::GetBE32(header.m_data.sram_language.data()), 3u);
    EXPECT_EQ(header.CheckForErrors(16), CardCheckFlags::None);
  }
}
