#pragma once

#include <string>
#include <variant>
#include <vector>

#include "Common/CommonTypes.h"
#include "DiscIO/Blob/DiscContent.h"

namespace File
{
struct TreeEntry;
}

namespace DiscIO
{
class FileInfo;
class Volume;

struct FilePiece
{
  u64 offset = 0;
  u64 size = 0;
  ContentSource source;
};

// One file or directory of a partition's tree before it is laid out on the disc.
struct FileTreeNode
{
  std::string name;
  // A file's length; for a directory, the number of nodes below it (set by the FST build).
  u64 size = 0;
  std::variant<std::vector<FilePiece>, std::vector<FileTreeNode>> content;
  // Finds the system-file nodes again after a patcher edited the list.
  const void* tag = nullptr;

  bool IsDirectory() const { return std::holds_alternative<std::vector<FileTreeNode>>(content); }
};

std::vector<FileTreeNode> ConvertScannedEntries(const File::TreeEntry& folder);
void ConvertFileSystemToNodes(const Volume& volume, const Partition& partition,
                              std::vector<FileTreeNode>* nodes, const FileInfo& directory);
void ConvertNamesToShiftJIS(std::vector<FileTreeNode>* nodes);
u64 CountTreeEntries(std::vector<FileTreeNode>* nodes);
u32 NameTableSize(const std::vector<FileTreeNode>& nodes);
bool FileTreeNodeLess(const FileTreeNode& a, const FileTreeNode& b);

FileTreeNode MakeSysFileNode(std::string name, std::vector<u8> bytes, const void* tag);
void SetNodeBytes(FileTreeNode* node, std::vector<u8> bytes);
std::vector<u8> ReadTaggedNode(const std::vector<FileTreeNode>& nodes, const void* tag,
                               DirectoryBlobReader* blob);
} // namespace DiscIO
