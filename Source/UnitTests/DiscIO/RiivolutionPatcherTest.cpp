/*
 * Checks how patches change a disc's file tree, from resolving host paths up to a rebuilt disc
 * image. A HostFolderAccess turns paths from a patch into host files; PatchFileNode then lays a
 * host file's bytes over the list of pieces that makes up a disc file, splitting pieces where the
 * edges fall. Above that, file, folder and savegame patches are matched to nodes by name or path.
 * The tree tests work on small trees held in memory and compare the bytes their pieces add up to.
 * The last test sends a whole disc through the same calls and reads the result back with wit.
 */
#include "DiscIO/Riivolution/RiivolutionPatcher.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "DiscIO/Blob/DirectoryBlob.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/TempFolder.h"

using namespace DiscIO::Riivolution;
using DiscIO::FilePiece;
using DiscIO::FileTreeNode;

namespace
{
std::vector<u8> Bytes(const std::string& text)
{
  return std::vector<u8>(text.begin(), text.end());
}

// A host folder holding the patch files: the document's folder is `xml`, the root `root`.
class RiivolutionPatcherTest : public ::testing::Test
{
protected:
  // The names under root have mixed case, so that lookups in another case can be told from exact
  // ones. Several tests rely on the contents written here, for example the ten digits that show
  // which offset a byte came from.
  void SetUp() override
  {
    ASSERT_TRUE(File::CreateDirs(m_folder / "root/Data/Sub"));
    ASSERT_TRUE(File::CreateDirs(m_folder / "xml/files/sub"));
    Write("root/Data/Sub/File.BIN", "rooted");
    Write("xml/ten.bin", "0123456789");
    Write("xml/empty.bin", "");
    Write("xml/files/a.bin", "AAAA");
    Write("xml/files/sub/x.bin", "XX");
    m_patch.file_access = Access();
  }

  // An ASSERT returns from this helper alone and the caller goes on. Called from SetUp, the
  // failure still keeps gtest from running the test body.
  void Write(const std::string& name, const std::string& text)
  {
    ASSERT_TRUE(File::WriteStringToFile(m_folder / name, text));
  }

  // The file p.xml isn't written by the fixture: its path serves to give the folder that relative
  // names start from. Names with a leading slash start from root instead.
  std::shared_ptr<HostFolderAccess> Access(std::string patch_root = "")
  {
    return std::make_shared<HostFolderAccess>(m_folder / "root", m_folder / "xml/p.xml",
                                              patch_root);
  }

