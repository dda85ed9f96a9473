/*
 * Checks how GameCube discs are identified, named and hashed, in part against the output of wit
 * and separately computed digests. GameDisc supplies one game that can be opened through its dol
 * path or its iso path. Special banners and boot records go in as files on that disc. For long
 * hash ranges, a reader in memory stands in for a larger disc and records the longest read, so
 * digest and read size are checked together. The last test uses bare 0x100-byte images to see
 * which volume the factories choose.
 */
#include "DiscIO/Volume/VolumeGC.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/Filesystem.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/LineMatcher.h"

using namespace DiscTest;

namespace
{
// Returns the value from an indented "field: value" line of the dump, or an empty string if there
// is none. The field enters the pattern unescaped, so it must not hold regular expression
// characters. The pattern starts with a newline, so the first line never matches.
std::string DumpField(const std::string& dump, const std::string& field)
{
  const auto match = TestSupport::LineMatcher("\\n  " + field + ":\\s+([^\\n]*)").Search(dump);
  return match ? (*match)[1] : std::string();
}
// A disc in memory that reads as zeros past its bytes up to its stated size, and records the
// longest single read asked of it.
class SparseDiscReader final : public DiscIO::BlobReader
{
public:
  // longest_read belongs to the caller and must outlive the reader, which is handed over to the
  // volume.
  SparseDiscReader(std::vector<u8> bytes, u64 data_size, u64* longest_read)
      : m_bytes(std::move(bytes)), m_data_size(data_size), m_longest_read(longest_read)
  {
  }
  DiscIO::BlobType GetBlobType() const override { return DiscIO::BlobType::Plain; }
  std::unique_ptr<BlobReader> CopyReader() const override { return nullptr; }
  u64 GetRawSize() const override { return m_data_size; }
  u64 GetDataSize() const override { return m_data_size; }
  DiscIO::DataSizeType GetDataSizeType() const override { return DiscIO::DataSizeType::Accurate; }
  u64 GetBlockSize() const override { return 0; }
  bool HasFastRandomAccessInBlock() const override { return true; }
  std::string GetCompressionMethod() const override { return {}; }
  std::optional<int> GetCompressionLevel() const override { return std::nullopt; }
  // The length is recorded before the range check, so refused reads count too. A refused read
  // leaves out untouched.
  bool Read(u64 offset, u64 size, u8* out) override
  {
    *m_longest_read = std::max(*m_longest_read, size);
    // Testing offset first keeps the subtraction from wrapping, where offset + size could
    // overflow. With 64 MiB of data, 8 MiB at offset 60 MiB fails because 4 MiB are left.
    if (offset > m_data_size || size > m_data_size - offset)
      return false;
    for (u64 i = 0; i < size; ++i)
      out[i] = offset + i < m_bytes.size() ? m_bytes[offset + i] : 0;
    return true;
  }

private:
  std::vector<u8> m_bytes;
  u64 m_data_size;
  u64* m_longest_read;
};
} // namespace

TEST(VolumeGC, IdentificationAgreesWithWit)
{
  GameDisc disc;
  const std::string dump = disc.Wit("dump " + Quote(disc.iso));
  // The dump was made from the iso, so opening through the DOL must arrive at the same identity.
  for (const std::string& path : {disc.dol.string(), disc.iso})
  {
    auto volume = DiscIO::CreateDisc(path);
    ASSERT_TRUE(volume) << path;
    // A GameCube disc has no ticket or TMD, so wit prints fillers there; the game ID must match in
    // both the disc and the boot field.
    EXPECT_EQ("disc=" + volume->GetGameID() + ", ticket=...., tmd=-, boot=" + volume->GetGameID(),
              DumpField(dump, "Disc & part IDs"));
    EXPECT_EQ(volume->GetInternalName(), DumpField(dump, "Disc name"));
    EXPECT_EQ(DumpField(dump, "BI2 Region"), "1 [USA]");
    EXPECT_EQ(volume->GetRegion(), DiscIO::Region::NTSC_U);
    EXPECT_EQ(volume->GetCountry(), DiscIO::Country::USA);
    EXPECT_EQ(volume->GetMakerID(), "35");
    EXPECT_EQ(volume->GetRevision(), 0);
    EXPECT_EQ(volume->GetDiscNumber(), 0);
    EXPECT_EQ(volume->GetApploaderDate(DiscIO::PARTITION_NONE), "2026/12/21");
    EXPECT_EQ(volume->GetVolumeType(), DiscIO::Platform::GameCubeDisc);
    EXPECT_FALSE(volume->IsUnofficialDisc());
    EXPECT_FALSE(volume->IsNKitImage());
    EXPECT_EQ(volume->GetTitleDatabaseID(), "DKVN35");

    u8 byte = 0x5A;
    EXPECT_FALSE(volume->Read(0, 1, &byte, DiscIO::Partition(0)));
    EXPECT_EQ(byte, 0x5A);
  }
}

