/*
 * Checks the DOL reader on three levels: decoding header words into fields, measuring sections
 * against the file and the 32-bit address space, and judging a whole file under a policy. The
 * tests build a DOL in memory or load a packed guest program, change a few header words or the
 * length, and compare the answers. Parse gives an image whose queries report facts without passing
 * judgement. Validate takes the raw bytes and names the first fault, so one file can pass under
 * one policy and fail under another. Every table row changes its own fresh copy, so rows do not
 * affect each other.
 */
#include "DiscIO/Volume/DolImage.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/BigEndian.h"

using DiscIO::DolImage;

namespace
{
// Text section 0 at file offset 0x100 (0x100 bytes at 0x80003100), data section 0 at 0x200
// (0x100 bytes at 0x80004000), a BSS after them and the entry at the start of the text.
std::vector<u8> GoodDol()
{
  // The file ends exactly where the data section does, 0x200 + 0x100 = 0x300, so one more byte in
  // a section or one less in the file is enough to cross the limit.
  std::vector<u8> dol(0x300, 0);
  Common::PutBE32(dol, 0x00, 0x100);
  Common::PutBE32(dol, 0x48, 0x80003100);
  Common::PutBE32(dol, 0x90, 0x100);
  // Data section 0 follows the seven text entries in each table, so its words lie 7 * 4 = 0x1C
  // bytes after those of text section 0: 0x00 + 0x1C, 0x48 + 0x1C = 0x64 and 0x90 + 0x1C = 0xAC.
  Common::PutBE32(dol, 0x1C, 0x200);
  Common::PutBE32(dol, 0x64, 0x80004000);
  Common::PutBE32(dol, 0xAC, 0x100);
  Common::PutBE32(dol, 0xD8, 0x80005000);
  Common::PutBE32(dol, 0xDC, 0x40);
  Common::PutBE32(dol, 0xE0, 0x80003100);
  return dol;
}

// Sections are numbered through both kinds with the text first, so the number of text sections is
// also the index of the first data section.
constexpr size_t kData0 = DolImage::kTextSections;
} // namespace

// Each word of the header lands in its own field: the offset, address and size tables, the BSS
// and the entry point.
TEST(DolImage, DecodesEveryHeaderField)
{
  std::vector<u8> dol(DolImage::kHeaderFieldsSize);
  // Each word holds 0x1000 plus its own position, so a value read from the wrong place shows where
  // it came from. The three tables take 18 words each, which puts the BSS address, BSS size and
  // entry point at words 54, 55 and 56.
  for (u32 i = 0; i < DolImage::kHeaderFieldsSize / 4; ++i)
    Common::PutBE32(dol, 4 * i, 0x1000 + i);
  const std::optional<DolImage> image = DolImage::Parse(dol);
  ASSERT_TRUE(image);
  for (size_t i = 0; i < DolImage::kSections; ++i)
  {
    const DolImage::Section section = image->GetSection(i);
    EXPECT_EQ(section.index, i);
    EXPECT_EQ(section.IsText(), i < DolImage::kTextSections);
    EXPECT_EQ(section.KindIndex(), i < DolImage::kTextSections ? i : i - kData0);
    EXPECT_EQ(section.offset, 0x1000 + i) << i;
    EXPECT_EQ(section.address, 0x1000 + DolImage::kSections + i) << i;
    EXPECT_EQ(section.size, 0x1000 + 2 * DolImage::kSections + i) << i;
  }
  EXPECT_EQ(image->GetHeader().bss_address, 0x1000u + 54);
  EXPECT_EQ(image->GetHeader().bss_size, 0x1000u + 55);
  EXPECT_EQ(image->GetHeader().entry_point, 0x1000u + 56);
  // Sections() leaves out empty sections; here every size word is non-zero, so all of them are
  // listed.
  EXPECT_EQ(image->Sections().size(), DolImage::kSections);
}

