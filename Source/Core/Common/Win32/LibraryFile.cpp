#include "Common/Host/LibraryFile.h"

#include <string>
#include <system_error>
#include <vector>

#include <windows.h>

#include "Common/FileSystem/IOFile.h"

namespace Common
{
namespace
{
constexpr WORD kMaxSections = 96;

bool InsideFile(uint64_t offset, uint64_t size, uint64_t file_size)
{
  return offset <= file_size && size <= file_size - offset;
}
} // namespace

// A 64-bit DLL for this machine whose headers and every section's raw data lie inside the
// file.
bool IsCompleteSharedLibrary(const std::filesystem::path& path)
{
  std::error_code error;
  const uint64_t file_size = std::filesystem::file_size(path, error);
  if (error)
    return false;
  const std::u8string name = path.u8string();
  File::IOFile file(std::string(name.begin(), name.end()), "rb");
  IMAGE_DOS_HEADER dos;
  if (file_size < sizeof(dos) || !file.ReadBytes(&dos, sizeof(dos)) ||
      dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
      !InsideFile(static_cast<uint64_t>(dos.e_lfanew), sizeof(IMAGE_NT_HEADERS64), file_size))
  {
    return false;
  }
  IMAGE_NT_HEADERS64 nt;
  if (!file.Seek(dos.e_lfanew, File::SeekFrom::Begin) || !file.ReadBytes(&nt, sizeof(nt)))
    return false;
  if (nt.Signature != IMAGE_NT_SIGNATURE || nt.FileHeader.Machine != IMAGE_FILE_MACHINE_AMD64 ||
      (nt.FileHeader.Characteristics & IMAGE_FILE_DLL) == 0 ||
      nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
      nt.FileHeader.NumberOfSections == 0 || nt.FileHeader.NumberOfSections > kMaxSections)
  {
    return false;
  }
  const uint64_t sections_at = static_cast<uint64_t>(dos.e_lfanew) + sizeof(DWORD) +
                               sizeof(IMAGE_FILE_HEADER) + nt.FileHeader.SizeOfOptionalHeader;
  std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
  if (!InsideFile(sections_at, sections.size() * sizeof(IMAGE_SECTION_HEADER), file_size) ||
      !file.Seek(static_cast<s64>(sections_at), File::SeekFrom::Begin) ||
      !file.ReadArray(sections.data(), sections.size()))
  {
    return false;
  }
  if (!InsideFile(0, nt.OptionalHeader.SizeOfHeaders, file_size))
    return false;
  for (const IMAGE_SECTION_HEADER& section : sections)
  {
    if (!InsideFile(section.PointerToRawData, section.SizeOfRawData, file_size))
      return false;
  }
  return true;
}
} // namespace Common
