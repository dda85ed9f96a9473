/*
 * Presents the disc image inside a TGC file as if it stood alone. Create checks the magic and the
 * image offset; the constructor loads the file system table and rewrites its file offsets once, in
 * memory. Each Read copies raw bytes from the file and then lays the corrected pointers and table
 * over whatever part of them the request touches.
 */
#include "DiscIO/Blob/TGCBlob.h"

#include <algorithm>
#include <cstring>

#include "Common/BigEndian.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"

namespace DiscIO
{
namespace
{
constexpr u8 kMagic[] = {0xAE, 0x0F, 0x38, 0xA2};
constexpr u32 kFstEntrySize = 12;

} // namespace

TGCFileReader::TGCFileReader(File::DirectIOFile file, const std::vector<u8>& header)
    : m_file(std::move(file)), m_size(m_file.GetSize()), m_header(header)
{
  const u32 fst_offset = Header(kFstOffset);
  const u32 fst_size = Header(kFstSize);
  // The table is only allocated when the file can hold it.
  if (fst_offset > m_size || fst_size > m_size - fst_offset)
  {
    ERROR_LOG_FMT(DIO, "TGC file system table ({:#x} bytes at {:#x}) lies beyond the file",
                  fst_size, fst_offset);
  }
  else
  {
    m_fst.resize(fst_size);
    if (!m_file.OffsetRead(fst_offset, m_fst.data(), m_fst.size()))
      m_fst.clear();
  }

  if (m_fst.size() < kFstEntrySize)
    return;
  // The shift may wrap below zero, and adding it then subtracts. With area offset 0x9000, image
  // offset 0x8000 and base 0x3000 it is -0x2000, so a file at 0x3400 moves to 0x1400.
  const u32 shift = Header(kFileAreaOffset) - Header(kImageOffset) - Header(kFileAreaBase);
  // The root entry's own count is capped by the table's real size.
  const size_t entries =
      std::min<size_t>(m_fst.size() / kFstEntrySize, Common::swap32(m_fst.data() + 8));
  for (size_t i = 0; i < entries; ++i)
  {
    u8* entry = m_fst.data() + i * kFstEntrySize;
    // A first byte of 0 marks a file; directories hold no data offset in this field.
    if (entry[0] == 0)
      Common::PutBE32(entry + 4, Common::swap32(entry + 4) + shift);
  }
}

std::unique_ptr<TGCFileReader> TGCFileReader::Create(File::DirectIOFile file)
{
  std::vector<u8> header(kHeaderSize);
  if (!file.IsOpen() || !file.OffsetRead(0, header.data(), header.size()) ||
      std::memcmp(header.data(), kMagic, sizeof(kMagic)) != 0)
    return nullptr;
  const u32 image_offset = Common::swap32(header.data() + kImageOffset);
  if (image_offset > file.GetSize())
  {
    ERROR_LOG_FMT(DIO, "TGC image offset {:#x} lies beyond the file", image_offset);
    return nullptr;
  }
  return std::unique_ptr<TGCFileReader>(new TGCFileReader(std::move(file), header));
}

std::unique_ptr<BlobReader> TGCFileReader::CopyReader() const
{
  return Create(m_file.Duplicate());
}

u32 TGCFileReader::Header(u32 offset) const
{
  return Common::swap32(m_header.data() + offset);
}

void TGCFileReader::Overlay(u64 offset, u64 size, u8* out, u64 start, const u8* replacement,
                            u64 replacement_size)
{
  // A 4-byte read at 0x422 takes its first two bytes from two bytes into the pointers. No overlap,
  // or an empty table, gives begin >= end and copies nothing.
  const u64 begin = std::max(offset, start);
  const u64 end = std::min(offset + size, start + replacement_size);
  if (begin < end)
    std::memcpy(out + (begin - offset), replacement + (begin - start), end - begin);
}

bool TGCFileReader::Read(u64 offset, u64 size, u8* out)
{
  const u64 image_offset = Header(kImageOffset);
  if (!m_file.OffsetRead(offset + image_offset, out, size))
    return false;

  u8 pointers[8];
  Common::PutBE32(pointers, Header(kDolOffset) - Header(kImageOffset));
  Common::PutBE32(pointers + 4, Header(kFstOffset) - Header(kImageOffset));
  Overlay(offset, size, out, 0x420, pointers, sizeof(pointers));

  const u32 fst_disc_offset = Header(kFstOffset) - Header(kImageOffset);
  Overlay(offset, size, out, fst_disc_offset, m_fst.data(), m_fst.size());
  return true;
}
} // namespace DiscIO
