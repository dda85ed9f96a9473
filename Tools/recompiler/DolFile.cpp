#include "DolFile.h"

#include <algorithm>

#include <fmt/format.h>

#include "DiscIO/DolImage.h"

namespace Recompiler
{
std::optional<DolFile> ParseDol(std::span<const u8> file, std::string& error)
{
  using DiscIO::DolImage;
  const std::optional<DolImage> image = DolImage::Parse(file);
  if (!image || file.size() < DolImage::kHeaderSize)
  {
    error = fmt::format("file of {} bytes is shorter than a DOL header ({} bytes)", file.size(),
                        DolImage::kHeaderSize);
    return std::nullopt;
  }
  const auto name = [](const DolImage::Section& section)
  { return fmt::format("{} section {}", section.IsText() ? "text" : "data", section.KindIndex()); };
  DolFile dol;
  for (const DolImage::Section& section : image->Sections())
  {
    const u32 offset = section.offset;
    const u32 address = section.address;
    const u32 size = section.size;
    if (offset < DolImage::kHeaderSize || !image->InFile(section))
    {
      error = fmt::format("{} (offset {:#x}, {:#x} bytes) lies outside the file of {:#x} bytes",
                          name(section), offset, size, file.size());
      return std::nullopt;
    }
    if (!DolImage::InAddressSpace(address, size))
    {
      error = fmt::format("{} at {:#010x} ({:#x} bytes) runs past the end of the address space",
                          name(section), address, size);
      return std::nullopt;
    }
    if (section.IsText() && ((address & 3) != 0 || (size & 3) != 0))
    {
      error = fmt::format("{} at {:#010x} ({:#x} bytes) is not word-aligned", name(section),
                          address, size);
      return std::nullopt;
    }
    const std::span<const u8> bytes = image->FileBytes(section);
    (section.IsText() ? dol.text : dol.data)
        .push_back({address, std::vector<u8>(bytes.begin(), bytes.end())});
  }
  if (const auto overlap = image->FindOverlap())
  {
    error = fmt::format("{} and {} overlap", name(overlap->first), name(overlap->second));
    return std::nullopt;
  }
  const DolImage::Header& header = image->GetHeader();
  dol.bss_address = header.bss_address;
  dol.bss_size = header.bss_size;
  dol.entry = header.entry_point;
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
