// The append-only cache file: records read back in order, damaged files read up to their last
// good record (later appends replace what followed it), and files of another build or key size
// started anew.

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/LinearDiskCache.h"
#include "TestSupport/TempFolder.h"

namespace
{
struct Key
{
  u32 a;
  u32 b;
  bool operator==(const Key&) const = default;
};

using Record = std::pair<Key, std::string>;

class Collector final : public Common::LinearDiskCacheReader<Key>
{
public:
  void Read(const Key& key, const u8* value, u32 value_size) override
  {
    records.emplace_back(key, std::string(reinterpret_cast<const char*>(value), value_size));
  }
  std::vector<Record> records;
};

constexpr std::size_t kHeader = 48;
// Value length, key, value, entry number.
constexpr std::size_t RecordSize(std::size_t value_size)
{
  return 4 + sizeof(Key) + value_size + 4;
}

const std::vector<Record> kRecords = {{{1, 2}, "first"}, {{3, 4}, "second value"}, {{5, 6}, "3"}};

class LinearDiskCacheTest : public ::testing::Test
{
protected:
  std::string Path() const { return m_folder / "test.cache"; }

  void WriteRecords()
  {
    Common::LinearDiskCache<Key> cache;
    Collector collector;
    ASSERT_EQ(cache.OpenAndRead(Path(), collector), 0u);
    for (const auto& [key, value] : kRecords)
      cache.Append(key, reinterpret_cast<const u8*>(value.data()), static_cast<u32>(value.size()));
    cache.Sync();
  }

  std::vector<Record> ReadBack(u32* count = nullptr)
  {
    Common::LinearDiskCache<Key> cache;
    Collector collector;
    const u32 read = cache.OpenAndRead(Path(), collector);
    if (count)
      *count = read;
    return collector.records;
  }

  std::string Bytes() const
  {
    std::string bytes;
    File::ReadFileToString(Path(), bytes);
    return bytes;
  }

  TempFolder m_folder;
};
} // namespace

TEST_F(LinearDiskCacheTest, RecordsComeBackInOrderBehindTheBuildsHeader)
{
  Collector nothing;
  Common::LinearDiskCache<Key> fresh;
  EXPECT_EQ(fresh.OpenAndRead(Path(), nothing), 0u);
  fresh.Close();
  const std::string header = Bytes();
  ASSERT_EQ(header.size(), kHeader) << "a new file holds the header alone";
  EXPECT_EQ(header.substr(0, 4), "DCAC");
  EXPECT_EQ(header[4], static_cast<char>(sizeof(Key)));
  EXPECT_EQ(header[6], 1) << "value elements are bytes";
  const auto expected = Common::LinearDiskCache<Key>::ExpectedHeader();
  EXPECT_EQ(std::memcmp(header.data(), &expected, kHeader), 0);

  WriteRecords();
  u32 count = 0;
  EXPECT_EQ(ReadBack(&count), kRecords);
  EXPECT_EQ(count, 3u);
  const std::string bytes = Bytes();
  // The entry numbers run from 1.
  u32 first_number = 0;
  std::memcpy(&first_number, bytes.data() + kHeader + RecordSize(5) - 4, 4);
  EXPECT_EQ(first_number, 1u);

  // Appends after reading continue the numbering.
  {
    Common::LinearDiskCache<Key> cache;
    Collector collector;
    cache.OpenAndRead(Path(), collector);
    const u8 value[] = {'x'};
    cache.Append({7, 8}, value, 1);
  }
  const std::vector<Record> four = ReadBack();
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four.back(), (Record{{7, 8}, "x"}));
}

// Each row damages the file of three records; reading keeps what precedes the damage, and the
// next append overwrites whatever followed the last good record.
TEST_F(LinearDiskCacheTest, DamagedFilesAreReadToTheirLastGoodRecord)
{
  const std::size_t second_end = kHeader + RecordSize(5) + RecordSize(12);
  struct Row
  {
    const char* name;
    std::function<void(std::string&)> damage;
    std::size_t good_records;
  };
  const Row rows[] = {
      {"a short last record", [](std::string& b) { b.resize(b.size() - 2); }, 2},
      {"a last value length past the end", [=](std::string& b) { b[second_end] = 100; }, 2},
      {"an entry-number gap", [=](std::string& b) { b[second_end - 4] = 3; }, 1},
      {"a value length of zero shifts the record",
       [](std::string& b) { std::memset(b.data() + kHeader, 0, 4); }, 0},
      {"a value length that overflows 32 bits",
       [](std::string& b) { std::memset(b.data() + kHeader, 0xFF, 4); }, 0},
      {"trailing bytes shorter than a length", [](std::string& b) { b += "ab"; }, 3},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    File::Delete(Path());
    WriteRecords();
    std::string bytes = Bytes();
    row.damage(bytes);
    ASSERT_TRUE(File::WriteStringToFile(Path(), bytes));

    const std::vector<Record> read = ReadBack();
    ASSERT_EQ(read.size(), row.good_records);
    for (std::size_t i = 0; i < read.size(); ++i)
      EXPECT_EQ(read[i], kRecords[i]);

    // An append lands right after the last good record and reads back as its successor.
    {
      Common::LinearDiskCache<Key> cache;
      Collector collector;
      cache.OpenAndRead(Path(), collector);
      const u8 value[] = {'n', 'e', 'w'};
      cache.Append({9, 9}, value, 3);
    }
    const std::vector<Record> again = ReadBack();
    ASSERT_EQ(again.size(), row.good_records + 1);
    EXPECT_EQ(again.back(), (Record{{9, 9}, "new"}));
  }
}

TEST_F(LinearDiskCacheTest, OtherBuildsAndKeySizesStartTheFileAnew)
{
  const std::vector<std::function<void(std::string&)>> damage = {
      [](std::string& b) { b[8] ^= 1; },              // another build's revision
      [](std::string& b) { b[4] = sizeof(Key) + 4; }, // another key size
      [](std::string& b) { b[0] = 'X'; },             // not a cache file
      [](std::string& b) { b.resize(kHeader - 1); },  // a short header
  };
  for (const auto& change : damage)
  {
    File::Delete(Path());
    WriteRecords();
    std::string bytes = Bytes();
    change(bytes);
    ASSERT_TRUE(File::WriteStringToFile(Path(), bytes));
    EXPECT_TRUE(ReadBack().empty());
    EXPECT_EQ(Bytes().size(), kHeader) << "recreated with a fresh header";
  }

  // A cache of another key type refuses the file as well.
  WriteRecords();
  struct WideKey
  {
    u32 words[3];
  };
  class WideReader final : public Common::LinearDiskCacheReader<WideKey>
  {
  public:
    void Read(const WideKey&, const u8*, u32) override { ++count; }
    int count = 0;
  } reader;
  Common::LinearDiskCache<WideKey> wide;
  EXPECT_EQ(wide.OpenAndRead(Path(), reader), 0u);
  EXPECT_EQ(reader.count, 0);
}
