/*
 * Checks how TextureInfo describes a texture: its names, its validity, its mip levels and what it
 * reads from a stage's registers. MakeInfo builds objects straight from byte spans, while the
 * fixture tests write bpmem and go through TextureInfo::ForStage. Hash names are compared with the
 * output of the external xxhsum tool. Data pointers are compared by address, so the tests also fix
 * where in guest memory or TMEM a span starts. The fixture saves and restores bpmem, because the
 * registers are global.
 */
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Textures/TextureInfo.h"

namespace
{
// xxhsum -H1 (XXH64, seed 0) of the bytes, as 16 lower-case hexadecimal digits.
std::string Xxhsum(const TestPeer::ScratchDir& dir, std::span<const u8> bytes)
{
  // The same file is overwritten by each call, which works because the tool has finished before
  // the function returns.
  const std::string path = dir.Write("bytes.bin", bytes);
  // Standard output only: the tool draws its progress on standard error.
  const TestPeer::PeerResult result =
      TestPeer::RunCommand(fmt::format("xxhsum -H1 {} 2>/dev/null", TestPeer::ShellQuote(path)));
  EXPECT_EQ(result.status, 0) << result.out;
  // The tool prints the hash, blanks and the file path, so the text before the first blank is the
  // hash.
  return result.out.substr(0, result.out.find(' '));
}

// The product repeats every 256 bytes, and the shifted index breaks that: with seed 1, byte 0 is
// 17 and byte 256 is 19. A hash over the wrong stretch therefore differs. Different seeds keep
// textures and palette apart.
std::vector<u8> Pattern(std::size_t size, u32 seed)
{
  std::vector<u8> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<u8>((i * 131 + seed * 17 + (i >> 7)) & 0xFF);
  return bytes;
}

TextureInfo MakeInfo(std::span<const u8> data, std::span<const u8> palette, TextureFormat format,
                     u32 width, u32 height, std::optional<u32> mips = std::nullopt)
{
  // The address is just a label for the log messages; the bytes come from the span. TMEM is off,
  // so its two bank spans are empty. A missing mip count means no mipmaps, which differs from a
  // count of 0.
  return TextureInfo(0, data, palette, 0x80001000, format, TLUTFormat::RGB5A3, width, height, false,
                     {}, {}, mips);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test itself.
#define SKIP_WITHOUT_XXHSUM()                                                                      \
  do                                                                                               \
  {                                                                                                \
    if (!TestPeer::ProgramOnPath("xxhsum"))                                                        \
      GTEST_SKIP() << "xxhsum is not installed";                                                   \
  } while (0)
} // namespace

TEST(TextureInfoTest, NamesAreTheXXH64OfTheTexelsAndTheUsedPaletteRange)
{
  SKIP_WITHOUT_XXHSUM();
  const TestPeer::ScratchDir dir;
  const std::vector<u8> palette = Pattern(0x8000, 7);

  struct Case
  {
    const char* what;
    TextureFormat format;
    u32 width, height;
    std::optional<u32> mips;
    // Fills the texel bytes; the palette range they use.
    void (*fill)(std::vector<u8>&);
    // Half-open byte range of the palette that enters the name. An end of 0 marks the formats
    // without a palette.
    u32 palette_begin, palette_end;
  };
  const Case kCases[] = {
      {"I8 without mipmaps", TextureFormat::I8, 64, 32, std::nullopt,
       [](std::vector<u8>& t) { t = Pattern(t.size(), 1); }, 0, 0},
      {"CMPR of a size that is not whole blocks", TextureFormat::CMPR, 20, 12, std::nullopt,
       [](std::vector<u8>& t) { t = Pattern(t.size(), 2); }, 0, 0},
      {"C8 using indices 3 to 5", TextureFormat::C8, 64, 32, 2u,
       [](std::vector<u8>& t)
       {
         // Indices 3 to 5 at two bytes an entry cover bytes 3 x 2 = 6 up to (5 + 1) x 2 = 12.
         for (std::size_t i = 0; i < t.size(); ++i)
           t[i] = static_cast<u8>(3 + i % 3);
       },
       6, 12},
      {"C4 whose nibbles reach 1 to 14", TextureFormat::C4, 16, 8, std::nullopt,
       [](std::vector<u8>& t)
       {
         std::fill(t.begin(), t.end(), u8{0x55});
         // One byte supplies both extremes, 1 in the high nibble and 14 in the low one. The range
         // runs from 2 to (14 + 1) x 2 = 30, and entries in between count even if no texel uses
         // them.
         t[3] = 0x1E;
       },
       2, 30},
      // Only the first byte of each pair counts: 0x12 0x34 is index 0x1200, 0x00 0xFF index 0.
      {"C14X2 scanned by its first bytes", TextureFormat::C14X2, 4, 4, std::nullopt,
       [](std::vector<u8>& t)
       {
         std::fill(t.begin(), t.end(), u8{0x12});
         for (std::size_t i = 1; i < t.size(); i += 2)
           t[i] = 0x34;
         // Pulls the lower bound down to entry 0. The 0xFF after it would raise the index above 0
         // if the second byte counted, and the upper end stays at entry 0x1200, so the range
         // closes at 2 x 0x1201.
         t[4] = 0x00;
         t[5] = 0xFF;
       },
       0, 2 * 0x1201},
  };
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.what);
    // Rounds the sides up to whole blocks before asking for the size. CMPR 20x12 becomes 24x16,
    // which is 24 x 16 / 2 = 192 bytes.
    const u32 size = static_cast<u32>(TextureDecoder::GetTextureSizeInBytes(
        static_cast<int>((c.width + GetBlockWidthInTexels(c.format) - 1) /
                         GetBlockWidthInTexels(c.format) * GetBlockWidthInTexels(c.format)),
        static_cast<int>((c.height + GetBlockHeightInTexels(c.format) - 1) /
                         GetBlockHeightInTexels(c.format) * GetBlockHeightInTexels(c.format)),
        c.format));
    std::vector<u8> texels(size);
    c.fill(texels);
    // Bytes after the texture do not enter its name.
    std::vector<u8> data = texels;
    data.resize(size + 64, 0xEE);

