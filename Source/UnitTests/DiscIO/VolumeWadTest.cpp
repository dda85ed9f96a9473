/*
 * Checks WAD volumes built by a packer script, which also reports where it put each section.
 * PackedWad runs the script in its own temporary folder, reads that layout back and loads the
 * matching keys; a test may then patch bytes in the file before it calls Open. The tests compare
 * the volume's answers with the raw file, try content hashes and common key indexes, and put
 * impossible sizes in the header. In those last cases the volume still opens, and the sections it
 * cannot read come back empty or invalid.
 */
#include "DiscIO/Volume/VolumeWad.h"

#include <sstream>

#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "DiscIO/Wii/KeyStore.h"
#include "TestSupport/Disc/DiscFixture.h"

using namespace DiscTest;

namespace
{
const std::string kPacker = std::string(VELMORA_TEST_SOURCE_DIR) + "/DiscIO/wii_packer.py";

// A WAD from the reference packer, with the packer's keys loaded and its layout read back.
struct PackedWad
{
  // The packer prints groups of four words: kind, name, hexadecimal offset and size. The loop
  // reads words, not lines, so other output would shift the groups; the size is read just to keep
  // them aligned. stderr is merged in so that an error message reaches the assertion.
  explicit PackedWad(const std::string& flags = "")
  {
    bool ok = false;
    const std::string out = Shell("python3 " + Quote(kPacker) + " wad " + Quote(path) + " " +
                                      Quote(keys) + " " + flags + " 2>&1",
                                  &ok);
    EXPECT_TRUE(ok) << out;
    std::istringstream lines(out);
    std::string kind, name, offset, size;
    while (lines >> kind >> name >> offset >> size)
    {
      const u64 at = std::stoull(offset, nullptr, 16);
      if (kind == "section")
        sections[name] = at;
      else
        content_offsets.push_back(at);
    }
    // Open passes no keys, so they must be loaded before it is called.
    IOS::ES::LoadCommonKeys(keys);
  }

  std::unique_ptr<DiscIO::Volume> Open() const { return DiscIO::CreateVolume(path); }

  // Changes the file on disk, so it must run before Open. offset + 4 must not exceed the file
  // size.
  void PatchBE32(u64 offset, u32 value) const
  {
    std::vector<u8> file = ReadFile(path);
    Common::PutBE32(file.data() + offset, value);
    WriteFile(path, file);
  }

  // temp is declared first because path and keys are built from it, and members are initialised in
  // declaration order.
  TempFolder temp;
  std::string path = temp / "title.wad";
  std::string keys = temp / "keys.txt";
  std::map<std::string, u64> sections;
  std::vector<u64> content_offsets;
};

u8 TicketKeyIndex(const std::vector<u8>& ticket)
{
  // A ticket too short to hold the index gives 0xFF, which no test expects, so the comparison
  // fails without reading out of range.
  return ticket.size() > 0x1F1 ? ticket[0x1F1] : 0xFF;
}
} // namespace

// One content of 0x100 bytes: the sections where the 64-byte alignment puts them, and what the
// volume reads from each.
TEST(VolumeWAD, ReadsThePackersSections)
{
  const PackedWad wad;
  // Each start is rounded up to a multiple of 64. The ticket's 0x2A4 bytes end at 0xCE4, so the
  // TMD starts at 0xD00; its 0x1E4 + 0x24 bytes end at 0xF08, so the data starts at 0xF40.
  EXPECT_EQ(wad.sections, (std::map<std::string, u64>{{"header", 0},
                                                      {"certs", 0x40},
                                                      {"ticket", 0xA40},
                                                      {"tmd", 0xD00},
                                                      {"data", 0xF40},
                                                      {"banner", 0x1040}}));
  const auto volume = wad.Open();
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->GetVolumeType(), DiscIO::Platform::WiiWAD);
  const std::vector<u8> file = ReadFile(wad.path);

  EXPECT_EQ(volume->GetContentOffsets(), wad.content_offsets);
  // Content is returned as stored in the file, still encrypted.
  EXPECT_EQ(volume->GetContent(0), std::vector<u8>(file.begin() + 0xF40, file.begin() + 0x1040));
  EXPECT_TRUE(volume->GetContent(7).empty());
  EXPECT_EQ(volume->GetCertificateChain(DiscIO::PARTITION_NONE),
            std::vector<u8>(file.begin() + 0x40, file.begin() + 0xA40));
  // A WAD has no partition 0. The ticket is returned regardless, while the calls below answer with
  // no title ID, a failed read and the maker "00".
  EXPECT_EQ(volume->GetTicket(DiscIO::Partition(0)).GetBytes(),
            std::vector<u8>(file.begin() + 0xA40, file.begin() + 0xA40 + 0x2A4));

  EXPECT_EQ(volume->GetTitleID(DiscIO::PARTITION_NONE), 0x0001000157564c41u);
  EXPECT_EQ(volume->GetTitleID(DiscIO::Partition(0)), std::nullopt);
  u8 byte;
  EXPECT_FALSE(volume->Read(0, 1, &byte, DiscIO::Partition(0)));
  EXPECT_EQ(volume->GetGameID(), "WVLA01");
  EXPECT_EQ(volume->GetTitleDatabaseID(), "WVLA");
  EXPECT_EQ(volume->GetMakerID(), "01");
  EXPECT_EQ(volume->GetMakerID(DiscIO::Partition(0)), "00");
  EXPECT_EQ(volume->GetRevision(), 0x102);
  EXPECT_EQ(volume->GetRegion(), DiscIO::Region::NTSC_U);
  EXPECT_EQ(volume->GetFileSystem(DiscIO::PARTITION_NONE), nullptr);
  EXPECT_EQ(volume->GetLongNames(), (std::map<DiscIO::Language, std::string>{
                                        {DiscIO::Language::Japanese, "Velmora Channel"},
                                        {DiscIO::Language::English, "Velmora Kanal"}}));
  EXPECT_EQ(volume->GetDataSize(), file.size());
}

