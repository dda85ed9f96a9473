/*
 * Serves a disc image straight from one open host file: the factory measures the file once, and
 * reads then go to it at the same offset.
 */
#include "DiscIO/Blob/FileBlob.h"

namespace DiscIO
{
PlainFileReader::PlainFileReader(File::DirectIOFile file, u64 size)
    : m_file(std::move(file)), m_size(size)
{
}

std::unique_ptr<PlainFileReader> PlainFileReader::Create(File::DirectIOFile file)
{
  if (!file.IsOpen())
    return nullptr;
  // Measured first, because the next statement moves file away.
  const u64 size = file.GetSize();
  return std::unique_ptr<PlainFileReader>(new PlainFileReader(std::move(file), size));
}

std::unique_ptr<BlobReader> PlainFileReader::CopyReader() const
{
  File::DirectIOFile copy = m_file.Duplicate();
  if (!copy.IsOpen())
    return nullptr;
  return std::unique_ptr<PlainFileReader>(new PlainFileReader(std::move(copy), m_size));
}

bool PlainFileReader::Read(u64 offset, u64 size, u8* out)
{
  return m_file.OffsetRead(offset, out, size);
}
} // namespace DiscIO
