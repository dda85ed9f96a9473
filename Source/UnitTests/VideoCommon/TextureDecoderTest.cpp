/*
 * Checks the texture decoder's layout tables, names and decoded texels against fixed values and
 * against two outside programs, a Python script and ffmpeg. RandomCases builds seeded inputs,
 * BulkDecode and TexelByTexel decode them as a whole image and texel by texel, and FirstDifference
 * compares the results. The script anchors the bulk path, which is then matched with the
 * single-texel path, with and without SSSE3. Guard bytes behind the images show writes past the
 * end. The CPU feature flag and the overlay options are global state, changed for a scope and
 * reset afterwards, because later decodes read the same settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Common/Host/CPUDetect.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/PeerProcess.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace
{
// Expected layout of one texture format. Block sizes are in texels and the palette size is in
// bytes at two bytes an entry: C4 has 16 entries and so 32 bytes, C14X2 has 16384 and so 32768.
struct FormatRow
{
  TextureFormat format;
  u32 block_width;
  u32 block_height;
  // Storage per texel in units of 4 bits, which lets the 4-bit formats stay whole numbers: CMPR
  // has 1, so its 8x8 block takes 64 / 2 = 32 bytes, while RGBA8 has 8 and its 4x4 block takes 64.
  u32 nibbles;
  u32 palette_size;
  const char* name;
};
// XFB has a layout of its own, 16x1 texels of two bytes, yet its display name is the one of an
// unnamed value. Its row therefore tests that a format can be valid for the size functions and
// still print as invalid.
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
  // The texture format that GetEFBCopyBaseFormat gives for the copy. Several copy formats share
  // one: R8_1, A8, R8, G8 and B8 all map to I8, and RA8, RG8 and GB8 to IA8.
  TextureFormat base;
  // The name without its number, as the "n" format option prints it. The XFB row is the exception
  // and holds the form with the number.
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
  // Lives across the whole loop, so the check at the end covers the calls made for every row: a
  // known format must take no path that raises an alert.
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
    // XFB has no name in the formatter, so its expected text is compared through the plain form,
    // while the named formats are compared without their trailing number.
    if (row.format != EFBCopyFormat::XFB)
      EXPECT_EQ(fmt::format("{:n}", row.format), row.name);
    else
      EXPECT_EQ(fmt::format("{}", row.format), row.name);
  }
  EXPECT_TRUE(alerts.texts().empty());
}

TEST(TextureFormatTest, TextureSizesCountNibblesPerTexel)
{
  // The size is width x height x nibbles / 2 with no rounding up to whole blocks: 8 x 8 x 1 / 2 =
  // 32 and 4 x 4 x 8 / 2 = 64. Callers that want stored blocks must round the sides first, as
  // StoredSize does.
  EXPECT_EQ(TextureDecoder::GetTextureSizeInBytes(8, 8, TextureFormat::I4), 32);
  EXPECT_EQ(TextureDecoder::GetTextureSizeInBytes(4, 4, TextureFormat::RGBA8), 64);
  EXPECT_EQ(TextureDecoder::GetTextureSizeInBytes(32, 32, TextureFormat::I8), 1024);
  EXPECT_EQ(TextureDecoder::GetTextureSizeInBytes(0, 32, TextureFormat::CMPR), 0);
  // The odd product of a 4-bit format rounds down.
  EXPECT_EQ(TextureDecoder::GetTextureSizeInBytes(3, 1, TextureFormat::I4), 1);
}

TEST(TextureFormatTest, InvalidValuesWarnAndGiveTheirDefaults)
{
  // Gaps in the numbering (7 and 11 to 13), the first value past XFB, and the largest u32, which
  // tests that a far value does not index outside a table.
  for (const u32 value : {7u, 11u, 12u, 13u, 16u, 0xFFFFFFFFu})
  {
    SCOPED_TRACE(value);
    const auto format = static_cast<TextureFormat>(value);
    // The formatter prints the number as signed, so 0xFFFFFFFF is shown as -1. The other values
    // print the same either way.
    const std::string shown =
        value == 0xFFFFFFFFu ? "Invalid (-1)" : fmt::format("Invalid ({})", value);
    // Created anew for each value, so the alert count below starts from zero every time.
    AlertRecorder alerts;
    EXPECT_EQ(GetBlockWidthInTexels(format), 8u);
    EXPECT_EQ(GetBlockHeightInTexels(format), 4u);
    EXPECT_EQ(GetTexelSizeInNibbles(format), 1u);
    // The size follows from the default of one nibble: 4 x 4 x 1 / 2 = 8 bytes.
    EXPECT_EQ(TextureDecoder::GetTextureSizeInBytes(4, 4, format), 8);
    EXPECT_EQ(TextureDecoder::GetPaletteSize(format), 0u);
    // Five calls give four alerts, so one of them returns its default without a warning. The count
    // would change if a getter began or ceased to warn.
    ASSERT_EQ(alerts.texts().size(), 4u);
    EXPECT_TRUE(
        alerts.Saw(fmt::format("Invalid Texture Format {}! (GetBlockWidthInTexels)", shown)));
    EXPECT_TRUE(
        alerts.Saw(fmt::format("Invalid Texture Format {}! (GetBlockHeightInTexels)", shown)));
    EXPECT_TRUE(
        alerts.Saw(fmt::format("Invalid Texture Format {}! (GetTexelSizeInNibbles)", shown)));
  }
  // Value 14 is a good texture format (CMPR) but no copy format, so this list differs from the one
  // above.
  for (const u32 value : {13u, 14u, 16u})
  {
    SCOPED_TRACE(value);
    const auto format = static_cast<EFBCopyFormat>(value);
    AlertRecorder alerts;
    EXPECT_EQ(GetEFBCopyBlockWidthInTexels(format), 8u);
    EXPECT_EQ(GetEFBCopyBlockHeightInTexels(format), 4u);
    // The base format of an unknown copy format is the same number cast across, so 14 comes back
    // as CMPR and 13 as a texture format that is itself invalid.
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
  // The plain form appends the number to the name, "n" drops it and "s" gives a hexadecimal
  // literal with the name in a C comment. An unnamed value keeps its number even under "n", since
  // the number is the one thing that identifies it.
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

namespace
{
using Texels = std::vector<u8>;

// One bulk decode: the format, palette format, size and the guest bytes it reads.
struct DecodeCase
{
  std::string name;
  TextureFormat format;
  TLUTFormat tlut_format;
  int width;
  int height;
  std::vector<u8> src;
  std::vector<u8> tlut;
};

// Keeps the low byte of each 32-bit draw. The generator is taken by reference and moves on by one
// draw per byte, so the data of a later case depends on the sizes of the earlier ones.
std::vector<u8> RandomBytes(std::mt19937& rng, size_t count)
{
  std::vector<u8> bytes(count);
  for (u8& b : bytes)
    b = static_cast<u8>(rng());
  return bytes;
}

// The bytes a width x height image of the format occupies: whole blocks, or rows for XFB.
size_t StoredSize(TextureFormat format, int width, int height)
{
  // XFB rows are stored at two bytes a texel without rounding to the 16-texel block: 13x7 takes 13
  // x 7 x 2 = 182 bytes.
  if (format == TextureFormat::XFB)
    return static_cast<size_t>(width) * height * 2;
  const int bw = static_cast<int>(GetBlockWidthInTexels(format));
  const int bh = static_cast<int>(GetBlockHeightInTexels(format));
  const size_t block_bytes = format == TextureFormat::RGBA8 ? 64 : 32;
  // Rounds both sides up to whole blocks. A 13x7 CMPR image is (13 + 7) / 8 = 2 blocks wide and (7
  // + 7) / 8 = 1 high, so it takes 2 x 32 = 64 bytes.
  return static_cast<size_t>((width + bw - 1) / bw) * ((height + bh - 1) / bh) * block_bytes;
}

constexpr TextureFormat s_decoded_formats[] = {
    TextureFormat::I4,     TextureFormat::I8,     TextureFormat::IA4,   TextureFormat::IA8,
    TextureFormat::RGB565, TextureFormat::RGB5A3, TextureFormat::RGBA8, TextureFormat::C4,
    TextureFormat::C8,     TextureFormat::C14X2,  TextureFormat::CMPR,  TextureFormat::XFB,
};

// Formats with a palette are the ones that need palette bytes and are worth repeating per palette
// format: C4, C8 and C14X2 in the list above.
bool IsIndexed(TextureFormat format)
{
  return TextureDecoder::GetPaletteSize(format) != 0;
}

// Every format (and every palette format of the indexed ones) on random data, at a size of whole
// blocks and at an odd size.
std::vector<DecodeCase> RandomCases()
{
  // The fixed seed makes each call return the same cases, so a failure can be repeated and the
  // tests that call this function work on equal data. Adding a format or a size in the middle
  // shifts the bytes of the cases after it.
  std::mt19937 rng(20261227);
  std::vector<DecodeCase> cases;
  for (const TextureFormat format : s_decoded_formats)
  {
    // Palette formats 0 to 2 are the valid ones. A direct format ignores the palette, so one pass
    // is enough for it. Together the loops give 39 cases.
    for (u32 tlut = 0; tlut < (IsIndexed(format) ? 3u : 1u); ++tlut)
    {
      // C14X2 converts its whole palette once an image has as many texels as it has entries.
      std::vector<std::pair<int, int>> sizes = {{32, 16}, {13, 7}};
      // 128 x 128 = 16384 texels, equal to the 32768 / 2 entries of the palette, so this size
      // reaches the conversion of the whole palette that the two smaller ones stay below.
      if (format == TextureFormat::C14X2)
        sizes.emplace_back(128, 128);
      for (const auto& [width, height] : sizes)
      {
        // The members are set in a braced list, which the language evaluates from left to right.
        // The texture bytes are thus drawn before the palette bytes under any compiler, and the
        // data stays the same.
        DecodeCase c{fmt::format("{} tlut {} {}x{}", format, tlut, width, height),
                     format,
                     static_cast<TLUTFormat>(tlut),
                     width,
                     height,
                     RandomBytes(rng, StoredSize(format, width, height)),
                     RandomBytes(rng, TextureDecoder::GetPaletteSize(format))};
        // Equal CMPR colours, which random data rarely gives, on every third sub-block.
        for (size_t sub = 0; format == TextureFormat::CMPR && sub + 8 <= c.src.size(); sub += 24)
        {
          // Copies the two bytes of the first colour over the second. Equal colours select the
          // three-colour mode, in which selector 3 is transparent, so both modes turn up in one
          // image.
          c.src[sub + 2] = c.src[sub];
          c.src[sub + 3] = c.src[sub + 1];
        }
        cases.push_back(std::move(c));
      }
    }
  }
  return cases;
}

// The destination starts as 0xCD, so a texel left unwritten stands out against the reference.
// TexelByTexel uses the same fill; a texel skipped by both would compare equal there, which makes
// the comparison with the script the one that finds it.
Texels BulkDecode(const DecodeCase& c)
{
  Texels out(static_cast<size_t>(c.width) * c.height * 4, 0xCD);
  // An EXPECT and not an ASSERT, because the fatal form of the macro needs a function that returns
  // void.
  EXPECT_TRUE(
      TextureDecoder::Decode(out, c.src, c.width, c.height, c.format, c.tlut, c.tlut_format));
  return out;
}

Texels TexelByTexel(const DecodeCase& c)
{
  Texels out(static_cast<size_t>(c.width) * c.height * 4, 0xCD);
  for (int t = 0; t < c.height; ++t)
  {
    for (int s = 0; s < c.width; ++s)
    {
      // The fifth argument is the width less one, as the hardware registers store it: an image 13
      // texels wide passes 12. The same holds for the other single-texel calls here.
      TextureDecoder::DecodeTexel(&out[(static_cast<size_t>(t) * c.width + s) * 4], c.src, s, t,
                                  c.width - 1, c.format, c.tlut, c.tlut_format);
    }
  }
  return out;
}

// The first differing texel, for a readable failure.
std::string FirstDifference(const Texels& got, const Texels& want, int width)
{
  // The sizes must be compared first, since the loop below indexes both buffers by the length of
  // the first and would read past a shorter second one.
  if (got.size() != want.size())
    return fmt::format("{} bytes, want {}", got.size(), want.size());
  for (size_t i = 0; i < got.size(); i += 4)
  {
    if (!std::equal(got.begin() + i, got.begin() + i + 4, want.begin() + i))
    {
      // Turns the byte offset into coordinates: offset 60 in an image 13 wide is texel 15, so x is
      // 15 % 13 = 2 and y is 15 / 13 = 1.
      return fmt::format("texel ({}, {}): {:02x} want {:02x}", i / 4 % width, i / 4 / width,
                         fmt::join(got.begin() + i, got.begin() + i + 4, " "),
                         fmt::join(want.begin() + i, want.begin() + i + 4, " "));
    }
  }
  return "";
}

// Runs the Python reference decoder on the cases and returns its texels for each.
std::vector<Texels> ReferenceDecode(const std::vector<DecodeCase>& cases)
{
  TestPeer::ScratchDir scratch;
  std::string manifest;
  for (size_t i = 0; i < cases.size(); ++i)
  {
    const std::string src = scratch.Write(fmt::format("src{}", i), cases[i].src);
    const std::string tlut = scratch.Write(fmt::format("tlut{}", i), cases[i].tlut);
    // Seven fields separated by blanks: format number, palette format number, width, height, then
    // the paths of the texture, the palette and the output. This is the contract with the script,
    // so both sides have to change together.
    manifest += fmt::format("{} {} {} {} {} {} {}\n", static_cast<u32>(cases[i].format),
                            static_cast<u32>(cases[i].tlut_format), cases[i].width, cases[i].height,
                            src, tlut, scratch.File(fmt::format("out{}", i)));
  }
  const std::string manifest_file = scratch.Write(
      "manifest", std::span(reinterpret_cast<const u8*>(manifest.data()), manifest.size()));
  bool ok = false;
  TestPeer::Run(fmt::format("python3 '{}/VideoCommon/texture_decoder_reference.py' decode '{}'",
                            VELMORA_TEST_SOURCE_DIR, manifest_file),
                &ok);
  EXPECT_TRUE(ok) << "the reference decoder failed";
  std::vector<Texels> results;
  for (size_t i = 0; i < cases.size(); ++i)
  {
    // One result is added per case even if the script failed, which keeps the caller's index in
    // range. A result of the wrong length is then reported by FirstDifference.
    const std::string text = TestPeer::Run(
        fmt::format("cat {}", TestPeer::ShellQuote(scratch.File(fmt::format("out{}", i)))));
    results.emplace_back(text.begin(), text.end());
  }
  return results;
}

// Runs the bulk loops without SSSE3 for one scope.
class WithoutSSSE3
{
public:
  // Saves the flag before clearing it, so the destructor can put back what the CPU really has. The
  // flag is global: every decode in the scope is affected.
  WithoutSSSE3() : m_saved(Common::cpu_info.bSSSE3) { Common::cpu_info.bSSSE3 = false; }
  ~WithoutSSSE3() { Common::cpu_info.bSSSE3 = m_saved; }
  // A copy would restore the flag a second time at the end of its own scope, possibly while
  // another instance still needs it cleared.
  WithoutSSSE3(const WithoutSSSE3&) = delete;
  WithoutSSSE3& operator=(const WithoutSSSE3&) = delete;

private:
  bool m_saved;
};

// Packs red into the low byte and alpha into the high one. The cast on the last byte matters:
// without it the value is promoted to int, and an alpha of 128 or more would be shifted into the
// sign bit.
u32 Word(const u8* texel)
{
  return texel[0] | (texel[1] << 8) | (texel[2] << 16) | (u32(texel[3]) << 24);
}

u32 SingleTexel(TextureFormat format, std::vector<u8> src, int s = 0, int t = 0,
                int image_width = 7, std::vector<u8> tlut = {},
                TLUTFormat tlut_format = TLUTFormat::IA8)
{
  // Starts as zero, so a decode that writes nothing gives 0 here. The default image width of 7
  // stands for eight texels.
  u8 out[4] = {};
  TextureDecoder::DecodeTexel(out, src, s, t, image_width, format, tlut, tlut_format);
  return Word(out);
}

// Uses the same byte order as Word, so the two can be compared directly. The arguments are not
// masked; a value above 255 would spill into the next channel.
constexpr u32 RGBA(u32 r, u32 g, u32 b, u32 a)
{
  return r | (g << 8) | (b << 16) | (a << 24);
}
} // namespace

TEST(TextureDecoderTest, EveryFormatMatchesThePythonReference)
{
  const std::vector<DecodeCase> cases = RandomCases();
  const std::vector<Texels> reference = ReferenceDecode(cases);
  // Fatal on purpose, because the loop below indexes the reference by case number.
  ASSERT_EQ(reference.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
  {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(FirstDifference(BulkDecode(cases[i]), reference[i], cases[i].width), "");
  }
}

TEST(TextureDecoderTest, BulkEqualsSingleTexelAtEveryTexelWithAndWithoutSSSE3)
{
  for (const DecodeCase& c : RandomCases())
  {
    SCOPED_TRACE(c.name);
    const Texels single = TexelByTexel(c);
    EXPECT_EQ(FirstDifference(BulkDecode(c), single, c.width), "");
    // Takes effect from here to the end of the iteration, so the first bulk decode uses what the
    // CPU offers and the second runs without SSSE3. The next case starts with the flag restored.
    // On a CPU that lacks SSSE3 both decodes take the same path.
    WithoutSSSE3 sse2_only;
    EXPECT_EQ(FirstDifference(BulkDecode(c), single, c.width), "");
  }
}

TEST(TextureDecoderTest, TheFeatureSetUnderQemuLacksSSSE3)
{
  // The flag is checked when the environment asks for it, since an ordinary machine may well have
  // SSSE3 and would fail.
  if (std::getenv("VELMORA_EXPECT_NO_SSSE3") == nullptr)
    GTEST_SKIP() << "runs under qemu-x86_64 only";
  EXPECT_FALSE(Common::cpu_info.bSSSE3);
}

TEST(TextureDecoderTest, WorkedValuesOfTheFormatRules)
{
  // The high nibble is the left texel. It is widened by repeating it, 0xA to 0xAA, and goes into
  // alpha as well as the colours.
  EXPECT_EQ(SingleTexel(TextureFormat::I4, {0xA5}, 0), RGBA(0xAA, 0xAA, 0xAA, 0xAA));
  EXPECT_EQ(SingleTexel(TextureFormat::I4, {0xA5}, 1), RGBA(0x55, 0x55, 0x55, 0x55));
  EXPECT_EQ(SingleTexel(TextureFormat::IA8, {0x80, 0x40}), RGBA(0x40, 0x40, 0x40, 0x80));
  // The palette entry is passed as a little-endian load of the guest bytes: 0x4080 is 0x80
  // followed by 0x40, the same alpha and intensity as in the line above.
  EXPECT_EQ(TextureDecoder::DecodePaletteEntry(0x4080, TLUTFormat::IA8),
            RGBA(0x40, 0x40, 0x40, 0x80));
  // This function takes the value in guest order, already swapped. With the top bit set a texel is
  // opaque with 5 bits per colour; with it clear there are 3 bits of alpha and 4 per colour. In
  // 0x1000 the alpha is 1, which widens to (1 << 5) | (1 << 2) = 36.
  EXPECT_EQ(TextureDecoder::DecodeRGB5A3Value(0x8000), RGBA(0, 0, 0, 255));
  EXPECT_EQ(TextureDecoder::DecodeRGB5A3Value(0x7FFF), RGBA(255, 255, 255, 255));
  EXPECT_EQ(TextureDecoder::DecodeRGB5A3Value(0x1000), RGBA(0, 0, 0, 36));
  EXPECT_EQ(SingleTexel(TextureFormat::RGB565, {0xFF, 0xFF}), RGBA(255, 255, 255, 255));
  // 0x0820 has red 1 and green 1. Five bits widen to 1 << 3 = 8 and six bits to 1 << 2 = 4, so the
  // two channels differ for the same stored number. The palette check below uses the same bytes
  // read as 0x2008.
  EXPECT_EQ(SingleTexel(TextureFormat::RGB565, {0x08, 0x20}), RGBA(8, 4, 0, 255));
  EXPECT_EQ(TextureDecoder::DecodePaletteEntry(0x2008, TLUTFormat::RGB565), RGBA(8, 4, 0, 255));
  EXPECT_EQ(TextureDecoder::DecodePaletteEntry(0x0080, static_cast<TLUTFormat>(3)), 0u);

  // C14X2 0xFFFF reads entry 0x3FFF, the last of a full palette.
  std::vector<u8> palette(32768, 0);
  // The entry lies at byte 0x7FFE and holds 0x801F, opaque with blue at its maximum. The index
  // 0xFFFF reaches it because its top two bits are dropped.
  palette[0x3FFF * 2] = 0x80;
  palette[0x3FFF * 2 + 1] = 0x1F;
  EXPECT_EQ(SingleTexel(TextureFormat::C14X2, {0xFF, 0xFF}, 0, 0, 3, palette, TLUTFormat::RGB5A3),
            RGBA(0, 0, 255, 255));

  // CMPR: red and blue in four-colour mode, then one colour twice in three-colour mode.
  const std::vector<u8> red_blue = {0xF8, 0x00, 0x00, 0x1F, 0xB4, 0, 0, 0};
  // The first colour 0xF800 is larger than the second, 0x001F, which selects four-colour mode.
  // Selector byte 0xB4 is 2, 3, 1, 0 from the left. Selector 2 mixes five eighths of red with
  // three of blue: 5 x 255 / 8 = 159 and 3 x 255 / 8 = 95, rounded down.
  EXPECT_EQ(SingleTexel(TextureFormat::CMPR, red_blue, 0), RGBA(159, 0, 95, 255));
  EXPECT_EQ(SingleTexel(TextureFormat::CMPR, red_blue, 1), RGBA(95, 0, 159, 255));
  EXPECT_EQ(SingleTexel(TextureFormat::CMPR, red_blue, 2), RGBA(0, 0, 255, 255));
  EXPECT_EQ(SingleTexel(TextureFormat::CMPR, red_blue, 3), RGBA(255, 0, 0, 255));
  const std::vector<u8> same = {0x84, 0x10, 0x84, 0x10, 0x0B, 0, 0, 0};
  // Byte 0x0B gives selectors 0, 0, 2, 3. Equal colours mean three-colour mode: selector 2 is
  // their average and opaque, while selector 3 has the same colour with alpha 0 rather than plain
  // black.
  EXPECT_EQ(SingleTexel(TextureFormat::CMPR, same, 2), RGBA(132, 130, 132, 255));
  EXPECT_EQ(SingleTexel(TextureFormat::CMPR, same, 3), RGBA(132, 130, 132, 0));

  // Two texels share the four bytes luma, chroma, luma, chroma. Chroma 128 is neutral, luma 16
  // gives black, and luma 235 comes out as 254, one short of full white.
  EXPECT_EQ(SingleTexel(TextureFormat::XFB, {235, 128, 16, 128}, 0, 0, 1),
            RGBA(254, 254, 254, 255));
  EXPECT_EQ(SingleTexel(TextureFormat::XFB, {235, 128, 16, 128}, 1, 0, 1), RGBA(0, 0, 0, 255));
}

TEST(TextureDecoderTest, MixedRGB5A3RowsAndAlternatingCMPRModes)
{
  for (const bool ssse3 : {true, false})
  {
    SCOPED_TRACE(ssse3);
    const bool saved = Common::cpu_info.bSSSE3;
    // The flag may be cleared but must not be set on a CPU that lacks the instructions, hence the
    // AND with the saved value.
    Common::cpu_info.bSSSE3 = saved && ssse3;
    std::vector<u8> rgb5a3(32, 0);
    for (int i = 0; i < 16; ++i)
    {
      // Even texels hold 0x8000, opaque black, and odd ones 0x7FFF, white through the form with
      // alpha. Both encodings sit in each row of four, so a loop that picks one form for a whole
      // row gives wrong texels.
      rgb5a3[i * 2] = (i % 2) ? 0x7F : 0x80;
      rgb5a3[i * 2 + 1] = (i % 2) ? 0xFF : 0x00;
    }
    Texels out(4 * 4 * 4);
    ASSERT_TRUE(
        TextureDecoder::Decode(out, rgb5a3, 4, 4, TextureFormat::RGB5A3, {}, TLUTFormat::IA8));
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(Word(&out[i * 4]), (i % 2) ? 0xFFFFFFFFu : 0xFF000000u) << i;

    // Sub-blocks 0 and 3 in four-colour mode, 1 and 2 in three-colour mode; selector 3 on all.
    std::vector<u8> cmpr;
    // The sub-blocks are stored top left, top right, bottom left, bottom right. For four-colour
    // mode the colours are 0xF800 and 0x001F; for three-colour mode 0x0000 comes before the larger
    // 0xF800.
    for (const bool four : {true, false, false, true})
    {
      const std::vector<u8> sub = {u8(four ? 0xF8 : 0x00),
                                   0x00,
                                   u8(four ? 0x00 : 0xF8),
                                   u8(four ? 0x1F : 0x00),
                                   0xFF,
                                   0xFF,
                                   0xFF,
                                   0xFF};
      cmpr.insert(cmpr.end(), sub.begin(), sub.end());
    }
    Texels image(8 * 8 * 4);
    ASSERT_TRUE(
        TextureDecoder::Decode(image, cmpr, 8, 8, TextureFormat::CMPR, {}, TLUTFormat::IA8));
    // Reads the top left texel of each sub-block, at texel 0, 4, 32 and 36. Selector 3 is the red
    // and blue mix in four-colour mode, and the half-way red 127 with alpha 0 in the other.
    EXPECT_EQ(Word(&image[0]), RGBA(95, 0, 159, 255));
    EXPECT_EQ(Word(&image[4 * 4]), RGBA(127, 0, 0, 0));
    EXPECT_EQ(Word(&image[(4 * 8) * 4]), RGBA(127, 0, 0, 0));
    EXPECT_EQ(Word(&image[(4 * 8 + 4) * 4]), RGBA(95, 0, 159, 255));
    Common::cpu_info.bSSSE3 = saved;
  }
}

TEST(TextureDecoderTest, TwoBankRGBA8EqualsTheOneBufferLayout)
{
  std::mt19937 rng(7);
  // 16x8 is whole blocks; 6x5 is stored as 2 x 2 blocks of which the right and bottom ones are
  // partly used.
  for (const auto& [width, height] : {std::pair{16, 8}, std::pair{6, 5}})
  {
    SCOPED_TRACE(width);
    const std::vector<u8> joined =
        RandomBytes(rng, StoredSize(TextureFormat::RGBA8, width, height));
    std::vector<u8> ar, gb;
    // Each 64-byte block has 32 bytes of alpha and red followed by 32 of green and blue. Sending
    // the halves to separate buffers gives the two-bank layout of the same image.
    for (size_t block = 0; block < joined.size(); block += 64)
    {
      ar.insert(ar.end(), joined.begin() + block, joined.begin() + block + 32);
      gb.insert(gb.end(), joined.begin() + block + 32, joined.begin() + block + 64);
    }
    Texels one(static_cast<size_t>(width) * height * 4), two(one.size());
    ASSERT_TRUE(TextureDecoder::Decode(one, joined, width, height, TextureFormat::RGBA8, {},
                                       TLUTFormat::IA8));
    ASSERT_TRUE(TextureDecoder::DecodeRGBA8FromTmem(two, ar, gb, width, height));
    EXPECT_EQ(FirstDifference(two, one, width), "");
    for (int t = 0; t < height; ++t)
    {
      for (int s = 0; s < width; ++s)
      {
        u8 texel[4];
        TextureDecoder::DecodeTexelRGBA8FromTmem(texel, ar, gb, s, t, width - 1);
        EXPECT_EQ(Word(texel), Word(&one[(static_cast<size_t>(t) * width + s) * 4]));
      }
    }
  }
}

TEST(TextureDecoderTest, GuestSizesAndFormatsNeverReachPastTheBuffers)
{
  std::mt19937 rng(11);
  // Odd sizes write only their own texels; the guard past the image stays as it was.
  for (const TextureFormat format : s_decoded_formats)
  {
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{9, 9}})
    {
      SCOPED_TRACE(fmt::format("{} {}x{}", format, width, height));
      const size_t bytes = static_cast<size_t>(width) * height * 4;
      Texels out(bytes + 64, 0xEE);
      // Short sources and palettes read as zero past their ends, as the single texels do.
      const std::vector<u8> src = RandomBytes(rng, StoredSize(format, width, height) / 2);
      // A third of the palette leaves C4 with 10 of 32 bytes, so many indices point past its end.
      const std::vector<u8> tlut = RandomBytes(rng, TextureDecoder::GetPaletteSize(format) / 3);
      // The decoder is given the image bytes alone. The 64 guard bytes lie outside its span but
      // inside the vector, so an overrun becomes a changed guard rather than undefined memory
      // access.
      ASSERT_TRUE(TextureDecoder::Decode(std::span(out).first(bytes), src, width, height, format,
                                         tlut, TLUTFormat::RGB565));
      EXPECT_TRUE(std::all_of(out.begin() + bytes, out.end(), [](u8 b) { return b == 0xEE; }));
      DecodeCase c{"", format, TLUTFormat::RGB565, width, height, src, tlut};
      // Drops the guard, because FirstDifference treats unequal sizes as a mismatch.
      out.resize(bytes);
      EXPECT_EQ(FirstDifference(out, TexelByTexel(c), width), "");
    }
  }

  // Formats without a decoder leave the destination as it was.
  for (const u32 value : {7u, 11u, 12u, 13u, 16u})
  {
    SCOPED_TRACE(value);
    AlertRecorder alerts;
    const auto format = static_cast<TextureFormat>(value);
    Texels out(64, 0xEE);
    const std::vector<u8> src(64, 0x12);
    // An unknown format counts as success here: the call returns true and raises an alert,
    // although nothing is written.
    EXPECT_TRUE(TextureDecoder::Decode(out, src, 4, 4, format, {}, TLUTFormat::IA8));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](u8 b) { return b == 0xEE; }));
    EXPECT_TRUE(alerts.Saw(
        fmt::format("Invalid Texture Format Invalid ({})! (_TexDecoder_DecodeImpl)", value)));
    u8 texel[4] = {1, 2, 3, 4};
    TextureDecoder::DecodeTexel(texel, src, 0, 0, 3, format, {}, TLUTFormat::IA8);
    EXPECT_EQ(Word(texel), 0x04030201u);
  }

  // An invalid palette format writes nothing.
  for (const TextureFormat format : {TextureFormat::C4, TextureFormat::C8, TextureFormat::C14X2})
  {
    SCOPED_TRACE(fmt::format("{}", format));
    Texels out(8 * 8 * 4, 0xEE);
    const std::vector<u8> src(64, 0x12);
    const std::vector<u8> tlut(32768, 0x34);
    // Unlike the palette entry function, which gives 0 for palette format 3, a bulk decode leaves
    // the old texels in place and still returns true.
    EXPECT_TRUE(TextureDecoder::Decode(out, src, 8, 8, format, tlut, static_cast<TLUTFormat>(3)));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](u8 b) { return b == 0xEE; }));
  }

  // Empty images write nothing; a destination too small or a negative size is refused.
  Texels out(16, 0xEE);
  const std::vector<u8> src(64, 0);
  EXPECT_TRUE(TextureDecoder::Decode(out, src, 0, 4, TextureFormat::I8, {}, TLUTFormat::IA8));
  EXPECT_TRUE(TextureDecoder::Decode(out, src, 4, 0, TextureFormat::CMPR, {}, TLUTFormat::IA8));
  EXPECT_FALSE(TextureDecoder::Decode(out, src, 4, 4, TextureFormat::I8, {}, TLUTFormat::IA8));
  EXPECT_FALSE(TextureDecoder::Decode(out, src, -4, -4, TextureFormat::I8, {}, TLUTFormat::IA8));
  EXPECT_FALSE(TextureDecoder::DecodeXFB(out, src, 4, 4, 8));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](u8 b) { return b == 0xEE; }));

  // Far texel coordinates read zeros rather than memory past the span.
  EXPECT_EQ(SingleTexel(TextureFormat::RGBA8, {1, 2, 3}, 1000, 1000, 1023), 0u);
  EXPECT_EQ(SingleTexel(TextureFormat::I8, {1}, -5, -5, 7), 0u);
}

namespace
{
// Sets the overlay flags for one scope.
class OverlayOptions
{
public:
  OverlayOptions(bool enable, bool center)
  {
    TextureDecoder::SetFormatOverlayOptions(enable, center);
  }
  // Switches both options off instead of restoring earlier values, so these objects must not be
  // nested: the inner one would end the overlay of the outer one.
  ~OverlayOptions() { TextureDecoder::SetFormatOverlayOptions(false, false); }
  OverlayOptions(const OverlayOptions&) = delete;
  OverlayOptions& operator=(const OverlayOptions&) = delete;
};

// The bounding box of the texels that differ from the fill value 0x11223344, or nothing.
struct Box
{
  // Starts inside out, so that the first differing texel sets all four edges through min and max.
  // The edges are inclusive, and a right edge of -1 means that no texel differed.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Box OverlayBox(const Texels& image, int width, int height)
{
  Box box;
  for (int y = 0; y < height; ++y)
  {
    for (int x = 0; x < width; ++x)
    {
      const u32 texel = Word(&image[(static_cast<size_t>(y) * width + x) * 4]);
      if (texel == 0x11223344u)
        continue;
      // The overlay draws in opaque white and opaque black. Another colour would mean that the
      // decoded texels themselves are wrong.
      EXPECT_TRUE(texel == 0xFFFFFFFFu || texel == 0xFF000000u) << x << "," << y;
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
             std::max(box.bottom, y)};
    }
  }
  return box;
}

// An RGBA8 image of one colour, 0x11223344 in every texel, as stored RGBA8 blocks.
std::vector<u8> FilledRGBA8(int width, int height)
{
  std::vector<u8> blocks(StoredSize(TextureFormat::RGBA8, width, height));
  for (size_t i = 0; i < blocks.size(); i += 64)
  {
    // Writes the 16 texels of a block in both of its halves. Read back through Word, the bytes R
    // 44, G 33, B 22 and A 11 give 0x11223344, the value OverlayBox treats as background.
    for (int k = 0; k < 16; ++k)
    {
      blocks[i + 2 * k] = 0x11;      // A
      blocks[i + 2 * k + 1] = 0x44;  // R
      blocks[i + 32 + 2 * k] = 0x33; // G
      blocks[i + 33 + 2 * k] = 0x22; // B
    }
  }
  return blocks;
}
} // namespace

TEST(TextureDecoderTest, TheOverlayWritesTheFormatNameWhereItIsAskedFor)
{
  const std::vector<u8> src = FilledRGBA8(64, 64);
  Texels image(64 * 64 * 4);
  {
    OverlayOptions overlay(true, true);
    ASSERT_TRUE(
        TextureDecoder::Decode(image, src, 64, 64, TextureFormat::RGBA8, {}, TLUTFormat::IA8));
    const Box box = OverlayBox(image, 64, 64);
    // "RGBA8 (6)": four letters of 7, two digits of 6, the blank and the two brackets.
    EXPECT_EQ(box.left, 12);
    // Ten rows of text are centred in 64: (64 - 10) / 2 = 27. The right edge above the bottom
    // check comes to 12 + 28 + 12 + 2 + 8 - 1 = 61, less one because it is inclusive.
    EXPECT_EQ(box.top, 27);
    EXPECT_EQ(box.right, 12 + 4 * 7 + 2 * 6 + 2 + 2 * 4 - 1);
    EXPECT_EQ(box.bottom, 27 + 9);
    // Row 0 is background; the first letter's strokes are black.
    EXPECT_EQ(Word(&image[(27 * 64 + 12) * 4]), 0xFFFFFFFFu);
    EXPECT_EQ(Word(&image[(28 * 64 + 12) * 4]), 0xFF000000u);
  }
  {
    OverlayOptions overlay(true, false);
    ASSERT_TRUE(
        TextureDecoder::Decode(image, src, 64, 64, TextureFormat::RGBA8, {}, TLUTFormat::IA8));
    const Box box = OverlayBox(image, 64, 64);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
  }
  // Both overlay scopes have ended, so this decode overwrites the earlier text and must leave a
  // plain image.
  ASSERT_TRUE(
      TextureDecoder::Decode(image, src, 64, 64, TextureFormat::RGBA8, {}, TLUTFormat::IA8));
  EXPECT_EQ(OverlayBox(image, 64, 64).right, -1);
}

TEST(TextureDecoderTest, TheOverlayStaysInsideSmallTextures)
{
  for (const bool center : {false, true})
  {
    for (const auto& [width, height] :
         {std::pair{1, 1}, std::pair{4, 4}, std::pair{30, 6}, std::pair{41, 11}})
    {
      SCOPED_TRACE(fmt::format("{}x{} centred {}", width, height, center));
      OverlayOptions overlay(true, center);
      const size_t bytes = static_cast<size_t>(width) * height * 4;
      // The guard is larger here, 256 bytes, since text can be far wider than a 1x1 or 4x4 image.
      Texels out(bytes + 256, 0xEE);
      const std::vector<u8> src = FilledRGBA8(width, height);
      ASSERT_TRUE(TextureDecoder::Decode(std::span(out).first(bytes), src, width, height,
                                         TextureFormat::RGBA8, {}, TLUTFormat::IA8));
      EXPECT_TRUE(std::all_of(out.begin() + bytes, out.end(), [](u8 b) { return b == 0xEE; }));
      out.resize(bytes);
      const Box box = OverlayBox(out, width, height);
      EXPECT_LT(box.right, width);
      EXPECT_LT(box.bottom, height);
    }
  }
  // A format without a decoder still gets its name, "Invalid (7)", over the untouched texels.
  OverlayOptions overlay(true, false);
  AlertRecorder alerts;
  Texels out(64 * 16 * 4, 0x44);
  EXPECT_TRUE(
      TextureDecoder::Decode(out, {}, 64, 16, static_cast<TextureFormat>(7), {}, TLUTFormat::IA8));
  // Both overlay colours have alpha 0xFF, while the fill has 0x44, so the high byte alone tells
  // whether the name was drawn at (3, 5). The last texel lies beyond the text and keeps the fill.
  EXPECT_EQ(Word(&out[(5 * 64 + 3) * 4]) >> 24, 0xFFu);
  EXPECT_EQ(Word(&out[(15 * 64 + 63) * 4]), 0x44444444u);
}

TEST(TextureDecoderTest, XFBIsWithinTwoOfFFmpegsConversion)
{
  constexpr int kWidth = 64;
  constexpr int kHeight = 32;
  std::mt19937 rng(3);
  // Luma anywhere, chroma constant over runs of eight texels so that ffmpeg's chroma
  // interpolation sees the same colour as the pairs do.
  std::vector<u8> yuyv(kWidth * kHeight * 2);
  // A run is 16 bytes, or four pairs of texels. A row of 128 bytes holds exactly eight runs, so no
  // run crosses into the next row.
  for (size_t run = 0; run < yuyv.size(); run += 16)
  {
    const u8 u = static_cast<u8>(rng()), v = static_cast<u8>(rng());
    for (size_t i = run; i < run + 16; i += 4)
    {
      yuyv[i] = static_cast<u8>(rng());
      yuyv[i + 1] = u;
      yuyv[i + 2] = static_cast<u8>(rng());
      yuyv[i + 3] = v;
    }
  }
  TestPeer::ScratchDir scratch;
  const std::string in = scratch.Write("frame.yuv", yuyv);
  const std::string out = scratch.File("frame.rgb");
  bool ok = false;
  // Raw video has no header, so the pixel format and the size must be given on the command line.
  TestPeer::Run(fmt::format("ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s {}x{} -i {} -f "
                            "rawvideo -pix_fmt rgb24 {}",
                            kWidth, kHeight, TestPeer::ShellQuote(in), TestPeer::ShellQuote(out)),
                &ok);
  ASSERT_TRUE(ok) << "ffmpeg failed";
  const std::string rgb = TestPeer::Run(fmt::format("cat {}", TestPeer::ShellQuote(out)));
  // The loop below indexes this string, so a short output has to end the test first.
  ASSERT_EQ(rgb.size(), static_cast<size_t>(kWidth * kHeight * 3));

  Texels texels(kWidth * kHeight * 4);
  ASSERT_TRUE(TextureDecoder::DecodeXFB(texels, yuyv, kWidth, kHeight, kWidth * 2));
  int worst = 0;
  for (int i = 0; i < kWidth * kHeight; ++i)
  {
    // The reference has three bytes a texel and ours four, hence the two strides; alpha is checked
    // apart. The cast is needed because char may be signed, which would turn 0xFF into -1 and
    // distort the difference.
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(texels[i * 4 + c] - static_cast<u8>(rgb[i * 3 + c])));
    EXPECT_EQ(texels[i * 4 + 3], 255);
  }
  EXPECT_LE(worst, 2);
}
