/*
 * Drives the software framebuffer's pixel formats, blending, logic ops, dithering, depth test,
 * clears, event counters and YUYV copy by writing raw values into bpmem and comparing what is read
 * back with worked-out constants. Copies are compared with a Python model that is fed the same
 * pixels, and once with ffmpeg's decoding. Registers, planes and counters belong to the process:
 * the registers are put back after each test, but the planes and counters keep what earlier tests
 * left, so a test writes the pixels it goes on to check. The pixel format has to be set before a
 * store or a read, since it decides how the bits are taken.
 */
#include "VideoBackends/Software/SWEfbInterface.h"

#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/GraphicsSettings.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Registers/BPMemory.h"

namespace EfbInterface = Software::EfbInterface;

namespace
{
// Write masks in BPMEM_BLENDMODE. With a bit clear, those channels keep their old value in a blend
// as well as in a clear: the alpha-only clear further down leaves the colour as it was.
constexpr u32 kColorUpdate = 1u << 3;
constexpr u32 kAlphaUpdate = 1u << 4;

// Byte offset of a pixel within a plane: rows follow one another without padding at three bytes a
// pixel, so (3, 3) lies at (3 * 640 + 3) * 3 = 5769.
u32 ColorOffset(u16 x, u16 y)
{
  return (static_cast<u32>(y) * EfbInterface::EFB_WIDTH + x) * EfbInterface::BYTES_PER_PIXEL;
}

// BP memory is the process's; each test starts from zeroed registers and restores them.
class SWEfbInterfaceTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved = bpmem;
    // Zero leaves blending, logic ops, dithering, both write masks and the depth update off, so a
    // test has to switch on whatever it needs.
    bpmem.fill(0);
  }
  // gtest calls this even when an ASSERT has ended the test body early, so the registers are
  // restored then too.
  void TearDown() override { bpmem = m_saved; }

  // Replaces the whole register, so its other fields become zero. A later Get decodes by the
  // format set at that moment, not by the one the pixel was stored with.
  static void SetFormat(PixelFormat format) { bpmem[BPMEM_ZCOMPARE] = static_cast<u32>(format); }
  // Stores a colour with both updates on, bypassing blending.
  static void Put(u16 x, u16 y, u32 color)
  {
    EfbInterface::StoreColorAndAlpha(ColorOffset(x, y), color);
  }
  // The result has red in the top byte and alpha in the lowest. Formats that store no alpha read
  // it as 0xFF, whatever was put.
  static u32 Get(u16 x, u16 y) { return EfbInterface::ReadPixelColor(ColorOffset(x, y)); }

private:
  std::array<u32, 256> m_saved{};
};

TEST_F(SWEfbInterfaceTest, FormatsStoreAndReadTheirOwnBits)
{
  struct Case
  {
    PixelFormat format;
    u32 written;
    u32 read;
  };
  // In the RGBA6 row 0x80 is kept as 0x20 and reads (0x20 << 2) | (0x20 >> 4) = 0x82, 0x40 reads
  // 0x41, 0xFF survives, and 0x03 loses both its set bits and reads 0.
  const Case cases[] = {
      // Stored like RGB8: no reduction to 5:6:5, alpha reads 255.
      {PixelFormat::RGB565_Z16, 0x12345678, 0x123456FF},
      {PixelFormat::RGB8_Z24, 0xABCDEF01, 0xABCDEFFF},
      {PixelFormat::Z24, 0x01020304, 0x010203FF},
      // Six bits a channel, expanded by (v << 2) | (v >> 4).
      {PixelFormat::RGBA6_Z24, 0xFF804003, 0xFF824100},
  };
  for (const Case& c : cases)
  {
    SetFormat(c.format);
    Put(10, 20, c.written);
    EXPECT_EQ(Get(10, 20), c.read) << fmt::format("{}", c.format);
  }
}