  TempFolder m_folder;
  Patch m_patch;
};

// The checks are EXPECT because ASSERT can't be used in a function that returns a value. Asking
// for more bytes than the file holds fails the read, so a piece that runs past its host file is
// noticed here.
std::vector<u8> ReadHostFile(const std::string& path, u64 offset, u64 size)
{
  File::IOFile file(path, "rb");
  std::vector<u8> bytes(size);
  EXPECT_TRUE(file.Seek(static_cast<s64>(offset), File::SeekFrom::Begin));
  EXPECT_TRUE(file.ReadBytes(bytes.data(), bytes.size()));
  return bytes;
}

// The node's bytes; its pieces must lie end to end from 0 and cover exactly its size.
std::string Contents(const FileTreeNode& node)
{
  std::string text;
  u64 position = 0;
  // A node that holds children has no piece list, so std::get throws for a folder.
  for (const FilePiece& piece : std::get<std::vector<FilePiece>>(node.content))
  {
    EXPECT_EQ(piece.offset, position);
    // Empty pieces are refused even though they wouldn't change the text, so patching has to drop
    // what a split leaves empty.
    EXPECT_NE(piece.size, 0u);
    position += piece.size;
    std::vector<u8> bytes;
    // A memory source has no offset of its own: its bytes are read from the start of the buffer,
    // which must hold at least piece.size of them.
    if (const auto* memory = std::get_if<DiscIO::MemorySource>(&piece.source))
      bytes.assign((*memory)->begin(), (*memory)->begin() + piece.size);
    else if (const auto* host = std::get_if<DiscIO::HostFileSource>(&piece.source))
      bytes = ReadHostFile(host->path, host->offset, piece.size);
    else
      bytes.assign(piece.size, std::get<DiscIO::FillByteSource>(piece.source).byte);
    text.append(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(position, node.size);
  return text;
}

FileTreeNode MemoryFile(const std::string& name, const std::vector<std::string>& parts)
{
  FileTreeNode node;
  node.name = name;
  std::vector<FilePiece> pieces;
  for (const std::string& part : parts)
  {
    // The node's size so far is the offset of the next piece: "abc", "defg", "hij" land at 0, 3
    // and 7, and the size ends at 10. An empty part would make a piece that Contents refuses.
    pieces.push_back(
        {node.size, part.size(), std::make_shared<const std::vector<u8>>(Bytes(part))});
    node.size += part.size();
  }
  node.content = std::move(pieces);
  return node;
}

// Holding a vector of nodes instead of pieces is what makes the node a folder, even when the
// vector is empty.
FileTreeNode Folder(const std::string& name, std::vector<FileTreeNode> children)
{
  FileTreeNode node;
  node.name = name;
  node.content = std::move(children);
  return node;
}

TEST_F(RiivolutionPatcherTest, PathsResolveInsideTheirBaseOnly)
{
  const std::shared_ptr<HostFolderAccess> access = Access();
  const std::string root = m_folder / "root";
  // The slash at the end is part of the base as the access object keeps it, which is why the
  // expected paths hold a double slash.
  const std::string xml = m_folder / "xml/";
  struct Case
  {
    const char* path;
    std::optional<std::string> resolved;
  };
  // Parts that exist take the host's spelling, and parts after the first missing one stay as
  // typed: "/data/missing/x" becomes Data/missing/x. A ".." may undo an earlier part but not leave
  // the base, not even to come back in, as "files/../../xml/ten.bin" would. Parts made only of
  // three or more dots are refused, as are backslashes, while "..a" is an ordinary name.
  const Case cases[] = {
      {"ten.bin", xml + "/ten.bin"},
      {"", xml},
      {"//", root},
      {"/data/sub/file.bin", root + "/Data/Sub/File.BIN"},
      {"/Data//./Sub/", root + "/Data/Sub"},
      {"/data/missing/x", root + "/Data/missing/x"},
      {"files/sub/../a.bin", xml + "/files/a.bin"},
      {"files/..", xml},
      {"..", std::nullopt},
      {"files/../../xml/ten.bin", std::nullopt},
      {"/../root", std::nullopt},
      {"...", std::nullopt},
      {"files/..../a.bin", std::nullopt},
      {"files\\a.bin", std::nullopt},
      {"/Data\\Sub", std::nullopt},
      {"..a/b", xml + "/..a/b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(access->ResolvePath(c.path), c.resolved) << c.path;

  // Without a base folder nothing resolves, not even paths that would exist on the host.
  const HostFolderAccess no_base("", "p.xml", "");
  EXPECT_FALSE(no_base.ResolvePath("/etc"));
  EXPECT_FALSE(no_base.ResolvePath("etc"));

  // A patch root moves the relative base; one that climbs out is ignored.
  EXPECT_EQ(Access("files")->ResolvePath("a.bin"), xml + "/files/a.bin");
  // A patch root with a leading slash starts from root, so names relative to the patch then
  // resolve there too.
  EXPECT_EQ(Access("/data")->ResolvePath("sub"), root + "/Data/Sub");
  EXPECT_EQ(Access("../..")->ResolvePath("ten.bin"), xml + "/ten.bin");
}

TEST_F(RiivolutionPatcherTest, HostFolderAccessOperations)
{
  const std::shared_ptr<HostFolderAccess> access = Access();
  EXPECT_EQ(access->FileSize("ten.bin"), 10u);
  EXPECT_EQ(access->FileSize("TEN.BIN"), 10u);
  // An empty file has the size 0, which is a value; a folder, a missing file and a path outside
  // the base have none. ReadFile makes no such difference and returns no bytes for a failure.
  EXPECT_EQ(access->FileSize("empty.bin"), 0u);
  EXPECT_FALSE(access->FileSize("files"));
  EXPECT_FALSE(access->FileSize("missing.bin"));
  EXPECT_FALSE(access->FileSize("../xml/ten.bin"));
  EXPECT_EQ(access->ReadFile("files/a.bin"), Bytes("AAAA"));
  EXPECT_TRUE(access->ReadFile("files").empty());
  EXPECT_TRUE(access->ReadFile("..\\ten.bin").empty());

  // The listing goes one level deep, so x.bin inside sub isn't in it, and it gives bare names.
  const std::vector<FolderEntry> entries = access->ListFolder("FILES");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.bin");
  EXPECT_FALSE(entries[0].is_directory);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_TRUE(entries[1].is_directory);
  EXPECT_TRUE(access->ListFolder("..").empty());

  // The arguments are the position in the host file, the size and then the position in the disc
  // file: bytes 3 to 6 of ten.bin go to offset 100.
  const FilePiece piece = access->MakeFilePiece("ten.bin", 3, 4, 100);
  EXPECT_EQ(piece.offset, 100u);
  EXPECT_EQ(piece.size, 4u);
  const auto& host = std::get<DiscIO::HostFileSource>(piece.source);
  EXPECT_EQ(host.path, m_folder / "xml//ten.bin");
  EXPECT_EQ(host.offset, 3u);
  // A path that doesn't resolve still gives a piece, made of fill bytes.
  EXPECT_TRUE(std::holds_alternative<DiscIO::FillByteSource>(
      access->MakeFilePiece("a\\b", 0, 4, 0).source));
  EXPECT_EQ(access->ResolveSaveFolder("/data"), m_folder / "root/Data");
}

TEST_F(RiivolutionPatcherTest, PatchFileNodePutsTheExternalBytesIn)
{
  struct Case
  {
    const char* what;
    const char* external;
    u32 offset;
    u32 file_offset;
    u32 length;
    bool resize;
    std::string result;
  };
  // The node holds "abcdefghij" in the pieces "abc", "defg", "hij".
  const Case cases[] = {
      {"whole, resized", "ten.bin", 0, 0, 0, true, "0123456789"},
      {"offset rounded down to 4", "ten.bin", 6, 0, 2, false, "abcd01ghij"},
      {"inside one piece", "ten.bin", 4, 2, 1, false, "abcd2fghij"},
      {"across pieces, resized", "ten.bin", 0, 0, 5, true, "01234"},
      {"across pieces, kept", "ten.bin", 0, 0, 5, false, "01234fghij"},
      {"just past the end", "ten.bin", 12, 8, 0, false, std::string("abcdefghij\0\089", 14)},
      {"past the end: zero gap", "files/a.bin", 16, 0, 0, true,
       std::string("abcdefghij\0\0\0\0\0\0AAAA", 20)},
      {"length past the external file", "files/a.bin", 0, 2, 6, false,
       std::string("AA\0\0\0\0ghij", 10)},
      {"file offset past the external file", "files/a.bin", 4, 9, 4, false,
       std::string("abcd\0\0\0\0ij", 10)},
      {"empty external cuts the file", "empty.bin", 4, 0, 0, true, "abcd"},
      {"empty external without resize", "empty.bin", 4, 0, 0, false, "abcdefghij"},
      {"missing external leaves the node", "missing.bin", 0, 0, 4, true, "abcdefghij"},
      {"unresolvable external leaves the node", "../xml/ten.bin", 0, 0, 4, true, "abcdefghij"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // The node is built anew for each case because patching changes it in place. Its piece edges
    // at 3 and 7 aren't multiples of 4, so a patch at 4 has to split "defg".
    FileTreeNode node = MemoryFile("f", {"abc", "defg", "hij"});
    PatchFileNode(m_patch, &node, c.external, c.offset, c.file_offset, c.length, c.resize);
    EXPECT_EQ(Contents(node), c.result);
  }
}

TEST_F(RiivolutionPatcherTest, OffsetAndLengthNearFourGiBAreSummedIn64Bits)
{
  FileTreeNode node = MemoryFile("f", {"abcd"});
  // The offset goes down to 0xFFFFFFFC. Adding the length gives 0x1FFFFFFEC, which 32 bits would
  // cut to 0xFFFFFFEC.
  PatchFileNode(m_patch, &node, "ten.bin", 0xFFFFFFFE, 0, 0xFFFFFFF0, false);
  EXPECT_EQ(node.size, 0xFFFFFFFCull + 0xFFFFFFF0ull);
  // The pieces are looked at directly, because Contents would build a string of about 8 GiB from
  // them. They are the old "abcd", zeros up to the offset, the 10 bytes of ten.bin, and zeros for
  // the rest of the length.
  const auto& pieces = std::get<std::vector<FilePiece>>(node.content);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[1].offset, 4u);
  EXPECT_EQ(pieces[1].size, 0xFFFFFFF8u);
  EXPECT_EQ(pieces[2].offset, 0xFFFFFFFCu);
  EXPECT_EQ(pieces[2].size, 10u);
  EXPECT_EQ(pieces[3].offset, 0xFFFFFFFCull + 10);
  EXPECT_EQ(pieces[3].offset + pieces[3].size, node.size);

  // A later patch inside the large file splits the zero gap where it lands.
  PatchFileNode(m_patch, &node, "ten.bin", 8, 0, 0, false);
  // The ten bytes at 8 to 17 turn the one gap piece into three: zeros before, the host bytes and
  // zeros after. That takes the count from 4 to 6, and the size stays because the patch ends
  // inside the file.
  EXPECT_EQ(std::get<std::vector<FilePiece>>(node.content).size(), 6u);
  EXPECT_EQ(node.size, 0xFFFFFFFCull + 0xFFFFFFF0ull);
}

// The read position a source gives for the piece's first byte (fill sources have none).
u64 SourcePosition(const DiscIO::ContentSource& source)
{
  if (const auto* host = std::get_if<DiscIO::HostFileSource>(&source))
    return host->offset;
  if (const auto* partition = std::get_if<DiscIO::PartitionSource>(&source))
    return partition->offset;
  if (const auto* volume = std::get_if<DiscIO::VolumeSource>(&source))
    return volume->offset;
  // For a memory source the first byte's value stands in for a position, so the buffer must not be
  // empty. With "abcdef" it moves from 'a' to 'c' when two bytes are split off.
  if (const auto* memory = std::get_if<DiscIO::MemorySource>(&source))
    return (*memory)->front();
  return std::get<DiscIO::FillByteSource>(source).byte;
}

TEST(RiivolutionSplitTest, SplittingAdvancesEachKindOfSource)
{
  const auto memory = std::make_shared<const std::vector<u8>>(Bytes("abcdef"));
  struct Case
  {
    DiscIO::ContentSource source;
    u64 second_position;
  };
  // The split falls two bytes into the piece, so positions grow by 2. A fill byte is the same
  // everywhere and stays 9.
  const Case cases[] = {
      {DiscIO::HostFileSource{"h", 10}, 12},
      {DiscIO::PartitionSource{20, 7}, 22},
      {DiscIO::VolumeSource{30, DiscIO::PARTITION_NONE}, 32},
      {memory, 'c'},
      {DiscIO::FillByteSource{9}, 9},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.source.index());
    FilePiece piece{100, 6, c.source};
    // The second piece comes in as a copy of the first, and the split then adjusts both. The split
    // point 102 is an offset in the disc file, not within the piece: 100 to 105 becomes two bytes
    // at 100 and four at 102.
    FilePiece second = piece;
    SplitFilePiece(&piece, &second, 102);
    EXPECT_EQ(piece.offset, 100u);
    EXPECT_EQ(piece.size, 2u);
    EXPECT_EQ(second.offset, 102u);
    EXPECT_EQ(second.size, 4u);
    EXPECT_EQ(SourcePosition(piece.source), SourcePosition(c.source));
    EXPECT_EQ(SourcePosition(second.source), c.second_position);
  }
  // The first part keeps the old buffer; the second gets its own.
  FilePiece piece{0, 6, memory};
  FilePiece second = piece;
  SplitFilePiece(&piece, &second, 2);
  EXPECT_EQ(*std::get<DiscIO::MemorySource>(second.source), Bytes("cdef"));
  EXPECT_EQ(std::get<DiscIO::MemorySource>(piece.source), memory);
  EXPECT_EQ(*memory, Bytes("abcdef"));
}

// The disc tree: /Files/FILE.BIN, /Files/Deep/file.bin, /file.bin (a folder), /top.bin.
std::vector<FileTreeNode> Tree()
{
  // The order matters to the lookups by name. The folder called file.bin comes first, so a search
  // that accepted folders would stop there, and Deep stands before FILE.BIN, so a depth-first
  // search meets the deeper file first.
  std::vector<FileTreeNode> nodes;
  nodes.push_back(Folder("file.bin", {}));
  nodes.push_back(Folder("Files", {Folder("Deep", {MemoryFile("file.bin", {"deep"})}),
                                   MemoryFile("FILE.BIN", {"upper"})}));
  nodes.push_back(MemoryFile("top.bin", {"top"}));
  return nodes;
}

// Offset, length and resize keep their defaults, which replace the whole file: "upper" patched
// with "AAAA" becomes "AAAA", not "AAAAr".
FilePatch DiscFile(const std::string& disc, const std::string& external, bool create = false)
{
  FilePatch patch;
  patch.disc = disc;
  patch.external = external;
  patch.create = create;
  return patch;
}

TEST_F(RiivolutionPatcherTest, FilePatchesFindTheirNode)
{
  struct Case
  {
    const char* disc;
    bool create;
    bool with_dol;
    const char* top;
    const char* deep;
    const char* upper;
    const char* dol;
  };
  // The leading slash decides the kind of lookup. "Files/FILE.BIN" has none, so it is compared as
  // a bare name and fits no node. Even with create, a patch does nothing when a file stands where
  // a folder is needed, when a folder already has the file's name, or when the path has an empty
  // part. The executable isn't in the tree, so "/main.dol" doesn't reach it.
  const Case cases[] = {
      // By name: depth first, ignoring case, never a folder.
      {"FILE.BIN", false, true, "top", "AAAA", "upper", "dol"},
      {"top.BIN", false, true, "AAAA", "deep", "upper", "dol"},
      {"Files/FILE.BIN", false, true, "top", "deep", "upper", "dol"},
      // By path from the root.
      {"/files/file.bin", false, true, "top", "deep", "AAAA", "dol"},
      {"/FILES/deep/FILE.bin", false, true, "top", "AAAA", "upper", "dol"},
      {"/files", false, true, "top", "deep", "upper", "dol"},
      {"/top.bin/x", true, true, "top", "deep", "upper", "dol"},
      {"/file.bin", true, true, "top", "deep", "upper", "dol"},
      {"/files//file.bin", true, true, "top", "deep", "upper", "dol"},
      // The executable by its name, only when the callback gives its node.
      {"MAIN.dol", false, true, "top", "deep", "upper", "AAAA"},
      {"main.dol", false, false, "top", "deep", "upper", "dol"},
      {"/main.dol", false, true, "top", "deep", "upper", "dol"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.disc);
    std::vector<FileTreeNode> nodes = Tree();
    FileTreeNode dol = MemoryFile("main.dol", {"dol"});
    const size_t count = nodes.size();
    ApplyFilePatchToTree(m_patch, DiscFile(c.disc, "files/a.bin", c.create), &nodes,
                         c.with_dol ? &dol : nullptr);
    // The count shows that a patch with create that can't be placed leaves no half-made folder at
    // the top level.
    EXPECT_EQ(nodes.size(), count);
    EXPECT_EQ(Contents(nodes[2]), c.top);
    // Only nodes[1] is opened as a folder; its children are Deep and then FILE.BIN, in the order
    // Tree gave them.
    auto& files = std::get<std::vector<FileTreeNode>>(nodes[1].content);
    EXPECT_EQ(Contents(std::get<std::vector<FileTreeNode>>(files[0].content)[0]), c.deep);
    EXPECT_EQ(Contents(files[1]), c.upper);
    EXPECT_EQ(Contents(dol), c.dol);
  }
}

TEST_F(RiivolutionPatcherTest, CreateAddsMissingFoldersAndFiles)
{
  std::vector<FileTreeNode> nodes = {MemoryFile("top.bin", {"top"})};
  // Both folders on the way are made as well as the file, with the spelling of the patch.
  ApplyFilePatchToTree(m_patch, DiscFile("/files/new/a.bin", "ten.bin", true), &nodes, nullptr);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].name, "files");
  EXPECT_EQ(nodes[1].tag, nullptr);
  // Lookup by path ignores case. Nodes are held by value in vectors, so a pointer like this one is
  // used before the next patch adds a node and may move others.
  FileTreeNode* created = FindNodeByPath("FILES/NEW/A.BIN", &nodes, false);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->name, "a.bin");
  EXPECT_EQ(Contents(*created), "0123456789");

  // A missing external file still creates the node, which stays empty.
  ApplyFilePatchToTree(m_patch, DiscFile("/files/none.bin", "missing.bin", true), &nodes, nullptr);
  FileTreeNode* empty = FindNodeByPath("files/none.bin", &nodes, false);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->size, 0u);
  EXPECT_FALSE(empty->IsDirectory());
  // Without create nothing appears.
  ApplyFilePatchToTree(m_patch, DiscFile("/other/b.bin", "ten.bin"), &nodes, nullptr);
  EXPECT_EQ(nodes.size(), 2u);
}