    const TextureInfo info = MakeInfo(data, palette, c.format, c.width, c.height, c.mips);
    ASSERT_TRUE(info.IsDataValid());
    EXPECT_EQ(info.GetTextureSize(), size);
    const TextureInfo::NameDetails details = info.ComputeNameDetails();
    EXPECT_EQ(details.base_name,
              fmt::format("tex1_{}x{}{}", c.width, c.height, c.mips ? "_m" : ""));
    EXPECT_EQ(details.texture_name, Xxhsum(dir, texels));
    EXPECT_EQ(details.format_name, fmt::format("{}", static_cast<u32>(c.format)));
    if (c.palette_end == 0)
    {
      EXPECT_EQ(details.palette_name, "");
      EXPECT_EQ(details.GetFullName(),
                fmt::format("{}_{}_{}", details.base_name, details.texture_name,
                            static_cast<u32>(c.format)));
    }
    else
    {
      const std::span<const u8> used =
          std::span(palette).subspan(c.palette_begin, c.palette_end - c.palette_begin);
      // The palette part carries its own leading underscore, so the full name below joins it to
      // the texture hash without a separator.
      EXPECT_EQ(details.palette_name, "_" + Xxhsum(dir, used));
      EXPECT_EQ(details.GetFullName(),
                fmt::format("{}_{}{}_{}", details.base_name, details.texture_name,
                            details.palette_name, static_cast<u32>(c.format)));
    }
  }
}

