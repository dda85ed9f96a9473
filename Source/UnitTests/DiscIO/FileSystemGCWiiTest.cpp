/*
 * Builds file system tables by hand, wraps them in a minimal disc image and checks how the parser
 * reads or refuses them. MakeFST turns a list of entries and a block of names into table bytes,
 * TableDisc writes these to a temporary image and opens it as a raw volume, and Parse gives the
 * file system under test. Valid tables are searched by path and by data offset. Broken ones must
 * give an invalid file system, a log message naming the reason and lookups that find nothing.
 */
#include "DiscIO/Volume/FileSystemGCWii.h"

#include <gtest/gtest.h>

#include "DiscIO/Volume/VolumeDisc.h"
#include "TestSupport/Disc/DiscFixture.h"

using namespace DiscTest;

namespace
{
constexpr u32 kFSTAddress = 0x3000;

// For a file, data is its offset and size its length. For a folder, data is the index of the
// parent entry and size is the index just past its last descendant, so the root's size is the
// number of entries.
struct Entry
{
  u8 type;
  u32 name_offset;
  u32 data;
  u32 size;
};

std::vector<u8> MakeFST(const std::vector<Entry>& entries, const std::string& names)
{
  std::vector<u8> fst(12 * entries.size() + names.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i)
  {
    PutBE32(fst, 12 * i, entries[i].name_offset);
    // The type shares its four bytes with the name offset and replaces the top one, so it must be
    // written after the offset. Name offsets therefore have 24 usable bits.
    fst[12 * i] = entries[i].type;
    PutBE32(fst, 12 * i + 4, entries[i].data);
    PutBE32(fst, 12 * i + 8, entries[i].size);
  }
  std::copy(names.begin(), names.end(), fst.begin() + 12 * entries.size());
  return fst;
}

// A GameCube image holding only a header and the given table; wii switches the magic word.
class TableDisc
{
public:
  // A zero fst_size_field means the real table size goes into the header; another value lets a
  // test claim a size that the image does not hold.
  explicit TableDisc(const std::vector<u8>& fst, bool wii = false, u64 fst_size_field = 0)
  {
    std::vector<u8> image(kFSTAddress + fst.size() + 0x100, 0);
    std::memcpy(image.data(), "DKVN35", 6);
    PutBE32(image, wii ? 0x18 : 0x1C, wii ? 0x5D1C9EA3 : 0xC2339F3D);
    // A Wii header stores the address and size divided by four, so 0x3000 is written as 0xC00. A
    // Wii table must then have a length divisible by four, or the shift drops its last bytes.
    PutBE32(image, 0x424, kFSTAddress >> (wii ? 2 : 0));
    const u64 size = fst_size_field ? fst_size_field : fst.size();
    PutBE32(image, 0x428, static_cast<u32>(size >> (wii ? 2 : 0)));
    std::copy(fst.begin(), fst.end(), image.begin() + kFSTAddress);
    WriteFile(m_temp / "table.iso", image);
    std::unique_ptr<DiscIO::BlobReader> reader = DiscIO::CreateBlobReader(m_temp / "table.iso");
    // A Wii image has no volume here; the file system is read through a raw volume instead.
    m_volume = std::make_unique<RawVolume>(std::move(reader));
  }

  // The file system receives a bare pointer to the volume owned here, so keep the TableDisc alive
  // while the result is in use.
  DiscIO::FileSystemGCWii Parse() const { return {m_volume.get(), DiscIO::PARTITION_NONE}; }

private:
  // The smallest disc volume over a reader, for tables that no real volume would keep.
  class RawVolume final : public DiscIO::VolumeDisc
  {
  public:
    explicit RawVolume(std::unique_ptr<DiscIO::BlobReader> reader) : m_reader(std::move(reader)) {}
    // The partition is ignored: offsets go straight to the image, which has no partitions.
    bool Read(u64 offset, u64 length, u8* buffer, const DiscIO::Partition&) const override
    {
      return m_reader->Read(offset, length, buffer);
    }
    const DiscIO::FileSystem* GetFileSystem(const DiscIO::Partition&) const override
    {
      return nullptr;
    }
    u32 GetOffsetShift() const override
    {
      // Recognises the magic word the constructor put at 0x18, so the shift used for reading
      // undoes the one used for writing.
      return ReadSwapped<u32>(0x18, DiscIO::PARTITION_NONE) == 0x5D1C9EA3 ? 2 : 0;
    }
    std::string GetTitleDatabaseID(const DiscIO::Partition&) const override { return {}; }
    std::vector<u32> GetBanner(u32*, u32*) const override { return {}; }
    DiscIO::Platform GetVolumeType() const override { return DiscIO::Platform::GameCubeDisc; }
    bool IsUnofficialDisc() const override { return false; }
    DiscIO::Region GetRegion() const override { return DiscIO::Region::NTSC_U; }
    DiscIO::BlobType GetBlobType() const override { return m_reader->GetBlobType(); }
    u64 GetDataSize() const override { return m_reader->GetDataSize(); }
    DiscIO::DataSizeType GetDataSizeType() const override { return m_reader->GetDataSizeType(); }
    u64 GetRawSize() const override { return m_reader->GetRawSize(); }
    const DiscIO::BlobReader& GetBlobReader() const override { return *m_reader; }
    Common::SHA1::Digest GetSyncHash() const override { return {}; }