TEST_F(RiivolutionPatcherTest, FolderPatchesMapHostFilesOntoTheDisc)
{
  for (const bool recursive : {false, true})
  {
    SCOPED_TRACE(recursive);
    std::vector<FileTreeNode> nodes = {MemoryFile("top.bin", {"top"})};
    Patch patch = m_patch;
    FolderPatch folder;
    // The slash at the end of the disc folder must not leave an empty part when file names are
    // joined to it, since such paths match nothing.
    folder.disc = "/data/";
    folder.external = "/files";
    folder.create = true;
    folder.recursive = recursive;
    patch.folder_patches.push_back(folder);
    patch.file_patches.push_back(DiscFile("top.bin", "ten.bin"));
    // Both entries name top.bin but belong to different kinds, so its contents show which kind was
    // applied.
    patch.sys_file_patches.push_back(DiscFile("top.bin", "empty.bin"));
    // Here /files is under the root; the document's folder has one too.
    ASSERT_TRUE(File::CreateDirs(m_folder / "root/files/sub"));
    // The bytes differ from those in xml/files, so reading the wrong base would show up as "AAAA"
    // or "XX".
    Write("root/files/a.bin", "rA");
    Write("root/files/sub/x.bin", "rX");
    ApplyPatchesToFileTree({patch}, PatchKind::Files, &nodes, nullptr);
    // New folders go after the existing nodes, so top.bin is still the first.
    EXPECT_EQ(Contents(nodes[0]), "0123456789");
    FileTreeNode* a = FindNodeByPath("data/a.bin", &nodes, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Contents(*a), "rA");
    FileTreeNode* x = FindNodeByPath("data/sub/x.bin", &nodes, false);
    ASSERT_EQ(x != nullptr, recursive);
    if (x)
    {
      EXPECT_EQ(Contents(*x), "rX");
    }

    // The second pass works on the tree the first one left. It cuts top.bin to nothing, because
    // the external file is empty and resize is on by default.
    ApplyPatchesToFileTree({patch}, PatchKind::SystemFiles, &nodes, nullptr);
    EXPECT_EQ(Contents(nodes[0]), "");
  }
  // One slash is dropped when both sides have one, but doubled slashes within a side are kept.
  // When one side is empty the other comes back unchanged.
  EXPECT_EQ(JoinPatchPaths("a/", "/b"), "a/b");
  EXPECT_EQ(JoinPatchPaths("a//", "b"), "a//b");
  EXPECT_EQ(JoinPatchPaths("", "/b"), "/b");
  EXPECT_EQ(JoinPatchPaths("a/", ""), "a/");
}

