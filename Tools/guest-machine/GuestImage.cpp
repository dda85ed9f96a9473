/*
 * Turns the bytes of a program file into memory segments and an entry point, without touching
 * guest memory. The leading magic number picks the parser: ELF files go to one, everything else to
 * the DOL parser, whose validation rejects what is not a usable DOL. Both give segments that own
 * their bytes and carry a separate size in memory, which may be larger. Reading the file is a step
 * apart, so bytes already in memory can be parsed directly.
 */
#include "GuestImage.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "Common/BigEndian.h"
#include "DiscIO/Volume/DolImage.h"

namespace GuestMachine
{
namespace
{
// Subtracts rather than adding offset and size, so huge values cannot wrap around; the first test
// keeps the subtraction from going below zero. For 100 bytes, offset 90 with size 10 fits and size
// 11 does not; offset 100 fits only with size 0.
bool FitsIn(std::span<const u8> data, u64 offset, u64 size)
{
  return offset <= data.size() && size <= data.size() - offset;
}

std::optional<GuestImage> ParseDol(std::span<const u8> file, std::string& error)
{
  using DiscIO::DolImage;
  // Must come before Parse, whose result is dereferenced below without a check.
  if (DolImage::Verdict verdict = DolImage::Validate(file, DolImage::Policy::GuestProgram);
      !verdict)
  {
    error = std::move(verdict.error);
    return std::nullopt;
  }
  const DolImage dol = *DolImage::Parse(file);
  GuestImage image;
  for (const DolImage::Section& section : dol.Sections())
  {
    const std::span<const u8> bytes = dol.FileBytes(section);
    image.segments.push_back(
        {section.address, std::vector<u8>(bytes.begin(), bytes.end()), section.size});
  }
  const DolImage::Header& header = dol.GetHeader();
  // BSS has no bytes in the file, so its segment has an empty byte list and only a size in memory.
  if (header.bss_size != 0)
    image.segments.push_back({header.bss_address, {}, header.bss_size});
  image.entry_point = header.entry_point;
  return image;
}

std::optional<GuestImage> ParseElf(std::span<const u8> file, std::string& error)
{
  constexpr u32 kPtLoad = 1;
  constexpr u16 kMachinePPC = 20;
  // 52 bytes is the whole ELF32 header, so the fixed-offset reads below stay in range. Byte 4 is
  // the class (1 is 32-bit) and byte 5 the byte order (2 is big-endian).
  if (file.size() < 52 || file[4] != 1 || file[5] != 2)
  {
    error = "not a 32-bit big-endian ELF file";
    return std::nullopt;
  }
  if (Common::GetBE16(file, 18) != kMachinePPC)
  {
    error = "ELF file is not for PowerPC";
    return std::nullopt;
  }
  GuestImage image;
  image.entry_point = Common::GetBE32(file, 24);
  const u32 phoff = Common::GetBE32(file, 28);
  const u16 phentsize = Common::GetBE16(file, 42);
  const u16 phnum = Common::GetBE16(file, 44);
  // An entry may be longer than the 32 bytes of a standard one, so the loop strides by phentsize.
  // Three 32-byte entries at offset 52 need a file of at least 148 bytes.
  if (phentsize < 32 || !FitsIn(file, phoff, u64{phentsize} * phnum))
  {
    error = "ELF program headers lie outside the file";
    return std::nullopt;
  }
  for (u32 i = 0; i < phnum; ++i)
  {
    const size_t ph = phoff + size_t{i} * phentsize;
    if (Common::GetBE32(file, ph) != kPtLoad)
      continue;
    const u32 offset = Common::GetBE32(file, ph + 4);
    // The physical address; the virtual one is at ph + 8 and is not used.
    const u32 address = Common::GetBE32(file, ph + 12);
    const u32 file_size = Common::GetBE32(file, ph + 16);
    const u32 memory_size = Common::GetBE32(file, ph + 20);
    // The second test keeps a segment's file bytes from outnumbering its size in memory.
    if (!FitsIn(file, offset, file_size) || file_size > memory_size)
    {
      error = fmt::format("ELF segment {} lies outside the file", i);
      return std::nullopt;
    }
    image.segments.push_back(
        {address, std::vector<u8>(file.begin() + offset, file.begin() + offset + file_size),
         memory_size});
  }
  // Also catches a header count of zero, which passes the table check above.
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

std::optional<std::vector<u8>> ReadGuestFile(const std::string& path, std::string& error)
{
  std::ifstream stream(path, std::ios::binary);
  if (!stream)
  {
    error = fmt::format("cannot open {}", path);
    return std::nullopt;
  }
  // In blocks: a pipe or a growing file reads as far as it goes, like the bytes it has.
  constexpr size_t kBlock = 1 << 16;
  std::vector<u8> data;
  std::error_code size_error;
  // Only a hint for the reservation: where no size can be had, the buffer simply grows as it is
  // read.
  const auto size = std::filesystem::file_size(path, size_error);
  // Room for the last block read past the end too, so the buffer is never moved.
  if (!size_error && size <= SIZE_MAX - kBlock)
    data.reserve(size + kBlock);
  for (;;)
  {
    // Each pass adds a block, then trims to what was read; a short read sets the stream's fail
    // state and ends the loop. A 70000-byte file takes passes of 65536 and 4464 bytes, while one
    // of exactly 65536 needs a second pass that reads nothing.
    const size_t have = data.size();
    data.resize(have + kBlock);
    stream.read(reinterpret_cast<char*>(data.data() + have), kBlock);
    data.resize(have + static_cast<size_t>(stream.gcount()));
    if (!stream)
      break;
  }
  return data;
}

std::optional<GuestImage> LoadGuestImage(const std::string& path, std::string& error)
{
  const std::optional<std::vector<u8>> data = ReadGuestFile(path, error);
  if (!data)
    return std::nullopt;
  return ParseGuestImage(*data, error);
}
} // namespace GuestMachine