TEST(TextureInfoTest, ShortDataOrPaletteIsInvalidWithEmptyNames)
{
  const std::vector<u8> data(64 * 32);
  const std::vector<u8> palette(100);
  {
    LogCapture log({"VIDEO"});
    // One byte short of the 2048 that I8 64x32 needs, the smallest shortage there can be. The
    // capture is opened before the object is built, so a warning from the constructor is seen too.
    const TextureInfo info =
        MakeInfo(std::span(data).first(64 * 32 - 1), palette, TextureFormat::I8, 64, 32);
    EXPECT_FALSE(info.IsDataValid());
    // The parts are empty, but the underscores that join them remain.
    EXPECT_EQ(info.ComputeNameDetails().GetFullName(), "__");
    EXPECT_TRUE(log.Contains("Trying to use an invalid texture address 0x80001000"));
  }
  {
    LogCapture log({"VIDEO"});
    // C8 needs a 512-byte palette.
    const TextureInfo info = MakeInfo(data, palette, TextureFormat::C8, 64, 32);
    EXPECT_FALSE(info.IsDataValid());
    EXPECT_EQ(info.ComputeNameDetails().texture_name, "");
    EXPECT_TRUE(log.Contains("Trying to use an invalid TLUT address"));
  }
  // A non-palette format does not look at the palette.
  EXPECT_TRUE(MakeInfo(data, {}, TextureFormat::I8, 64, 32).IsDataValid());
  EXPECT_FALSE(MakeInfo(data, {}, TextureFormat::I8, 64, 32).GetPaletteSize().has_value());
  // The size reported is what the format needs, 32 bytes for C4, and not the 100 bytes supplied.
  EXPECT_EQ(MakeInfo(data, palette, TextureFormat::C4, 8, 8).GetPaletteSize(), 32u);
}

TEST(TextureInfoTest, MipCountIsLimitedByTheLargerSide)
{
  const std::vector<u8> data(4096);
  struct Case
  {
    u32 width, height;
    std::optional<u32> requested;
    u32 limited;
  };
  // The limit is the number of halvings that bring the larger side to 1: 1024 gives 10 even with a
  // height of 1, and 64 gives 6. A smaller request wins, as in the third row.
  constexpr Case kCases[] = {
      {1024, 1, 15u, 10}, {64, 64, 15u, 6}, {64, 64, 3u, 3},
      {1, 1, 4u, 0},      {64, 8, 0u, 0},   {64, 64, std::nullopt, 0},
  };
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
    const TextureInfo info = MakeInfo(data, {}, TextureFormat::I4, c.width, c.height, c.requested);
    EXPECT_EQ(info.GetLimitedMipCount(), c.limited);
    // Follows from whether a count was given, not from its value: the 64x8 row asks for 0 levels
    // and still counts as having mipmaps.
    EXPECT_EQ(info.HasMipMaps(), c.requested.has_value());
  }
}

TEST(TextureInfoTest, MipLevelsFollowLevelZeroInGuestMemory)
{
  // RGB565 32x8: level 0 is 512 bytes, level 1 (16x4) 128, level 2 (8x2 -> 8x4) 64, level 3
  // (4x1 -> 4x4) 32.
  const std::vector<u8> data(512 + 128 + 64 + 16);
  // The buffer ends 16 bytes into level 3, which needs 32, so that level must be listed but marked
  // invalid.
  const TextureInfo info = MakeInfo(data, {}, TextureFormat::RGB565, 32, 8, 3u);
  ASSERT_EQ(info.GetLimitedMipCount(), 3u);
  struct Expected
  {
    u32 raw_width, raw_height, expanded_width, expanded_height, size, offset;
    bool valid;
  };
  // Raw sides halve at each level, and the expanded ones round up to the 4x4 block. Offsets add up
  // the sizes before them: 512, then 512 + 128 = 640, then 640 + 64 = 704.
  constexpr Expected kLevels[] = {
      {16, 4, 16, 4, 128, 512, true},
      {8, 2, 8, 4, 64, 640, true},
      {4, 1, 4, 4, 32, 704, false},
  };
  u32 n = 0;
  for (const TextureInfo::MipLevel& level : info.MipLevels())
  {
    ASSERT_LT(n, std::size(kLevels));
    // Raises the counter before the checks, so it equals the level number, which starts at 1
    // because level 0 is not in the list.
    const Expected& e = kLevels[n++];
    SCOPED_TRACE(level.level);
    EXPECT_EQ(level.level, n);
    EXPECT_EQ(level.raw_width, e.raw_width);
    EXPECT_EQ(level.raw_height, e.raw_height);
    EXPECT_EQ(level.expanded_width, e.expanded_width);
    EXPECT_EQ(level.expanded_height, e.expanded_height);
    EXPECT_EQ(level.texture_size, e.size);
    EXPECT_EQ(level.data, data.data() + e.offset);
    EXPECT_EQ(level.valid, e.valid);
  }
  EXPECT_EQ(n, 3u);
  // Counts the levels that fit, so the 32 bytes of the invalid level 3 are left out.
  EXPECT_EQ(info.TotalLevelsSize(), 512u + 128 + 64);
}