TEST_F(SWEfbInterfaceTest, PartialStoresKeepTheOtherChannels)
{
  SetFormat(PixelFormat::RGB8_Z24);
  Put(3, 3, 0x11223344);
  // RGB8 has no alpha bits, so this store must not spill into the colour bytes.
  EfbInterface::StoreAlphaOnly(ColorOffset(3, 3), 0x80);
  EXPECT_EQ(Get(3, 3), 0x112233FFu);

  SetFormat(PixelFormat::RGBA6_Z24);
  // Only alpha starts non-zero: 0xFC is 63 in six bits and reads 0xFF. The colour store that
  // follows carries alpha 0, which must not reach the pixel.
  Put(3, 3, 0x000000FC);
  EfbInterface::StoreColorOnly(ColorOffset(3, 3), 0xFC000000);
  EXPECT_EQ(Get(3, 3), 0xFF0000FFu);
  EfbInterface::StoreAlphaOnly(ColorOffset(3, 3), 0x40);
  EXPECT_EQ(Get(3, 3), 0xFF000041u);

  // A pixel's store leaves its right-hand neighbour, which shares the 32-bit word, alone.
  Put(4, 3, 0xFCFCFCFC);
  // Pixel (3, 3) takes bytes 5769 to 5771 and (4, 3) starts at 5772. A 32-bit write at 5769 covers
  // the neighbour's first byte as well, so that byte has to go back unchanged.
  Put(3, 3, 0);
  EXPECT_EQ(Get(4, 3), 0xFFFFFFFFu);
}

TEST_F(SWEfbInterfaceTest, TheLastDepthPixelStaysInsideTheStorage)
{
  const u16 x = EfbInterface::EFB_WIDTH - 1;
  const u16 y = EfbInterface::EFB_HEIGHT - 1;
  // The last pixel starts three bytes before the end of its plane, so a 32-bit access at its
  // offset reaches one byte further. Compare function Always with the update bit makes DepthTest
  // store the value whatever was there before.
  bpmem[BPMEM_ZMODE] = (static_cast<u32>(CompareMode::Always) << 1) | (1u << 4);
  EXPECT_TRUE(EfbInterface::DepthTest(x, y, 0xABCDEF));
  EXPECT_EQ(EfbInterface::PeekDepthAt(x, y), 0xABCDEFu);
}

TEST_F(SWEfbInterfaceTest, BlendSubtractAndLogicOps)
{
  SetFormat(PixelFormat::RGBA6_Z24);
  struct Case
  {
    const char* name;
    u32 blend_mode;
    u32 dst;
    u32 src;
    u32 expected;
  };
  // Bits 0 and 1 of the register switch on blending and logic ops.
  constexpr u32 kBlend = 1;
  constexpr u32 kLogic = 2;
  constexpr u32 kUpdates = kColorUpdate | kAlphaUpdate;
  // The source factor sits in bits 8 to 10 and the destination factor in bits 5 to 7: factors(4,
  // 5) is 0x400 | 0xA0 = 0x4A0.
  auto factors = [](u32 src, u32 dst) { return (src << 8) | (dst << 5); };
  auto logic = [](u32 op) { return kLogic | (op << 12); };
  // Destination and result both pass through six-bit storage, which shapes the expected bytes. In
  // "subtract keeps the rest" the destination 0xFC reads 0xFF, less 0x40 is 0xBF, which is kept as
  // 47 and reads 0xBE. In "logic xor" the destination 0xF0 reads 0xF3, and 0xF3 ^ 0xCC = 0x3F is
  // kept as 15 and reads 0x3C.
  const Case cases[] = {
      // "1" + "1" saturates.
      {"one+one", kBlend | factors(1, 1) | kUpdates, 0x64646464, 0xC8C8C8C8, 0xFFFFFFFF},
      // Subtract clamps every byte at 0, alpha included.
      {"subtract", kBlend | (1u << 11) | kUpdates, 0x30303030, 0x50505050, 0x00000000},
      {"subtract keeps the rest", kBlend | (1u << 11) | kUpdates, 0xFCFCFCFC, 0x40404040,
       0xBEBEBEBE},
      // src_alpha / 1-src_alpha with alpha 0 leaves the destination.
      {"src_alpha", kBlend | factors(4, 5) | kUpdates, 0x80808080, 0xFCFCFC00, 0x82828282},
      // Blending wins over a logic op.
      {"blend before logic", kBlend | kLogic | (15u << 12) | factors(0, 1) | kUpdates, 0x40404040,
       0xFCFCFCFC, 0x41414141},
      {"logic copy", logic(3) | kUpdates, 0x40404040, 0xFCFCFCFC, 0xFFFFFFFF},
      {"logic clear", logic(0) | kUpdates, 0xFCFCFCFC, 0xFCFCFCFC, 0x00000000},
      {"logic set", logic(15) | kUpdates, 0x00000000, 0x00000000, 0xFFFFFFFF},
      {"logic xor", logic(6) | kUpdates, 0xF0F0F0F0, 0xCCCCCCCC, 0x3C3C3C3C},
      {"logic nor", logic(8) | kUpdates, 0xF0F0F0F0, 0x0C0C0C0C, 0x00000000},
      {"logic and-not", logic(2) | kUpdates, 0xF0F0F0F0, 0xFCFCFCFC, 0x0C0C0C0C},
      // Op 5 keeps the destination, then the masks still apply: colour only.
      {"logic noop, colour only", logic(5) | kColorUpdate, 0x80808040, 0x00000000, 0x82828241},
  };
  for (const Case& c : cases)
  {
    bpmem[BPMEM_BLENDMODE] = c.blend_mode;
    // Put again for each case, because the write replaces the very pixel that serves as the
    // destination.
    Put(7, 9, c.dst);
    EfbInterface::BlendAndWrite(7, 9, c.src);
    EXPECT_EQ(Get(7, 9), c.expected) << c.name;
  }
}

