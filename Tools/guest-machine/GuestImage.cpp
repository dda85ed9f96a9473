#include "GuestImage.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace GuestMachine
{
namespace
{
u32 Read32(std::span<const u8> data, size_t offset)
{
  return (u32{data[offset]} << 24) | (u32{data[offset + 1]} << 16) | (u32{data[offset + 2]} << 8) |
         u32{data[offset + 3]};
}

u16 Read16(std::span<const u8> data, size_t offset)
{
  return static_cast<u16>((data[offset] << 8) | data[offset + 1]);
}

bool FitsIn(std::span<const u8> data, u64 offset, u64 size)
{
  return offset <= data.size() && size <= data.size() - offset;
}

constexpr size_t kDolHeaderSize = 0x100;
constexpr int kDolSections = 18; // 7 text + 11 data

std::optional<GuestImage> ParseDol(std::span<const u8> file, std::string& error)
{
  if (file.size() < kDolHeaderSize)
  {
    error = "file too small for a DOL header";
    return std::nullopt;
  }
  GuestImage image;
  for (int i = 0; i < kDolSections; ++i)
  {
    const u32 offset = Read32(file, 0x00 + 4 * i);
    const u32 address = Read32(file, 0x48 + 4 * i);
    const u32 size = Read32(file, 0x90 + 4 * i);
    if (size == 0)
      continue;
    if (!FitsIn(file, offset, size))
    {
      error = fmt::format("DOL section {} ({:#x} bytes at offset {:#x}) lies outside the file", i,
                          size, offset);
      return std::nullopt;
    }
    image.segments.push_back(
        {address, std::vector<u8>(file.begin() + offset, file.begin() + offset + size), size});
  }
  const u32 bss_address = Read32(file, 0xD8);
  const u32 bss_size = Read32(file, 0xDC);
  if (bss_size != 0)
    image.segments.push_back({bss_address, {}, bss_size});
  image.entry_point = Read32(file, 0xE0);
  if (image.segments.empty())
  {
    error = "DOL has no sections";
    return std::nullopt;
  }
  return image;
}

std::optional<GuestImage> ParseElf(std::span<const u8> file, std::string& error)
{
  constexpr u32 kPtLoad = 1;
  constexpr u16 kMachinePPC = 20;
  if (file.size() < 52 || file[4] != 1 || file[5] != 2)
  {
    error = "not a 32-bit big-endian ELF file";
    return std::nullopt;
  }
  if (Read16(file, 18) != kMachinePPC)
  {
    error = "ELF file is not for PowerPC";
    return std::nullopt;
  }
  GuestImage image;
  image.entry_point = Read32(file, 24);
  const u32 phoff = Read32(file, 28);
  const u16 phentsize = Read16(file, 42);
  const u16 phnum = Read16(file, 44);
  if (phentsize < 32 || !FitsIn(file, phoff, u64{phentsize} * phnum))
  {
    error = "ELF program headers lie outside the file";
    return std::nullopt;
  }
  for (u32 i = 0; i < phnum; ++i)
  {
    const size_t ph = phoff + size_t{i} * phentsize;
    if (Read32(file, ph) != kPtLoad)
      continue;
    const u32 offset = Read32(file, ph + 4);
    const u32 address = Read32(file, ph + 12);
    const u32 file_size = Read32(file, ph + 16);
    const u32 memory_size = Read32(file, ph + 20);
    if (!FitsIn(file, offset, file_size) || file_size > memory_size)
    {
      error = fmt::format("ELF segment {} lies outside the file", i);
      return std::nullopt;
    }
    image.segments.push_back(
        {address, std::vector<u8>(file.begin() + offset, file.begin() + offset + file_size),
         memory_size});
  }
  if (image.segments.empty())
  {
    error = "ELF file has no loadable segments";
    return std::nullopt;
  }
  return image;
}
} // namespace

std::optional<GuestImage> ParseGuestImage(std::span<const u8> file, std::string& error)
{
  if (file.size() >= 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F')
    return ParseElf(file, error);
  return ParseDol(file, error);
}

std::optional<GuestImage> LoadGuestImage(const std::string& path, std::string& error)
{
  std::ifstream stream(path, std::ios::binary);
  if (!stream)
  {
    error = fmt::format("cannot open {}", path);
    return std::nullopt;
  }
  const std::vector<u8> data{std::istreambuf_iterator<char>(stream),
                             std::istreambuf_iterator<char>()};
  return ParseGuestImage(data, error);
}
} // namespace GuestMachine
