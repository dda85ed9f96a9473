// The code-generating loader against the generic one, on every instruction-set path this host
// can run (features switched off at generation time); the same tests run under qemu-x86_64
// processor models that lack the features, where detection itself picks the paths.

// The emitter has an instruction of that name.
#define GTEST_DONT_DEFINE_TEST 1

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <capstone/capstone.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Common/Host/CPUDetect.h"
#include "Common/x64/CodeBlock.h"
#include "Common/x64/JitRegister.h"
#include "Common/x64/x64Emitter.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/VertexLoader/LoaderComparison.h"
#include "TestSupport/VertexLoader/LoaderState.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoader.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"
#include "VideoCommon/Vertex/VertexLoaderTester.h"
#include "VideoCommon/Vertex/VertexLoaderX64.h"

namespace
{
// Reinterprets loader output as floats through a copy. The division rounds down, so 28 bytes give
// 7 floats and a tail of one to three bytes is dropped. An integer field in the output still takes
// a slot, with its bits read as a float.
std::vector<float> Floats(const std::vector<u8>& bytes)
{
  std::vector<float> floats(bytes.size() / 4);
  std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
  return floats;
}

class VertexLoaderX64Test : public LoaderStateTest
{
};

// Values for the two-bit attribute fields of a vertex descriptor. In the low word the position
// field starts at bit 9, the normal at 11 and the colours at 13 and 15; in the high word
// coordinate i starts at bit 2 * i.
constexpr u32 kDirect = 1, kIndex8 = 2, kIndex16 = 3;

// The format with every component at its widest: the most code the generator can emit. Every
// coordinate is an ST pair of `tex_format` with a shift.
std::pair<VtxDesc, VAT> WorstCaseFormat(u32 color_format, u32 tex_format = 3)
{
  VtxDesc desc;
  VAT vat;
  // 0x1FF turns on the position matrix index and all eight texture matrix indices. 0xFFFF puts the
  // value 3, a 16-bit index, in each of the eight coordinate fields.
  desc.low.hex = 0x1FF | kIndex16 << 9 | kIndex16 << 11 | kIndex16 << 13 | kIndex16 << 15;
  desc.high.hex = 0xFFFF;
  // xyz S16 with a shift, normals NTB S16 with three indices, both colours, coordinate 0.
  const u32 tex = 1 | tex_format << 1 | 9 << 4;
  // With the default format tex is 1 | 6 | 0x90 = 0x97, nine bits wide: count in bit 0, format in
  // bits 1 to 3, shift in bits 4 to 8. Bit 30 turns on dequantisation.
  vat.g0.hex = 1 | 3 << 1 | 5 << 4 | 1 << 9 | 3 << 10 | color_format << 14 | color_format << 18 |
               tex << 21 | 1u << 30 | 1u << 31;
  // Three nine-bit coordinates leave four usable bits here, so coordinate 4 is split: its count
  // and format go in this word, its shift in the lowest bits of g2.
  vat.g1.hex = tex | tex << 9 | tex << 18 | (tex & 0xF) << 27;
  // The bare 9 is the shift of coordinate 4 and must stay equal to the shift packed into tex.
  vat.g2.hex = 9 | tex << 5 | tex << 14 | tex << 23;
  return {desc, vat};
}
} // namespace

TEST_F(VertexLoaderX64Test, MatchesTheGenericLoaderOverRandomFormatsAndData)
{
  ExpectGeneratedLoaderMatchesGeneric(0xC0DE, 300, m_alerts);
}