TEST_F(SWEfbInterfaceTest, LogicOpsOnEightBitChannels)
{
  // Eight-bit channels come back unrounded, so a wrong bit in any position shows. Alpha is not
  // stored in this format and is forced to 0xFF in the expectation.
  SetFormat(PixelFormat::RGB8_Z24);
  // The top four bits of red, 1100 against 0101, already hold all four pairs of source and
  // destination bits, so no two of the sixteen operations share an expected value.
  constexpr u32 s = 0xC3A50F00;
  constexpr u32 d = 0x5A3CF0FF;
  // The sixteen operations of the blend-mode register on (s, d), colour bytes only.
  const std::array<u32, 16> expected = {0x00000000, s & d,  s & ~d,   s,         ~s & d, d,
                                        s ^ d,      s | d,  ~(s | d), ~(s ^ d),  ~d,     s | ~d,
                                        ~s,         ~s | d, ~(s & d), 0xFFFFFFFF};
  for (u32 op = 0; op < 16; ++op)
  {
    // The op number is also the index into the table: op 6 expects s ^ d, which is 0x9999FF in the
    // colour bytes and reads 0x9999FFFF.
    bpmem[BPMEM_BLENDMODE] = 2 | (op << 12) | kColorUpdate | kAlphaUpdate;
    Put(1, 1, d);
    EfbInterface::BlendAndWrite(1, 1, s);
    EXPECT_EQ(Get(1, 1), (expected[op] & 0xFFFFFF00) | 0xFF) << "op " << op;
  }
}

TEST_F(SWEfbInterfaceTest, ConstantAlphaReplacesTheResultAlpha)
{
  SetFormat(PixelFormat::RGBA6_Z24);
  bpmem[BPMEM_BLENDMODE] = kColorUpdate | kAlphaUpdate;
  // Bit 8 enables the constant and the low byte holds it. The source's alpha 0 gives way to 0x80,
  // which six bits return as 0x82.
  bpmem[BPMEM_CONSTANTALPHA] = (1u << 8) | 0x80;
  EfbInterface::BlendAndWrite(2, 2, 0xFCFCFC00);
  EXPECT_EQ(Get(2, 2), 0xFFFFFF82u);
}

TEST_F(SWEfbInterfaceTest, DitherOnlyForRGBA6WithColourUpdates)
{
  struct Case
  {
    PixelFormat format;
    u32 blend_mode;
    u16 x, y;
    u32 src;
    u32 expected;
  };
  constexpr u32 kDither = 1u << 2;
  // The expected bytes show the six-bit rounding after the offset: 64 is kept as 16 and reads 64 |
  // 1 = 65, while 62 is kept as 15 and reads 60. For 255, v >> 6 is 3, which makes room for the
  // offset of 3. The RGB8 row has the dither bit set and still has to come through unchanged.
  const Case cases[] = {
      // Pixel (1, 0) adds 2 before the mask: 62 becomes 64 (reads 65); without dither 60.
      {PixelFormat::RGBA6_Z24, kDither | kColorUpdate | kAlphaUpdate, 1, 0, 0x3E3E3EFC, 0x414141FF},
      {PixelFormat::RGBA6_Z24, kColorUpdate | kAlphaUpdate, 1, 0, 0x3E3E3EFC, 0x3C3C3CFF},
      // Pixel (0, 1) adds 3: 61 becomes 64; pixel (0, 0) adds nothing.
      {PixelFormat::RGBA6_Z24, kDither | kColorUpdate | kAlphaUpdate, 0, 1, 0x3D3D3DFC, 0x414141FF},
      {PixelFormat::RGBA6_Z24, kDither | kColorUpdate | kAlphaUpdate, 0, 0, 0x3D3D3DFC, 0x3C3C3CFF},
      // (v >> 6) keeps 255 from wrapping.
      {PixelFormat::RGBA6_Z24, kDither | kColorUpdate | kAlphaUpdate, 0, 1, 0xFFFFFFFC, 0xFFFFFFFF},
      {PixelFormat::RGB8_Z24, kDither | kColorUpdate | kAlphaUpdate, 1, 0, 0x3E3E3EFC, 0x3E3E3EFF},
  };
  for (const Case& c : cases)
  {
    SetFormat(c.format);
    bpmem[BPMEM_BLENDMODE] = c.blend_mode;
    EfbInterface::BlendAndWrite(c.x, c.y, c.src);
    EXPECT_EQ(Get(c.x, c.y), c.expected) << c.x << "," << c.y;
  }
}

