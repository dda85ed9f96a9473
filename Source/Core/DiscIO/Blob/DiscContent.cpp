/*
 * Answers reads of a presented image from a set of pieces sorted by end offset. ReadFromContentSet
 * finds the first piece that ends after the requested offset, zero-fills any gap before it, and
 * lets DiscContent::Read copy from the piece's source and advance the shared offset, length and
 * buffer. It repeats this until the request is met or the pieces run out, then zero-fills the
 * rest.
 */
#include "DiscIO/Blob/DiscContent.h"

#include <algorithm>
#include <cstring>

#include "Common/FileSystem/DirectIOFile.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "DiscIO/Blob/DirectoryBlob.h"
#include "DiscIO/Volume/VolumeDisc.h"

namespace DiscIO
{
DiscContent::DiscContent(u64 offset, u64 size, ContentSource source)
    : m_offset(offset), m_size(size), m_source(std::move(source))
{
}

bool DiscContent::Read(u64* offset, u64* length, u8** buffer, DirectoryBlobReader* blob) const
{
  // The subtraction is unsigned, so an offset before the piece wraps to a huge value and one
  // comparison rejects both sides. Having nothing to copy counts as success.
  if (m_size == 0 || *offset - m_offset >= m_size)
    return true;

  const u64 position = *offset - m_offset;
  const u64 n = std::min(*length, m_size - position);

  if (const auto* file = std::get_if<HostFileSource>(&m_source))
  {
    // Opened anew for each read, so a piece holds a path and no open handle.
    const File::DirectIOFile host_file(file->path, File::DirectAccess::ReadOnly);
    if (!host_file.IsOpen() || !host_file.OffsetRead(file->offset + position, *buffer, n))
      return false;
  }
  else if (const auto* memory = std::get_if<MemorySource>(&m_source))
  {
    const std::vector<u8>& bytes = **memory;
    // A buffer shorter than its piece reads as zeros past its end.
    const u64 available = position < bytes.size() ? std::min<u64>(n, bytes.size() - position) : 0;
    // The position may lie past the end of the vector, where even forming the source pointer would
    // be invalid.
    if (available != 0)
      std::memcpy(*buffer, bytes.data() + position, available);
    if (n != available)
      std::memset(*buffer + available, 0, n - available);
  }
  else if (const auto* partition_source = std::get_if<PartitionSource>(&m_source))
  {
    if (!blob || !blob->ReadPartitionData(*partition_source, position, n, m_size, *buffer))
      return false;
  }
  else if (const auto* volume_source = std::get_if<VolumeSource>(&m_source))
  {
    const VolumeDisc* volume = blob ? blob->GetWrappedVolume() : nullptr;
    if (!volume ||
        !volume->Read(volume_source->offset + position, n, *buffer, volume_source->partition))
    {
      return false;
    }
  }
  else if (const auto* fill = std::get_if<FillByteSource>(&m_source))
  {
    std::memset(*buffer, fill->byte, n);
  }
  else
  {
    PanicAlertFmt("DirectoryBlob: Invalid content source in DiscContent.");
    return false;
  }

  *offset += n;
  *length -= n;
  *buffer += n;
  return true;
}

void DiscContentSet::Insert(u64 offset, u64 size, ContentSource source)
{
  if (size == 0)
    return;
  // Only ends are compared: with 0x0 to 0x100 present, a piece of 0x80 bytes at 0x80 is dropped
  // too. Otherwise the iterator is the exact insertion hint.
  const auto it = m_set.lower_bound(offset + size);
  if (it != m_set.end() && it->GetEndOffset() == offset + size)
    return;
  m_set.emplace_hint(it, offset, size, std::move(source));
}

void DiscContentSet::InsertBytes(u64 offset, std::vector<u8> bytes)
{
  // Taken before the move, as argument evaluation order is unspecified and a moved-from vector
  // could report 0.
  const u64 size = bytes.size();
  Insert(offset, size, std::make_shared<const std::vector<u8>>(std::move(bytes)));
}

u64 DiscContentSet::InsertHostFile(u64 offset, u64 max_size, const std::string& path)
{
  const u64 size = std::min(File::GetSizeByPath(path), max_size);
  Insert(offset, size, HostFileSource{path, 0});
  return size;
}

bool ReadFromContentSet(const DiscContentSet& contents, u64 offset, u64 length, u8* buffer,
                        DirectoryBlobReader* blob)
{
  // Ends are exclusive, so a piece ending exactly at the offset is skipped. With pieces 0x0 to
  // 0x100 and 0x200 to 0x300, reading 0x100 bytes at 0x180 gives 0x80 zeros, then 0x80 bytes of
  // the second piece.
  auto it = contents.upper_bound(offset);
  while (it != contents.end() && length > 0)
  {
    if (offset < it->GetOffset())
    {
      const u64 gap = std::min(length, it->GetOffset() - offset);
      std::memset(buffer, 0, gap);
      offset += gap;
      buffer += gap;
      length -= gap;
    }
    // The gap may use up the request; stopping here avoids opening a source that is not needed and
    // could fail.
    if (length == 0)
      return true;
    // On failure the buffer may already be partly filled.
    if (!it->Read(&offset, &length, &buffer, blob))
      return false;
    ++it;
  }
  // An empty read may come with no buffer at all.
  if (length != 0)
    std::memset(buffer, 0, length);
  return true;
}
} // namespace DiscIO
