/*
 * Builds trees of files and folders from a scanned host folder or a disc's own file system, and
 * prepares them for being laid out as a new table. A node's content is either a list of child
 * nodes, for a folder, or a list of pieces that say where a file's bytes come from. The converters
 * record just those sources; the helpers after them re-encode names, count entries, measure the
 * name table and order siblings. Small generated files carry their bytes in memory and can be
 * found again by tag.
 */
#include "DiscIO/Volume/FileTreeNode.h"

#include <algorithm>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "DiscIO/Volume/Filesystem.h"

namespace DiscIO
{
namespace
{
// Folders nested deeper than this are not laid out; it keeps every tree walk off the edge of
// the stack whatever a disc's own table claims.
constexpr size_t kMaxTreeDepth = 512;

// Folds ASCII letters alone and, unlike the C library's toupper, does not depend on the locale.
u8 UpperC(u8 c)
{
  return (c >= 'a' && c <= 'z') ? static_cast<u8>(c - ('a' - 'A')) : c;
}

std::vector<FileTreeNode> ConvertScannedEntries(const File::TreeEntry& folder, size_t depth)
{
  std::vector<FileTreeNode> nodes;
  nodes.reserve(folder.children.size());
  for (const File::TreeEntry& entry : folder.children)
  {
    FileTreeNode node;
    node.name = entry.virtual_name;
    node.size = entry.size;
    if (entry.is_directory)
    {
      // Skipping ahead of the push drops the folder with all it contains, while its siblings are
      // still converted.
      if (depth >= kMaxTreeDepth)
      {
        ERROR_LOG_FMT(DIO, "{} is nested too deeply; it is left out", entry.physical_name);
        continue;
      }
      node.content = ConvertScannedEntries(entry, depth + 1);
    }
    else
    {
      // One piece covers the file from its start. It holds the path and offset 0 in the host file;
      // no contents are read here.
      node.content =
          std::vector<FilePiece>{{0, entry.size, HostFileSource{entry.physical_name, 0}}};
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

void ConvertFileSystemToNodes(const Volume& volume, const Partition& partition,
                              std::vector<FileTreeNode>* nodes, const FileInfo& directory,
                              size_t depth)
{
  for (const FileInfo& child : directory)
  {
    FileTreeNode node;
    node.name = child.GetName();
    if (child.IsDirectory())
    {
      if (depth >= kMaxTreeDepth)
      {
        ERROR_LOG_FMT(DIO, "Folder {} is nested too deeply; it is left out", child.GetPath());
        continue;
      }
      // The count as the disc's table records it, nested entries included; CountTreeEntries
      // recomputes it from the nodes.
      node.size = child.GetTotalChildren();
      std::vector<FileTreeNode> children;
      ConvertFileSystemToNodes(volume, partition, &children, child, depth + 1);
      node.content = std::move(children);
    }
    else
    {
      node.size = child.GetSize();
      node.content =
          std::vector<FilePiece>{{0, child.GetSize(), VolumeSource{child.GetOffset(), partition}}};
    }
    nodes->push_back(std::move(node));
  }
}
} // namespace

std::vector<FileTreeNode> ConvertScannedEntries(const File::TreeEntry& folder)
{
  return ConvertScannedEntries(folder, 0);
}

void ConvertFileSystemToNodes(const Volume& volume, const Partition& partition,
                              std::vector<FileTreeNode>* nodes, const FileInfo& directory)
{
  ConvertFileSystemToNodes(volume, partition, nodes, directory, 0);
}

// Expects UTF-8 names, so it should run once per tree. It changes byte lengths and byte order, so
// measuring or sorting by the converted names has to come after it.
void ConvertNamesToShiftJIS(std::vector<FileTreeNode>* nodes)
{
  for (FileTreeNode& node : *nodes)
  {
    if (auto* children = std::get_if<std::vector<FileTreeNode>>(&node.content))
      ConvertNamesToShiftJIS(children);
    node.name = Common::UTF8ToSHIFTJIS(node.name);
  }
}

u64 CountTreeEntries(std::vector<FileTreeNode>* nodes)
{
  u64 count = 0;
  for (FileTreeNode& node : *nodes)
  {
    ++count;
    if (auto* children = std::get_if<std::vector<FileTreeNode>>(&node.content))
    {
      // A folder's size becomes the number of entries below it, and the folder itself was counted
      // above: one holding two files gets size 2 and adds 3 to the total. File sizes stay as they
      // are.
      node.size = CountTreeEntries(children);
      count += node.size;
    }
  }
  return count;
}

u32 NameTableSize(const std::vector<FileTreeNode>& nodes)
{
  u32 size = 0;
  for (const FileTreeNode& node : nodes)
  {
    // The extra byte is the terminating null. "ab" beside a folder "cd" holding "e" takes 3 + 3 +
    // 2 = 8 bytes.
    size += static_cast<u32>(node.name.size() + 1);
    if (const auto* children = std::get_if<std::vector<FileTreeNode>>(&node.content))
      size += NameTableSize(*children);
  }
  return size;
}

bool FileTreeNodeLess(const FileTreeNode& a, const FileTreeNode& b)
{
  // Folding to upper case puts '_' after the letters, so "aab" sorts before "a_b"; lower case
  // would reverse that. The casts make bytes from 0x80 up sort last even where char is signed.
  const auto upper_less = [](char x, char y)
  { return UpperC(static_cast<u8>(x)) < UpperC(static_cast<u8>(y)); };
  const auto byte_less = [](char x, char y) { return static_cast<u8>(x) < static_cast<u8>(y); };
  if (std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                   upper_less))
  {
    return true;
  }
  if (std::lexicographical_compare(b.name.begin(), b.name.end(), a.name.begin(), a.name.end(),
                                   upper_less))
  {
    return false;
  }
  // Reached when the names differ in case at most. Comparing raw bytes puts "A" before "a", so
  // only identical names tie and the order does not depend on the input's.
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                      byte_less);
}

void SetNodeBytes(FileTreeNode* node, std::vector<u8> bytes)
{
  node->size = bytes.size();
  std::vector<FilePiece> pieces;
  // Has to be read before the vector is moved from below. The bytes go into a shared, const
  // buffer, so copies of the node refer to the same data.
  const u64 size = bytes.size();
  pieces.push_back({0, size, std::make_shared<const std::vector<u8>>(std::move(bytes))});
  node->content = std::move(pieces);
}

FileTreeNode MakeSysFileNode(std::string name, std::vector<u8> bytes, const void* tag)
{
  FileTreeNode node;
  node.name = std::move(name);
  node.tag = tag;
  SetNodeBytes(&node, std::move(bytes));
  return node;
}

std::vector<u8> ReadTaggedNode(const std::vector<FileTreeNode>& nodes, const void* tag,
                               DirectoryBlobReader* blob)
{
  // Searches this level only, without descending into folders, and compares tags by address
  // without reading through them. A missing node and a folder both give an empty result, as does
  // an empty file.
  const auto it = std::find_if(nodes.begin(), nodes.end(),
                               [tag](const FileTreeNode& node) { return node.tag == tag; });
  if (it == nodes.end() || it->IsDirectory())
    return {};

  // Piece offsets count from the start of the file, so in a content set of their own they can be
  // read from 0, wherever the file ends up on the disc.
  DiscContentSet scratch;
  for (const FilePiece& piece : std::get<std::vector<FilePiece>>(it->content))
    scratch.Insert(piece.offset, piece.size, piece.source);
  std::vector<u8> bytes(it->size);
  ReadFromContentSet(scratch, 0, bytes.size(), bytes.data(), blob);
  return bytes;
}
} // namespace DiscIO