TEST_F(SWEfbInterfaceTest, DepthFunctions)
{
  // Incoming 99, 100 and 101 against a stored 100, for each compare function.
  const std::array<std::array<bool, 3>, 8> passes = {{{false, false, false},
                                                      {true, false, false},
                                                      {false, true, false},
                                                      {true, true, false},
                                                      {false, false, true},
                                                      {true, false, true},
                                                      {false, true, true},
                                                      {true, true, true}}};
  // Bit i of the function number tells whether 99 + i passes: function 5, binary 101, lets 99 and
  // 101 through but not 100.
  for (u32 function = 0; function < 8; ++function)
  {
    for (u32 i = 0; i < 3; ++i)
    {
      // Function 7 passes everything, so this puts 100 back after a round that may have stored
      // another value.
      bpmem[BPMEM_ZMODE] = (7u << 1) | (1u << 4);
      ASSERT_TRUE(EfbInterface::DepthTest(5, 5, 100));
      bpmem[BPMEM_ZMODE] = (function << 1) | (1u << 4);
      const u32 z = 99 + i;
      EXPECT_EQ(EfbInterface::DepthTest(5, 5, z), passes[function][i])
          << fmt::format("{} {}", static_cast<CompareMode>(function), z);
      // The update bit is set, so a pass must store z and a failure must leave the 100.
      EXPECT_EQ(EfbInterface::PeekDepthAt(5, 5), passes[function][i] ? z : 100u);
    }
  }
  // Without the update bit a pass stores nothing.
  bpmem[BPMEM_ZMODE] = (7u << 1) | (1u << 4);
  ASSERT_TRUE(EfbInterface::DepthTest(5, 5, 100));
  bpmem[BPMEM_ZMODE] = 7u << 1;
  // The answer and the store are separate: the test reports a pass although the plane keeps its
  // value.
  EXPECT_TRUE(EfbInterface::DepthTest(5, 5, 1234));
  EXPECT_EQ(EfbInterface::PeekDepthAt(5, 5), 100u);
}

TEST_F(SWEfbInterfaceTest, ClearStopsAtTheLastColumnAndRow)
{
  SetFormat(PixelFormat::RGB8_Z24);
  bpmem[BPMEM_BLENDMODE] = kColorUpdate | kAlphaUpdate;
  // A clear writes depth only with the update bit set; the compare function plays no part, being 0
  // (never pass) here.
  bpmem[BPMEM_ZMODE] = 1u << 4;
  // This pixel lies diagonally just outside the rectangle's top left corner and must keep its
  // value.
  Put(629, 519, 0);
  bpmem[BPMEM_EFB_TL] = 630 | (520u << 10);
  // The register holds each size less one: 63 asks for columns 630 to 693 and rows 520 to 583, of
  // which only those up to 639 and 527 exist.
  bpmem[BPMEM_EFB_WH] = 63 | (63u << 10);
  // Red is in the low byte with alpha above it, and the next register has blue low with green
  // above. The cleared pixel therefore reads 0x125678, followed by 0xFF and not 0x34, as RGB8
  // keeps no alpha.
  bpmem[BPMEM_CLEAR_AR] = 0x12 | (0x34u << 8);
  bpmem[BPMEM_CLEAR_GB] = 0x78 | (0x56u << 8);
  bpmem[BPMEM_CLEAR_Z] = 0xABCDEF;
  EfbInterface::ClearRect();
  EXPECT_EQ(Get(630, 520), 0x125678FFu);
  EXPECT_EQ(Get(639, 527), 0x125678FFu);
  EXPECT_EQ(EfbInterface::PeekDepthAt(639, 527), 0xABCDEFu);
  EXPECT_EQ(Get(629, 519), 0x000000FFu);
  // A peek returns A, R, G, B.
  EXPECT_EQ(EfbInterface::PeekColorAt(630, 520), 0xFF125678u);
  // Peeks from guest coordinates outside the planes read nothing.
  EXPECT_EQ(EfbInterface::PeekColorAt(640, 0), 0u);
  EXPECT_EQ(EfbInterface::PeekDepthAt(0, 1023), 0u);
}