TEST(VolumeWAD, FactoryTestsTheHeaderKind)
{
  const PackedWad wad;
  // "ib" is the other kind the factory takes; any other letters are no WAD.
  for (const auto& [kind, accepted] : {std::pair{0x6962u, true}, {0x4973u, true}, {0x4974u, false}})
  {
    std::vector<u8> file = ReadFile(wad.path);
    Common::PutBE16(file.data() + 4, static_cast<u16>(kind));
    WriteFile(wad.path, file);
    EXPECT_EQ(DiscIO::CreateWAD(wad.path) != nullptr, accepted) << std::hex << kind;
    EXPECT_EQ(DiscIO::CreateVolume(wad.path) != nullptr, accepted) << std::hex << kind;
  }
  EXPECT_EQ(DiscIO::CreateDisc(wad.path), nullptr);
}

TEST(VolumeWAD, ContentIntegrity)
{
  const PackedWad wad("--contents=300,1234");
  const auto volume = wad.Open();
  ASSERT_TRUE(volume);
  const IOS::ES::TMDReader& tmd = volume->GetTMD(DiscIO::PARTITION_NONE);
  const std::vector<IOS::ES::Content> contents = tmd.GetContents();
  ASSERT_EQ(contents.size(), 2u);
  const IOS::ES::TicketReader& ticket = volume->GetTicket(DiscIO::PARTITION_NONE);
  for (const IOS::ES::Content& content : contents)
  {
    std::vector<u8> bytes = volume->GetContent(content.index);
    // Content is stored padded to 64 bytes: 300 becomes 320 and 1234 becomes 1280.
    ASSERT_EQ(bytes.size(), (content.size + 63) & ~u64{63});
    EXPECT_TRUE(volume->CheckContentIntegrity(content, bytes, ticket));
    // The padding after the content is not hashed; the content's own last byte is.
    std::vector<u8> flipped = bytes;
    flipped[content.size - 1] ^= 0x80;
    EXPECT_FALSE(volume->CheckContentIntegrity(content, flipped, ticket));
    bytes.pop_back();
    // The content's own bytes are all still there, 319 being more than 300; the buffer is refused
    // for its length.
    EXPECT_FALSE(volume->CheckContentIntegrity(content, bytes, ticket));
  }
  // Content 1 checked against content 0's entry.
  EXPECT_FALSE(volume->CheckContentIntegrity(contents[0], volume->GetContent(1), ticket));
}

// The ticket's common key index against the key its title key was made with.
TEST(VolumeWAD, TicketWithFixedCommonKey)
{
  struct Case
  {
    const char* flags;
    u8 expected_index;
    bool logs;
  };
  // encrypt-index is the key the title key was made with, ticket-index the one the ticket claims.
  // A key passes if the smallest content, decrypted with it, matches its hash. With content 2
  // corrupt, content 1 is still good and index 0 is found. With content 1 corrupt no key passes,
  // so the ticket keeps index 1 and the failure is logged.
  const Case cases[] = {
      {"--encrypt-index=0 --ticket-index=0", 0, false},
      {"--encrypt-index=0 --ticket-index=1", 0, false},
      {"--encrypt-index=1 --ticket-index=0", 1, false},
      {"--encrypt-index=1 --ticket-index=5", 1, false},
      {"--encrypt-index=0 --ticket-index=5", 0, false},
      // Only tickets without a signature are changed.
      {"--encrypt-index=0 --ticket-index=1 --signed", 1, false},
      // The key test uses the smallest content, the earlier one of two equal sizes.
      {"--encrypt-index=0 --ticket-index=1 --contents=300,100,100 --corrupt=2", 0, false},
      {"--encrypt-index=0 --ticket-index=1 --contents=300,100,100 --corrupt=1", 1, true},
  };
  for (const Case& c : cases)
  {
    const PackedWad wad(c.flags);
    DiscLogCapture log;
    const auto volume = wad.Open();
    ASSERT_TRUE(volume) << c.flags;
    const std::vector<u8> fixed = volume->GetTicketWithFixedCommonKey();
    EXPECT_EQ(TicketKeyIndex(fixed), c.expected_index) << c.flags;
    std::vector<u8> expected = volume->GetTicket(DiscIO::PARTITION_NONE).GetBytes();
    // Replacing one byte of the volume's own ticket shows that nothing but the index differs.
    expected[0x1F1] = c.expected_index;
    EXPECT_EQ(fixed, expected) << c.flags;
    EXPECT_EQ(log.Contains("Couldn't find valid common key for WAD file (1 specified)"), c.logs)
        << c.flags;
  }
}

