/*
 * Tests the reader that presents an extracted game folder, or an opened volume, as one disc image.
 * The GameCube tests compare its layout and file contents with what wit reports and extracts, then
 * vary single input files such as the boot header and the apploader. The Wii tests have a Python
 * script pack the same folder into a disc and expect equal bytes from the reader, then change
 * partition folders and header files and read the resulting fields. Helpers turn wit's listing and
 * the reader's own file system into maps of the same shape, so whole layouts can be compared at
 * once.
 */
#include "DiscIO/Blob/DirectoryBlob.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "DiscIO/Wii/KeyStore.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/LineMatcher.h"

using namespace DiscTest;
namespace fs = std::filesystem;

namespace
{
// Where a file lies on the disc, in bytes. Equality covers both fields, which lets two whole file
// maps be compared in one check.
struct Extent
{
  u64 offset;
  u64 size;
  bool operator==(const Extent&) const = default;
};

// wit prints each Shift-JIS byte as one Latin-1 character; undo that, then decode CP932.
std::string WitNameToUTF8(const std::string& text)
{
  // The first iconv turns each character back into the single byte it stood for, and the second
  // reads those bytes as CP932. The fixed printf format keeps percent signs and backslashes in the
  // text from being interpreted.
  return Shell("printf '%s' " + Quote(text) +
               " | iconv -f UTF-8 -t LATIN1 | iconv -f CP932 -t UTF-8");
}

// Converts the whole listing in one go and then matches it line by line. A line gives a
// hexadecimal offset and size, a decimal number that is skipped, and the path after P-DKVN/. Lines
// of another form, such as headings, are passed over.
std::map<std::string, Extent> WitFileList(const GameDisc& disc)
{
  const std::string listing = WitNameToUTF8(disc.Wit("files -ll " + Quote(disc.iso)));
  std::map<std::string, Extent> files;
  const TestSupport::LineMatcher line(R"(^\s*([0-9a-f]+)\+\s+([0-9a-f]+)\s+\d+\s+P-DKVN/(.*)$)");
  std::istringstream stream(listing);
  for (std::string text; std::getline(stream, text);)
  {
    if (const auto match = line.Match(text))
    {
      files[(*match)[3]] = {std::stoull((*match)[1], nullptr, 16),
                            std::stoull((*match)[2], nullptr, 16)};
    }
  }
  return files;
}

// Every file of the file system by its path, names compared exactly.
std::map<std::string, std::unique_ptr<DiscIO::FileInfo>>
OurFiles(const DiscIO::FileSystem& file_system)
{
  // Walks the tree with a list of pending folders instead of recursion. Clones are stored, so the
  // entries stay usable after the loop has moved on to other children.
  std::map<std::string, std::unique_ptr<DiscIO::FileInfo>> files;
  std::vector<std::unique_ptr<DiscIO::FileInfo>> pending;
  pending.push_back(file_system.GetRoot().Clone());
  while (!pending.empty())
  {
    // Moved out before the pop, which would destroy it, and before the loop below adds to the same
    // vector.
    auto directory = std::move(pending.back());
    pending.pop_back();
    for (const DiscIO::FileInfo& child : *directory)
    {
      if (child.IsDirectory())
        pending.push_back(child.Clone());
      else
        files[child.GetPath()] = child.Clone();
    }
  }
  return files;
}

// Adds the files/ prefix that wit puts before game files, so both maps have the same keys.
std::map<std::string, Extent> OurFileList(const DiscIO::FileSystem& file_system)
{
  std::map<std::string, Extent> files;
  for (const auto& [path, info] : OurFiles(file_system))
    files["files/" + path] = {info->GetOffset(), info->GetSize()};
  return files;
}

// A failed read is reported, but the buffer still comes back at full length, so callers can index
// into it without a check.
std::vector<u8> ReadDisc(DiscIO::BlobReader& reader, u64 offset, u64 size)
{
  std::vector<u8> bytes(size);
  EXPECT_TRUE(reader.Read(offset, size, bytes.data())) << offset << "+" << size;
  return bytes;
}
} // namespace