TEST_F(SWEfbInterfaceTest, ClearFollowsTheWriteMasks)
{
  SetFormat(PixelFormat::RGBA6_Z24);
  Put(0, 0, 0xFCFCFCFC);
  bpmem[BPMEM_ZMODE] = (7u << 1) | (1u << 4);
  ASSERT_TRUE(EfbInterface::DepthTest(0, 0, 77));
  // Drops the update bit that was needed to store 77, so the clear value 5 must not land.
  bpmem[BPMEM_ZMODE] = 0;
  bpmem[BPMEM_BLENDMODE] = kAlphaUpdate;
  bpmem[BPMEM_EFB_TL] = 0;
  // Sizes are stored less one, so zero means a clear of one pixel, not an empty one.
  bpmem[BPMEM_EFB_WH] = 0;
  bpmem[BPMEM_CLEAR_AR] = 0x00;
  bpmem[BPMEM_CLEAR_Z] = 5;
  EfbInterface::ClearRect();
  EXPECT_EQ(Get(0, 0), 0xFFFFFF00u);
  EXPECT_EQ(EfbInterface::PeekDepthAt(0, 0), 77u);
}

TEST_F(SWEfbInterfaceTest, CountersAdvanceEveryThirdCall)
{
  // Zeroes the readings first; the loop below would otherwise skip a counter that already shows a
  // count.
  EfbInterface::ResetPerfQuery();
  // Sub-counters survive a reset; spend them to a known phase first.
  for (u32 kind = 0; kind < EfbInterface::NUM_PERF_COUNTERS; ++kind)
  {
    const auto type = static_cast<PerfQueryType>(kind);
    // Ends on the call that moves the reading from 0 to 1, at most three calls on. From that phase
    // the next step takes a full three calls, whatever earlier tests had counted.
    while (EfbInterface::GetPerfQueryResult(type) == 0)
      EfbInterface::CountPerfEvent(type);
  }
  EfbInterface::ResetPerfQuery();
  const PerfQueryType type = PerfQueryType::BlendInput;
  std::vector<u32> readings;
  for (int i = 0; i < 6; ++i)
  {
    EfbInterface::CountPerfEvent(type);
    readings.push_back(EfbInterface::GetPerfQueryResult(type));
  }
  // The third and sixth calls advance the reading. Events of one kind leave the other counters
  // alone, and a kind out of range reads 0.
  EXPECT_EQ(readings, (std::vector<u32>{0, 0, 1, 1, 1, 2}));
  EXPECT_EQ(EfbInterface::GetPerfQueryResult(PerfQueryType::ZCompInput), 0u);
  EXPECT_EQ(EfbInterface::GetPerfQueryResult(static_cast<PerfQueryType>(99)), 0u);
}

TEST_F(SWEfbInterfaceTest, UnsupportedFormatsReadZeroAndStoreNothing)
{
  SetFormat(PixelFormat::RGB8_Z24);
  Put(8, 8, 0x11223300);
  // Has to exist before the Y8 calls, whose message it is there to catch.
  LogCapture log({"Video"});
  SetFormat(PixelFormat::Y8);
  Put(8, 8, 0xFFFFFFFF);
  EXPECT_EQ(Get(8, 8), 0u);
  EXPECT_TRUE(log.Contains("Unsupported pixel format: Y8"));
  // Back in RGB8 the pixel still shows what was put first, so the 0 came from the format and the
  // Y8 store left no trace.
  SetFormat(PixelFormat::RGB8_Z24);
  EXPECT_EQ(Get(8, 8), 0x112233FFu);
}

// The XFB conversion against a Python model of its formulas, byte for byte.
class XfbCopyTest : public SWEfbInterfaceTest
{
protected:
  // One conversion's inputs, given alike to the code under test and to the model. The filter
  // weights and clamp flags travel through registers; the rectangle, scale and gamma are passed as
  // arguments.
  struct Params
  {
    Rectangle rect;
    // Seven weights of six bits each. The unity and blur sets used below each add up to 64, for
    // example 21 + 22 + 21.
    std::array<u32, 7> coefficients;
    bool clamp_top = false;
    bool clamp_bottom = false;
    float gamma = 1.0f;
    float y_scale = 1.0f;
  };