  private:
    std::unique_ptr<DiscIO::BlobReader> m_reader;
  };

  // Declared before the volume so that it is destroyed after it: the reader is released before the
  // folder holding its image goes away.
  TempFolder m_temp;
  std::unique_ptr<RawVolume> m_volume;
};

// root { a.bin @0x8000+0x10, DIR { x.bin @0x10000+4, x.bin(second) @0x10000+4 }, b.bin @0x9000+1 }
std::vector<u8> SampleFST()
{
  // The explicit length of 30 keeps the embedded nulls, the literal's own terminator included;
  // without it the string would end after the first name. The names start at 0, 6, 10, 16 and 22,
  // which are the name offsets used below.
  const std::string names = std::string("a.bin\0DIR\0x.bin\0X.BIN\0b.bin\0\0", 30);
  return MakeFST({{1, 0, 0, 6},
                  {0, 0, 0x8000, 0x10},
                  {1, 6, 0, 5},
                  {0, 10, 0x10000, 4},
                  {0, 16, 0x10000, 4},
                  {0, 22, 0x9000, 1}},
                 names);
}
} // namespace

TEST(FileSystemGCWii, FindsFilesByPathAndOffset)
{
  TableDisc disc(SampleFST());
  const DiscIO::FileSystemGCWii file_system = disc.Parse();
  ASSERT_TRUE(file_system.IsValid());

  for (const char* root_path : {"", "/", "//"})
    EXPECT_TRUE(file_system.FindFileInfoByPath(root_path)->IsRoot()) << root_path;
  const auto a = file_system.FindFileInfoByPath("/A.BIN");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetOffset(), 0x8000u);
  EXPECT_EQ(a->GetPath(), "a.bin");
  EXPECT_TRUE(file_system.FindFileInfoByPath("a.bin/"));
  // A backslash does not separate folders, whereas doubled and trailing slashes are tolerated.
  EXPECT_FALSE(file_system.FindFileInfoByPath("dir\\x.bin"));
  const auto x = file_system.FindFileInfoByPath("dir//x.bin");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->GetPath(), "DIR/x.bin");
  EXPECT_EQ(file_system.FindFileInfoByPath("DIR")->GetPath(), "DIR/");
  EXPECT_EQ(file_system.FindFileInfoByPath("DIR")->GetTotalChildren(), 2u);

  struct OffsetCase
  {
    u64 offset;
    const char* path; // null: no file
  };
  // A file covers its offset up to, but not including, offset plus size: a.bin spans 0x8000 to
  // 0x800F, so 0x8010 finds nothing. Two entries share 0x10000, and the first one, DIR/x.bin, is
  // the answer for 0x10003.
  const OffsetCase cases[] = {
      {0x7FFF, nullptr}, {0x8000, "a.bin"},      {0x800F, "a.bin"},  {0x8010, nullptr},
      {0x9000, "b.bin"}, {0x10003, "DIR/x.bin"}, {0x10004, nullptr},
  };
  for (const OffsetCase& c : cases)
  {
    const auto found = file_system.FindFileInfoByOffset(c.offset);
    EXPECT_EQ(found ? found->GetPath() : "", c.path ? c.path : "") << c.offset;
  }
}

TEST(FileSystemGCWii, RejectsInconsistentTables)
{
  struct Case
  {
    const char* message;
    std::vector<u8> fst;
  };
  std::vector<Case> cases;
  // One byte short of the 12-byte root entry.
  cases.push_back({"File system is too small", std::vector<u8>(11, 0)});
  // With no names, the last byte of the table is the low byte of the root's size, which is 1 and
  // not null.
  cases.push_back({"File system does not end with a null byte",
                   MakeFST({{1, 0, 0, 1}}, "")}); // the table an empty folder would give
  cases.push_back(
      {"File system root is not a directory", MakeFST({{0, 0, 0, 1}}, std::string(1, '\0'))});
  // Nine entries would need 9 * 12 = 108 bytes, but the table has 12 + 4 = 16.
  cases.push_back({"File system has too many entries for its size",
                   MakeFST({{1, 0, 0, 9}}, std::string(4, '\0'))});
  cases.push_back({"Impossibly large name offset in file system",
                   MakeFST({{1, 0, 0, 2}, {0, 50, 0, 1}}, std::string("a\0", 2))});
  // The folder at index 1 names entry 5 as its parent, though its parent is the root, entry 0.
  cases.push_back({"Incorrect parent offset in file system",
                   MakeFST({{1, 0, 0, 2}, {1, 0, 5, 2}}, std::string("a\0", 2))});
  // A folder's end index must lie past its own index. Here entry 1 ends at 1; in the next case it
  // ends at 3, beyond the root's end of 2.
  cases.push_back({"Impossibly small directory size in file system",
                   MakeFST({{1, 0, 0, 2}, {1, 0, 0, 1}}, std::string("a\0", 2))});
  cases.push_back({"Impossibly large directory size in file system",
                   MakeFST({{1, 0, 0, 2}, {1, 0, 0, 3}}, std::string("a\0", 2))});
  for (const Case& c : cases)
  {
    TableDisc disc(c.fst);
    // The reason is logged while Parse builds the file system, so the capture must exist before
    // that call.
    DiscLogCapture log;
    const DiscIO::FileSystemGCWii file_system = disc.Parse();
    EXPECT_FALSE(file_system.IsValid()) << c.message;
    EXPECT_NE(log.Take().find(c.message), std::string::npos) << c.message;
    EXPECT_FALSE(file_system.FindFileInfoByPath("a"));
    EXPECT_FALSE(file_system.FindFileInfoByOffset(0));
    // Walking the root of an invalid table finds nothing rather than reading outside it.
    EXPECT_EQ(file_system.GetRoot().begin(), file_system.GetRoot().end());
    EXPECT_EQ(file_system.GetRoot().GetName(), "");
  }
}

