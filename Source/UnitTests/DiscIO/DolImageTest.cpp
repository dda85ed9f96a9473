#include "DiscIO/DolImage.h"

#include <functional>
#include <optional>
#include <string>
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
  std::vector<u8> dol(0x300, 0);
  Common::PutBE32(dol, 0x00, 0x100);
  Common::PutBE32(dol, 0x48, 0x80003100);
  Common::PutBE32(dol, 0x90, 0x100);
  Common::PutBE32(dol, 0x1C, 0x200);
  Common::PutBE32(dol, 0x64, 0x80004000);
  Common::PutBE32(dol, 0xAC, 0x100);
  Common::PutBE32(dol, 0xD8, 0x80005000);
  Common::PutBE32(dol, 0xDC, 0x40);
  Common::PutBE32(dol, 0xE0, 0x80003100);
  return dol;
}

constexpr size_t kData0 = DolImage::kTextSections;
} // namespace

// Each word of the header lands in its own field: the offset, address and size tables, the BSS
// and the entry point.
TEST(DolImage, DecodesEveryHeaderField)
{
  std::vector<u8> dol(DolImage::kHeaderFieldsSize);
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
  EXPECT_EQ(image->Sections().size(), DolImage::kSections);
}

// The facts each reader of a DOL decides on, over a table of headers.
TEST(DolImage, MeasuresEachHeader)
{
  struct Case
  {
    const char* name;
    std::function<void(std::vector<u8>&)> change;
    bool parses = true;
    // Per section in header order: the non-empty ones only.
    std::vector<bool> in_file = {true, true};
    std::vector<bool> starts_in_file = {true, true};
    std::vector<bool> in_address_space = {true, true};
    std::vector<size_t> file_bytes = {0x100, 0x100};
    std::optional<std::pair<size_t, size_t>> overlap = std::nullopt;
    bool entry_in_text = true;
    bool bss_in_address_space = true;
  };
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
        EXPECT_EQ(bytes.data(), dol.data() + section.offset) << i;
      }
    }
    const auto overlap = image->FindOverlap();
    ASSERT_EQ(overlap.has_value(), c.overlap.has_value());
    if (overlap)
    {
      EXPECT_EQ(overlap->first.index, c.overlap->first);
      EXPECT_EQ(overlap->second.index, c.overlap->second);
    }
    EXPECT_EQ(image->EntryInText(), c.entry_in_text);
    const DolImage::Header& header = image->GetHeader();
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
  Common::PutBE32(dol, 0x48 + 4 * 3, 0x80004080);
  Common::PutBE32(dol, 0x90 + 4 * 3, 0x10);
  Common::PutBE32(dol, 0x48 + 4 * 1, 0x80003100);
  const std::optional<DolImage> image = DolImage::Parse(dol);
  ASSERT_TRUE(image);
  const auto overlap = image->FindOverlap();
  ASSERT_TRUE(overlap);
  EXPECT_EQ(overlap->first.index, kData0);
  EXPECT_EQ(overlap->second.index, 3u);
}