TEST(TextureInfoTest, PreloadedMipLevelsAlternateBetweenTheTmemBanks)
{
  const std::span<const u8> tmem(s_tex_mem);
  const std::span<const u8> even = tmem.subspan(0x1000);
  const std::span<const u8> odd = tmem.subspan(0x80000);
  // I8 16x16: level 0 256 bytes, level 1 (8x8) 64, level 2 (4x4 -> 8x4) 32, level 3 32.
  const TextureInfo info(0, even, {}, 0, TextureFormat::I8, TLUTFormat::IA8, 16, 16, true, odd,
                         even, 3u);
  std::vector<const u8*> starts;
  for (const TextureInfo::MipLevel& level : info.MipLevels())
  {
    EXPECT_TRUE(level.valid);
    starts.push_back(level.data);
  }
  // Odd levels start in the odd bank and even ones in the even bank, where level 0 already took
  // 256 bytes. Level 3 follows the 64 bytes of level 1. Each bank thus needs a running offset of
  // its own.
  const std::vector<const u8*> expected{odd.data(), even.data() + 256, odd.data() + 64};
  EXPECT_EQ(starts, expected);
}

namespace
{
class TextureInfoStageTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    // Taken after the base class has set up, and put back before it tears down, so the base class
    // sees its own register state at both ends.
    m_saved_bp = bpmem;
  }
  void TearDown() override
  {
    bpmem = m_saved_bp;
    VideoFixture::TearDown();
  }

  // The stage's registers: bank 0xA0 for stages 4-7, one word a stage in each array of four.
  static void SetStage(u32 stage, u32 mode0, u32 mode1, u32 image0, u32 image1, u32 image2,
                       u32 image3, u32 tlut)
  {
    const u32 base = (stage < 4 ? BPMEM_TX_SETMODE0 : BPMEM_TX_SETMODE0_4) + (stage & 3);
    const u32 values[] = {mode0, mode1, image0, image1, image2, image3, tlut};
    // Each register kind holds four consecutive words, one per stage of the bank, so the next kind
    // for the same stage is four words on. The values must stay in this order.
    for (u32 i = 0; i < std::size(values); ++i)
      bpmem[base + i * 4] = values[i];
  }

private:
  std::array<u32, 256> m_saved_bp{};
};
} // namespace