TEST(DirectoryBlob, LayoutAndFilesAgreeWithWit)
{
  GameDisc disc;
  auto volume = DiscIO::CreateDisc(disc.dol.string());
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->GetBlobType(), DiscIO::BlobType::Directory);
  const DiscIO::FileSystem* file_system = volume->GetFileSystem(DiscIO::PARTITION_NONE);
  ASSERT_TRUE(file_system);

  std::map<std::string, Extent> wit_files = WitFileList(disc);
  const Extent dol = wit_files.at("sys/main.dol");
  const Extent fst = wit_files.at("sys/fst.bin");
  EXPECT_EQ(wit_files.at("sys/apploader.img"), (Extent{0x2440, 0x160}));
  // The DOL starts at least 32 bytes past the apploader, rounded up to 32. The apploader ends at
  // 0x25A0, adding 0x3F gives 0x25DF, and clearing the low five bits gives 0x25C0. The file-system
  // table follows the DOL by the same rule.
  EXPECT_EQ(dol, (Extent{(0x2440 + 0x160 + 0x3F) & ~0x1Full, kDolSize}));
  EXPECT_EQ(fst.offset, (dol.offset + dol.size + 0x3F) & ~0x1Full);
  // The system files were checked above, and our file system does not list them.
  std::erase_if(wit_files, [](const auto& entry) { return !entry.first.starts_with("files/"); });
  EXPECT_EQ(OurFileList(*file_system), wit_files);

  // Every file wit extracts equals what our folder reader and volume present for it.
  const std::string out = disc.temp / "extracted";
  disc.Wit("extract " + Quote(disc.iso) + " " + Quote(out));
  const fs::path root = fs::path(out) / "P-DKVN";
  std::map<std::string, std::vector<u8>> extracted;
  for (const auto& entry : fs::recursive_directory_iterator(root / "files"))
  {
    if (entry.is_regular_file())
      extracted[WitNameToUTF8(fs::relative(entry.path(), root / "files").string())] =
          ReadFile(entry.path());
  }
  ASSERT_EQ(extracted.size(), GameFiles().size());
  const auto our_files = OurFiles(*file_system);
  for (const GameFile& file : GameFiles())
  {
    // Checked first because at() throws for a missing key, which would hide which path was absent.
    ASSERT_TRUE(our_files.contains(file.path)) << file.path;
    const DiscIO::FileInfo* info = our_files.at(file.path).get();
    std::vector<u8> ours(info->GetSize());
    EXPECT_EQ(
        DiscIO::ReadPartitionFile(*volume, DiscIO::PARTITION_NONE, info, ours.data(), ours.size()),
        ours.size());
    EXPECT_EQ(ours, file.bytes) << file.path;
    EXPECT_EQ(extracted[file.path], file.bytes) << file.path;
  }

  auto reader = DiscIO::CreateBlobReader(disc.dol.string());
  EXPECT_EQ(ReadDisc(*reader, dol.offset, dol.size), ReadFile(root / "sys/main.dol"));
  EXPECT_EQ(ReadDisc(*reader, 0x2440, 0x160), ReadFile(root / "sys/apploader.img"));
  EXPECT_EQ(ReadDisc(*reader, 0x440, 0x2000), ReadFile(root / "sys/bi2.bin"));
  EXPECT_EQ(ReadDisc(*reader, fst.offset, fst.size), ReadFile(root / "sys/fst.bin"));
}

TEST(DirectoryBlob, ParsesExtractedGamePaths)
{
  TempFolder temp;
  const std::string base = temp.Path().string();
  // Only folder g gets a boot.bin. The same path under h is refused for that reason alone.
  WriteFile(temp.Path() / "g/sys/boot.bin", MakeBootBin());
  struct Case
  {
    std::string path;
    bool accepted;
    std::string partition_root;
  };
  // Names are matched with case, and a backslash is accepted as the last separator. A bare
  // sys/main.dol has no game folder in front of it, so it is refused.
  const Case cases[] = {
      {base + "/g/sys/main.dol", true, base + "/g/"},
      {base + "/g/sys\\main.dol", true, base + "/g/"},
      {base + "/g/SYS/main.dol", false, ""},
      {base + "/g/sys/main.DOL", false, ""},
      {base + "/h/sys/main.dol", false, ""}, // no boot.bin
      {"sys/main.dol", false, ""},           // 12 characters
  };
  for (const Case& c : cases)
  {
    std::string root, parent;
    EXPECT_EQ(DiscIO::ParseExtractedGamePath(c.path, &root, &parent), c.accepted) << c.path;
    if (c.accepted)
    {
      EXPECT_EQ(root, c.partition_root);
      EXPECT_EQ(parent, base + "/");
    }
  }

  // The parent folder of a relative game folder is empty.
  const fs::path previous = fs::current_path();
  // The working directory belongs to the whole process. The checks below use EXPECT, so a failure
  // still reaches the line that restores it.
  fs::current_path(temp.Path());
  std::string root, parent = "x";
  EXPECT_TRUE(DiscIO::ParseExtractedGamePath("g/sys/main.dol", &root, &parent));
  EXPECT_EQ(root, "g/");
  EXPECT_EQ(parent, "");
  fs::current_path(previous);
}

TEST(DirectoryBlob, BootBinNeedsThirtyTwoBytes)
{
  GameDisc disc(std::vector<GameFile>{});
  const fs::path boot = disc.dol.parent_path() / "boot.bin";
  std::vector<u8> header = MakeBootBin();
  header.resize(31);
  WriteFile(boot, header);
  EXPECT_FALSE(DiscIO::DirectoryBlobReader::Create(disc.dol.string()));

  header.resize(32);
  // Cutting the header to 31 bytes lost the last byte of the word at 0x1C, and growing it put a
  // zero there. The word is written again so that all 32 bytes are as intended.
  PutBE32(header, 0x1C, 0xC2339F3D);
  WriteFile(boot, header);
  auto reader = DiscIO::DirectoryBlobReader::Create(disc.dol.string());
  ASSERT_TRUE(reader);
  const std::vector<u8> presented = ReadDisc(*reader, 0, 0x420);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), presented.begin()));
  EXPECT_TRUE(std::all_of(presented.begin() + 32, presented.end(), [](u8 b) { return b == 0; }));
}

