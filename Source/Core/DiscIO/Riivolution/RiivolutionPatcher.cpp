/*
 * Applies parsed patches to a tree of file nodes and reads the external files they name from host
 * folders. HostFolderAccess turns each external path into a host path below a base folder.
 * ApplyPatchesToFileTree finds the target node for each file or folder patch, and PatchFileNode
 * rewrites that node's list of pieces, which describe where its bytes come from without loading
 * them. Nodes change in place, so later patches work on the result of earlier ones. Savegame and
 * memory patches have separate lookups that use the same file access.
 */
#include "DiscIO/Riivolution/RiivolutionPatcher.h"

#include <algorithm>
#include <variant>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Text/StringUtil.h"

namespace DiscIO::Riivolution
{
namespace
{
bool IsOnlyDots(std::string_view component)
{
  return std::all_of(component.begin(), component.end(), [](char c) { return c == '.'; });
}

// Returns null for a node whose content is not a list of pieces, such as a directory.
std::vector<FilePiece>* Pieces(FileTreeNode* node)
{
  return std::get_if<std::vector<FilePiece>>(&node->content);
}
} // namespace

HostFolderAccess::HostFolderAccess(std::string root, std::string_view xml_path,
                                   std::string_view patch_root)
    : m_root(std::move(root))
{
  // The XML file's folder has to be set first, because a relative patch_root is resolved against
  // m_patch_folder.
  Common::SplitPath(xml_path, &m_patch_folder, nullptr, nullptr);
  if (!patch_root.empty())
  {
    // A root that cannot be resolved leaves the XML file's folder in use.
    if (std::optional<std::string> resolved = ResolvePath(patch_root))
      m_patch_folder = std::move(*resolved);
  }
}

// Builds the host path one component at a time from m_root for a leading slash, or from
// m_patch_folder otherwise. The result need not exist, so callers that need a file check for one;
// nullopt means that the path itself was refused.
std::optional<std::string> HostFolderAccess::ResolvePath(std::string_view path) const
{
  if (path.find('\\') != std::string_view::npos)
    return std::nullopt;
  const std::string& base = path.starts_with('/') ? m_root : m_patch_folder;
  // Without a base folder every path would name a place of the host's own choosing.
  if (base.empty())
    return std::nullopt;

  const size_t first = path.find_first_not_of('/');
  if (first == std::string_view::npos)
    return base;
  // Cuts slashes at both ends: "/a/b//" has first = 1 and its last other character at 3, which
  // leaves the three characters "a/b".
  path = path.substr(first, path.find_last_not_of('/') + 1 - first);

  std::string result = base;
  // Counts the components added below base, so that ".." can be refused once it would climb out of
  // it.
  size_t depth = 0;
  while (!path.empty())
  {
    const size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    // Skips repeated slashes. At the end of the path the search gives npos, which min turns into a
    // removal of zero characters.
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));

    if (component == ".")
      continue;
    if (component == "..")
    {
      // In "a/../../b" the first ".." brings depth back to 0 and the second ends here.
      if (depth == 0)
        return std::nullopt;
      --depth;
      // Each component was added with one slash in front, so cutting at the last slash removes
      // exactly one.
      result.erase(result.rfind('/'));
      continue;
    }
    // "." and ".." were handled above, so this refuses names of three or more dots.
    if (IsOnlyDots(component))
      return std::nullopt;

    const std::string folder = result;
    result += '/';
    result += component;
    ++depth;
    // An exact name wins; the folder is listed only when that is missing, to find a name that
    // differs just in case.
    if (File::Exists(result))
      continue;

    const File::TreeEntry listing = File::ScanDirectoryTree(folder, false);
    const auto it =
        std::find_if(listing.children.begin(), listing.children.end(),
                     [&](const File::TreeEntry& entry)
                     { return Common::CaseInsensitiveEquals(entry.virtual_name, component); });
    // Without a match the component stays as written, and the components after it are still added.
    if (it != listing.children.end())
      result = folder + '/' + it->virtual_name;
  }
  return result;
}

std::optional<u64> HostFolderAccess::FileSize(std::string_view path) const
{
  const std::optional<std::string> resolved = ResolvePath(path);
  if (!resolved)
    return std::nullopt;
  const File::FileInfo info(*resolved);
  // A folder or missing file gives nullopt, which keeps it apart from an empty file of size 0.
  if (!info.IsFile())
    return std::nullopt;
  return info.GetSize();
}