  void SetUp() override
  {
    // The base set-up comes first because it zeroes the registers, the pixel format among them.
    SWEfbInterfaceTest::SetUp();
    SetFormat(PixelFormat::RGB8_Z24);
  }

  static void SetRegisters(const Params& p)
  {
    const auto& c = p.coefficients;
    // Weights 0 to 3 share this register and 4 to 6 the next. Nothing is masked, so a weight above
    // 63 would run into its neighbour's bits.
    bpmem[BPMEM_COPYFILTER0] = c[0] | (c[1] << 6) | (c[2] << 12) | (c[3] << 18);
    bpmem[BPMEM_COPYFILTER1] = c[4] | (c[5] << 6) | (c[6] << 12);
    bpmem[BPMEM_TRIGGER_EFB_COPY] = (p.clamp_top ? 1 : 0) | (p.clamp_bottom ? 2 : 0);
  }

  // Every pixel a different colour.
  static void FillPattern()
  {
    for (u16 y = 0; y < EfbInterface::EFB_HEIGHT; ++y)
    {
      for (u16 x = 0; x < EfbInterface::EFB_WIDTH; ++x)
      {
        // The products wrap in unsigned arithmetic, which is well defined, so the pattern is the
        // same in every run.
        const u32 h = (x * 2654435761u) ^ (y * 40503u) ^ (x * y * 97u);
        Put(x, y, (h & 0xFFFFFF) << 8);
      }
    }
  }

  // Runs the Python model on a dump of the colour plane and returns the bytes it wrote. The dump
  // goes through Get, so the pixels and a readable format have to be in place first. The model is
  // not given the configuration, so disable_filter has to match the setting that Convert runs
  // under. The output holds only whole rows that fit into capacity.
  static std::vector<u8> Reference(const Params& p, std::size_t capacity, bool disable_filter)
  {
    std::vector<u8> plane;
    plane.reserve(EfbInterface::PLANE_BYTES);
    for (u16 y = 0; y < EfbInterface::EFB_HEIGHT; ++y)
    {
      for (u16 x = 0; x < EfbInterface::EFB_WIDTH; ++x)
      {
        const u32 c = Get(x, y);
        plane.insert(plane.end(),
                     {static_cast<u8>(c >> 24), static_cast<u8>(c >> 16), static_cast<u8>(c >> 8)});
      }
    }
    TestPeer::ScratchDir scratch;
    const std::string plane_file = scratch.Write("plane", plane);
    const std::string out_file = scratch.File("out");
    const auto& c = p.coefficients;
    bool ok = false;
    TestPeer::Run(fmt::format("python3 '{}/VideoBackends/Software/xfb_reference.py' '{}' '{}' {} "
                              "{} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {}",
                              VELMORA_TEST_SOURCE_DIR, plane_file, out_file, p.rect.left,
                              p.rect.top, p.rect.right, p.rect.bottom, c[0], c[1], c[2], c[3], c[4],
                              c[5], c[6], int(p.clamp_top), int(p.clamp_bottom),
                              int(disable_filter), p.gamma, p.y_scale, capacity),
                  &ok);
    EXPECT_TRUE(ok) << "the reference model failed";
    // The output is binary and may hold zero bytes; copying by the string's iterators keeps them.
    const std::string text = TestPeer::Run("cat " + TestPeer::ShellQuote(out_file));
    return std::vector<u8>(text.begin(), text.end());
  }

  // The conversion into a buffer of `capacity` bytes followed by guard bytes, which it checks;
  // returns the buffer.
  static std::vector<u8> Convert(const Params& p, std::size_t capacity)
  {
    constexpr u8 kGuard = 0xA5;
    // The part within capacity starts as guard bytes too, so bytes that the conversion leaves
    // alone can be recognised there, which the scale test relies on.
    std::vector<u8> buffer(capacity + 64, kGuard);
    EfbInterface::WriteXfbCopy(std::span(buffer).first(capacity), 640, p.rect, p.y_scale, p.gamma);
    for (std::size_t i = capacity; i < buffer.size(); ++i)
      EXPECT_EQ(buffer[i], kGuard) << "guard byte " << i - capacity;
    buffer.resize(capacity);
    return buffer;
  }
};

