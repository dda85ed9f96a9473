#pragma once

#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/HW/GCMemcard/GCMemcard.h"

class PointerWrap;

namespace Memcard
{
// One save in a host file: its 64-byte directory entry followed by its blocks in save order.
class GCIFile
{
public:
  bool ReadHeader();
  bool ReadBlocks();
  // Position of a card block in the save's chain, or -1.
  int IndexOfBlock(u16 block) const;
  // Fails the load (the stream turns to measuring) when a stored count is out of range.
  void DoState(PointerWrap& p);

  SaveEntry m_gci_header{};
  std::vector<GCMBlock> m_save_data;
  std::vector<u16> m_used_blocks;
  bool m_dirty = false;
  std::string m_filename;
};

// Writes the pieces to a temporary file beside `path` and renames it over the old file only when
// every write succeeded; otherwise the old file stays as it was and the failure is logged.
bool ReplaceFile(const std::string& path, std::span<const std::span<const u8>> pieces);

// Writes the entry and every block to a temporary file beside `path` and renames it over the
// old file only when every write succeeded; otherwise the old file stays as it was.
bool WriteGciFile(const std::string& path, const SaveEntry& entry,
                  const std::vector<GCMBlock>& blocks);
} // namespace Memcard