TEST(DirectoryBlob, MalformedApploaderIsReplaced)
{
  for (const int delta : {-1, 0, 1})
  {
    GameDisc disc(std::vector<GameFile>{});
    std::vector<u8> apploader = MakeApploader();
    // The delta is converted to an unsigned value, and for -1 the addition wraps to one less than
    // the size. A longer file ends in 0xAB.
    apploader.resize(apploader.size() + delta, 0xAB);
    WriteFile(disc.dol.parent_path() / "apploader.img", apploader);

    DiscLogCapture log;
    auto reader = DiscIO::CreateBlobReader(disc.dol.string());
    ASSERT_TRUE(reader);
    // The disc header holds the DOL's address at 0x420.
    const u32 dol_address = Common::swap32(ReadDisc(*reader, 0x420, 4).data());
    if (delta == 0)
    {
      EXPECT_EQ(ReadDisc(*reader, 0x2440, apploader.size()), apploader);
      continue;
    }
    EXPECT_NE(log.Take().find("is the wrong size... Is it really an apploader?"),
              std::string::npos);
    // The substitute is 0x20 bytes long and ends at 0x2460. The 32-byte gap and rounding then put
    // the DOL at 0x2480.
    EXPECT_EQ(dol_address, 0x2480u);
    const std::vector<u8> substitute = ReadDisc(*reader, 0x2440, 0x20);
    EXPECT_EQ(Common::swap32(substitute.data() + 0x10), 0xFFFFFFFFu);
    // The first 16 bytes of the given file are kept, and the entry point after them is replaced by
    // 0xFFFFFFFF.
    EXPECT_TRUE(std::equal(substitute.begin(), substitute.begin() + 0x10, apploader.begin()));
    EXPECT_EQ(ReadDisc(*reader, 0x2480, kDolSize), MakeDol());
  }
}

TEST(DirectoryBlob, ReadsZeroGapsAndStopsAtTheEnd)
{
  GameDisc disc;
  auto reader = DiscIO::CreateBlobReader(disc.dol.string());
  ASSERT_TRUE(reader);
  const u64 size = reader->GetDataSize();

  // From the end of the apploader, across the zero gap, into the DOL.
  const u64 apploader_end = 0x2440 + 0x160;
  const u64 dol_address = Common::swap32(ReadDisc(*reader, 0x420, 4).data());
  // The gap runs from 0x25A0 to 0x25C0, so this reads 32 zero bytes and the first 16 of the DOL in
  // one call.
  const std::vector<u8> bytes = ReadDisc(*reader, apploader_end, dol_address - apploader_end + 16);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end() - 16, [](u8 b) { return b == 0; }));
  const std::vector<u8> dol = MakeDol();
  EXPECT_TRUE(std::equal(bytes.end() - 16, bytes.end(), dol.begin()));

  u8 byte;
  EXPECT_TRUE(reader->Read(size - 1, 1, &byte));
  EXPECT_TRUE(reader->Read(size, 0, &byte));
  EXPECT_FALSE(reader->Read(size, 1, &byte));
  EXPECT_FALSE(reader->Read(size - 1, 2, &byte));
  // Offset plus size wraps to 0 here, so a bounds check that just adds the two would let the read
  // through.
  EXPECT_FALSE(reader->Read(1, UINT64_MAX, &byte));

  // A copy reads the same bytes on its own.
  auto copy = reader->CopyReader();
  ASSERT_TRUE(copy);
  EXPECT_EQ(ReadAll(*copy), ReadAll(*reader));
}