TEST(VolumeWAD, NamesAndMakerChecks)
{
  {
    // A disc title's WAD, not a channel: its banner's names are not its names.
    const PackedWad wad("--title-id=0001000057564c45");
    const auto volume = wad.Open();
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->GetLongNames().empty());
    EXPECT_EQ(volume->GetRegion(), DiscIO::Region::Unknown);
  }
  {
    const PackedWad wad("--title-id=0001000157564c45");
    std::vector<u8> file = ReadFile(wad.path);
    // This clears the second of the TMD's two maker characters; the volume then answers "00"
    // rather than half an ID. The country still follows the last letter of the title ID, 0x45 or
    // E.
    file[0xD00 + 0x199] = 0;
    WriteFile(wad.path, file);
    const auto volume = wad.Open();
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->GetMakerID(), "00");
    EXPECT_EQ(volume->GetCountry(), DiscIO::Country::USA);
  }
}

// Header sizes are the file's own claims: sums are 64 bits wide, and a section the file cannot
// hold is unreadable and not allocated.
TEST(VolumeWAD, HeaderSizesAreBoundByTheFile)
{
  {
    // In 32 bits this chain size would align to 0 and put the ticket at 0x40, where a copy of
    // the ticket waits.
    const PackedWad wad;
    std::vector<u8> file = ReadFile(wad.path);
    std::copy(file.begin() + 0xA40, file.begin() + 0xA40 + 0x2A4, file.begin() + 0x40);
    // 0xFFFFFFC1 + 63 is 0x100000000, which is 0 in 32 bits. In 64 bits the ticket lands at
    // 0x100000040, past the end of the file.
    Common::PutBE32(file.data() + 0x08, 0xFFFFFFC1);
    WriteFile(wad.path, file);
    DiscLogCapture log;
    const auto volume = wad.Open();
    ASSERT_TRUE(volume);
    EXPECT_FALSE(volume->GetTicket(DiscIO::PARTITION_NONE).IsValid());
    EXPECT_FALSE(volume->GetTMD(DiscIO::PARTITION_NONE).IsValid());
    EXPECT_TRUE(volume->GetCertificateChain(DiscIO::PARTITION_NONE).empty());
    EXPECT_EQ(volume->GetTitleID(DiscIO::PARTITION_NONE), std::nullopt);
    EXPECT_TRUE(volume->GetContentOffsets().empty());
    EXPECT_TRUE(log.Contains("lies past the end of the file"));
  }
  {
    const PackedWad wad;
    // This is the ticket's size. With no readable ticket there is no index to correct, so the
    // result is empty.
    wad.PatchBE32(0x10, 0xFFFFFFF0);
    const auto volume = wad.Open();
    ASSERT_TRUE(volume);
    EXPECT_FALSE(volume->GetTicket(DiscIO::PARTITION_NONE).IsValid());
    EXPECT_TRUE(volume->GetTicketWithFixedCommonKey().empty());
  }
  {
    // A content larger than the file.
    const PackedWad wad;
    std::vector<u8> file = ReadFile(wad.path);
    // The first content entry sits at 0x1E4 in the TMD, with its 64-bit size 8 bytes in. The
    // content's offset stays 0xF40 because it follows from the sections before it, not from its
    // own size.
    Common::PutBE64(file.data() + 0xD00 + 0x1E4 + 8, 0xFFFFFFFFFFFFFFF0);
    WriteFile(wad.path, file);
    const auto volume = wad.Open();
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->GetContent(0).empty());
    EXPECT_EQ(volume->GetContentOffsets(), std::vector<u64>{0xF40});
    EXPECT_EQ(TicketKeyIndex(volume->GetTicketWithFixedCommonKey()), 0);
  }
  {
    const PackedWad wad;
    // 0x49E5 is 18917, one byte more than 0x1E4 + 512 * 0x24, the length of a TMD with 512
    // contents.
    wad.PatchBE32(0x14, 0x49E5);
    DiscLogCapture log;
    const auto volume = wad.Open();
    ASSERT_TRUE(volume);
    EXPECT_TRUE(log.Contains("TMD is too large: 18917 bytes"));
    EXPECT_TRUE(volume->GetTicket(DiscIO::PARTITION_NONE).IsValid());
    // The chain comes back empty although its own size field is untouched, while the ticket stays
    // valid.
    EXPECT_TRUE(volume->GetCertificateChain(DiscIO::PARTITION_NONE).empty());
    EXPECT_EQ(volume->GetGameID(), "");
    EXPECT_EQ(volume->GetRevision(), std::nullopt);
    EXPECT_EQ(volume->GetRegion(), DiscIO::Region::Unknown);
    EXPECT_EQ(volume->GetCountry(), DiscIO::Country::Unknown);
  }
}
