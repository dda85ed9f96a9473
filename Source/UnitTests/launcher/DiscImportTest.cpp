/*
 * Runs the disc import on small made-up images and checks both its report and what is left on
 * disk. An import opens the image, checks its disc ID, extracts into a staging folder, compares
 * the main DOL with a pinned value and then puts the result in place as the game folder. Helpers
 * make the images by patching names in the raw file-system table or by building a copy of the demo
 * disc with extra files. Most failure tests plant an old game folder first and compare full
 * listings afterwards, so a stray file shows up as well as a lost one. The last test leaves the
 * import aside and watches the reads of a single file export.
 */
#include "launcher/DiscImport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/Swap.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/Volume/DiscExtractor.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/Volume.h"
#include "LauncherFixture.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/Disc/ObservedReader.h"
#include "TestSupport/TempFolder.h"

namespace fs = std::filesystem;
using namespace corvane::launcher;
using namespace LauncherTest;

namespace
{
// The state's texts and busy flag, copied out after the import has returned.
struct Result
{
  bool ok;
  std::string status;
  std::string error;
  bool busy;
};

// Runs one import, with the user folder placed under exe. The default pin matches the demo disc;
// passing another one makes the final validation fail.
Result Extract(const fs::path& image, const fs::path& exe, const std::string& pin = DemoPin())
{
  ExtractionState state;
  // Set beforehand, so that a false in the result shows that the import cleared it.
  state.busy = true;
  const bool ok = ExtractDisc(image.string(), exe / "user", exe, &state, pin);
  return {ok, state.statusText, state.errorText, state.busy};
}

// A disc image with the name `from` in its file-system table replaced by `to` (no longer).
fs::path IsoWithRenamedEntry(const fs::path& folder, const fs::path& source,
                             const std::string& from, const std::string& to)
{
  std::string iso = ReadText(source);
  // The disc header keeps the offset of the file-system table at 0x424, as a big-endian word.
  const u32 fst = Common::swap32(reinterpret_cast<const u8*>(iso.data()) + 0x424);
  // The first entry is the root, and its third word holds the number of entries, the root
  // included.
  const u32 entries = Common::swap32(reinterpret_cast<const u8*>(iso.data()) + fst + 8);
  // Entries take 12 bytes each and the names follow them, so with 10 entries the names start 120
  // bytes into the table.
  const size_t strings = fst + 12 * size_t{entries};
  // Searching from the name table on skips equal text earlier in the image, and the terminator
  // keeps a longer name that merely starts the same from matching.
  const size_t at = iso.find(from + '\0', strings);
  EXPECT_NE(at, std::string::npos);
  EXPECT_LE(to.size(), from.size());
  // The whole old name is cleared before the new one goes in, so a shorter name ends in zeros and
  // no other name moves: "tide.txt" turned into ".." leaves two dots and six zeros.
  std::memset(iso.data() + at, 0, from.size());
  std::memcpy(iso.data() + at, to.data(), std::min(to.size(), from.size()));
  const fs::path image = folder / "patched.iso";
  WriteText(image, iso);
  return image;
}

// The demo's ISO with the name of its file "tide.txt" replaced.
fs::path IsoWithFileName(const fs::path& folder, const std::string& name)
{
  // The old name has eight characters, which leaves room for the longest replacement used here,
  // the seven of "../../x".
  return IsoWithRenamedEntry(folder, DemoIso(), "tide.txt", name);
}
} // namespace

TEST(DiscImport, RejectedImagesWriteNothing)
{
  TempFolder folder;
  const fs::path images = folder.Path() / "images";
  fs::create_directories(images);
  std::string other = ReadText(DemoIso());
  // The disc ID is the first six bytes. The rest stays as it was, so this image opens and fails on
  // its ID alone.
  other.replace(0, 6, "GALE01");
  WriteText(images / "other.iso", other);
  WriteText(images / "notes.iso", "not a disc image");
  struct Case
  {
    fs::path image;
    const char* error;
  };
  const Case cases[] = {
      {MakeDemoImage("wdf", images), "Orvex rejected the selected disc image"},
      {images / "notes.iso", "Orvex rejected the selected disc image"},
      {images / "missing.iso", "Orvex rejected the selected disc image"},
      {images / "other.iso", "expected disc ID DKVN35; selected GALE01"},
  };
  for (const Case& c : cases)
  {
    // All rows can share this folder, since none of them may leave anything in it.
    const fs::path exe = folder.Path() / "bin";
    const Result result = Extract(c.image, exe);
    EXPECT_FALSE(result.ok) << c.image;
    EXPECT_FALSE(result.busy);
    EXPECT_EQ(result.error, c.error) << c.image;
    // The status stays at the opening step, because no later step was reached.
    EXPECT_EQ(result.status, "Opening " + c.image.filename().string());
    EXPECT_TRUE(ListAll(exe).empty()) << c.image;
  }
}