// The facts each reader of a DOL decides on, over a table of headers.
TEST(DolImage, MeasuresEachHeader)
{
  // The defaults describe the DOL of GoodDol, so a row names only the facts its change alters. A
  // row that does not parse has no further facts to check.
  struct Case
  {
    const char* name;
    std::function<void(std::vector<u8>&)> change;
    bool parses = true;
    // Per section in header order: the non-empty ones only.
    std::vector<bool> in_file = {true, true};
    // The end of the file still counts as a start inside it: offset 0x300 passes in a file of
    // 0x300 bytes and 0x301 does not.
    std::vector<bool> starts_in_file = {true, true};
    std::vector<bool> in_address_space = {true, true};
    // The part of the section the file really holds. Text of 0x201 bytes at 0x100 would end at
    // 0x301, so it is not in the file, yet its first 0x200 bytes are still given.
    std::vector<size_t> file_bytes = {0x100, 0x100};
    // Section indices with the lower address first, which is why data lying below the text gives
    // {kData0, 0}. Only addresses count: text of 0x200 bytes at offset 0x100 shares file bytes
    // with the data and is no overlap.
    std::optional<std::pair<size_t, size_t>> overlap = std::nullopt;
    bool entry_in_text = true;
    bool bss_in_address_space = true;
  };
  // The values are captured by copy because the returned function runs after this call has ended.
  const auto put = [](size_t offset, u32 value)
  { return [=](std::vector<u8>& dol) { Common::PutBE32(dol, offset, value); }; };
  const std::vector<Case> cases = {
      {.name = "good", .change = [](std::vector<u8>&) {}},
      {.name = "header fields only",
       .change = [](std::vector<u8>& dol) { dol.resize(0xE4); },
       .in_file = {false, false},
       .starts_in_file = {false, false},
       .file_bytes = {0, 0}},
      {.name = "too short",
       .change = [](std::vector<u8>& dol) { dol.resize(0xE3); },
       .parses = false},
      {.name = "empty file", .change = [](std::vector<u8>& dol) { dol.clear(); }, .parses = false},
      {.name = "text one byte past the end of the file",
       .change = put(0x90, 0x201),
       .in_file = {false, true},
       .file_bytes = {0x200, 0x100}},
      {.name = "text ending at the end of the file",
       .change = put(0x90, 0x200),
       .file_bytes = {0x200, 0x100}},
      {.name = "data starting at the end of the file",
       .change = put(0x1C, 0x300),
       .in_file = {true, false},
       .file_bytes = {0x100, 0}},
      {.name = "data starting past the end of the file",
       .change = put(0x1C, 0x301),
       .in_file = {true, false},
       .starts_in_file = {true, false},
       .file_bytes = {0x100, 0}},
      // 0xFFFFFFFF + 0x100 wraps to 0xFF in 32 bits, which would lie inside the file.
      {.name = "offset plus size wrapping 32 bits",
       .change = put(0x1C, 0xFFFFFFFF),
       .in_file = {true, false},
       .starts_in_file = {true, false},
       .file_bytes = {0x100, 0}},
      {.name = "data overlapping the text's last byte",
       .change = put(0x64, 0x800031FF),
       .overlap = std::pair<size_t, size_t>{0, kData0}},
      {.name = "data right after the text", .change = put(0x64, 0x80003200)},
      {.name = "data right before the text", .change = put(0x64, 0x80003000)},
      {.name = "data below the text, overlapping it",
       .change = put(0x64, 0x80003001),
       .overlap = std::pair<size_t, size_t>{kData0, 0}},
      {.name = "data ending at 2^32", .change = put(0x64, 0xFFFFFF00)},
      {.name = "data one byte past 2^32",
       .change = put(0x64, 0xFFFFFF01),
       .in_address_space = {true, false}},
      {.name = "BSS wrapping past 2^32",
       .change = put(0xD8, 0xFFFFFFF0),
       .bss_in_address_space = false},
      {.name = "entry in the data", .change = put(0xE0, 0x80004000), .entry_in_text = false},
      {.name = "entry at the end of the text",
       .change = put(0xE0, 0x80003200),
       .entry_in_text = false},
      {.name = "entry at the text's last byte", .change = put(0xE0, 0x800031FF)},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<u8> dol = GoodDol();
    c.change(dol);
    const std::optional<DolImage> image = DolImage::Parse(dol);
    ASSERT_EQ(image.has_value(), c.parses);
    if (!image)
      continue;
    EXPECT_EQ(image->FileSize(), dol.size());
    const std::vector<DolImage::Section> sections = image->Sections();
    // Stops the test before the loop could index the expected vectors past their end.
    ASSERT_EQ(sections.size(), c.in_file.size());
    for (size_t i = 0; i < sections.size(); ++i)
    {
      const DolImage::Section& section = sections[i];
      EXPECT_EQ(image->InFile(section), c.in_file[i]) << i;
      EXPECT_EQ(image->StartsInFile(section), c.starts_in_file[i]) << i;
      EXPECT_EQ(DolImage::InAddressSpace(section.address, section.size), c.in_address_space[i])
          << i;
      const std::span<const u8> bytes = image->FileBytes(section);
      EXPECT_EQ(bytes.size(), c.file_bytes[i]) << i;
      if (!bytes.empty())
      {
        // The bytes are a view into the caller's buffer, not a copy, so the buffer must outlive
        // the image and must not be resized while the view is in use.
        EXPECT_EQ(bytes.data(), dol.data() + section.offset) << i;
      }
    }
    const auto overlap = image->FindOverlap();
    // Both sides have to agree here before the expected pair is dereferenced below.
    ASSERT_EQ(overlap.has_value(), c.overlap.has_value());
    if (overlap)
    {
      EXPECT_EQ(overlap->first.index, c.overlap->first);
      EXPECT_EQ(overlap->second.index, c.overlap->second);
    }
    EXPECT_EQ(image->EntryInText(), c.entry_in_text);
    const DolImage::Header& header = image->GetHeader();
    // The end may be 2^32 itself but not beyond: a BSS of 0x40 bytes at 0xFFFFFFF0 would end at
    // 0x100000030.
    EXPECT_EQ(DolImage::InAddressSpace(header.bss_address, header.bss_size),
              c.bss_in_address_space);
  }
}