TEST_F(VertexLoaderX64Test, KeepsTheDifferencesListedForIt)
{
  // Without byte dequantisation integer positions and coordinates stay unscaled.
  VtxDesc desc;
  VAT vat;
  desc.low.hex = 1 | 1u << 2 | kDirect << 9; // position matrix index, texture matrix 1
  desc.high.hex = kDirect << 2;              // coordinate 1 direct
  vat.g0.hex = 1 | 3 << 1 | 8 << 4;          // xyz S16, shift 8
  vat.g1.hex = 0 << 0 | 0 << 1 | 4 << 4;     // coordinate 1: S, U8, shift 4
  // One vertex, big-endian: position matrix index 0xC5, texture matrix index 0x47, then x = 0x0100
  // = 256, y = 0xFF00 = -256, z = 0x0080 = 128, and s = 0x10 = 16.
  const std::vector<u8> bytes = {0xC5, 0x47, 0x01, 0x00, 0xFF, 0x00, 0x00, 0x80, 0x10};
  {
    VertexLoaderX64 loader(desc, vat);
    const LoadResult run = Load(loader, bytes, 1);
    // 4 bytes of position matrix index, 12 of position and 12 of coordinate 1, which is three
    // floats wide because its matrix index travels with it.
    ASSERT_EQ(run.out.size(), 28u);
    // The index is stored as an integer, so it is copied out as one and not taken from the floats:
    // 0xC5 & 0x3F = 5.
    u32 posmtx = 0;
    std::memcpy(&posmtx, run.out.data(), 4);
    EXPECT_EQ(posmtx, 5u) << "the position matrix index keeps 6 bits";
    const std::vector<float> f = Floats(run.out);
    EXPECT_EQ(f[1], 256.0f);
    EXPECT_EQ(f[2], -256.0f);
    EXPECT_EQ(f[3], 128.0f);
    // Coordinate 1 with one element and a matrix index: (s, 0.0, index), index unmasked.
    EXPECT_EQ(f[4], 16.0f);
    EXPECT_EQ(f[5], 0.0f);
    // 0x47 is 71 with all its bits; cut to six bits it would be 7.
    EXPECT_EQ(f[6], 71.0f);
  }
  // Bit 30 turns dequantisation on. The format is handed over at construction, so a second loader
  // is needed. The same bytes now give 256 / 2^8 = 1 for x and 16 / 2^4 = 1 for s.
  vat.g0.hex |= 1u << 30;
  {
    VertexLoaderX64 loader(desc, vat);
    const std::vector<float> f = Floats(Load(loader, bytes, 1).out);
    EXPECT_EQ(f[1], 1.0f) << "S16 with 8 fraction bits is value / 256";
    EXPECT_EQ(f[2], -1.0f);
    EXPECT_EQ(f[4], 1.0f);
  }
}

TEST_F(VertexLoaderX64Test, ASkippedVertexLeavesOnlyItsPositionMatrixIndex)
{
  std::vector<u8> positions(16, 1);
  SetArray(ARRAY_POSITION, positions, 2);
  // The normals are non-zero and the cache is cleared before the run, so a normal that was read
  // after all would show up in the cache.
  std::vector<u8> normals(16, 0x40);
  SetArray(ARRAY_NORMAL, normals, 3);
  VtxDesc desc;
  VAT vat;
  desc.low.hex = 1 | kIndex8 << 9 | kIndex8 << 11;
  VertexLoaderX64 loader(desc, vat);
  VertexLoaderManager::normal_cache = {};
  // The 0xCD fill tells bytes the loader wrote from bytes it left alone.
  std::vector<u8> dst(loader.m_native_vtx_decl.stride + 4, 0xCD);
  // Position matrix index 7, position index 0xFF, normal index 0. The position index of all ones
  // is what makes the loader skip the vertex, and the return value counts written vertices, hence
  // 0.
  const u8 src[] = {0x07, 0xFF, 0x00};
  EXPECT_EQ(loader.RunVertices(src, dst.data(), 1), 0);
  EXPECT_EQ(dst[0], 7);
  EXPECT_EQ(dst[4], 0xCD) << "nothing after the position index is written";
  EXPECT_EQ(VertexLoaderManager::position_matrix_index_cache[0], 7u);
  EXPECT_EQ(VertexLoaderManager::normal_cache[0], 0.0f) << "the normal is not read";
}