TEST(DirectoryBlob, EmptyFilesFolderGivesAValidTable)
{
  GameDisc disc(std::vector<GameFile>{});
  auto volume = DiscIO::CreateDisc(disc.dol.string());
  ASSERT_TRUE(volume);
  const u64 fst_offset = *DiscIO::GetFSTOffset(*volume, DiscIO::PARTITION_NONE);
  const u64 fst_size = *DiscIO::GetFSTSize(*volume, DiscIO::PARTITION_NONE);
  std::vector<u8> fst(fst_size);
  ASSERT_TRUE(volume->Read(fst_offset, fst_size, fst.data(), DiscIO::PARTITION_NONE));
  // The root entry takes 12 bytes: a folder flag of 1, a zero name offset, a zero parent and an
  // entry count of 1, which is the root itself. The last byte is the one-byte name table.
  EXPECT_EQ(fst, (std::vector<u8>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
  // The image's end is rounded up to a multiple of 32 KiB.
  EXPECT_EQ(volume->GetDataSize(), (fst_offset + fst_size + 0x7FFF) & ~0x7FFFull);

  const DiscIO::FileSystem* file_system = volume->GetFileSystem(DiscIO::PARTITION_NONE);
  ASSERT_TRUE(file_system);
  EXPECT_EQ(file_system->GetRoot().begin(), file_system->GetRoot().end());
}

TEST(DirectoryBlob, TableOrderAndFileAlignment)
{
  GameDisc disc({{"b.bin", {1}}, {"A.bin", {2}}, {"_x", {}}, {"a.bin", {3}}, {"c.bin", {4}}});
  auto volume = DiscIO::CreateDisc(disc.dol.string());
  ASSERT_TRUE(volume);
  const DiscIO::FileSystem* file_system = volume->GetFileSystem(DiscIO::PARTITION_NONE);
  ASSERT_TRUE(file_system);
  std::vector<std::string> names;
  std::vector<u64> offsets;
  for (const DiscIO::FileInfo& file : file_system->GetRoot())
  {
    names.push_back(file.GetName());
    offsets.push_back(file.GetOffset());
  }
  // The order matches a comparison in upper case, where the underscore (0x5F) comes after C
  // (0x43). In lower case it would come before a (0x61), and _x would lead. A.bin and a.bin tie in
  // that comparison and come out with the capital first.
  EXPECT_EQ(names, (std::vector<std::string>{"A.bin", "a.bin", "b.bin", "c.bin", "_x"}));
  EXPECT_EQ(offsets[0] % 0x8000, 0u);
  // Each file holds one byte, yet the next one starts a full 0x8000 further on.
  for (size_t i = 1; i < 4; ++i)
    EXPECT_EQ(offsets[i], offsets[i - 1] + 0x8000);
  // An empty file takes no room: it sits where the next file would start.
  EXPECT_EQ(offsets[4], offsets[3] + 0x8000);
  EXPECT_EQ(volume->GetDataSize(), offsets[4]);
}

TEST(DirectoryBlob, RelaysAVolumeThroughPatchCallbacks)
{
  GameDisc disc;
  const std::vector<u8> added = Pattern(1000, 42);
  const DiscIO::SysCallback drop_bi2 = [](std::vector<DiscIO::FileTreeNode>* nodes)
  {
    ASSERT_EQ(nodes->size(), 3u);
    EXPECT_EQ((*nodes)[2].name, "apploader.img");
    EXPECT_EQ((*nodes)[2].size, 0x160u);
    // Removes the second of the three system nodes. The reader then has to supply that area
    // itself.
    nodes->erase(nodes->begin() + 1);
  };
  const DiscIO::FSTCallback add_file =
      [&](std::vector<DiscIO::FileTreeNode>* nodes, DiscIO::FileTreeNode* dol)
  {
    EXPECT_EQ(dol->size, kDolSize);
    DiscIO::FileTreeNode node;
    node.name = "patched.bin";
    DiscIO::SetNodeBytes(&node, added);
    nodes->push_back(std::move(node));
  };
  auto reader = DiscIO::DirectoryBlobReader::CreateFromVolume(DiscIO::CreateDisc(disc.iso),
                                                              drop_bi2, add_file);
  ASSERT_TRUE(reader);
  const std::string relaid = disc.temp / "relaid.iso";
  // Written out as a real image so that both our own volume code and wit can open it.
  WriteFile(relaid, ReadAll(*reader));

  // The bi2 area is zero but for the default region word.
  const std::vector<u8> bi2 = ReadDisc(*reader, 0x440, 0x2000);
  EXPECT_EQ(Common::swap32(bi2.data() + 0x18), 0xFFu);

  auto volume = DiscIO::CreateDisc(relaid);
  ASSERT_TRUE(volume);
  const auto files = OurFiles(*volume->GetFileSystem(DiscIO::PARTITION_NONE));
  EXPECT_EQ(files.size(), GameFiles().size() + 1);
  for (const GameFile& file : GameFiles())
  {
    ASSERT_TRUE(files.contains(file.path)) << file.path;
    std::vector<u8> bytes(file.bytes.size());
    DiscIO::ReadPartitionFile(*volume, DiscIO::PARTITION_NONE, files.at(file.path).get(),
                              bytes.data(), bytes.size());
    EXPECT_EQ(bytes, file.bytes) << file.path;
  }
  std::vector<u8> bytes(added.size());
  DiscIO::ReadPartitionFile(*volume, DiscIO::PARTITION_NONE, "patched.bin", bytes.data(),
                            bytes.size());
  EXPECT_EQ(bytes, added);
  EXPECT_NE(disc.Wit("files -ll " + Quote(relaid)).find("P-DKVN/files/patched.bin"),
            std::string::npos);

  // A copy reads through a volume of its own.
  auto copy = reader->CopyReader();
  // The original goes before the copy is read, so the copy must not depend on it.
  reader.reset();
  ASSERT_TRUE(copy);
  EXPECT_EQ(ReadAll(*copy), ReadFile(relaid));
}

// Offsets in a GameCube table are 32-bit: a layout whose data passes 4 GiB is refused rather
// than written with cut offsets that point at other files' bytes.
TEST(DirectoryBlob, LayoutPastFourGiBIsRefused)
{
  {
    // An extracted folder holding 4.5 GiB of (sparse) files.
    GameDisc disc(std::vector<GameFile>{});
    const fs::path files = disc.dol.parent_path().parent_path() / "files";
    for (const char* name : {"big1.bin", "big2.bin"})
    {
      std::ofstream(files / name).close();
      // Extending an empty file this way normally takes no disk space. Each is 2415919104 bytes,
      // 2.25 GiB, so the first fits below 4 GiB and the second would end past it.
      fs::resize_file(files / name, u64{9} << 28);
    }
    DiscLogCapture log;
    EXPECT_FALSE(DiscIO::DirectoryBlobReader::Create(disc.dol.string()));
    EXPECT_NE(log.Take().find("\"big2.bin\" (2415919104 bytes) would end at 0x"),
              std::string::npos);
  }

  // A disc whose first file entry claims almost 4 GiB: the files after it cannot be placed.
  GameDisc disc;
  std::vector<u8> iso = ReadFile(disc.iso);
  const u32 fst = Common::swap32(iso.data() + 0x424);
  // Skips the 12-byte root entry, then steps over folders, whose first byte is not zero, to reach
  // the first file.
  size_t entry = fst + 12;
  while (iso[entry] != 0)
    entry += 12;
  // The word at offset 8 of an entry is the file's size.
  PutBE32(iso, entry + 8, 0xFFFFF000);
  WriteFile(disc.iso, iso);
  auto volume = DiscIO::CreateDisc(disc.iso);
  ASSERT_TRUE(volume);
  // The altered table still passes as valid, so the refusal below comes from the layout step.
  ASSERT_TRUE(volume->GetFileSystem(DiscIO::PARTITION_NONE)->IsValid());
  DiscLogCapture log;
  EXPECT_FALSE(DiscIO::DirectoryBlobReader::CreateFromVolume(std::move(volume), {}, {}));
  EXPECT_NE(log.Take().find("past the 0x100000000 bytes a file-system table can address"),
            std::string::npos);
}

// The apploader's stated size reaches a block that cannot be decoded: it is read as missing.
TEST(DirectoryBlob, UnreadableApploaderOfAVolumeIsReplaced)
{
  GameDisc disc;
  std::vector<u8> iso = ReadFile(disc.iso);
  // The word at 0x2454 is the apploader's size. With its 0x20-byte header it now ends at 0x12460,
  // inside the 16 KiB block 4, which starts at 0x10000. The header itself lies in block 0 and
  // stays readable.
  PutBE32(iso, 0x2454, 0x10000);
  WriteFile(disc.iso, iso);
  const std::string gcz = disc.temp / "game.gcz";
  disc.Wit("copy -G --gcz-block 16K " + Quote(disc.iso) + " " + Quote(gcz));
  std::vector<u8> image = ReadFile(gcz);
  // The header and the block pointers are little-endian.
  u32 blocks;
  u64 pointer;
  std::memcpy(&blocks, image.data() + 28, 4);
  std::memcpy(&pointer, image.data() + 32 + 8 * 4, 8);
  // The data area follows a 32-byte header, 8-byte pointers and 4-byte hashes. The mask drops the
  // pointer's top bit, which marks an uncompressed block and is not part of the offset.
  image[32 + 12 * size_t{blocks} + (pointer & 0x7FFFFFFF) + 8] ^= 0x01; // inside block 4
  WriteFile(gcz, image);

  DiscLogCapture log;
  auto reader = DiscIO::DirectoryBlobReader::CreateFromVolume(DiscIO::CreateDisc(gcz), {}, {});
  ASSERT_TRUE(reader);
  EXPECT_NE(log.Take().find("apploader couldn't be accessed or is too small"), std::string::npos);
  const std::vector<u8> substitute = ReadDisc(*reader, 0x2440, 0x20);
  EXPECT_EQ(Common::swap32(substitute.data() + 0x10), 0xFFFFFFFFu);
}

// A CISO image reads zeros far past its stored blocks, so an apploader claiming 32 MiB reads
// back whole; more than the console's memory holds, it is read as missing, not kept in memory.
TEST(DirectoryBlob, ApploaderLargerThanMemoryIsReplaced)
{
  GameDisc disc;
  std::vector<u8> iso = ReadFile(disc.iso);
  // Two sizes of 16 MiB and the 0x20-byte header add up to 33554464, the figure in the expected
  // message.
  PutBE32(iso, 0x2454, 0x1000000);
  PutBE32(iso, 0x2458, 0x1000000);
  // The disc's blocks of 32 KiB stored in order after the 32 KiB map.
  constexpr size_t kBlockSize = 0x8000;
  std::vector<u8> image(0x8000, 0);
  std::memcpy(image.data(), "CISO", 4);
  // The block size is little-endian at offset 4, so 0x80 in its second byte makes 0x8000.
  image[5] = kBlockSize >> 8;
  for (size_t block = 0; block * kBlockSize < iso.size(); ++block)
    image[8 + block] = 1;
  image.insert(image.end(), iso.begin(), iso.end());
  const std::string ciso = disc.temp / "game.ciso";
  WriteFile(ciso, image);
  auto volume = DiscIO::CreateDisc(ciso);
  ASSERT_TRUE(volume);
  // The claimed apploader lies wholly inside the volume, so a read of it would succeed and the
  // refusal has to come from the memory limit.
  ASSERT_GT(volume->GetDataSize(), u64{0x2000000} + 0x2460);

  DiscLogCapture log;
  auto reader = DiscIO::DirectoryBlobReader::CreateFromVolume(std::move(volume), {}, {});
  ASSERT_TRUE(reader);
  EXPECT_NE(log.Take().find("The apploader states 33554464 bytes, more than the console's memory"),
            std::string::npos);
  const std::vector<u8> substitute = ReadDisc(*reader, 0x2440, 0x20);
  EXPECT_EQ(Common::swap32(substitute.data() + 0x10), 0xFFFFFFFFu);
  EXPECT_EQ(Common::swap32(substitute.data() + 0x14), 0u);
}

namespace
{
const std::string kPacker = std::string(VELMORA_TEST_SOURCE_DIR) + "/DiscIO/wii_packer.py";
constexpr u64 kUpdateAddress = 0x50000;
constexpr u64 kDataAddress = 0xF800000;

// An extracted Wii folder (DATA and UPDATE) and the disc the packer laid out for it.
struct PackedWiiFolder
{
  // Runs the packer and then loads the keys it wrote, so a reader must not be opened before this.
  // A failure is reported with EXPECT because ASSERT returns from the function, which a
  // constructor does not allow.
  PackedWiiFolder()
  {
    bool ok = false;
    const std::string out = Shell("python3 " + Quote(kPacker) + " folder " + Quote(iso) + " " +
                                      Quote(keys) + " " + Quote(root) + " 2>&1",
                                  &ok);
    EXPECT_TRUE(ok) << out;
    IOS::ES::LoadCommonKeys(keys);
  }

  std::unique_ptr<DiscIO::DirectoryBlobReader> Open(const std::string& folder = "DATA") const
  {
    return DiscIO::DirectoryBlobReader::Create(root + "/" + folder + "/sys/main.dol");
  }

  TempFolder temp;
  std::string iso = temp / "disc.iso";
  std::string keys = temp / "keys.txt";
  std::string root = temp / "extracted";
};

// Gives an empty vector when the read fails, so a comparison with expected bytes fails too.
std::vector<u8> ReadBlob(DiscIO::BlobReader& blob, u64 offset, u64 size)
{
  std::vector<u8> bytes(size);
  if (!blob.Read(offset, size, bytes.data()))
    return {};
  return bytes;
}

// A failed read gives 0xDEADBEEF, which is none of the values these tests expect.
u32 BlobBE32(DiscIO::BlobReader& blob, u64 offset)
{
  const std::vector<u8> bytes = ReadBlob(blob, offset, 4);
  return bytes.size() == 4 ? Common::GetBE32(bytes.data()) : 0xDEADBEEF;
}

// `size` bytes of a file at `offset`; the packer's Wii images are large and mostly sparse.
std::vector<u8> ReadFileRange(const std::string& path, u64 offset, u64 size)
{
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  std::vector<u8> bytes(size);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A range that runs past the file's end gives an empty vector and not a partly filled one.
  if (static_cast<u64>(file.gcount()) != size)
    return {};
  return bytes;
}

// The whole presented image equals the file, compared a MiB at a time.
void ExpectSameImage(DiscIO::BlobReader& blob, const std::string& path)
{
  // Going chunk by chunk keeps memory use small, as these images run past 248 MiB. The ASSERTs end
  // this function only, and the calling test carries on.
  const u64 image_size = fs::file_size(path);
  ASSERT_EQ(blob.GetDataSize(), image_size);
  constexpr u64 kChunk = 0x100000;
  std::vector<u8> chunk(kChunk);
  for (u64 offset = 0; offset < image_size; offset += kChunk)
  {
    const u64 n = std::min<u64>(kChunk, image_size - offset);
    ASSERT_TRUE(blob.Read(offset, n, chunk.data())) << std::hex << offset;
    const std::vector<u8> expected = ReadFileRange(path, offset, n);
    ASSERT_EQ(expected.size(), n);
    // Finds the first differing byte so that a failure names its offset in the image.
    const auto mismatch = std::mismatch(chunk.begin(), chunk.begin() + n, expected.begin());
    ASSERT_EQ(mismatch.first, chunk.begin() + n)
        << "first difference at 0x" << std::hex << offset + (mismatch.first - chunk.begin());
  }
}
} // namespace

TEST(DirectoryBlobWii, ExtractedFolderReadsAsThePackersDisc)
{
  const PackedWiiFolder packed;
  auto blob = packed.Open();
  ASSERT_TRUE(blob);
  ExpectSameImage(*blob, packed.iso);

  // The plain data is served as extracted, and not past the partition's end.
  const std::vector<u8> data = ReadFile(packed.root + "/DATA.data");
  // The partition's data starts 0x20000 after the partition itself.
  const u64 data_offset = kDataAddress + 0x20000;
  // Each 0x8000-byte block on the disc carries 0x7C00 bytes of data, so the size is rounded up to
  // whole blocks. For instance 0x7C01 bytes become 0xF800.
  const u64 rounded = (data.size() + 0x7BFF) / 0x7C00 * 0x7C00;
  std::vector<u8> plain(data.size());
  ASSERT_TRUE(blob->ReadWiiDecrypted(0, plain.size(), plain.data(), data_offset));
  // Compared inside EXPECT_TRUE so that a mismatch does not print both buffers in full.
  EXPECT_TRUE(plain == data);
  EXPECT_TRUE(blob->SupportsReadWiiDecrypted(rounded - 1, 1, data_offset));
  EXPECT_FALSE(blob->SupportsReadWiiDecrypted(rounded, 1, data_offset));
  EXPECT_FALSE(blob->SupportsReadWiiDecrypted(0, 1, kDataAddress));
  EXPECT_FALSE(blob->ReadWiiDecrypted(rounded - 1, 2, plain.data(), data_offset));

  // A copy has its own encryption cache and reads the same groups.
  auto copy = blob->CopyReader();
  ASSERT_TRUE(copy);
  // A group covers 0x200000 bytes on the disc. The odd start and the 0x9000 length make the read
  // begin inside one block and end in the next.
  const u64 second_group = data_offset + 0x200000 + 0x123;
  EXPECT_TRUE(ReadBlob(*copy, second_group, 0x9000) == ReadBlob(*blob, second_group, 0x9000));

  // The Wii volume over the folder finds both partitions and checks the packer's hashes.
  auto volume = DiscIO::CreateDisc(std::move(blob));
  ASSERT_TRUE(volume);
  ASSERT_EQ(volume->GetPartitions().size(), 2u);
  const DiscIO::Partition game = volume->GetGamePartition();
  EXPECT_EQ(game.offset, kDataAddress);
  EXPECT_TRUE(volume->CheckH3TableIntegrity(game));
  // Block 0x40 is the first one of the second group, 64 blocks of 0x8000 bytes in.
  EXPECT_TRUE(volume->CheckBlockIntegrity(0x40, game));
  std::vector<u8> text(29);
  const DiscIO::FileSystem* file_system = volume->GetFileSystem(game);
  ASSERT_TRUE(file_system);
  const auto info = file_system->FindFileInfoByPath("readme.txt");
  ASSERT_TRUE(info);
  ASSERT_EQ(DiscIO::ReadPartitionFile(*volume, game, info.get(), text.data(), text.size()), 29u);
  EXPECT_EQ(std::string(text.begin(), text.end()), "Voyage of the Hollow Lantern\n");
}

TEST(DirectoryBlobWii, RewrappedWiiVolumeReadsAsThePackersDisc)
{
  const PackedWiiFolder packed;
  auto volume = DiscIO::CreateDisc(packed.iso);
  ASSERT_TRUE(volume);
  // Without callbacks nothing is changed, so laying the volume out again must give back the same
  // bytes.
  auto blob = DiscIO::DirectoryBlobReader::CreateFromVolume(std::move(volume), nullptr, nullptr);
  ASSERT_TRUE(blob);
  ExpectSameImage(*blob, packed.iso);
}

TEST(DirectoryBlobWii, PartitionFolderNames)
{
  // The number after P follows C's prefix rules as far as octal: P010 is 8 and P09 is refused
  // because 9 is no octal digit, while the hexadecimal form is refused. Four characters after P-
  // are read as one big-endian word, so ABCD is 0x41424344. The largest number accepted is the
  // largest a u32 holds.
  const std::vector<std::pair<std::string, std::optional<u32>>> cases = {
      {"D", std::nullopt},
      {"DATA", 0},
      {"data", 0},
      {"Update", 1},
      {"CHANNEL", 2},
      {"P-ABCD", 0x41424344},
      {"p-ab", std::nullopt},
      {"P5", 5},
      {"P010", 8},
      {"P09", std::nullopt},
      {"P0x10", std::nullopt},
      {"P4294967295", 0xFFFFFFFF},
      {"P4294967296", std::nullopt},
      {"P-", std::nullopt},
      {"DATA2", std::nullopt},
      {"Q5", std::nullopt},
  };
  for (const auto& [name, type] : cases)
    EXPECT_EQ(DiscIO::ParsePartitionFolderName(name), type) << name;
}

TEST(DirectoryBlobWii, PartitionFoldersAndHeadersLayOut)
{
  {
    // Only a game partition: one group-0 entry, no group 1.
    const PackedWiiFolder packed;
    fs::remove_all(packed.root + "/UPDATE");
    auto blob = packed.Open();
    ASSERT_TRUE(blob);
    EXPECT_EQ(BlobBE32(*blob, 0x40000), 1u);
    // Addresses in the partition table are stored divided by four. 0x00010008 stands for 0x40020,
    // where the entries start, and 0x03E00000 for the game partition at 0xF800000.
    EXPECT_EQ(BlobBE32(*blob, 0x40004), 0x00010008u);
    EXPECT_EQ(BlobBE32(*blob, 0x40008), 0u);
    EXPECT_EQ(BlobBE32(*blob, 0x4000C), 0u);
    EXPECT_EQ(BlobBE32(*blob, 0x40020), 0x03E00000u);
    EXPECT_EQ(BlobBE32(*blob, 0x40024), 0u);
  }
  {
    // A P-XXXX sibling goes to group 1 after the game partition; a folder named UPDATE that is
    // itself opened is laid out as the game and looks for no siblings.
    const PackedWiiFolder packed;
    fs::rename(packed.root + "/UPDATE", packed.root + "/P-ABCD");
    auto blob = packed.Open();
    ASSERT_TRUE(blob);
    EXPECT_EQ(BlobBE32(*blob, 0x40000), 1u);
    EXPECT_EQ(BlobBE32(*blob, 0x40008), 1u);
    // Group 1 has its own entries at 0x40040, which is 0x00010010 times four.
    EXPECT_EQ(BlobBE32(*blob, 0x4000C), 0x00010010u);
    EXPECT_EQ(BlobBE32(*blob, 0x40020), 0x03E00000u);
    const u32 sibling = BlobBE32(*blob, 0x40040);
    // Widened before the shift, so that no high bits are lost. The sibling has to start after the
    // game partition, on a 64 KiB boundary.
    EXPECT_GT(u64{sibling} << 2, kDataAddress);
    EXPECT_EQ((u64{sibling} << 2) % 0x10000, 0u);
    EXPECT_EQ(BlobBE32(*blob, 0x40044), 0x41424344u);

    // Opened directly, the folder gets type 0 and the game's address instead of the type its name
    // spells.
    auto lone = packed.Open("P-ABCD");
    ASSERT_TRUE(lone);
    EXPECT_EQ(BlobBE32(*lone, 0x40000), 1u);
    EXPECT_EQ(BlobBE32(*lone, 0x40020), 0x03E00000u);
    EXPECT_EQ(BlobBE32(*lone, 0x40024), 0u);
  }
  {
    // A short header keeps the game partition's bytes past it and clears 0x60-0x61; a header
    // with 0x61 = 1 presents the data plain.
    const PackedWiiFolder packed;
    const std::string header_path = packed.root + "/DATA/disc/header.bin";
    std::vector<u8> header = ReadFile(header_path);
    header.resize(0x60);
    WriteFile(header_path, header);
    auto blob = packed.Open();
    ASSERT_TRUE(blob);
    const std::vector<u8> boot = ReadFile(packed.root + "/DATA/sys/boot.bin");
    const std::vector<u8> outer = ReadBlob(*blob, 0, 0x100);
    EXPECT_TRUE(std::equal(outer.begin(), outer.begin() + 0x60, header.begin()));
    EXPECT_EQ(outer[0x60], 0);
    EXPECT_EQ(outer[0x61], 0);
    // The header file stops at 0x60, so the bytes from 0x62 on come from the game partition's
    // boot.bin.
    EXPECT_TRUE(std::equal(outer.begin() + 0x62, outer.end(), boot.begin() + 0x62));

    // Growing the header to 0x62 bytes brings both flag bytes into the file, the first left at
    // zero. With the second set, a raw read of the data area gives the plain bytes.
    header.resize(0x62, 0);
    header[0x61] = 1;
    WriteFile(header_path, header);
    blob = packed.Open();
    ASSERT_TRUE(blob);
    const std::vector<u8> data = ReadFile(packed.root + "/DATA.data");
    EXPECT_TRUE(ReadBlob(*blob, kDataAddress + 0x20000, 0x8000) ==
                std::vector<u8>(data.begin(), data.begin() + 0x8000));
  }
  {
    // A three-byte region file overwrites the default's first three bytes and keeps the rest.
    const PackedWiiFolder packed;
    WriteFile(packed.root + "/DATA/disc/region.bin", {1, 2, 3});
    auto blob = packed.Open();
    ASSERT_TRUE(blob);
    // The default region data is a word of 0xFF, zeros up to 0x10 and then sixteen bytes of 0x80.
    // The fourth byte, 0xFF, is the first one the short file leaves alone.
    std::vector<u8> expected{1, 2, 3, 0xFF};
    expected.resize(0x10, 0);
    expected.resize(0x20, 0x80);
    EXPECT_TRUE(ReadBlob(*blob, 0x4E000, 0x20) == expected);
  }
}

TEST(DirectoryBlobWii, OversizedTMDLeavesNoCertificateChain)
{
  const PackedWiiFolder packed;
  // 0x2C0 + 0x3D50 puts the chain at 0x4020, past the H3 table's start.
  std::vector<u8> tmd = ReadFile(packed.root + "/UPDATE/tmd.bin");
  // The TMD starts at 0x2C0 and now ends at 0x4010, which rounds up to 0x4020 for whatever
  // follows. The H3 table starts at 0x4000.
  tmd.resize(0x3D50, 0xEE);
  WriteFile(packed.root + "/UPDATE/tmd.bin", tmd);
  auto blob = packed.Open();
  ASSERT_TRUE(blob);
  // The TMD's full size is still stated, while the chain's size word is zero.
  EXPECT_EQ(BlobBE32(*blob, kUpdateAddress + 0x2A4), 0x3D50u);
  EXPECT_EQ(BlobBE32(*blob, kUpdateAddress + 0x2AC), 0u);
  // Past the TMD's end the H3 table reads unchanged, with no chain laid over it.
  const std::vector<u8> h3 = ReadFile(packed.root + "/UPDATE/h3.bin");
  // Starts 0x20 into the H3 table because the TMD reaches 16 bytes past the table's start.
  const std::vector<u8> read = ReadBlob(*blob, kUpdateAddress + 0x4020, 0x400);
  EXPECT_TRUE(std::equal(read.begin(), read.end(), h3.begin() + 0x20));
  // The rest of the image is untouched: the game partition still reads as packed.
  EXPECT_TRUE(ReadBlob(*blob, kDataAddress, 0x40000) ==
              ReadFileRange(packed.iso, kDataAddress, 0x40000));
}