TEST(DiscImport, RerunReusesAndAnEditedMainDolIsRedone)
{
  TempFolder folder;
  const fs::path exe = folder.Path() / "bin";
  const fs::path image = MakeDemoImage("wbfs", folder.Path());
  // A staging folder left by an interrupted run goes first.
  WriteText(exe / "DKVN35.extracting/files/stale.txt", "stale");

  Result result = Extract(image, exe);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.status, "Extraction complete");
  EXPECT_FALSE(fs::exists(exe / "DKVN35.extracting"));
  EXPECT_EQ(ReadText(exe / "default-game.txt"), "Game\n");
  // Kept as the reference for the repeated extraction at the end.
  const Tree extracted = ReadGameTree(exe / "Game");

  // A file of the user's own in the folder shows whether it was rewritten.
  WriteText(exe / "Game/files/mine.txt", "mine");
  result = Extract(image, exe);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.status, "Using existing extraction");
  EXPECT_TRUE(fs::exists(exe / "Game/files/mine.txt"));

  // One extra byte makes the file differ from the pin, so the existing folder no longer counts as
  // a finished extraction.
  WriteText(exe / "Game/sys/main.dol", ReadText(exe / "Game/sys/main.dol") + "x");
  result = Extract(image, exe);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.status, "Extraction complete");
  // The folder is replaced as a whole, not repaired file by file, so the user's own file goes too.
  EXPECT_FALSE(fs::exists(exe / "Game/files/mine.txt"));
  EXPECT_EQ(ReadGameTree(exe / "Game"), extracted);
}

TEST(DiscImport, ReleaseMismatchKeepsTheOldGameFolder)
{
  TempFolder folder;
  const fs::path exe = folder.Path() / "bin";
  WriteText(exe / "Game/files/old.txt", "old");
  // The image itself is good, so the import gets as far as the validation. A failure that late
  // must still remove the staging folder and leave the old game in place.
  const Result result = Extract(DemoIso(), exe, std::string(64, '0'));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error,
            "extracted game validation failed: main DOL does not match the pinned release");
  EXPECT_FALSE(fs::exists(exe / "DKVN35.extracting"));
  EXPECT_EQ(ListAll(exe), (std::vector<std::string>{"Game", "Game/files", "Game/files/old.txt"}));
}

// Names come from the image: one that would leave the staging folder fails the import and
// nothing is written outside it.
TEST(DiscImport, FileNamesThatLeaveTheFolderFailTheImport)
{
  // The names stand for the parent, the folder itself, a path that climbs out and a plain subpath.
  // The last is refused as well, because a single name may not contain a separator.
  for (const std::string name : {"..", ".", "../../x", "a/b"})
  {
    TempFolder folder;
    const fs::path exe = folder.Path() / "bin";
    WriteText(exe / "Game/files/old.txt", "old");
    const Result result = Extract(IsoWithFileName(folder.Path(), name), exe);
    EXPECT_FALSE(result.ok) << name;
    EXPECT_EQ(result.error, "the disc image holds a file name that leaves the game folder") << name;
    EXPECT_EQ(ListAll(exe), (std::vector<std::string>{"Game", "Game/files", "Game/files/old.txt"}))
        << name;
    // Lists the level above too, where a climbing name would have landed; beside bin there is just
    // the patched image.
    EXPECT_EQ(ListAll(folder.Path()),
              (std::vector<std::string>{"bin", "bin/Game", "bin/Game/files",
                                        "bin/Game/files/old.txt", "patched.iso"}))
        << name;
  }
}

// What a failed import must leave: the old game folder as it was, no staging folder, no
// default-game.txt.
void ExpectNothingPublished(const fs::path& exe, const std::string& what)
{
  // Expects the caller to have put Game/files/old.txt, and nothing else, into exe before the
  // import.
  EXPECT_EQ(ListAll(exe), (std::vector<std::string>{"Game", "Game/files", "Game/files/old.txt"}))
      << what;
}

// Builds a copy of the demo disc with the extra files added. A failure is recorded without ending
// the calling test, so callers check that the iso path is not empty before they go on.
DemoDiscCopy DiscWithFiles(const fs::path& folder, const std::vector<DemoDiscFile>& extra)
{
  DemoDiscCopy copy;
  std::string error;
  EXPECT_TRUE(MakeDemoDiscCopy(folder, extra, copy, error)) << error;
  return copy;
}