TEST_F(VertexLoaderX64Test, InvalidColorSlotIsZeroedAndReadsNothing)
{
  VtxDesc desc;
  VAT vat;
  desc.low.hex = kDirect << 9 | kDirect << 13 | kDirect << 15;
  vat.g0.hex = 0 << 1 | 7u << 14 | 5u << 18; // U8 xy, colour 0 invalid, colour 1 RGBA8888
  VertexLoaderX64 loader(desc, vat);
  // Two position bytes and four of colour 1: the invalid colour adds nothing to the source size,
  // though it keeps its four bytes in the output.
  ASSERT_EQ(loader.m_vertex_size, 6u);
  const LoadResult run = Load(loader, {1, 2, 0xA, 0xB, 0xC, 0xD}, 1);
  ASSERT_EQ(run.out.size(), 16u);
  // The first 8 bytes are x and y as floats. Colour 1 arriving as 0xA to 0xD shows that the
  // invalid slot did not move the source position.
  EXPECT_EQ(std::vector<u8>(run.out.begin() + 8, run.out.end()),
            (std::vector<u8>{0, 0, 0, 0, 0xA, 0xB, 0xC, 0xD}));
}

TEST_F(VertexLoaderX64Test, WorstCaseCodeFitsItsRegionAndDisassemblesCleanly)
{
  csh handle = 0;
  ASSERT_EQ(cs_open(CS_ARCH_X86, CS_MODE_64, &handle), CS_ERR_OK);
  for (const FeatureSet& features : kFeatureSets)
  {
    // Has to be in place before the loader is constructed, because the features are consulted
    // while code is generated.
    const ScopedFeatures scoped(features);
    for (u32 variant = 0; variant < 12; ++variant)
    {
      // Twelve variants pair the six colour formats with two coordinate formats; variant 7, for
      // example, is colour 1 with coordinate format 4.
      const u32 color = variant % 6;
      const u32 tex_format = variant < 6 ? 3 : 4;
      SCOPED_TRACE(fmt::format("{} colour {} coordinates {}", features.name, color, tex_format));
      const auto [desc, vat] = WorstCaseFormat(color, tex_format);
      // Reads the hand-packed words back through the accessors, so a wrong shift in the packing,
      // above all for the split coordinate 4, stops the test before any code is measured.
      for (u32 i = 0; i < 8; ++i)
      {
        ASSERT_EQ(vat.GetTexFormat(i), static_cast<ComponentFormat>(tex_format)) << i;
        ASSERT_EQ(vat.GetTexElements(i), TexComponentCount::ST) << i;
        ASSERT_EQ(vat.GetTexFrac(i), 9u) << i;
      }
      VertexLoaderX64 loader(desc, vat);
      ASSERT_TRUE(loader.IsUsable());
      EXPECT_LE(loader.GetCodeSize(), VertexLoaderX64::kCodeSize);
      // A lower bound as well, so that a format which by mistake generates little code cannot pass
      // the size check unnoticed.
      EXPECT_GT(loader.GetCodeSize(), 1000u) << "the worst case is the largest";

      const u8* code = loader.GetCodeStart();
      std::size_t size = loader.GetCodeSize();
      u64 address = reinterpret_cast<u64>(code);
      cs_insn* insn = cs_malloc(handle);
      // Each successful step moves code and address forward and reduces size; the loop stops at
      // the end or at the first bytes that do not decode. What remains in size is therefore the
      // undecoded part, and code points at its start.
      while (size > 0 && cs_disasm_iter(handle, &code, &size, &address, insn))
      {
      }
      cs_free(insn, 1);
      EXPECT_EQ(size, 0u) << "undecodable bytes at offset " << (code - loader.GetCodeStart());
    }
  }
  cs_close(&handle);
}

namespace
{
// Calls a generated loader with every callee-saved register set to a pattern and records what
// they hold afterwards: (src, dst, count, base, loader, record of 8 words).
class CalleeSavedProbe : public Common::CodeBlock<Common::X64Emitter>
{
public:
  // The position in this list ties a register to its pattern and to record word i + 1. RSP is the
  // remaining preserved register and is checked on its own.
  static constexpr Common::X64Reg kSaved[] = {Common::RBX, Common::RBP, Common::R12,
                                              Common::R13, Common::R14, Common::R15};
  // Differs for each register, so swapped registers are noticed as well as lost ones. Pattern(0)
  // is 0x1032547698BADCFE.
  static u64 Pattern(int i) { return 0x0123456789ABCDEFull ^ (0x1111111111111111ull * (i + 1)); }

