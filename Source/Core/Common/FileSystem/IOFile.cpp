/*
 * Owns one C-library stream and remembers failure: a failed write-out, seek or resize clears the
 * good flag, and later successes do not set it again. Opening closes the old stream first, then
 * sets the flag afresh from the result. Moves go through Swap, so stream and flag travel together.
 */
#include "Common/FileSystem/IOFile.h"

#include <utility>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/HostFile.h"

namespace File
{
IOFile::IOFile() = default;

IOFile::IOFile(const std::string& path, const char* mode, IOFileSharing sharing)
{
  Open(path, mode, sharing);
}

IOFile::~IOFile()
{
  Close();
}

IOFile::IOFile(IOFile&& other) noexcept
{
  Swap(other);
}

IOFile& IOFile::operator=(IOFile&& other) noexcept
{
  // After the second swap the temporary holds this object's old stream and closes it on return.
  // Moving an object onto itself gets its own stream back.
  IOFile moved(std::move(other));
  Swap(moved);
  return *this;
}

void IOFile::Swap(IOFile& other) noexcept
{
  std::swap(m_file, other.m_file);
  std::swap(m_good, other.m_good);
}

bool IOFile::Open(const std::string& path, const char* mode, IOFileSharing sharing)
{
  Close();

  if (sharing != IOFileSharing::DefaultSharing && sharing != IOFileSharing::AllowReaders)
  {
    m_good = false;
    return m_good;
  }

  m_file = Host::OpenStream(path, mode, sharing);
  m_good = m_file != nullptr;
  return m_good;
}

bool IOFile::Close()
{
  // Closing an unopened file counts as a failure. fclose also writes out buffered data, so a late
  // write error shows up here.
  if (!IsOpen() || std::fclose(m_file) != 0)
    m_good = false;
  m_file = nullptr;
  return m_good;
}

bool IOFile::Flush()
{
  if (!IsOpen() || std::fflush(m_file) != 0)
    m_good = false;
  return m_good;
}

bool IOFile::Seek(s64 offset, SeekFrom origin)
{
  int whence;
  switch (origin)
  {
  case SeekFrom::Begin:
    whence = SEEK_SET;
    break;
  case SeekFrom::Current:
    whence = SEEK_CUR;
    break;
  case SeekFrom::End:
    whence = SEEK_END;
    break;
  default:
    // An unknown origin fails this call alone and leaves the good flag as it was.
    return false;
  }
  if (!IsOpen() || !Host::SeekStream(m_file, offset, whence))
    m_good = false;
  return m_good;
}

u64 IOFile::Tell() const
{
  if (!IsOpen())
    return ~u64{0};
  return Host::TellStream(m_file);
}

u64 IOFile::GetSize() const
{
  if (!IsOpen())
    return 0;
  return File::GetSize(m_file);
}

bool IOFile::Resize(u64 size)
{
  // Buffered writes go first so that they cannot land past the new end afterwards.
  if (!IsOpen() || std::fflush(m_file) != 0 || !Host::TruncateStream(m_file, size))
  {
    m_good = false;
  }
  return m_good;
}
} // namespace File