TEST_F(RiivolutionPatcherTest, OnlyTheFirstSavegamePatchCounts)
{
  const auto savegame = [&](const std::string& external, bool clone)
  {
    Patch patch = m_patch;
    patch.savegame_patches.push_back({external, clone});
    return patch;
  };
  EXPECT_FALSE(FindSavegameRedirect({m_patch}));
  // The patch without a savegame entry is passed over, and the next one settles both the path and
  // the clone flag.
  const std::optional<SavegameRedirect> redirect =
      FindSavegameRedirect({m_patch, savegame("/data", false), savegame("files", true)});
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->path, m_folder / "root/Data");
  EXPECT_FALSE(redirect->clone);
  // A first entry that doesn't resolve means no redirect at all; the valid one after it isn't
  // tried.
  EXPECT_FALSE(FindSavegameRedirect({savegame("../x", true), savegame("files", true)}));
}
} // namespace

namespace
{
// A disc image laid out again over its volume with patches, written whole and read back by wit.
TEST(RiivolutionDiscTest, APatchedDiscDumpedToAnImageHoldsThePatchedFiles)
{
  using DiscTest::Quote;
  DiscTest::GameDisc disc;
  const std::filesystem::path mod = disc.temp.Path() / "mod";
  ASSERT_TRUE(File::CreateDirs((mod / "new").string()));
  // The two contents differ in size and seed, so a mix-up of the files can't go unnoticed.
  const std::vector<u8> replacement = DiscTest::Pattern(5000, 77);
  const std::vector<u8> added = DiscTest::Pattern(12345, 78);
  DiscTest::WriteFile(mod / "replacement.bin", replacement);
  DiscTest::WriteFile(mod / "new/added.bin", added);

  Patch patch;
  patch.file_access =
      std::make_shared<HostFolderAccess>(mod.string(), (mod / "p.xml").string(), "");
  FilePatch replace;
  // The disc's file is b.bin, so the replacement also depends on a match that ignores case.
  replace.disc = "/B.BIN";
  replace.external = "replacement.bin";
  patch.file_patches.push_back(replace);
  FolderPatch folder;
  folder.disc = "/made";
  folder.external = "/new";
  folder.create = true;
  patch.folder_patches.push_back(folder);
  const std::vector<Patch> patches{patch};

  // The first callback gets the system files and has no executable node to pass on; the second
  // gets the disc's files together with the executable. Both work on the same patches, told apart
  // by PatchKind.
  std::unique_ptr<DiscIO::BlobReader> reader = DiscIO::DirectoryBlobReader::CreateFromVolume(
      DiscIO::CreateDisc(disc.iso),
      [&](std::vector<FileTreeNode>* nodes)
      { ApplyPatchesToFileTree(patches, PatchKind::SystemFiles, nodes, nullptr); },
      [&](std::vector<FileTreeNode>* nodes, FileTreeNode* dol)
      { ApplyPatchesToFileTree(patches, PatchKind::Files, nodes, dol); });
  ASSERT_TRUE(reader);
  const std::string patched = disc.temp / "patched.iso";
  // Reading every byte of the blob into an image makes wit judge the layout itself, not just the
  // tree.
  DiscTest::WriteFile(patched, DiscTest::ReadAll(*reader));

  const std::string listing = disc.Wit("files -ll " + Quote(patched));
  // wit lists offset+, size in hex, size in decimal and the path.
  EXPECT_NE(listing.find(
                fmt::format(" {:x} {}  P-DKVN/files/made/added.bin\n", added.size(), added.size())),
            std::string::npos)
      << listing;
  const std::string out = disc.temp / "extracted";
  disc.Wit("extract " + Quote(patched) + " " + Quote(out));
  const std::filesystem::path files = std::filesystem::path(out) / "P-DKVN" / "files";
  EXPECT_EQ(DiscTest::ReadFile(files / "made/added.bin"), added);
  EXPECT_EQ(DiscTest::ReadFile(files / "b.bin"), replacement);
  // The files no patch names are the disc's own.
  for (const DiscTest::GameFile& file : DiscTest::GameFiles())
  {
    // The replaced file was compared above. Files in subfolders are left out of this check.
    if (file.path != "b.bin" && file.path.find('/') == std::string::npos)
    {
      EXPECT_EQ(DiscTest::ReadFile(files / file.path), file.bytes) << file.path;
    }
  }
}
} // namespace