  CalleeSavedProbe()
  {
    using namespace Common;
    CreateCodeSpace(4096);
    // The probe is itself called from compiled code, so it must save these registers before
    // filling them with patterns.
    for (X64Reg reg : kSaved)
      PUSHReg(reg);
    PUSHReg(R9); // six pushes and this one leave RSP 16-byte aligned for the call
    // Under the System V convention src, dst, count and base arrive in RDI, RSI, EDX and RCX.
    // Nothing here touches those, so they reach the loader as they came; R8 holds the loader's
    // address and R9 the record.
    for (int i = 0; i < 6; ++i)
      MOV(64, R(kSaved[i]), Imm64(Pattern(i)));
    // Record word 0 is the stack pointer with all seven pushes in place.
    MOV(64, MatR(R9), R(RSP));
    CALLptr(R(R8));
    // R9 is not preserved across calls, so the record's address must come back from the stack
    // before anything is stored through it.
    POPReg(R9);
    for (int i = 0; i < 6; ++i)
      MOV(64, MDisp(R9, 8 * (i + 1)), R(kSaved[i]));
    // Taken after R9 was popped, so word 7 is 8 higher than word 0 if the loader left the stack
    // balanced. RAX stays untouched from the call to the return, which passes the loader's result
    // on to the caller.
    MOV(64, MDisp(R9, 56), R(RSP));
    for (int i = 5; i >= 0; --i)
      POPReg(kSaved[i]);
    RET();
  }

  int Call(const u8* src, u8* dst, int count, const void* base, const void* loader,
           std::array<u64, 8>* record)
  {
    using Fn = int (*)(const u8*, u8*, int, const void*, const void*, std::array<u64, 8>*);
    return reinterpret_cast<Fn>(GetRegion())(src, dst, count, base, loader, record);
  }
};
} // namespace

TEST_F(VertexLoaderX64Test, CalleeSavedRegistersSurvive)
{
  std::vector<u8> positions(64, 3);
  SetArray(ARRAY_POSITION, positions, 4);
  CalleeSavedProbe probe;
  for (const FeatureSet& features : kFeatureSets)
  {
    SCOPED_TRACE(features.name);
    const ScopedFeatures scoped(features);
    const auto [desc, vat] = WorstCaseFormat(0);
    VertexLoaderX64 loader(desc, vat);
    const std::vector<u8> src(loader.m_vertex_size * 3, 0x01);
    std::vector<u8> dst(3 * loader.m_native_vtx_decl.stride + 4);
    std::array<u64, 8> record{};
    const int written = probe.Call(src.data(), dst.data(), 3, g_main_cp_state.array_strides.data(),
                                   loader.GetCodeStart(), &record);
    EXPECT_EQ(written, 3);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(record[i + 1], CalleeSavedProbe::Pattern(i)) << i;
    EXPECT_EQ(record[7], record[0] + 8) << "the stack pointer is restored";
  }
}

TEST_F(VertexLoaderX64Test, LoaderTypeSelectsTheLoader)
{
  VtxDesc desc;
  VAT vat;
  desc.low.hex = kDirect << 9;
  vat.g0.hex = 1 | 4 << 1;
  // Types 1 and 2 name the generic and the comparing loader; 0, 3 and the out-of-range 7 all end
  // up with the generated one.
  for (int type : {0, 1, 2, 3, 7})
  {
    SCOPED_TRACE(type);
    g_active_config.iVertexLoaderType = type;
    const std::unique_ptr<VertexLoaderBase> loader = VertexLoaderBase::Create(desc, vat);
    if (type == 1)
      EXPECT_NE(dynamic_cast<VertexLoader*>(loader.get()), nullptr);
    else if (type == 2)
      EXPECT_NE(dynamic_cast<VertexLoaderTester*>(loader.get()), nullptr);
    else
      EXPECT_NE(dynamic_cast<VertexLoaderX64*>(loader.get()), nullptr);
  }
}