TEST(FileSystemGCWii, SizeLimitIsChecked)
{
  // A table size field beyond 128 MiB is refused before anything is allocated.
  TableDisc disc(MakeFST({{1, 0, 0, 1}}, std::string(1, '\0')), false, 0x8000001);
  DiscLogCapture log;
  EXPECT_FALSE(disc.Parse().IsValid());
  EXPECT_NE(log.Take().find("File system is abnormally large! Aborting loading"),
            std::string::npos);

  // A size within the limit but beyond the image is refused as unreadable.
  TableDisc short_disc(MakeFST({{1, 0, 0, 1}}, std::string(1, '\0')), false, 0x8000000);
  // 0x8000000 is exactly 128 MiB and passes the limit, so the failure comes from the read: the
  // image is only 0x3000 + 13 + 0x100 = 12557 bytes long.
  EXPECT_FALSE(short_disc.Parse().IsValid());
  EXPECT_NE(log.Take().find("Couldn't read file system table"), std::string::npos);
}

TEST(FileSystemGCWii, DeepNestingDoesNotExhaustTheStack)
{
  // 200000 folders, each the only child of the one before it, then one file.
  constexpr u32 kDepth = 200000;
  std::vector<Entry> entries;
  // The count covers the root, 200000 folders and the file. The folders share this end index
  // because the file at the bottom is the last descendant of them all.
  entries.push_back({1, 0, 0, kDepth + 2});
  for (u32 i = 1; i <= kDepth; ++i)
    entries.push_back({1, 0, i - 1, kDepth + 2});
  entries.push_back({0, 0, 0x8000, 1});
  TableDisc disc(MakeFST(entries, std::string("d\0", 2)));
  const DiscIO::FileSystemGCWii file_system = disc.Parse();
  EXPECT_TRUE(file_system.IsValid());
  const auto file = file_system.FindFileInfoByOffset(0x8000);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->IsDirectory());
  // Entries all use the name "d", so the path is 200000 times "d/" plus a final "d", or 400001
  // characters.
  EXPECT_EQ(file->GetPath().size(), 2 * kDepth + 1);
}

TEST(FileSystemGCWii, WiiOffsetsAreShifted)
{
  // Two entries and four name bytes make 28 bytes, which survives the division by four in the
  // header. The file's data field 0x1000 is likewise in units of four bytes and comes back as
  // 0x4000.
  const std::vector<u8> fst = MakeFST({{1, 0, 0, 2}, {0, 0, 0x1000, 8}}, std::string("f\0\0\0", 4));
  TableDisc disc(fst, true);
  const DiscIO::FileSystemGCWii file_system = disc.Parse();
  ASSERT_TRUE(file_system.IsValid());
  EXPECT_EQ(file_system.FindFileInfoByPath("f")->GetOffset(), 0x4000u);
}

TEST(FileSystemGCWii, ShiftJISNamesCompareInUTF8)
{
  // テスト.bin in Shift-JIS, as iconv writes it.
  const std::string utf8 = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.BIN";
  const std::string sjis = Shell("printf '%s' " + Quote(utf8) + " | iconv -f UTF-8 -t CP932");
  // Three two-byte characters plus ".BIN" make 10 bytes; another length means the conversion did
  // not run as expected, and the test stops here.
  ASSERT_EQ(sjis.size(), 10u);
  TableDisc disc(MakeFST({{1, 0, 0, 2}, {0, 0, 0x8000, 1}}, sjis + std::string(1, '\0')));
  const DiscIO::FileSystemGCWii file_system = disc.Parse();
  ASSERT_TRUE(file_system.IsValid());
  // The lookup uses lower-case ".bin" against a stored ".BIN", so both the character conversion
  // and the case folding must work. GetName still returns the stored case.
  const auto file = file_system.FindFileInfoByPath("\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.bin");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetName(), utf8);
  EXPECT_FALSE(file_system.FindFileInfoByPath("\xE3\x83\x86\xE3\x82\xB9.bin"));
}