TEST(VolumeGC, BannerNamesAndPicture)
{
  GameDisc disc;
  auto volume = DiscIO::CreateDisc(disc.dol.string());
  ASSERT_TRUE(volume);
  using DiscIO::Language;
  EXPECT_EQ(volume->GetShortNames(),
            (std::map<Language, std::string>{{Language::English, "Velmora"}}));
  EXPECT_EQ(volume->GetShortMakers(),
            (std::map<Language, std::string>{{Language::English, "Tidecoat Works"}}));
  EXPECT_EQ(volume->GetLongNames(),
            (std::map<Language, std::string>{{Language::English, kGameName}}));
  EXPECT_TRUE(volume->GetLongMakers().empty());
  EXPECT_EQ(volume->GetDescriptions(),
            (std::map<Language, std::string>{{Language::English, "A voyage."}}));
  u32 width = 0, height = 0;
  const std::vector<u32> pixels = volume->GetBanner(&width, &height);
  EXPECT_EQ(width, 96u);
  EXPECT_EQ(height, 32u);
  ASSERT_EQ(pixels.size(), 96u * 32u);
  EXPECT_EQ(pixels.front(), 0xFFFF0000u);
  EXPECT_EQ(pixels.back(), 0xFFFF0000u);
}

TEST(VolumeGC, InvalidBannersAreReportedAndEmpty)
{
  struct Case
  {
    std::vector<u8> banner;
    const char* message;
  };
  std::vector<u8> bnr2_magic = MakeBanner();
  std::memcpy(bnr2_magic.data(), "BNR2", 4);
  std::vector<u8> too_long = MakeBanner();
  too_long.push_back(0);
  // The message prints the magic as a little-endian number, so "BNR2" (42 4E 52 32) appears as
  // 0x32524e42. That banner keeps the 0x1960 bytes of a BNR1 banner, which do not fit its magic.
  // The second has the right magic and one byte too many. Two bytes cannot even hold the magic and
  // give the read error.
  const Case cases[] = {
      {bnr2_magic, "Invalid opening.bnr. Type: 0x32524e42 Size: 0x1960"},
      {too_long, "Invalid opening.bnr. Type: 0x31524e42 Size: 0x1961"},
      {{'B', 'N'}, "Could not read opening.bnr."},
  };
  for (const Case& c : cases)
  {
    GameDisc disc(std::vector<GameFile>{{"opening.bnr", c.banner}});
    auto volume = DiscIO::CreateDisc(disc.dol.string());
    ASSERT_TRUE(volume);
    // Capture starts once the disc is open, so the message has to come from loading the banner on
    // request. width starts at 1, so a 0 shows that the failed load wrote it.
    DiscLogCapture log;
    u32 width = 1, height = 1;
    EXPECT_TRUE(volume->GetBanner(&width, &height).empty());
    EXPECT_EQ(width, 0u);
    EXPECT_TRUE(volume->GetShortNames().empty());
    const std::string text = log.Take();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

TEST(VolumeGC, MediaBoardDiscsAreRecognisedByTheirBootRecord)
{
  std::vector<u8> boot_id(0x1E0, 0);
  std::memcpy(boot_id.data(), "BTID", 4);
  // These two letters return in the middle of the game ID GABP6E, and the text at 0x80 becomes the
  // internal name.
  boot_id[0x32] = 'A';
  boot_id[0x33] = 'B';
  boot_id[0x38] = 12;
  boot_id[0x60] = 'S';
  std::memcpy(boot_id.data() + 0x80, "Board Game", 10);

  GameDisc disc(std::vector<GameFile>{{"boot.id", boot_id}, {"opening.bnr", MakeBanner()}});
  auto volume = DiscIO::CreateDisc(disc.dol.string());
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->GetVolumeType(), DiscIO::Platform::Triforce);
  EXPECT_EQ(volume->GetRegion(), DiscIO::Region::PAL);
  EXPECT_EQ(volume->GetGameID(), "GABP6E");
  EXPECT_EQ(volume->GetInternalName(), "Board Game");
  // The disc does hold a well-formed opening.bnr, so empty names without a log line mean that it
  // was passed over, not rejected.
  DiscLogCapture log;
  EXPECT_TRUE(volume->GetShortNames().empty());
  EXPECT_EQ(log.Take().find("opening.bnr"), std::string::npos);

  // Three bytes, or other letters, are no boot record.
  for (const std::vector<u8>& not_a_record :
       {std::vector<u8>{'B', 'T', 'I'}, std::vector<u8>{'B', 'T', 'I', 'X'}})
  {
    GameDisc other(std::vector<GameFile>{{"boot.id", not_a_record}});
    EXPECT_EQ(DiscIO::CreateDisc(other.dol.string())->GetVolumeType(),
              DiscIO::Platform::GameCubeDisc);
  }
}

TEST(VolumeGC, SyncHashCoversTheBootStructuresAndBanner)
{
  GameDisc disc;
  auto volume = DiscIO::CreateDisc(disc.iso);
  ASSERT_TRUE(volume);
  const std::string listing = disc.Wit("files -ll " + Quote(disc.iso));
  std::string ranges;
  // SHA-1 depends on order, so the ranges must follow the order of the hash: DOL, file system
  // table, banner.
  for (const char* name : {"sys/main.dol", "sys/fst.bin", "files/opening.bnr"})
  {
    // Captures the hexadecimal offset, marked by a plus sign, and the hexadecimal size. Both are
    // turned into decimal below because the script parses them with int().
    const TestSupport::LineMatcher line(
        std::string(R"(\n\s*([0-9a-f]+)\+\s+([0-9a-f]+)\s+\d+\s+P-DKVN/)") + name);
    const auto match = line.Search(listing);
    ASSERT_TRUE(match) << name;
    ranges += " " + std::to_string(std::stoull((*match)[1], nullptr, 16)) + ":" +
              std::to_string(std::stoull((*match)[2], nullptr, 16));
  }
  // The first range runs from the start of the disc to the end of the apploader at 0x2440, whose
  // 0x160 bytes are a 0x20 header, 0x100 of code and a 0x40 trailer.
  const std::string script = "import hashlib,sys\n"
                             "d=open(sys.argv[1],'rb').read()\n"
                             "h=hashlib.sha1(d[:0x2440+0x160])\n"
                             "for r in sys.argv[2:]:\n"
                             "  o,s=map(int,r.split(':'));h.update(d[o:o+s])\n"
                             "print(h.hexdigest().upper())\n";
  const std::string expected =
      Shell("python3 -c " + Quote(script) + " " + Quote(disc.iso) + ranges);
  EXPECT_EQ(Common::SHA1::DigestToString(volume->GetSyncHash()) + "\n", expected);
}

// Sizes in the disc's headers decide how much the sync hash reads: a long range is read in
// bounded pieces and hashes as if read whole; a range past the disc adds nothing.
TEST(VolumeGC, SyncHashReadsLongRangesInPieces)
{
  GameDisc disc;
  const std::vector<u8> iso = ReadFile(disc.iso);
  constexpr u64 kDataSize = 64 << 20;
  const auto hash_with_apploader_code = [&](u32 code_size, u64* longest)
  {
    std::vector<u8> bytes = iso;
    // This is the code size in the apploader's header, 0x14 bytes past its start at 0x2440.
    PutBE32(bytes, 0x2454, code_size);
    auto volume = DiscIO::CreateDisc(std::make_unique<SparseDiscReader>(bytes, kDataSize, longest));
    EXPECT_TRUE(volume);
    return volume ? volume->GetSyncHash() : Common::SHA1::Digest{};
  };

  // The apploader claims 40 MiB: the range runs over the DOL, the table and the files.
  u64 longest = 0;
  const u32 code_size = 40 << 20;
  const Common::SHA1::Digest digest = hash_with_apploader_code(code_size, &longest);
  EXPECT_LE(longest, u64{1} << 20);

  std::vector<u8> whole = iso;
  PutBE32(whole, 0x2454, code_size);
  // Zeros up to the stated size match what SparseDiscReader delivers past its bytes, so this copy
  // holds the same disc in full.
  whole.resize(kDataSize, 0);
  // The unpatched disc can supply the offsets and sizes, since a changed code size moves neither
  // the DOL, the table nor the banner.
  auto volume = DiscIO::CreateDisc(disc.iso);
  ASSERT_TRUE(volume);
  std::vector<u8> fed(whole.begin(), whole.begin() + 0x2440 + 0x20 + code_size + 0x40);
  for (const auto& [offset, size] :
       {std::pair<u64, u64>{
            *DiscIO::GetBootDOLOffset(*volume, DiscIO::PARTITION_NONE),
            *DiscIO::GetBootDOLSize(*volume, DiscIO::PARTITION_NONE,
                                    *DiscIO::GetBootDOLOffset(*volume, DiscIO::PARTITION_NONE))},
        {*DiscIO::GetFSTOffset(*volume, DiscIO::PARTITION_NONE),
         *DiscIO::GetFSTSize(*volume, DiscIO::PARTITION_NONE)},
        {volume->GetFileSystem(DiscIO::PARTITION_NONE)
             ->FindFileInfoByPath("opening.bnr")
             ->GetOffset(),
         volume->GetFileSystem(DiscIO::PARTITION_NONE)
             ->FindFileInfoByPath("opening.bnr")
             ->GetSize()}})
  {
    // These ranges are hashed again although the long first range already covers them.
    fed.insert(fed.end(), whole.begin() + offset, whole.begin() + offset + size);
  }
  EXPECT_EQ(Common::SHA1::DigestToString(digest),
            Common::SHA1::DigestToString(Common::SHA1::CalculateDigest(fed)));

  // An apploader that would run past the end of the disc: its range is left out entirely.
  longest = 0;
  // The range would end at 0x2440 + 0x20 + (size - 0x2000) + 0x40, which is 0x4A0 bytes past the
  // end of the disc.
  const Common::SHA1::Digest past_end = hash_with_apploader_code(kDataSize - 0x2000, &longest);
  EXPECT_LE(longest, u64{1} << 20);
  // The disc header and the apploader form one range, so both drop out and the digest starts with
  // the DOL.
  fed.erase(fed.begin(), fed.begin() + 0x2440 + 0x20 + code_size + 0x40);
  EXPECT_EQ(Common::SHA1::DigestToString(past_end),
            Common::SHA1::DigestToString(Common::SHA1::CalculateDigest(fed)));
}

TEST(Volume, FactoriesTellDiscsApart)
{
  TempFolder temp;
  std::vector<u8> image(0x100, 0);
  WriteFile(temp / "none.iso", image);
  EXPECT_FALSE(DiscIO::CreateDisc(temp / "none.iso"));
  EXPECT_FALSE(DiscIO::CreateVolume(temp / "none.iso"));

  // The Wii word wins over the GameCube word.
  PutBE32(image, 0x18, 0x5D1C9EA3);
  PutBE32(image, 0x1C, 0xC2339F3D);
  WriteFile(temp / "both.iso", image);
  std::unique_ptr<DiscIO::BlobReader> reader = DiscIO::CreateBlobReader(temp / "both.iso");
  const auto wii = DiscIO::CreateDiscFromReader(reader);
  ASSERT_TRUE(wii);
  EXPECT_EQ(wii->GetVolumeType(), DiscIO::Platform::WiiDisc);
  EXPECT_FALSE(reader) << "the volume took the reader";

  // A disc without a valid table has no file system and no banner, but keeps its identity.
  PutBE32(image, 0x18, 0);
  // The length is given because the text holds a zero byte. The two unprintable bytes come out as
  // dashes in GAL--P.
  std::memcpy(image.data(), "GAL\x00\x01P", 6);
  image[7] = 0x30;
  WriteFile(temp / "gc.iso", image);
  auto volume = DiscIO::CreateDisc(temp / "gc.iso");
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->GetGameID(), "GAL--P");
  EXPECT_EQ(volume->GetRevision(), 0x30);
  EXPECT_FALSE(volume->GetFileSystem(DiscIO::PARTITION_NONE));
  EXPECT_TRUE(volume->IsUnofficialDisc());
  EXPECT_EQ(volume->GetTitleDatabaseID(), "");
  EXPECT_EQ(volume->GetRegion(), DiscIO::Region::Unknown); // the image ends before 0x458
}