TEST_F(XfbCopyTest, MatchesTheReferenceModel)
{
  FillPattern();
  const std::array<u32, 7> unity = {0, 0, 21, 22, 21, 0, 0};
  const std::array<u32, 7> blur = {4, 8, 12, 16, 12, 8, 4};
  const std::array<u32, 7> strong = {63, 63, 63, 63, 63, 63, 63};
  const Params cases[] = {
      {{0, 0, 640, 528}, unity},
      {{10, 20, 74, 52}, blur, true, false, 1.7f, 1.0f},
      {{100, 0, 132, 16}, blur, false, true, 2.2f, 2.0f},
      {{2, 500, 34, 528}, strong, true, true, 1.0f, 0.5f},
      // An odd left edge and odd width are reported and still converted.
      {{3, 7, 20, 30}, unity, false, false, 1.0f, 1.5f},
  };
  for (const Params& p : cases)
  {
    SetRegisters(p);
    // Two bytes a pixel, with the row count cut to a whole number: the odd-sized case has 23 * 1.5
    // = 34.5 rows, so 17 * 2 * 34 = 1156 bytes.
    const std::size_t capacity = static_cast<std::size_t>(p.rect.GetWidth()) * 2 *
                                 static_cast<std::size_t>(p.rect.GetHeight() * p.y_scale);
    // Tells the model that the filter is off, which is the state Convert meets while no test has
    // changed the setting.
    const std::vector<u8> expected = Reference(p, capacity, true);
    ASSERT_EQ(expected.size(), capacity);
    EXPECT_EQ(Convert(p, capacity), expected)
        << p.rect.left << "," << p.rect.top << " gamma " << p.gamma << " scale " << p.y_scale;
  }
}

TEST_F(XfbCopyTest, TheCopyFilterWhenTheSettingAllowsIt)
{
  FillPattern();
  Config::ClearCurrentRunLayer();
  // The value goes into the current-run layer, which is emptied again below so that later tests
  // meet the default.
  Config::SetCurrent(Config::GFX_ENHANCE_DISABLE_COPY_FILTER, false);
  const Params p{{20, 30, 60, 50}, {4, 8, 12, 16, 12, 8, 4}, false, true, 1.0f, 1.0f};
  SetRegisters(p);
  const std::size_t capacity = 40 * 2 * 20;
  const std::vector<u8> filtered = Convert(p, capacity);
  // An EXPECT, so that a mismatch still lets the lines below undo the setting.
  EXPECT_EQ(filtered, Reference(p, capacity, false));
  Config::ClearCurrentRunLayer();
  Config::OnConfigChanged();
  // The same pixels and registers must now give other bytes, which shows that the setting decides
  // whether the weights are applied.
  EXPECT_NE(Convert(p, capacity), filtered);
}

TEST_F(XfbCopyTest, TheScaleRegisterCannotWritePastTheBuffer)
{
  FillPattern();
  // Register 0x4E = 0xFFFFFF asks for about 65536 times the rows; only what fits is written.
  const Params p{{0, 0, 64, 16}, {0, 0, 21, 22, 21, 0, 0},
                 false,          false,
                 1.0f,           static_cast<float>(0xFFFFFF) / 256.0f};
  SetRegisters(p);
  // Forty rows of 128 bytes and 7 bytes over, too few for another row. The scaled picture would
  // have more than a million rows.
  const std::size_t capacity = 64 * 2 * 40 + 7;
  const std::vector<u8> expected = Reference(p, capacity, true);
  ASSERT_EQ(expected.size(), 64u * 2 * 40);
  std::vector<u8> written = Convert(p, capacity);
  // The bytes after the last whole row keep their guard value.
  EXPECT_EQ(std::vector<u8>(written.begin() + expected.size(), written.end()),
            std::vector<u8>(7, 0xA5));
  written.resize(expected.size());
  EXPECT_EQ(written, expected);
}

TEST_F(XfbCopyTest, InvalidDestinationsAndEdges)
{
  LogCapture log({"Video"});
  // The empty destination accounts for the first expected message, and the odd left edge of 1 in
  // the call after it for the second.
  EfbInterface::WriteXfbCopy({}, 640, {0, 0, 8, 8}, 1.0f, 1.0f);
  std::vector<u8> buffer(64 * 2 * 4);
  // Edges outside the planes are cut to them; a NaN gamma gives black, not undefined values.
  EfbInterface::WriteXfbCopy(buffer, 640, {1, 525, 700, 600}, 1.0f, std::nanf(""));
  EXPECT_TRUE(log.Contains("Tried to copy to invalid XFB address"));
  EXPECT_TRUE(log.Contains("Trying to copy XFB to from unaligned EFB source"));
}

