/*
 * Decodes a DOL's header and judges the file against the rules of one of several readers. Validate
 * drives the work: Parse turns the big-endian header into host integers, Sections drops the empty
 * sections, then the size, section, overlap, text and entry checks run in a fixed order and the
 * first broken rule becomes the verdict. What differs between readers lives in one constexpr
 * table, so the checks hold no per-reader branches. Sums of offsets, addresses and sizes are done
 * in 64 bits, because the 32-bit values come straight from the file and could wrap.
 */
#include "DiscIO/Volume/DolImage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "Common/BigEndian.h"

namespace DiscIO
{
namespace
{
// Section sizes are 32-bit, so none can exceed this and the size rule then rejects nothing.
constexpr u64 kNoLimit = std::numeric_limits<u64>::max();

// A policy names only the rules it adds to a readable header and sections within the file.
struct PolicyRules
{
  DolImage::Policy policy;
  u64 min_file_size = DolImage::kHeaderSize;
  u64 max_file_size = kNoLimit;
  u64 max_section_size = kNoLimit;
  // A data section need only start in the file; the loader zero-fills the rest.
  bool data_may_run_past_file = false;
  // Where a section's bytes may begin at the earliest (0 and the header hold none).
  u32 min_section_offset = 0;
  bool nonzero_address = false;
  bool in_address_space = false;
  bool word_aligned_text = false;
  bool no_overlap = false;
  bool needs_text = false;
  // A program with neither a section nor a BSS loads nothing.
  bool needs_section_or_bss = false;
  // Also rejects a file without text sections, since no section can then hold the entry point.
  bool entry_in_text = false;
};

constexpr std::array<PolicyRules, 4> kPolicies = {{
    // The loader allocates each section whole, so none may exceed the console's RAM, and the
    // file must be addressable in 32 bits; only the header's fields must be there.
    {.policy = DolImage::Policy::Boot,
     .min_file_size = DolImage::kHeaderFieldsSize,
     .max_file_size = 0xFFFFFFFF,
     .max_section_size = DolImage::kMaxSectionSize,
     .data_may_run_past_file = true},
    {.policy = DolImage::Policy::Recompiler,
     .min_section_offset = DolImage::kHeaderSize,
     .in_address_space = true,
     .word_aligned_text = true,
     .no_overlap = true,
     .needs_text = true},
    // The test machine checks each segment against RAM as it loads it.
    {.policy = DolImage::Policy::GuestProgram, .needs_section_or_bss = true},
    {.policy = DolImage::Policy::GameRoot,
     .max_file_size = DolImage::kMaxFileSize,
     .min_section_offset = 1,
     .nonzero_address = true,
     .in_address_space = true,
     .entry_in_text = true},
}};

// The enum value is the row number, which is why the order is asserted below. A policy added to
// the enum needs its row at the same position.
constexpr const PolicyRules& RulesOf(DolImage::Policy policy)
{
  return kPolicies[static_cast<size_t>(policy)];
}

constexpr bool PoliciesInOrder()
{
  for (size_t i = 0; i < kPolicies.size(); ++i)
  {
    if (static_cast<size_t>(kPolicies[i].policy) != i)
      return false;
  }
  return true;
}
static_assert(PoliciesInOrder());

// Index 9 reads as "data section 2", since the numbering restarts after the seven text sections.
std::string SectionName(const DolImage::Section& section)
{
  return fmt::format("{} section {}", section.IsText() ? "text" : "data", section.KindIndex());
}

DolImage::Verdict Fail(DolImage::Fault fault, std::string error)
{
  return {fault, std::move(error)};
}

DolImage::Verdict ValidateSection(const DolImage& image, const DolImage::Section& section,
                                  const PolicyRules& rules)
{
  using Fault = DolImage::Fault;
  const std::string name = SectionName(section);
  if (section.size > rules.max_section_size)
  {
    return Fail(
        Fault::SectionTooLarge,
        fmt::format("{} ({:#x} bytes) is larger than the console's RAM", name, section.size));
  }
  // The looser test applies to data alone, and only where the policy allows it: in a file of
  // 0x1000 bytes, data at 0xF00 of size 0x300 passes there and fails elsewhere.
  const bool in_file = !section.IsText() && rules.data_may_run_past_file
                           ? image.StartsInFile(section)
                           : image.InFile(section);
  // A minimum of 0x100 keeps sections out of the header; a minimum of 1 refuses just offset 0.
  if (section.offset < rules.min_section_offset || !in_file)
  {
    return Fail(Fault::SectionOutsideFile,
                fmt::format("{} (offset {:#x}, {:#x} bytes) lies outside the file of {:#x} bytes",
                            name, section.offset, section.size, image.FileSize()));
  }
  if (rules.nonzero_address && section.address == 0)
    return Fail(Fault::SectionAtAddressZero, fmt::format("{} loads at address 0", name));
  if (rules.in_address_space && !DolImage::InAddressSpace(section.address, section.size))
  {
    return Fail(Fault::SectionPastAddressSpace,
                fmt::format("{} at {:#010x} ({:#x} bytes) runs past the end of the address space",
                            name, section.address, section.size));
  }
  // Both values matter: address 0x80003100 with size 0x22 starts on a word boundary but ends
  // inside a word.
  if (rules.word_aligned_text && section.IsText() &&
      ((section.address & 3) != 0 || (section.size & 3) != 0))
  {
    return Fail(Fault::TextMisaligned,
                fmt::format("{} at {:#010x} ({:#x} bytes) is not word-aligned", name,
                            section.address, section.size));
  }
  return {};
}
} // namespace

DolImage::Verdict DolImage::Validate(std::span<const u8> file, Policy policy)
{
  const PolicyRules& rules = RulesOf(policy);
  const std::optional<DolImage> image = Parse(file);
  // Parse needs just 0xE4 bytes, while the policies other than Boot ask for 0x100: a file of 0xF0
  // bytes gets past this for Boot and fails for the rest. The image is dereferenced from here on,
  // so it has to be tested first.
  if (!image || file.size() < rules.min_file_size)
  {
    return Fail(Fault::FileTooShort,
                fmt::format("file of {} bytes is shorter than a DOL header ({} bytes)", file.size(),
                            kHeaderSize));
  }
  if (file.size() > rules.max_file_size)
  {
    return Fail(Fault::FileTooLong,
                fmt::format("file of {} bytes is longer than a DOL can be", file.size()));
  }
  const std::vector<Section> sections = image->Sections();
  // Empty sections are absent from this list, so whatever offset or address they carry is not
  // judged.
  for (const Section& section : sections)
  {
    // A Verdict converts to true when it holds no fault, so this stops at the first section, in
    // header order, that breaks a rule.
    if (Verdict verdict = ValidateSection(*image, section, rules); !verdict)
      return verdict;
  }
  if (rules.no_overlap)
  {
    if (const auto overlap = image->FindOverlap())
    {
      return Fail(Fault::SectionsOverlap,
                  fmt::format("{} and {} overlap", SectionName(overlap->first),
                              SectionName(overlap->second)));
    }
  }
  const bool has_text = std::any_of(sections.begin(), sections.end(),
                                    [](const Section& section) { return section.IsText(); });
  if (rules.needs_text && !has_text)
    return Fail(Fault::NoTextSection, "the DOL holds no text section");
  const Header& header = image->GetHeader();
  if (rules.needs_section_or_bss && sections.empty() && header.bss_size == 0)
    return Fail(Fault::NoSections, "the DOL holds no sections");
  if (rules.entry_in_text && !image->EntryInText())
  {
    return Fail(
        Fault::EntryOutsideText,
        fmt::format("the entry point {:#010x} lies outside the text sections", header.entry_point));
  }
  return {};
}

std::optional<DolImage> DolImage::Parse(std::span<const u8> file)
{
  if (file.size() < kHeaderFieldsSize)
    return std::nullopt;
  // 57 words: three fields for each of the 18 sections, plus the BSS address, BSS size and entry
  // point. Copying them over Header works because it consists of u32 members in file order; a
  // member of another width or place would shift those after it.
  std::array<u32, kHeaderFieldsSize / 4> words;
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = Common::GetBE32(file, 4 * i);
  Header header;
  std::memcpy(&header, words.data(), sizeof(header));
  return DolImage(file, header);
}

// The index must be below kSections, which is not checked here. Index 17 maps to data entry 10,
// the last one.
DolImage::Section DolImage::GetSection(size_t index) const
{
  if (index < kTextSections)
  {
    return {index, m_header.text_offset[index], m_header.text_address[index],
            m_header.text_size[index]};
  }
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
  // In 32 bits, offset 0xFFFFFF00 plus size 0x200 would wrap to 0x100 and pass. A section ending
  // exactly at the end of the file is inside.
  return u64{section.offset} + section.size <= m_file.size();
}

bool DolImage::StartsInFile(const Section& section) const
{
  // An offset equal to the file size counts as a start in the file; FileBytes then gives an empty
  // span.
  return section.offset <= m_file.size();
}

bool DolImage::InAddressSpace(u32 address, u32 size)
{
  // An end of exactly 2^32 is allowed: 0xFFFFF000 with size 0x1000 fits, one byte more does not.
  return u64{address} + size <= (u64{1} << 32);
}

std::optional<std::pair<DolImage::Section, DolImage::Section>> DolImage::FindOverlap() const
{
  std::vector<Section> sections = Sections();
  // Once sorted, comparing neighbours is enough: if a section overlaps a later one, the section
  // right after it starts no later than that one and so overlaps it too. The stable sort leaves
  // equal addresses in header order, which keeps the reported pair predictable.
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Section& a, const Section& b) { return a.address < b.address; });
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
    // The range is half-open, so an entry equal to AddressEnd is outside. That end is 64-bit and
    // does not wrap for text reaching the top of the address space.
    if (text.size != 0 && text.address <= entry && entry < text.AddressEnd())
      return true;
  }
  return false;
}

std::span<const u8> DolImage::FileBytes(const Section& section) const
{
  // subspan requires an offset within the span, so this test has to come first; it also keeps the
  // subtraction below from wrapping.
  if (!StartsInFile(section))
    return {};
  return m_file.subspan(section.offset,
                        std::min<u64>(section.size, m_file.size() - section.offset));
}
} // namespace DiscIO
