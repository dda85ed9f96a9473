// The demo's GX words, encoded by its own GX library and scene built as a Linux program and run
// under qemu-ppc, read back by the GX command decoder with the CP state the words set: they
// decode to their last byte into the scene the demo draws each field.

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/System.h"
#include "TestSupport/PeerProcess.h"
#include "VideoCommon/BPMemory.h"
#include "VideoCommon/CPMemory.h"
#include "VideoCommon/OpcodeDecoding.h"
#include "VideoCommon/VertexLoaderBase.h"
#include "VideoCommon/XFMemory.h"
#include "results.h"

namespace
{
using OpcodeDecoder::Primitive;

// Counts what the scene is made of; CP loads go into a CP state of its own, which sizes the
// vertices.
class SceneCounter final : public OpcodeDecoder::Callback
{
public:
  void OnXF(u16 address, u8, const u8*) override { xf_addresses.insert(address); }
  void OnCP(u8 command, u32 value) override
  {
    LoadCPReg(Core::System::GetInstance().GetVideoConsole(), m_state, command, value);
  }
  void OnBP(u8 command, u32 value) override { bp_writes.push_back({command, value}); }
  void OnIndexedLoad(u32, u32, u16, u8) override { ++indexed_loads; }
  void OnPrimitiveCommand(Primitive primitive, u8, u32 vertex_size, u16 count, const u8*) override
  {
    ++primitives[primitive];
    EXPECT_NE(vertex_size, 0u);
    EXPECT_NE(count, 0u);
  }
  void OnDisplayList(u32 address, u32 size) override { lists.push_back({address, size}); }
  void OnNop(u32) override {}
  void OnUnknown(u8 opcode, const u8*) override { unknown.push_back(opcode); }
  void OnCommand(const u8*, u32) override {}
  CPState& GetCPState() override { return m_state; }
  u32 GetVertexSize(u8 vat) override
  {
    return VertexLoaderBase::GetVertexSize(m_state.vtx_desc, m_state.vtx_attr[vat & 7]);
  }

  struct Write
  {
    u8 reg;
    u32 value;
  };
  std::set<u16> xf_addresses;
  std::vector<Write> bp_writes;
  u32 indexed_loads = 0;
  std::map<Primitive, u32> primitives;
  std::vector<std::pair<u32, u32>> lists;
  std::vector<u8> unknown;

private:
  CPState m_state;
};

TEST(DemoGXStream, TheDemosWordsDecodeIntoItsScene)
{
  bool ok = false;
  const std::string stream = TestPeer::Run(
      "qemu-ppc -cpu 750cl '" VELMORA_TEST_BINARY_DIR "/guest/demo_gx_linux' 2>/dev/null", &ok);
  ASSERT_TRUE(ok) << "qemu-ppc did not run demo_gx_linux";
  ASSERT_EQ(stream.size() % 32, 0u) << "the pipe sends whole bursts";

  SceneCounter scene;
  const u8* const start = reinterpret_cast<const u8*>(stream.data());
  const u8* const end = start + stream.size();
  EXPECT_EQ(OpcodeDecoder::RunCommands(start, end, scene), end);
  EXPECT_TRUE(scene.unknown.empty());

  // Each field: every primitive kind (quads twice), the display list, two EFB copies, the
  // second to the XFB, the palette load, the token and the draw-done.
  const u32 fields = DEMO_FIELDS;
  const std::map<Primitive, u32> kinds = {
      {Primitive::GX_DRAW_QUADS, 2 * fields},      {Primitive::GX_DRAW_TRIANGLES, fields},
      {Primitive::GX_DRAW_TRIANGLE_STRIP, fields}, {Primitive::GX_DRAW_TRIANGLE_FAN, fields},
      {Primitive::GX_DRAW_LINES, fields},          {Primitive::GX_DRAW_LINE_STRIP, fields},
      {Primitive::GX_DRAW_POINTS, fields}};
  EXPECT_EQ(scene.primitives, kinds);
  ASSERT_EQ(scene.lists.size(), fields);
  for (const auto& [address, size] : scene.lists)
  {
    EXPECT_EQ(address % 32, 0u);
    EXPECT_NE(size, 0u);
    EXPECT_EQ(size % 32, 0u);
  }

  u32 copies = 0, display_copies = 0, palette_loads = 0, draw_done = 0;
  std::vector<u32> tokens;
  std::set<u32> texture_formats;
  for (const SceneCounter::Write& write : scene.bp_writes)
  {
    if (write.reg == BPMEM_TRIGGER_EFB_COPY)
    {
      ++copies;
      display_copies += (write.value >> 14) & 1;
    }
    palette_loads += write.reg == BPMEM_LOADTLUT1;
    draw_done += write.reg == BPMEM_SETDRAWDONE && (write.value & 0xFF) == 2;
    if (write.reg == BPMEM_PE_TOKEN_INT_ID)
      tokens.push_back(write.value);
    // Image 0 (the third register kind) of texture units 0-3: bits 20-23 are the format.
    const u32 image0 = BPMEM_TX_SETMODE0 + 4 * 2;
    if (write.reg >= image0 && write.reg < image0 + 4)
      texture_formats.insert(write.value >> 20);
  }
  EXPECT_EQ(copies, 2 * fields);
  EXPECT_EQ(display_copies, fields);
  EXPECT_EQ(palette_loads, fields);
  EXPECT_EQ(draw_done, fields);
  std::vector<u32> expected_tokens;
  for (u32 field = 0; field < fields; ++field)
    expected_tokens.push_back(field + 1);
  EXPECT_EQ(tokens, expected_tokens);
  // I8, RGB565 and C8.
  EXPECT_EQ(texture_formats, (std::set<u32>{1, 4, 9}));

  // Position and normal matrices, both lights, the two channels' colour controls, the texture
  // generator.
  for (const u32 address : std::initializer_list<u32>{
           XFMEM_POSMATRICES, XFMEM_NORMALMATRICES, XFMEM_POSMATRICES + 4 * 30, XFMEM_LIGHTS + 10,
           XFMEM_LIGHTS + 16 + 10, XFMEM_SETCHAN0_COLOR, XFMEM_SETCHAN0_COLOR + 1,
           XFMEM_SETTEXMTXINFO})
    EXPECT_TRUE(scene.xf_addresses.contains(address)) << std::hex << address;
}
} // namespace
