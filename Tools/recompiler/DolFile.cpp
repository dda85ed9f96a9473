#include "DolFile.h"

#include <algorithm>

#include <fmt/format.h>

namespace Recompiler
{
namespace
{
constexpr u32 kHeaderSize = 0x100;
constexpr u32 kTextCount = 7;
constexpr u32 kDataCount = 11;

u32 ReadBE32(std::span<const u8> file, u32 offset)
{
  return (u32{file[offset]} << 24) | (u32{file[offset + 1]} << 16) | (u32{file[offset + 2]} << 8) |
         file[offset + 3];
}
} // namespace

std::optional<DolFile> ParseDol(std::span<const u8> file, std::string& error)
{
  if (file.size() < kHeaderSize)
  {
    error = fmt::format("file of {} bytes is shorter than a DOL header ({} bytes)", file.size(),
                        kHeaderSize);
    return std::nullopt;
  }
  DolFile dol;
  struct Placed
  {
    u64 begin;
    u64 end;
    std::string name;
  };
  std::vector<Placed> placed;
  for (u32 i = 0; i < kTextCount + kDataCount; ++i)
  {
    const bool is_text = i < kTextCount;
    const u32 offset = ReadBE32(file, 0x00 + 4 * i);
    const u32 address = ReadBE32(file, 0x48 + 4 * i);
    const u32 size = ReadBE32(file, 0x90 + 4 * i);
    const std::string name = is_text ? fmt::format("text section {}", i)
                                     : fmt::format("data section {}", i - kTextCount);
    if (size == 0)
      continue;
    if (offset < kHeaderSize || u64{offset} + size > file.size())
    {
      error = fmt::format("{} (offset {:#x}, {:#x} bytes) lies outside the file of {:#x} bytes",
                          name, offset, size, file.size());
      return std::nullopt;
    }
    if (u64{address} + size > 0x100000000ull)
    {
      error = fmt::format("{} at {:#010x} ({:#x} bytes) runs past the end of the address space",
                          name, address, size);
      return std::nullopt;
    }
    if (is_text && ((address & 3) != 0 || (size & 3) != 0))
    {
      error = fmt::format("{} at {:#010x} ({:#x} bytes) is not word-aligned", name, address, size);
      return std::nullopt;
    }
    placed.push_back({address, u64{address} + size, name});
    DolSection section{address,
                       std::vector<u8>(file.begin() + offset, file.begin() + offset + size)};
    (is_text ? dol.text : dol.data).push_back(std::move(section));
  }
  std::sort(placed.begin(), placed.end(),
            [](const Placed& a, const Placed& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < placed.size(); ++i)
  {
    if (placed[i].begin < placed[i - 1].end)
    {
      error = fmt::format("{} and {} overlap", placed[i - 1].name, placed[i].name);
      return std::nullopt;
    }
  }
  dol.bss_address = ReadBE32(file, 0xD8);
  dol.bss_size = ReadBE32(file, 0xDC);
  dol.entry = ReadBE32(file, 0xE0);
  if (dol.text.empty())
  {
    error = "the DOL holds no text section";
    return std::nullopt;
  }
  std::sort(dol.text.begin(), dol.text.end(),
            [](const DolSection& a, const DolSection& b) { return a.address < b.address; });
  return dol;
}
} // namespace Recompiler
