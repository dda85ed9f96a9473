#include "Common/Host/LibraryFile.h"

#include <cstring>
#include <system_error>
#include <vector>

#include <elf.h>

#include "Common/FileSystem/IOFile.h"

namespace Common
{
namespace
{
#if defined(__x86_64__)
constexpr uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = EM_AARCH64;
#endif
constexpr uint16_t kMaxProgramHeaders = 256;

bool InsideFile(uint64_t offset, uint64_t size, uint64_t file_size)
{
  return offset <= file_size && size <= file_size - offset;
}
} // namespace

bool IsCompleteSharedLibrary(const std::filesystem::path& path)
{
  std::error_code error;
  const uint64_t file_size = std::filesystem::file_size(path, error);
  if (error)
    return false;
  File::IOFile file(path.string(), "rb");
  Elf64_Ehdr header;
  if (file_size < sizeof(header) || !file.ReadBytes(&header, sizeof(header)))
    return false;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN ||
      header.e_machine != kHostMachine || header.e_phentsize != sizeof(Elf64_Phdr) ||
      header.e_phnum == 0 || header.e_phnum > kMaxProgramHeaders ||
      !InsideFile(header.e_phoff, uint64_t{header.e_phnum} * sizeof(Elf64_Phdr), file_size))
  {
    return false;
  }
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!file.Seek(static_cast<s64>(header.e_phoff), File::SeekFrom::Begin) ||
      !file.ReadArray(segments.data(), segments.size()))
  {
    return false;
  }
  for (const Elf64_Phdr& segment : segments)
  {
    if (!InsideFile(segment.p_offset, segment.p_filesz, file_size))
      return false;
  }
  return true;
}
} // namespace Common
