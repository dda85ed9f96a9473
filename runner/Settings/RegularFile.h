#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace corvane::frontend
{
// A regular file opened for reading, never waiting on a FIFO or device; closed with the object.
class RegularFile
{
public:
  explicit RegularFile(const std::filesystem::path& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool IsOpen() const;
  uint64_t Size() const { return m_size; }
  // Up to bytes.size() bytes; fewer only at the end of the file. Nothing on a read error.
  std::optional<size_t> Read(std::span<uint8_t> bytes);

private:
  // A descriptor on Linux, a handle on Windows.
  intptr_t m_file;
  uint64_t m_size = 0;
};
} // namespace corvane::frontend