// ffmpeg decodes the YUYV image of flat colour bands back to within 3 of the colours.
TEST_F(XfbCopyTest, FfmpegDecodesFlatColours)
{
  const std::array<u32, 6> colors = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0x20C0A0};
  // An even width, so a YUYV pair, which shares its chroma, never straddles two bands.
  constexpr int kBand = 32;
  constexpr int kWidth = kBand * 6;
  constexpr int kHeight = 8;
  for (u16 y = 0; y < kHeight; ++y)
    for (u16 x = 0; x < kWidth; ++x)
      Put(x, y, colors[x / kBand] << 8);
  const Params p{{0, 0, kWidth, kHeight}, {0, 0, 21, 22, 21, 0, 0}};
  SetRegisters(p);
  const std::vector<u8> yuyv = Convert(p, kWidth * kHeight * 2);

  TestPeer::ScratchDir scratch;
  const std::string in = scratch.Write("xfb.yuv", yuyv);
  const std::string out = scratch.File("xfb.rgb");
  bool ok = false;
  TestPeer::Run(fmt::format("ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s {}x{} -i '{}' "
                            "-sws_flags accurate_rnd+full_chroma_int -f rawvideo -pix_fmt rgb24 "
                            "'{}'",
                            kWidth, kHeight, in, out),
                &ok);
  ASSERT_TRUE(ok) << "ffmpeg failed";
  const std::string rgb = TestPeer::Run("cat " + TestPeer::ShellQuote(out));
  ASSERT_EQ(rgb.size(), static_cast<std::size_t>(kWidth * kHeight * 3));
  for (int band = 0; band < 6; ++band)
  {
    // The band's middle, away from the chroma filter's neighbours.
    const int x = band * kBand + kBand / 2;
    for (int i = 0; i < 3; ++i)
    {
      const int expected = (colors[band] >> (16 - 8 * i)) & 0xFF;
      // Band 1 is sampled at x = 48 in row 4, so its red is byte (4 * 192 + 48) * 3 = 2448. The
      // cast to u8 comes first because a plain char may be signed and would turn 0xFF into -1.
      const int got = static_cast<u8>(rgb[(4 * kWidth + x) * 3 + i]);
      EXPECT_NEAR(got, expected, 3) << "band " << band << " channel " << i;
    }
  }
}

// The shared code reaches the planes through SWEFBInterface: peeks read them (ARGB, with the
// pixel engine's alpha read mode applied by the base), pokes and reinterpretation change nothing.
class SWEFBInterfaceObjectTest : public VideoFixture
{
};

TEST_F(SWEFBInterfaceObjectTest, PeeksReadThePlanesAndPokesChangeNothing)
{
  // This fixture is not derived from SWEfbInterfaceTest, so the registers are saved here and put
  // back on the last line. The checks in between are EXPECTs, which never leave the test early.
  const std::array<u32, 256> saved = bpmem;
  bpmem.fill(0);
  g_active_config.bEFBAccessEnable = true;
  Software::SWEFBInterface efb(*m_console);
  // Pixel (5, 7) is at byte (7 * 640 + 5) * 3 = 13455 in either plane; the depth store adds the
  // start of its own plane.
  const u32 offset = (7 * EfbInterface::EFB_WIDTH + 5) * 3;
  bpmem[BPMEM_ZCOMPARE] = static_cast<u32>(PixelFormat::RGBA6_Z24);
  EfbInterface::StoreColorAndAlpha(offset, 0xFC804000);
  EfbInterface::StoreDepth(EfbInterface::DEPTH_PLANE_OFFSET + offset, 0x123456);

  // Six-bit storage turns 0xFC, 0x80 and 0x40 into 0xFF, 0x82 and 0x41, here behind an alpha of 0.
  EXPECT_EQ(efb.PeekColorInternal(5, 7), 0x00FF8241u);
  EXPECT_EQ(efb.PeekDepth(5, 7), 0x123456u);
  efb.PokeColor(5, 7, 0xFFFFFFFF);
  efb.PokeDepth(5, 7, 0);
  // Reports success although nothing is converted, as the two peeks after it confirm.
  EXPECT_TRUE(efb.ReinterpretPixelData(static_cast<EFBReinterpretType>(0)));
  EXPECT_EQ(efb.PeekColorInternal(5, 7), 0x00FF8241u);
  EXPECT_EQ(efb.PeekDepth(5, 7), 0x123456u);
  // Outside the EFB the base answers 0 without asking the planes.
  EXPECT_EQ(efb.PeekDepth(640, 7), 0u);
  bpmem = saved;
}
} // namespace