// A disc cut inside a file: the files' bytes that cannot be read fail the import, whichever of
// them is cut, and whatever the verification of the system files says.
TEST(DiscImport, AFileThatCannotBeReadWholeFailsTheImport)
{
  TempFolder folder;
  const DemoDiscCopy copy = DiscWithFiles(
      folder.Path() / "disc", {{"b.bin", std::string(0x1960, 'b')}, {"z.txt", "zzzzzz"}});
  ASSERT_FALSE(copy.iso.empty());
  // The uncut copy is opened to find out where each file lies in the image.
  const std::unique_ptr<DiscIO::Volume> volume = DiscIO::CreateVolume(copy.iso.string());
  ASSERT_NE(volume, nullptr);
  const DiscIO::FileSystem* file_system = volume->GetFileSystem(volume->GetGamePartition());
  std::string iso = ReadText(copy.iso);
  for (const std::string name : {"b.bin", "z.txt"})
  {
    const std::unique_ptr<DiscIO::FileInfo> file = file_system->FindFileInfoByPath(name);
    ASSERT_NE(file, nullptr) << name;
    const fs::path exe = folder.Path() / ("bin-" + name);
    WriteText(exe / "Game/files/old.txt", "old");
    const fs::path cut = folder.Path() / ("cut-" + name + ".iso");
    // Ends the image halfway through the file: for the six bytes of z.txt, three remain.
    WriteText(cut, iso.substr(0, file->GetOffset() + file->GetSize() / 2));

    const Result result = Extract(cut, exe);
    EXPECT_FALSE(result.ok) << name;
    EXPECT_FALSE(result.busy);
    EXPECT_EQ(result.error, "Orvex failed while extracting the game file " + name);
    ExpectNothingPublished(exe, name);
  }
}

// Two entries of one folder with one name cannot both be written: the import names the entry
// and fails instead of dropping one.
TEST(DiscImport, EntriesThatShareANameFailTheImport)
{
  TempFolder folder;
  struct Case
  {
    const char* what;
    std::vector<DemoDiscFile> extra;
    // The disc is built with distinct names and the clash is made afterwards, by renaming this
    // entry to the name below in the finished image.
    std::string from;
    std::string to;
    // The end of the message: the path of the clashing entry, with its folder if it has one, as in
    // "d/x.bnr".
    std::string error;
  };
  const Case cases[] = {
      {"two files",
       {{"open.bnr", "banner"}, {"opfn.bnr", "other"}},
       "opfn.bnr",
       "open.bnr",
       "open.bnr"},
      {"a file and a folder", {{"a/a.txt", "inside"}, {"b", "file"}}, "b", "a", "a"},
      {"in a subfolder", {{"d/x.bnr", "x"}, {"d/y.bnr", "y"}}, "y.bnr", "x.bnr", "d/x.bnr"},
  };
  for (const Case& c : cases)
  {
    const fs::path case_folder = folder.Path() / c.what;
    const DemoDiscCopy copy = DiscWithFiles(case_folder / "disc", c.extra);
    ASSERT_FALSE(copy.iso.empty()) << c.what;
    const fs::path exe = case_folder / "bin";
    WriteText(exe / "Game/files/old.txt", "old");
    const Result result = Extract(IsoWithRenamedEntry(case_folder, copy.iso, c.from, c.to), exe);
    EXPECT_FALSE(result.ok) << c.what;
    EXPECT_EQ(result.error, "the disc image holds two entries named " + c.error) << c.what;
    ExpectNothingPublished(exe, c.what);
  }
}

TEST(DiscImport, FilesAreCopiedInPiecesOf128MiB)
{
  TempFolder folder;
  // The two sizes on either side of the limit: exactly one piece, and one byte more.
  for (const u64 size : {DiscIO::kExportPieceSize, DiscIO::kExportPieceSize + 1})
  {
    std::string contents(size, 'v');
    // A different last byte, so that a lost or repeated final piece changes the contents.
    contents.back() = 'e';
    DemoDiscCopy copy;
    std::string error;
    ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / std::to_string(size), {{"big.bin", contents}},
                                 copy, error))
        << error;
    // Declared before the volume, whose reader writes into it, so it is destroyed after the
    // volume.
    std::vector<u64> reads;
    const std::unique_ptr<DiscIO::Volume> volume =
        DiscIO::CreateVolume(std::make_unique<DiscTest::ObservedReader>(
            DiscIO::CreateBlobReader(copy.iso.string()),
            [&reads](u64, u64 size) { reads.push_back(size); }));
    ASSERT_NE(volume, nullptr);
    const fs::path target = folder.Path() / "big.bin";
    const DiscIO::FileInfo* file = nullptr;
    // Owns the file information; the plain pointer above stays valid only as long as this does.
    std::unique_ptr<DiscIO::FileInfo> found =
        volume->GetFileSystem(volume->GetGamePartition())->FindFileInfoByPath("big.bin");
    file = found.get();
    ASSERT_NE(file, nullptr);
    // Opening the volume and looking up the file also read from the disc; those reads are dropped,
    // so that the list holds just the export's.
    reads.clear();
    ASSERT_TRUE(DiscIO::ExportByteRange(*volume, volume->GetGamePartition(), file->GetOffset(),
                                        file->GetSize(), target.string()));
    // With the extra byte the export needs a second read of length 1, and without it there must be
    // no empty read at the end.
    const std::vector<u64> expected = size == DiscIO::kExportPieceSize
                                          ? std::vector<u64>{size}
                                          : std::vector<u64>{DiscIO::kExportPieceSize, 1};
    EXPECT_EQ(reads, expected);
    EXPECT_EQ(ReadText(target), contents);
    // The image and the exported file are each at least 128 MiB, so both go before the next size
    // is written.
    fs::remove_all(folder.Path() / std::to_string(size));
    fs::remove(target);
  }
}
