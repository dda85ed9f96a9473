/*
 * Joins numbered part files into one continuous disc image. Create opens parts from 0 upwards
 * until one cannot be opened and gives each its start offset, the sum of the sizes before it. Read
 * relies on that unbroken ascending order to cross from part to part in a single pass.
 */
#include "DiscIO/Blob/SplitFileBlob.h"

#include <algorithm>

#include <fmt/format.h>

namespace DiscIO
{
namespace
{
constexpr std::string_view kFirstPartSuffix = ".part0.iso";
}

SplitPlainFileReader::SplitPlainFileReader(std::vector<SingleFile> files)
    : m_files(std::move(files))
{
  for (const SingleFile& part : m_files)
    m_size += part.size;
}

std::unique_ptr<SplitPlainFileReader> SplitPlainFileReader::Create(std::string_view first_file_path)
{
  if (!first_file_path.ends_with(kFirstPartSuffix))
    return nullptr;
  const std::string_view prefix =
      first_file_path.substr(0, first_file_path.size() - kFirstPartSuffix.size());

  std::vector<SingleFile> files;
  u64 total = 0;
  for (size_t index = 0;; ++index)
  {
    File::DirectIOFile file(fmt::format("{}.part{}.iso", prefix, index),
                            File::DirectAccess::ReadOnly);
    if (!file.IsOpen())
      break;
    const u64 size = file.GetSize();
    // One empty part makes the whole set invalid.
    if (size == 0)
      return nullptr;
    files.push_back(SingleFile{std::move(file), total, size});
    total += size;
  }
  // A lone first part is left to the plain reader.
  if (files.size() < 2)
    return nullptr;
  return std::unique_ptr<SplitPlainFileReader>(new SplitPlainFileReader(std::move(files)));
}

std::unique_ptr<BlobReader> SplitPlainFileReader::CopyReader() const
{
  std::vector<SingleFile> files;
  files.reserve(m_files.size());
  for (const SingleFile& part : m_files)
  {
    File::DirectIOFile copy = part.file.Duplicate();
    if (!copy.IsOpen())
      return nullptr;
    files.push_back(SingleFile{std::move(copy), part.offset, part.size});
  }
  return std::unique_ptr<SplitPlainFileReader>(new SplitPlainFileReader(std::move(files)));
}

bool SplitPlainFileReader::Read(u64 offset, u64 size, u8* out)
{
  if (offset >= m_size)
    return false;

  u64 remaining = size;
  for (const SingleFile& part : m_files)
  {
    if (offset < part.offset || offset >= part.offset + part.size)
      continue;
    // With parts of 100 and 50 bytes, reading 30 at offset 90 takes 10 from the first; offset
    // becomes 100, which the second part's test then matches.
    const u64 n = std::min(remaining, part.offset + part.size - offset);
    if (!part.file.OffsetRead(offset - part.offset, out, n))
      return false;
    remaining -= n;
    if (remaining == 0)
      return true;
    offset += n;
    out += n;
  }
  // Reached when the parts run out first: a read past the end fails, though out already holds the
  // bytes that existed.
  return remaining == 0;
}
} // namespace DiscIO