// An empty result may mean an empty file or a failed read; FileSize tells whether the file is
// there.
std::vector<u8> HostFolderAccess::ReadFile(std::string_view path) const
{
  const std::optional<std::string> resolved = ResolvePath(path);
  if (!resolved || !File::IsFile(*resolved))
    return {};
  File::IOFile file(*resolved, "rb");
  if (!file)
    return {};
  std::vector<u8> bytes(file.GetSize());
  if (!file.ReadBytes(bytes.data(), bytes.size()))
    return {};
  return bytes;
}

std::vector<FolderEntry> HostFolderAccess::ListFolder(std::string_view path) const
{
  const std::optional<std::string> resolved = ResolvePath(path);
  if (!resolved)
    return {};
  std::vector<FolderEntry> entries;
  for (const File::TreeEntry& entry : File::ScanDirectoryTree(*resolved, false).children)
    entries.push_back({entry.virtual_name, entry.is_directory});
  // Sorting by name makes the order in which a folder's files are applied independent of the
  // host's listing order.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

FilePiece HostFolderAccess::MakeFilePiece(std::string_view path, u64 external_offset, u64 size,
                                          u64 disc_offset) const
{
  // Only the location is recorded here; nothing is read. An unresolved path gives zero bytes of
  // the same size, so the pieces around it keep their offsets.
  if (std::optional<std::string> resolved = ResolvePath(path))
    return {disc_offset, size, HostFileSource{std::move(*resolved), external_offset}};
  return {disc_offset, size, FillByteSource{0}};
}

std::optional<std::string> HostFolderAccess::ResolveSaveFolder(std::string_view path) const
{
  return ResolvePath(path);
}

void ApplyPatchesToFileTree(const std::vector<Patch>& patches, PatchKind kind,
                            std::vector<FileTreeNode>* nodes, FileTreeNode* dol_node)
{
  const bool system = kind == PatchKind::SystemFiles;
  // Order matters: where patches overlap, the later one replaces the earlier one's bytes, and
  // within a patch the folders come after the files.
  for (const Patch& patch : patches)
  {
    for (const FilePatch& file : system ? patch.sys_file_patches : patch.file_patches)
      ApplyFilePatchToTree(patch, file, nodes, dol_node);
    for (const FolderPatch& folder : system ? patch.sys_folder_patches : patch.folder_patches)
      ApplyFolderPatchToTree(patch, folder, nodes, dol_node, folder.disc, folder.external);
  }
}

void ApplyFilePatchToTree(const Patch& patch, const FilePatch& file_patch,
                          std::vector<FileTreeNode>* nodes, FileTreeNode* dol_node)
{
  FileTreeNode* node;
  // Just the form with a leading slash can create nodes, since it alone says where a new file
  // belongs.
  if (file_patch.disc.starts_with('/'))
    node = FindNodeByPath(std::string_view(file_patch.disc).substr(1), nodes, file_patch.create);
  else if (dol_node && Common::CaseInsensitiveEquals(file_patch.disc, "main.dol"))
    node = dol_node;
  else
    node = FindFileByName(file_patch.disc, nodes);
  if (node)
  {
    PatchFileNode(patch, node, file_patch.external, file_patch.offset, file_patch.fileoffset,
                  file_patch.length, file_patch.resize);
  }
}

void ApplyFolderPatchToTree(const Patch& patch, const FolderPatch& folder_patch,
                            std::vector<FileTreeNode>* nodes, FileTreeNode* dol_node,
                            std::string_view disc_path, std::string_view external_path)
{
  if (!patch.file_access)
    return;
  for (const FolderEntry& entry : patch.file_access->ListFolder(external_path))
  {
    // With an empty disc path the entry's bare name is used, so files directly in the external
    // folder are matched by name anywhere in the tree.
    const std::string disc = JoinPatchPaths(disc_path, entry.name);
    const std::string external = JoinPatchPaths(external_path, entry.name);
    if (entry.is_directory)
    {
      if (folder_patch.recursive)
        ApplyFolderPatchToTree(patch, folder_patch, nodes, dol_node, disc, external);
      continue;
    }
    // The offsets stay 0, so each external file is applied from its start to the start of its
    // target.
    FilePatch file;
    file.disc = disc;
    file.external = external;
    file.resize = folder_patch.resize;
    file.create = folder_patch.create;
    file.length = folder_patch.length;
    ApplyFilePatchToTree(patch, file, nodes, dol_node);
  }
}

// Replaces the range from offset to end with external data, in three steps: cut the pieces at both
// borders, drop those in between, then insert the new ones. With a node of 100 bytes, offset 22,
// length 50 and an external file of 30 bytes, offset becomes 20 and end 70; bytes 20 to 49 come
// from the file and 50 to 69 are zeros. With resize the node ends at 70, without it the old bytes
// from 70 on remain.
void PatchFileNode(const Patch& patch, FileTreeNode* node, std::string_view external_path,
                   u32 offset_in, u32 file_offset, u32 length_in, bool resize)
{
  std::vector<FilePiece>* pieces = Pieces(node);
  if (!pieces || !patch.file_access)
    return;
  const std::optional<u64> external_size = patch.file_access->FileSize(external_path);
  if (!external_size)
    return;

  // Sums in 64 bits: an offset and a length near 2^32 must not wrap around.
  const u64 offset = offset_in & ~u64{3};
  // A start beyond the external file is clamped to its end, so the subtraction below cannot wrap
  // and available becomes 0.
  const u64 read_start = std::min<u64>(file_offset, *external_size);
  const u64 available = *external_size - read_start;
  const u64 length = length_in != 0 ? length_in : available;
  const u64 end = offset + length;
  const u64 new_size = resize ? end : std::max(node->size, end);

  size_t index;
  if (offset > node->size)
  {
    // The patch starts past the end of the file, so zeros fill the gap and the pieces stay
    // contiguous.
    pieces->push_back({node->size, offset - node->size, FillByteSource{0}});
    index = pieces->size();
  }
  else if (offset == node->size)
  {
    index = pieces->size();
  }
  else
  {
    for (size_t i = 0; i < pieces->size(); ++i)
    {
      // Offset is cut before end. If both lie in one piece, the first cut moves the rest to i + 1,
      // and the outer loop cuts it at end on its next pass.
      for (const u64 cut : {offset, end})
      {
        // Looked up again for every cut, because the insert below can move the pieces and leave
        // the reference dangling.
        FilePiece& piece = (*pieces)[i];
        if (piece.offset < cut && cut < piece.offset + piece.size)
        {
          FilePiece copy = piece;
          SplitFilePiece(&piece, &copy, cut);
          pieces->insert(pieces->begin() + i + 1, std::move(copy));
        }
      }
    }
    // After the cuts a piece that contained offset now starts there. If none does, there is no
    // place to insert and the node keeps its size.
    const auto at_offset = std::find_if(pieces->begin(), pieces->end(),
                                        [&](const FilePiece& p) { return p.offset == offset; });
    if (at_offset == pieces->end())
      return;
    index = at_offset - pieces->begin();
    // No remaining piece crosses end, so the first one reaching past it starts at or after it and
    // is kept.
    const auto covered_end =
        std::find_if(pieces->begin() + index, pieces->end(),
                     [&](const FilePiece& p) { return p.offset + p.size > end; });
    pieces->erase(pieces->begin() + index, covered_end);
  }

  if (length != 0 && available != 0)
  {
    pieces->insert(pieces->begin() + index,
                   patch.file_access->MakeFilePiece(external_path, read_start,
                                                    std::min(available, length), offset));
    // Moves past the inserted piece so that the zero filler lands behind it.
    ++index;
  }
  if (available < length)
    pieces->insert(pieces->begin() + index,
                   FilePiece{offset + available, length - available, FillByteSource{0}});

  node->size = new_size;
  // Shrinking drops the pieces at or past the new end; the cut at end has already split any piece
  // that crossed it.
  while (!pieces->empty() && pieces->back().offset >= new_size)
    pieces->pop_back();
}

// Follows path from the given nodes, ignoring case, and with create adds what is missing along the
// way. Adding a node can move its siblings, so node pointers from earlier calls may no longer
// hold.
FileTreeNode* FindNodeByPath(std::string_view path, std::vector<FileTreeNode>* nodes, bool create)
{
  while (true)
  {
    const size_t slash = path.find('/');
    const bool last = slash == std::string_view::npos;
    const std::string_view component = path.substr(0, slash);
    // An empty name cannot stand in a file-system table.
    if (component.empty())
      return nullptr;

    auto it = std::find_if(nodes->begin(), nodes->end(),
                           [&](const FileTreeNode& node)
                           { return Common::CaseInsensitiveEquals(node.name, component); });
    if (it == nodes->end())
    {
      if (!create)
        return nullptr;
      FileTreeNode& node = nodes->emplace_back();
      node.name = component;
      if (last)
        return &node;
      // More components follow, so the new node becomes a folder whose empty list the next pass
      // searches.
      node.content = std::vector<FileTreeNode>();
      it = nodes->end() - 1;
    }
    else if (it->IsDirectory() == last)
    {
      // Either the last component names a folder or an earlier one names a file, and neither can
      // be patched or entered.
      return nullptr;
    }
    else if (last)
    {
      return &*it;
    }
    nodes = &std::get<std::vector<FileTreeNode>>(it->content);
    path = path.substr(slash + 1);
  }
}

// Searches depth first in list order and returns the first file whose name matches, ignoring case.
// Folder names are not compared.
FileTreeNode* FindFileByName(std::string_view name, std::vector<FileTreeNode>* nodes)
{
  for (FileTreeNode& node : *nodes)
  {
    if (auto* children = std::get_if<std::vector<FileTreeNode>>(&node.content))
    {
      if (FileTreeNode* found = FindFileByName(name, children))
        return found;
    }
    else if (Common::CaseInsensitiveEquals(node.name, name))
    {
      return &node;
    }
  }
  return nullptr;
}

// Cuts piece at position, which must lie strictly inside it; second must come in as a copy of
// piece. Offset 100 and size 50 cut at 120 give sizes 20 and 30, and the second source starts 20
// bytes further on.
void SplitFilePiece(FilePiece* piece, FilePiece* second, u64 position)
{
  const u64 first_size = position - piece->offset;
  second->offset = position;
  second->size = piece->size - first_size;
  piece->size = first_size;
  std::visit(
      [&](auto& source)
      {
        using T = std::decay_t<decltype(source)>;
        // These sources have a start position that must move with the cut. A fill byte has none,
        // so that source needs no change.
        if constexpr (std::is_same_v<T, HostFileSource> || std::is_same_v<T, PartitionSource> ||
                      std::is_same_v<T, VolumeSource>)
        {
          source.offset += first_size;
        }
        else if constexpr (std::is_same_v<T, MemorySource>)
        {
          // The bytes are shared and constant, so the second half gets a new vector. The first
          // keeps the whole one and is limited by its smaller size.
          std::vector<u8> rest;
          if (source && first_size < source->size())
            rest.assign(source->begin() + first_size, source->end());
          source = std::make_shared<const std::vector<u8>>(std::move(rest));
        }
      },
      second->source);
}

// Joins with a single slash, taking at most one from each side. An empty side returns the other
// unchanged, so no leading slash appears that would turn a relative path into one from the root.
std::string JoinPatchPaths(std::string_view a, std::string_view b)
{
  if (b.empty())
    return std::string(a);
  if (a.empty())
    return std::string(b);
  if (a.ends_with('/'))
    a.remove_suffix(1);
  if (b.starts_with('/'))
    b.remove_prefix(1);
  return std::string(a) + '/' + std::string(b);
}

std::optional<SavegameRedirect> FindSavegameRedirect(const std::vector<Patch>& patches)
{
  // The first patch with a savegame element decides. If its folder cannot be resolved there is no
  // redirect, even when a later patch has one.
  for (const Patch& patch : patches)
  {
    if (patch.savegame_patches.empty())
      continue;
    const SavegamePatch& savegame = patch.savegame_patches.front();
    if (!patch.file_access)
      return std::nullopt;
    std::optional<std::string> path = patch.file_access->ResolveSaveFolder(savegame.external);
    if (!path)
      return std::nullopt;
    return SavegameRedirect{std::move(*path), savegame.clone};
  }
  return std::nullopt;
}

std::vector<u8> GetMemoryPatchValue(const Patch& patch, const MemoryPatch& memory_patch,
                                    u64 max_size)
{
  // A value file takes precedence over the inline value; max_size is compared with the file's size
  // only.
  if (memory_patch.valuefile.empty())
    return memory_patch.value;
  if (!patch.file_access)
    return {};
  // A value file larger than the memory it is written to is refused before it is read.
  const std::optional<u64> size = patch.file_access->FileSize(memory_patch.valuefile);
  if (!size || *size > max_size)
    return {};
  return patch.file_access->ReadFile(memory_patch.valuefile);
}
} // namespace DiscIO::Riivolution
