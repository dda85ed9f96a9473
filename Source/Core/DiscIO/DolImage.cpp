/*
 * Reads a fixed-size big-endian header into a section table and answers questions about it. Parse
 * is the way in and checks just that the header fits, so offsets, sizes and addresses stay as the
 * file gives them. The range checks are separate calls, and FileBytes clamps what it hands out.
 */
#include "DiscIO/DolImage.h"

#include <algorithm>
#include <cstring>

#include "Common/BigEndian.h"

namespace DiscIO
{
std::optional<DolImage> DolImage::Parse(std::span<const u8> file)
{
  if (file.size() < kHeaderFieldsSize)
    return std::nullopt;
  std::array<u32, kHeaderFieldsSize / 4> words;
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = Common::GetBE32(file, 4 * i);
  Header header;
  std::memcpy(&header, words.data(), sizeof(header));
  return DolImage(file, header);
}

DolImage::Section DolImage::GetSection(size_t index) const
{
  if (index < kTextSections)
  {
    return {index, m_header.text_offset[index], m_header.text_address[index],
            m_header.text_size[index]};
  }
  // Indices from kTextSections upward are data sections, counted from zero again in their own
  // arrays; index must stay below kSections.
  const size_t data = index - kTextSections;
  return {index, m_header.data_offset[data], m_header.data_address[data], m_header.data_size[data]};
}

std::vector<DolImage::Section> DolImage::Sections() const
{
  std::vector<Section> sections;
  for (size_t i = 0; i < kSections; ++i)
  {
    if (const Section section = GetSection(i); section.size != 0)
      sections.push_back(section);
  }
  return sections;
}

bool DolImage::InFile(const Section& section) const
{
  // The sum is taken in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits
  // and pass.
  return u64{section.offset} + section.size <= m_file.size();
}

bool DolImage::StartsInFile(const Section& section) const
{
  return section.offset <= m_file.size();
}

bool DolImage::InAddressSpace(u32 address, u32 size)
{
  return u64{address} + size <= (u64{1} << 32);
}

std::optional<std::pair<DolImage::Section, DolImage::Section>> DolImage::FindOverlap() const
{
  std::vector<Section> sections = Sections();
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Section& a, const Section& b) { return a.address < b.address; });
  // In address order, comparing neighbours is enough: if no neighbouring pair overlaps, no pair
  // does.
  for (size_t i = 1; i < sections.size(); ++i)
  {
    if (sections[i].address < sections[i - 1].AddressEnd())
      return std::pair{sections[i - 1], sections[i]};
  }
  return std::nullopt;
}

bool DolImage::EntryInText() const
{
  const u32 entry = m_header.entry_point;
  for (size_t i = 0; i < kTextSections; ++i)
  {
    const Section text = GetSection(i);
    if (text.size != 0 && text.address <= entry && entry < text.AddressEnd())
      return true;
  }
  return false;
}

std::span<const u8> DolImage::FileBytes(const Section& section) const
{
  if (!StartsInFile(section))
    return {};
  // A section running past the end of the file yields just the bytes present.
  return m_file.subspan(section.offset,
                        std::min<u64>(section.size, m_file.size() - section.offset));
}
} // namespace DiscIO