// An overlap is found between any two sections, not only neighbours in the header, and empty
// sections take no room.
TEST(DolImage, FindsOverlapsAcrossTheTable)
{
  std::vector<u8> dol = GoodDol();
  // Text 3 (0x10 bytes) inside data 0; text 1 empty at the same address as text 0.
  Common::PutBE32(dol, 0x00 + 4 * 3, 0x100);
  // 0x80004080 to 0x8000408F lies within data 0, which covers 0x80004000 to 0x800040FF. The header
  // has text 3 before data 0, but the pair comes back in address order.
  Common::PutBE32(dol, 0x48 + 4 * 3, 0x80004080);
  Common::PutBE32(dol, 0x90 + 4 * 3, 0x10);
  // The size word of text 1 stays 0, so sharing an address with text 0 must not be reported.
  Common::PutBE32(dol, 0x48 + 4 * 1, 0x80003100);
  const std::optional<DolImage> image = DolImage::Parse(dol);
  ASSERT_TRUE(image);
  const auto overlap = image->FindOverlap();
  ASSERT_TRUE(overlap);
  EXPECT_EQ(overlap->first.index, kData0);
  EXPECT_EQ(overlap->second.index, 3u);
}

namespace
{
// The guest program the DOL packer makes of a compiled C program: one text section at
// 0x80000000 from file offset 0x100, the entry inside it, no data and no BSS.
std::vector<u8> PackedGuestDol()
{
  std::ifstream file(VELMORA_TEST_BINARY_DIR "/guest/sum_loop.dol", std::ios::binary);
  // A file that cannot be opened gives an empty vector; the size check in the test below catches
  // that.
  return std::vector<u8>(std::istreambuf_iterator<char>(file), {});
}

constexpr u32 kTextOffsetAt = 0x00;
constexpr u32 kTextAddressAt = 0x48;
constexpr u32 kTextSizeAt = 0x90;
constexpr u32 kDataOffsetAt = 0x1C;
constexpr u32 kDataAddressAt = 0x64;
constexpr u32 kDataSizeAt = 0xAC;
constexpr u32 kBssSizeAt = 0xDC;
constexpr u32 kEntryAt = 0xE0;

// The packed program has no data section, so this adds a second section and leaves the text as it
// was.
void PutDataSection(std::vector<u8>& dol, u32 offset, u32 address, u32 size)
{
  Common::PutBE32(dol, kDataOffsetAt, offset);
  Common::PutBE32(dol, kDataAddressAt, address);
  Common::PutBE32(dol, kDataSizeAt, size);
}
} // namespace