TEST_F(VertexLoaderX64Test, RegistersItsCodeAsOneSymbolLine)
{
  TempFolder folder;
  // Registration must be enabled before the loader is built, since its code is registered during
  // construction.
  Common::JitRegister::Init(folder.Path().string(), false);
  ASSERT_TRUE(Common::JitRegister::IsEnabled());
  VtxDesc desc;
  VAT vat;
  desc.low.hex = kDirect << 9;
  std::string map;
  {
    VertexLoaderX64 loader(desc, vat);
    // Shutting down before reading ensures the line has reached the file. The loader stays alive
    // meanwhile, because the expected text needs its code address and size.
    Common::JitRegister::Shutdown();
    std::ifstream file(folder / fmt::format("perf-{}.map", getpid()));
    std::stringstream text;
    text << file.rdbuf();
    map = text.str();
    const std::string expected_start =
        fmt::format("{} {:x} VertexLoaderX64 Vtx desc:  ", fmt::ptr(loader.GetCodeStart()),
                    loader.GetCodeSize());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(map.rfind(expected_start, 0), 0u) << map;
  }
  ASSERT_FALSE(map.empty());
  EXPECT_EQ(map.find('\n'), map.size() - 1) << "one line: " << map;
}

// Under qemu-x86_64 the processor model must really lack what the run means to leave out.
GTEST_TEST(VertexLoaderX64Features, TheModelLacksTheFeatureItStandsFor)
{
  // The variable names what the emulated processor lacks. Apart from the first, each case also
  // checks features that must still be present, so a model that lacks too much fails too; an
  // unknown name is a failure and not a silent pass.
  const char* missing = std::getenv("VELMORA_EXPECT_MISSING");
  if (missing == nullptr)
    GTEST_SKIP() << "runs under qemu-x86_64 only";
  const Common::CPUInfo& info = Common::cpu_info;
  const std::string feature = missing;
  if (feature == "ssse3")
    EXPECT_FALSE(info.bSSSE3);
  else if (feature == "sse4.1")
    EXPECT_TRUE(info.bSSSE3 && !info.bSSE4_1);
  else if (feature == "bmi2,movbe")
    EXPECT_TRUE(info.bSSE4_1 && !info.bBMI2 && !info.bFastBMI2 && !info.bMOVBE);
  else if (feature == "none")
    EXPECT_TRUE(info.bSSSE3 && info.bSSE4_1 && info.bBMI1 && info.bFastBMI2 && info.bMOVBE);
  else
    ADD_FAILURE() << "unknown feature " << feature;
}

namespace
{
class VertexLoaderX64DemoTest : public VideoFixture
{
};
} // namespace

// The demo's GX words, from its own GX library run under qemu-ppc, through the comparing loader:
// the two loaders agree on every vertex the demo draws.
TEST_F(VertexLoaderX64DemoTest, ComparingLoaderReportsNothingOverTheDemo)
{
  bool ok = false;
  const std::string stream = TestPeer::Run(
      "qemu-ppc -cpu 750cl '" VELMORA_TEST_BINARY_DIR "/guest/demo_gx_linux' 2>/dev/null", &ok);
  ASSERT_TRUE(ok) << "qemu-ppc did not run demo_gx_linux";
  ASSERT_FALSE(stream.empty());

  // The type must be set before loaders are created from the stream, and clearing first drops
  // those created under another type.
  g_active_config.iVertexLoaderType = 2;
  VertexLoaderManager::Clear();
  VertexLoaderManager::Init();
  AlertRecorder alerts;
  const u8* const start = reinterpret_cast<const u8*>(stream.data());
  const u8* const end = start + stream.size();
  OpcodeDecoder::RunFifo(*m_console, start, end, nullptr);
  // Both of the demo's formats went through the comparing loader.
  for (u32 vat = 0; vat < 2; ++vat)
  {
    // Fetches the loader the stream already used; its vertex count above zero proves that the
    // comparison really ran for this format.
    VertexLoaderBase* loader = VertexLoaderManager::GetOrCreateLoader(vat);
    EXPECT_NE(dynamic_cast<VertexLoaderTester*>(loader), nullptr) << vat;
    EXPECT_GT(loader->m_loaded_vertices, 0u) << vat;
  }
  // Clearing while the recorder is still alive means alerts raised by the loaders' removal are
  // examined too.
  VertexLoaderManager::Clear();
  for (const std::string& text : alerts.texts())
  {
    EXPECT_EQ(text.find("vertex loaders"), std::string::npos) << text;
    EXPECT_EQ(text.find("Expected matching"), std::string::npos) << text;
  }
}