TEST_F(TextureInfoStageTest, ReadsTheStagesRegistersAndGuestMemory)
{
  constexpr u32 kAddress = 0x00123400;
  const std::vector<u8> texels = Pattern(64 * 32 * 2 / 2 * 2, 3);
  u8* guest = m_console->GetPointerForRange(kAddress, texels.size());
  ASSERT_NE(guest, nullptr);
  std::memcpy(guest, texels.data(), texels.size());

  // Stage 5, C8 64x32 at the address, palette at TMEM 0x200 x 512 in RGB565, mipmapping off
  // while texture mode 1 holds a max LOD.
  const u32 image0 = (64 - 1) | ((32 - 1) << 10) | (9u << 20);
  // The low bits give the TMEM offset in units of 512 bytes and the bits from 10 up the palette
  // format, where 1 is RGB565.
  const u32 tlut = 0x200 | (1u << 10);
  // Sides are stored less one and the address in units of 32 bytes, so an address has to be a
  // multiple of 32.
  SetStage(5, 0, 0x50 << 8, image0, 0, 0, kAddress / 32, tlut);
  const TextureInfo info = TextureInfo::ForStage(*m_console, 5);
  EXPECT_EQ(info.GetStage(), 5u);
  EXPECT_EQ(info.GetRawWidth(), 64u);
  EXPECT_EQ(info.GetRawHeight(), 32u);
  EXPECT_EQ(info.GetTextureFormat(), TextureFormat::C8);
  EXPECT_EQ(info.GetTlutFormat(), TLUTFormat::RGB565);
  EXPECT_EQ(info.GetRawAddress(), kAddress);
  EXPECT_FALSE(info.IsFromTmem());
  EXPECT_FALSE(info.HasMipMaps());
  // The span points into guest memory itself, so no copy is made and later guest writes show
  // through it.
  EXPECT_EQ(info.GetData().data(), guest);
  EXPECT_EQ(info.GetPaletteData().data(), s_tex_mem.data() + 0x200 * 512);
  // The palette span runs to the end of TMEM instead of stopping after the 512 bytes that C8 uses.
  EXPECT_EQ(info.GetPaletteData().size(), TMEM_SIZE - 0x200 * 512);
  ASSERT_TRUE(info.IsDataValid());
  EXPECT_EQ(info.ComputeNameDetails().base_name, "tex1_64x32");

  // Mipmapping on (trilinear) with max LOD 0x50: (0x50 + 15) / 16 = 5 levels requested.
  SetStage(5, 2u << 5, 0x50 << 8, image0, 0, 0, kAddress / 32, tlut);
  // A new object is built after the registers change. The larger side of 64 would allow six
  // levels, so the five requested are not cut down.
  const TextureInfo mipped = TextureInfo::ForStage(*m_console, 5);
  EXPECT_TRUE(mipped.HasMipMaps());
  EXPECT_EQ(mipped.GetLimitedMipCount(), 5u);
  EXPECT_EQ(mipped.ComputeNameDetails().base_name, "tex1_64x32_m");
}

TEST_F(TextureInfoStageTest, PreloadedStagesReadTmem)
{
  const u32 image0 = (16 - 1) | ((16 - 1) << 10) | (1u << 20);
  // Bit 21 of the second image register marks the texture as preloaded. The offsets count units of
  // 32 bytes, 0x40 for the even bank and 0x2000 for the odd one, and the guest address is left at
  // 0.
  SetStage(2, 1u << 5, 0x30 << 8, image0, 0x40 | (1u << 21), 0x2000, 0, 0);
  const TextureInfo info = TextureInfo::ForStage(*m_console, 2);
  EXPECT_TRUE(info.IsFromTmem());
  EXPECT_EQ(info.GetData().data(), s_tex_mem.data() + 0x40 * 32);
  EXPECT_EQ(info.GetTmemEvenData().data(), s_tex_mem.data() + 0x40 * 32);
  EXPECT_EQ(info.GetTmemOddData().data(), s_tex_mem.data() + 0x2000 * 32);
  EXPECT_TRUE(info.IsDataValid());
}

TEST_F(TextureInfoStageTest, AnUnmappedAddressGivesEmptyDataAndNames)
{
  const u32 image0 = (8 - 1) | ((8 - 1) << 10) | (1u << 20);
  // 0x01E00000 lies past the end of the 24 MiB of main memory.
  SetStage(0, 0, 0, image0, 0, 0, 0x01E00000 / 32, 0);
  // Opened before ForStage so that a warning raised while the object is built is captured as well.
  LogCapture log({"VIDEO"});
  const TextureInfo info = TextureInfo::ForStage(*m_console, 0);
  EXPECT_TRUE(info.GetData().empty());
  EXPECT_FALSE(info.IsDataValid());
  EXPECT_EQ(info.ComputeNameDetails().base_name, "");
  EXPECT_TRUE(log.Contains("Trying to use an invalid texture address"));
}
