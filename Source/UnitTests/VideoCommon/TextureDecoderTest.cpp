#include <gtest/gtest.h>

#include <fmt/format.h>

#include "TestSupport/AlertRecorder.h"
#include "VideoCommon/TextureDecoder.h"

namespace
{
struct FormatRow
{
  TextureFormat format;
  u32 block_width;
  u32 block_height;
  u32 nibbles;
  u32 palette_size;
  const char* name;
};
constexpr FormatRow s_format_rows[] = {
    {TextureFormat::I4, 8, 8, 1, 0, "I4 (0)"},
    {TextureFormat::I8, 8, 4, 2, 0, "I8 (1)"},
    {TextureFormat::IA4, 8, 4, 2, 0, "IA4 (2)"},
    {TextureFormat::IA8, 4, 4, 4, 0, "IA8 (3)"},
    {TextureFormat::RGB565, 4, 4, 4, 0, "RGB565 (4)"},
    {TextureFormat::RGB5A3, 4, 4, 4, 0, "RGB5A3 (5)"},
    {TextureFormat::RGBA8, 4, 4, 8, 0, "RGBA8 (6)"},
    {TextureFormat::C4, 8, 8, 1, 32, "C4 (8)"},
    {TextureFormat::C8, 8, 4, 2, 512, "C8 (9)"},
    {TextureFormat::C14X2, 4, 4, 4, 32768, "C14X2 (10)"},
    {TextureFormat::CMPR, 8, 8, 1, 0, "CMPR (14)"},
    {TextureFormat::XFB, 16, 1, 4, 0, "Invalid (15)"},
};

struct CopyRow
{
  EFBCopyFormat format;
  u32 block_width;
  u32 block_height;
  TextureFormat base;
  const char* name;
};
constexpr CopyRow s_copy_rows[] = {
    {EFBCopyFormat::R4, 8, 8, TextureFormat::I4, "R4/I4/Z4"},
    {EFBCopyFormat::R8_1, 8, 4, TextureFormat::I8, "R8/I8/Z8H (?)"},
    {EFBCopyFormat::RA4, 8, 4, TextureFormat::IA4, "RA4/IA4"},
    {EFBCopyFormat::RA8, 4, 4, TextureFormat::IA8, "RA8/IA8 (Z16 too?)"},
    {EFBCopyFormat::RGB565, 4, 4, TextureFormat::RGB565, "RGB565"},
    {EFBCopyFormat::RGB5A3, 4, 4, TextureFormat::RGB5A3, "RGB5A3"},
    {EFBCopyFormat::RGBA8, 4, 4, TextureFormat::RGBA8, "RGBA8"},
    {EFBCopyFormat::A8, 8, 4, TextureFormat::I8, "A8"},
    {EFBCopyFormat::R8, 8, 4, TextureFormat::I8, "R8/I8/Z8H"},
    {EFBCopyFormat::G8, 8, 4, TextureFormat::I8, "G8/Z8M"},
    {EFBCopyFormat::B8, 8, 4, TextureFormat::I8, "B8/Z8L"},
    {EFBCopyFormat::RG8, 4, 4, TextureFormat::IA8, "RG8/Z16R (Note: G and R are reversed)"},
    {EFBCopyFormat::GB8, 4, 4, TextureFormat::IA8, "GB8/Z16L"},
    {EFBCopyFormat::XFB, 16, 1, TextureFormat::XFB, "Invalid (15)"},
};
} // namespace

TEST(TextureFormatTest, LayoutTableHoldsForEveryFormat)
{
  AlertRecorder alerts;
  for (const FormatRow& row : s_format_rows)
  {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(GetBlockWidthInTexels(row.format), row.block_width);
    EXPECT_EQ(GetBlockHeightInTexels(row.format), row.block_height);
    EXPECT_EQ(GetTexelSizeInNibbles(row.format), row.nibbles);
    EXPECT_EQ(TextureDecoder::GetPaletteSize(row.format), row.palette_size);
    EXPECT_EQ(TextureDecoder::FormatName(row.format), row.name);
  }
  EXPECT_TRUE(alerts.texts().empty());
}

TEST(TextureFormatTest, CopyFormatTableHoldsForEveryFormat)
{
  AlertRecorder alerts;
  for (const CopyRow& row : s_copy_rows)
  {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(GetEFBCopyBlockWidthInTexels(row.format), row.block_width);
    EXPECT_EQ(GetEFBCopyBlockHeightInTexels(row.format), row.block_height);
    EXPECT_EQ(GetEFBCopyBaseFormat(row.format), row.base);
    if (row.format != EFBCopyFormat::XFB)
      EXPECT_EQ(fmt::format("{:n}", row.format), row.name);
    else
      EXPECT_EQ(fmt::format("{}", row.format), row.name);
  }
  EXPECT_TRUE(alerts.texts().empty());
}

