#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"

namespace DiscIO
{
// A DOL, the disc's main executable, as its file lays it out: seven text and eleven data
// sections (file offset, load address, size), the BSS and the entry point. The image only
// decodes and measures; Validate judges it under the policy of the reader that asks.
// It views the file's bytes, which must outlive it.
class DolImage
{
public:
  // What each reader demands of a file; the rules of each are in DolImage.cpp's policy table.
  enum class Policy
  {
    // The console's boot loader: data sections may run past the end of the file.
    Boot,
    // The generator: sections it can translate and lay out as one address map.
    Recompiler,
    // The test machine's program loader: it checks every segment against RAM when it loads.
    GuestProgram,
    // The runner's check of an extracted game's main.dol.
    GameRoot,
  };

  enum class Fault
  {
    None,
    FileTooShort,
    FileTooLong,
    SectionTooLarge,
    // The section's bytes, or where they start, lie outside the file or in its header.
    SectionOutsideFile,
    SectionAtAddressZero,
    SectionPastAddressSpace,
    TextMisaligned,
    SectionsOverlap,
    NoTextSection,
    NoSections,
    EntryOutsideText,
  };

  static constexpr size_t kTextSections = 7;
  static constexpr size_t kDataSections = 11;
  static constexpr size_t kSections = kTextSections + kDataSections;
  // The decoded fields; the file reserves kHeaderSize bytes, the rest being padding.
  static constexpr u32 kHeaderFieldsSize = 0xE4;
  static constexpr u32 kHeaderSize = 0x100;
  // No section can be larger than the console's largest RAM region.
  static constexpr u32 kMaxSectionSize = 0x04000000;
  // The header and every section at its largest.
  static constexpr u64 kMaxFileSize = kHeaderSize + u64{kSections} * kMaxSectionSize;

  struct Header
  {
    std::array<u32, kTextSections> text_offset;
    std::array<u32, kDataSections> data_offset;
    std::array<u32, kTextSections> text_address;
    std::array<u32, kDataSections> data_address;
    std::array<u32, kTextSections> text_size;
    std::array<u32, kDataSections> data_size;
    u32 bss_address;
    u32 bss_size;
    u32 entry_point;
  };
  static_assert(sizeof(Header) == kHeaderFieldsSize);

  struct Section
  {
    // Header order: text sections 0-6, then data sections 0-10.
    size_t index;
    u32 offset;
    u32 address;
    u32 size;

    bool IsText() const { return index < kTextSections; }
    // The index among the sections of its kind.
    size_t KindIndex() const { return IsText() ? index : index - kTextSections; }
    u64 AddressEnd() const { return u64{address} + size; }
  };

  // The first rule of the policy the file breaks, and the one text of that fault, which names
  // the sections and values involved; empty when the file passes.
  struct Verdict
  {
    Fault fault = Fault::None;
    std::string error;

    explicit operator bool() const { return fault == Fault::None; }
  };

  // Nothing when the file is too short to hold the header's fields.
  static std::optional<DolImage> Parse(std::span<const u8> file);

  const Header& GetHeader() const { return m_header; }
  u64 FileSize() const { return m_file.size(); }
  // index: header order, as Section::index.
  Section GetSection(size_t index) const;
  // The sections of non-zero size, in header order.
  std::vector<Section> Sections() const;

  // Whether all of the section's bytes lie in the file.
  bool InFile(const Section& section) const;
  // Whether the section starts no later than the end of the file (it may run past it).
  bool StartsInFile(const Section& section) const;
  // Whether [address, address + size) ends at or below 2^32.
  static bool InAddressSpace(u32 address, u32 size);
  // The first pair of non-empty sections whose load ranges overlap, taken in address order
  // (the lower one first), or nothing.
  std::optional<std::pair<Section, Section>> FindOverlap() const;
  // Whether the entry point lies inside a non-empty text section.
  bool EntryInText() const;
  static Verdict Validate(std::span<const u8> file, Policy policy);

  // The part of the section that the file holds: all of it, the bytes up to the end of the
  // file, or none for a section starting past the end.
  std::span<const u8> FileBytes(const Section& section) const;

private:
  DolImage(std::span<const u8> file, const Header& header) : m_file(file), m_header(header) {}

  std::span<const u8> m_file;
  Header m_header;
};
} // namespace DiscIO
