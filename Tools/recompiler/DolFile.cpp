/*
 * Validates a DOL executable's bytes under the recompiler's policy, then copies its sections,
 * split into text and data, into a structure that owns them.
 */
#include "DolFile.h"

#include <algorithm>
#include <utility>

#include "DiscIO/Volume/DolImage.h"

namespace Recompiler
{
std::optional<DolFile> ParseDol(std::span<const u8> file, std::string& error)
{
  using DiscIO::DolImage;
  if (DolImage::Verdict verdict = DolImage::Validate(file, DolImage::Policy::Recompiler); !verdict)
  {
    error = std::move(verdict.error);
    return std::nullopt;
  }
  // Dereferenced without a check, so this must stay after the validation of the same bytes.
  const DolImage image = *DolImage::Parse(file);
  DolFile dol;
  for (const DolImage::Section& section : image.Sections())
  {
    // Only a view; the copy below lets the result outlive the caller's buffer and the local image.
    const std::span<const u8> bytes = image.FileBytes(section);
    (section.IsText() ? dol.text : dol.data)
        .push_back({section.address, std::vector<u8>(bytes.begin(), bytes.end())});
  }
  const DolImage::Header& header = image.GetHeader();
  dol.bss_address = header.bss_address;
  dol.bss_size = header.bss_size;
  dol.entry = header.entry_point;
  // Only text is put in ascending address order; data keeps the order of Sections().
  std::sort(dol.text.begin(), dol.text.end(),
            [](const DolSection& a, const DolSection& b) { return a.address < b.address; });
  return dol;
}
} // namespace Recompiler