TEST(TextureFormatTest, TextureSizesCountNibblesPerTexel)
{
  EXPECT_EQ(TextureDecoder::GetTextureSizeInBytes(8, 8, TextureFormat::I4), 32);
  EXPECT_EQ(TextureDecoder::GetTextureSizeInBytes(4, 4, TextureFormat::RGBA8), 64);
  EXPECT_EQ(TextureDecoder::GetTextureSizeInBytes(32, 32, TextureFormat::I8), 1024);
  EXPECT_EQ(TextureDecoder::GetTextureSizeInBytes(0, 32, TextureFormat::CMPR), 0);
  // The odd product of a 4-bit format rounds down.
  EXPECT_EQ(TextureDecoder::GetTextureSizeInBytes(3, 1, TextureFormat::I4), 1);
}

TEST(TextureFormatTest, InvalidValuesWarnAndGiveTheirDefaults)
{
  for (const u32 value : {7u, 11u, 12u, 13u, 16u, 0xFFFFFFFFu})
  {
    SCOPED_TRACE(value);
    const auto format = static_cast<TextureFormat>(value);
    const std::string shown =
        value == 0xFFFFFFFFu ? "Invalid (-1)" : fmt::format("Invalid ({})", value);
    AlertRecorder alerts;
    EXPECT_EQ(GetBlockWidthInTexels(format), 8u);
    EXPECT_EQ(GetBlockHeightInTexels(format), 4u);
    EXPECT_EQ(GetTexelSizeInNibbles(format), 1u);
    EXPECT_EQ(TextureDecoder::GetTextureSizeInBytes(4, 4, format), 8);
    EXPECT_EQ(TextureDecoder::GetPaletteSize(format), 0u);
    ASSERT_EQ(alerts.texts().size(), 4u);
    EXPECT_TRUE(
        alerts.Saw(fmt::format("Invalid Texture Format {}! (GetBlockWidthInTexels)", shown)));
    EXPECT_TRUE(
        alerts.Saw(fmt::format("Invalid Texture Format {}! (GetBlockHeightInTexels)", shown)));
    EXPECT_TRUE(
        alerts.Saw(fmt::format("Invalid Texture Format {}! (GetTexelSizeInNibbles)", shown)));
  }
  for (const u32 value : {13u, 14u, 16u})
  {
    SCOPED_TRACE(value);
    const auto format = static_cast<EFBCopyFormat>(value);
    AlertRecorder alerts;
    EXPECT_EQ(GetEFBCopyBlockWidthInTexels(format), 8u);
    EXPECT_EQ(GetEFBCopyBlockHeightInTexels(format), 4u);
    EXPECT_EQ(GetEFBCopyBaseFormat(format), static_cast<TextureFormat>(value));
    ASSERT_EQ(alerts.texts().size(), 3u);
    EXPECT_TRUE(alerts.Saw(fmt::format(
        "Invalid EFB Copy Format Invalid ({})! (GetEFBCopyBlockWidthInTexels)", value)));
    EXPECT_TRUE(alerts.Saw(
        fmt::format("Invalid EFB Copy Format Invalid ({})! (GetEFBCopyBaseFormat)", value)));
  }
}

TEST(TextureFormatTest, DisplayFormsOfNamedAndUnnamedValues)
{
  EXPECT_EQ(fmt::format("{}", static_cast<TextureFormat>(7)), "Invalid (7)");
  EXPECT_EQ(fmt::format("{:n}", static_cast<TextureFormat>(7)), "Invalid (7)");
  EXPECT_EQ(fmt::format("{:s}", TextureFormat::XFB), "0xfu /* Invalid */");
  EXPECT_EQ(fmt::format("{:s}", TextureFormat::CMPR), "0xeu /* CMPR */");
  EXPECT_EQ(fmt::format("{:n}", TextureFormat::RGB565), "RGB565");
  EXPECT_EQ(fmt::format("{}", TLUTFormat::RGB5A3), "RGB5A3 (2)");
  EXPECT_EQ(fmt::format("{}", static_cast<TLUTFormat>(3)), "Invalid (3)");
  EXPECT_EQ(fmt::format("{:s}", EFBCopyFormat::XFB), "0xfu /* Invalid */");
  EXPECT_EQ(fmt::format("{}", EFBCopyFormat::GB8), "GB8/Z16L (12)");
}