// Each reader's policy over one table of damaged copies of a packed guest program: the first
// fault each policy finds, in the order Boot, Recompiler, GuestProgram, GameRoot.
TEST(DolImage, EachPolicyFindsItsFirstFault)
{
  using Fault = DolImage::Fault;
  using Policy = DolImage::Policy;
  // The order here is the order of the columns in each row's faults.
  constexpr std::array kPolicies = {Policy::Boot, Policy::Recompiler, Policy::GuestProgram,
                                    Policy::GameRoot};
  constexpr Fault kNone = Fault::None;
  struct Case
  {
    const char* name;
    std::function<void(std::vector<u8>&)> change;
    std::array<Fault, std::tuple_size_v<decltype(kPolicies)>> faults;
    // A part of the text of the first fault in the row.
    const char* error = "";
  };
  const auto put = [](u32 at, u32 value)
  { return [=](std::vector<u8>& dol) { Common::PutBE32(dol, at, value); }; };
  // The rows also pin down the order of the checks. Text moved to address 0 leaves the entry point
  // outside it as well, yet GameRoot reports the address. Boot accepts data that starts at 0x3200
  // and runs to 0x3300, past the file's 0x3280 bytes, but not data starting at 0x3281, nor text
  // cut short. An offset of 0x80 lies within the 0x100-byte header: Recompiler refuses it, while
  // GameRoot refuses only offset 0.
  const Case cases[] = {
      {"as packed", [](std::vector<u8>&) {}, {kNone, kNone, kNone, kNone}},
      {"cut inside the text",
       [](std::vector<u8>& dol) { dol.resize(0x3000); },
       {Fault::SectionOutsideFile, Fault::SectionOutsideFile, Fault::SectionOutsideFile,
        Fault::SectionOutsideFile},
       "text section 0 (offset 0x100, 0x3180 bytes) lies outside the file of 0x3000 bytes"},
      {"cut after the header's fields",
       [](std::vector<u8>& dol) { dol.resize(DolImage::kHeaderFieldsSize); },
       {Fault::SectionOutsideFile, Fault::FileTooShort, Fault::FileTooShort, Fault::FileTooShort},
       "lies outside the file of 0xe4 bytes"},
      {"cut inside the header's fields",
       [](std::vector<u8>& dol) { dol.resize(DolImage::kHeaderFieldsSize - 1); },
       {Fault::FileTooShort, Fault::FileTooShort, Fault::FileTooShort, Fault::FileTooShort},
       "file of 227 bytes is shorter than a DOL header (256 bytes)"},
      {"data overlapping the text's end",
       [](std::vector<u8>& dol) { PutDataSection(dol, 0x100, 0x80003100, 0x100); },
       {kNone, Fault::SectionsOverlap, kNone, kNone},
       "text section 0 and data section 0 overlap"},
      {"data running past 2^32",
       [](std::vector<u8>& dol) { PutDataSection(dol, 0x100, 0xFFFFFF80, 0x100); },
       {kNone, Fault::SectionPastAddressSpace, kNone, Fault::SectionPastAddressSpace},
       "data section 0 at 0xffffff80 (0x100 bytes) runs past the end of the address space"},
      {"data ending at 2^32",
       [](std::vector<u8>& dol) { PutDataSection(dol, 0x100, 0xFFFFFF00, 0x100); },
       {kNone, kNone, kNone, kNone}},
      {"data running past the end of the file",
       [](std::vector<u8>& dol) { PutDataSection(dol, 0x3200, 0x80100000, 0x100); },
       {kNone, Fault::SectionOutsideFile, Fault::SectionOutsideFile, Fault::SectionOutsideFile}},
      {"data starting past the end of the file",
       [](std::vector<u8>& dol) { PutDataSection(dol, 0x3281, 0x80100000, 0x100); },
       {Fault::SectionOutsideFile, Fault::SectionOutsideFile, Fault::SectionOutsideFile,
        Fault::SectionOutsideFile}},
      {"data larger than the console's RAM",
       [](std::vector<u8>& dol) { PutDataSection(dol, 0x100, 0x80100000, 0x04000001); },
       {Fault::SectionTooLarge, Fault::SectionOutsideFile, Fault::SectionOutsideFile,
        Fault::SectionOutsideFile},
       "data section 0 (0x4000001 bytes) is larger than the console's RAM"},
      {"entry outside the text",
       put(kEntryAt, 0x80004000),
       {kNone, kNone, kNone, Fault::EntryOutsideText},
       "the entry point 0x80004000 lies outside the text sections"},
      {"text not word-aligned",
       put(kTextAddressAt, 0x80000002),
       {kNone, Fault::TextMisaligned, kNone, kNone},
       "text section 0 at 0x80000002 (0x3180 bytes) is not word-aligned"},
      {"text read from the header",
       put(kTextOffsetAt, 0x80),
       {kNone, Fault::SectionOutsideFile, kNone, kNone}},
      {"text at file offset 0",
       put(kTextOffsetAt, 0),
       {kNone, Fault::SectionOutsideFile, kNone, Fault::SectionOutsideFile}},
      {"text loading at address 0",
       put(kTextAddressAt, 0),
       {kNone, kNone, kNone, Fault::SectionAtAddressZero},
       "text section 0 loads at address 0"},
      {"no sections",
       put(kTextSizeAt, 0),
       {kNone, Fault::NoTextSection, Fault::NoSections, Fault::EntryOutsideText}},
      {"only a BSS",
       [](std::vector<u8>& dol)
       {
         // Differs from the row before only in the BSS size, which is enough for GuestProgram to
         // accept a DOL without sections.
         Common::PutBE32(dol, kTextSizeAt, 0);
         Common::PutBE32(dol, kBssSizeAt, 0x100);
       },
       {kNone, Fault::NoTextSection, kNone, Fault::EntryOutsideText},
       "the DOL holds no text section"},
  };
  const std::vector<u8> packed = PackedGuestDol();
  // 0x100 bytes of header and 0x3180 of text. The offsets and error texts in the rows are worked
  // out from this size, so a program that packs differently needs new rows.
  ASSERT_EQ(packed.size(), 0x3280u);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<u8> dol = packed;
    c.change(dol);
    std::vector<DolImage::Verdict> verdicts;
    for (size_t p = 0; p < kPolicies.size(); ++p)
    {
      verdicts.push_back(DolImage::Validate(dol, kPolicies[p]));
      EXPECT_EQ(verdicts[p].fault, c.faults[p]) << "policy " << p;
      // A verdict converts to true when there is no fault, and exactly then its error text is
      // empty.
      EXPECT_EQ(static_cast<bool>(verdicts[p]), verdicts[p].error.empty()) << "policy " << p;
    }
    // One text for each fault, whichever policy finds it.
    for (size_t p = 0; p < kPolicies.size(); ++p)
    {
      // Compares each pair of policies once.
      for (size_t q = 0; q < p; ++q)
      {
        if (verdicts[p].fault == verdicts[q].fault)
        {
          EXPECT_EQ(verdicts[p].error, verdicts[q].error) << "policies " << q << ", " << p;
        }
      }
    }
    // The row's text belongs to the first policy that fails, in column order. For a file cut to
    // 0xE4 bytes that is Boot, which gets past the header and misses the text, while the others
    // already find the file too short.
    const auto failed = std::find_if(verdicts.begin(), verdicts.end(),
                                     [](const DolImage::Verdict& v) { return !v; });
    if (failed != verdicts.end())
    {
      EXPECT_NE(failed->error.find(c.error), std::string::npos) << failed->error;
    }
  }
}
