#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "DiscIO/Riivolution/RiivolutionParser.h"
#include "DiscIO/Volume/FileTreeNode.h"

namespace Core
{
class CPUThreadGuard;
} // namespace Core

namespace DiscIO::Riivolution
{
struct FolderEntry
{
  std::string name;
  bool is_directory = false;
};

struct SavegameRedirect
{
  std::string path;
  bool clone = true;
};

// How a patch reaches the files its paths name on the host.
class ExternalFileAccess
{
public:
  virtual ~ExternalFileAccess() = default;
  virtual std::optional<u64> FileSize(std::string_view path) const = 0;
  // The whole file; empty on any failure.
  virtual std::vector<u8> ReadFile(std::string_view path) const = 0;
  virtual std::vector<FolderEntry> ListFolder(std::string_view path) const = 0;
  virtual FilePiece MakeFilePiece(std::string_view path, u64 external_offset, u64 size,
                                  u64 disc_offset) const = 0;
  virtual std::optional<std::string> ResolveSaveFolder(std::string_view path) const = 0;
};

// Paths beginning with '/' start at `root`, all others at `patch_folder`. No path leaves its
// base folder; components that do not exist as written are looked up ignoring ASCII case.
class HostFolderAccess final : public ExternalFileAccess
{
public:
  HostFolderAccess(std::string root, std::string_view xml_path, std::string_view patch_root);

  std::optional<std::string> ResolvePath(std::string_view path) const;

  std::optional<u64> FileSize(std::string_view path) const override;
  std::vector<u8> ReadFile(std::string_view path) const override;
  std::vector<FolderEntry> ListFolder(std::string_view path) const override;
  FilePiece MakeFilePiece(std::string_view path, u64 external_offset, u64 size,
                          u64 disc_offset) const override;
  std::optional<std::string> ResolveSaveFolder(std::string_view path) const override;

private:
  std::string m_root;
  std::string m_patch_folder;
};

enum class PatchKind
{
  Files = 0,
  SystemFiles = 1,
};

// System-file patches on the system-file nodes, or file and folder patches on the file
// system's nodes with the main executable's node.
void ApplyPatchesToFileTree(const std::vector<Patch>& patches, PatchKind kind,
                            std::vector<FileTreeNode>* nodes, FileTreeNode* dol_node);
void ApplyFilePatchToTree(const Patch& patch, const FilePatch& file_patch,
                          std::vector<FileTreeNode>* nodes, FileTreeNode* dol_node);
void ApplyFolderPatchToTree(const Patch& patch, const FolderPatch& folder_patch,
                            std::vector<FileTreeNode>* nodes, FileTreeNode* dol_node,
                            std::string_view disc_path, std::string_view external_path);
void PatchFileNode(const Patch& patch, FileTreeNode* node, std::string_view external_path,
                   u32 offset, u32 file_offset, u32 length, bool resize);
FileTreeNode* FindNodeByPath(std::string_view path, std::vector<FileTreeNode>* nodes, bool create);
FileTreeNode* FindFileByName(std::string_view name, std::vector<FileTreeNode>* nodes);
// Cuts `piece` at `position` (inside it); `second` is a copy of it that takes the rest.
void SplitFilePiece(FilePiece* piece, FilePiece* second, u64 position);
std::string JoinPatchPaths(std::string_view a, std::string_view b);

std::optional<SavegameRedirect> FindSavegameRedirect(const std::vector<Patch>& patches);

// Memory patches; these reach guest memory and so are built with the emulation core.
std::vector<u8> GetMemoryPatchValue(const Patch& patch, const MemoryPatch& memory_patch,
                                    u64 max_size);
void ApplyMemoryPatch(const Core::CPUThreadGuard& guard, u32 address, const std::vector<u8>& value,
                      const std::vector<u8>& original);
void ApplySearchPatch(const Core::CPUThreadGuard& guard, const Patch& patch,
                      const MemoryPatch& memory_patch, u32 start, u32 length);
void ApplyOcarinaPatch(const Core::CPUThreadGuard& guard, const Patch& patch,
                       const MemoryPatch& memory_patch, u32 start, u32 length);
// Hook and search patches on a range the apploader has just loaded.
void ApplyPatchesToLoadedRange(const Core::CPUThreadGuard& guard, const std::vector<Patch>& patches,
                               u32 start, u32 length);
// Plain and search patches on main RAM once the boot has finished.
void ApplyPatchesToMemoryAtBoot(const Core::CPUThreadGuard& guard,
                                const std::vector<Patch>& patches);
} // namespace DiscIO::Riivolution
