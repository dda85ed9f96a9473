// The demo's GX words, encoded by its own GX library and scene built as a Linux program and run
// under qemu-ppc, read back by the GX command decoder with the CP state the words set: they
// decode to their last byte into the scene the demo draws each field, and its draws reach each
// branch of the shader pipelines that the scene is there to exercise.

#include <array>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/CommonTypes.h"
#include "Core/System.h"
#include "TestSupport/PeerProcess.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"
#include "results.h"

namespace
{
using OpcodeDecoder::Primitive;

u32 Bits(u32 value, u32 first, u32 count)
{
  return (value >> first) & ((1u << count) - 1);
}

// The peer's output: the scene's data area (with the display lists) and the fields' words.
struct PeerOutput
{
  u32 data_phys = 0;
  std::string data;
  std::string stream;
};

PeerOutput RunPeer()
{
  bool ok = false;
  const std::string out = TestPeer::Run(
      "qemu-ppc -cpu 750cl '" VELMORA_TEST_BINARY_DIR "/guest/demo_gx_linux' 2>/dev/null", &ok);
  EXPECT_TRUE(ok) << "qemu-ppc did not run demo_gx_linux";
  PeerOutput peer;
  if (out.size() < 8)
    return peer;
  const u8* header = reinterpret_cast<const u8*>(out.data());
  peer.data_phys = Common::GetBE32(header);
  const u32 data_size = Common::GetBE32(header + 4);
  if (out.size() < 8 + u64{data_size})
    return peer;
  peer.data = out.substr(8, data_size);
  peer.stream = out.substr(8 + data_size);
  return peer;
}

// Reads the scene as the GPU would: display lists in the data area are followed, BP writes go
// through the mask register into a BP image, inline XF loads into an XF image, CP loads into a
// CP state of its own (which sizes the vertices). At each draw it notes which branches of the
// pixel, vertex and lighting pipelines the state reaches, by the register formats.
class SceneReader final : public OpcodeDecoder::Callback
{
public:
  explicit SceneReader(const PeerOutput& peer) : m_peer(peer) { m_bp[BPMEM_BP_MASK] = 0xFFFFFF; }

  void OnXF(u16 address, u8 count, const u8* data) override
  {
    xf_addresses.insert(address);
    for (u32 i = 0; i < count && address + i < m_xf.size(); ++i)
      m_xf[address + i] = Common::GetBE32(data + 4 * i);
  }
  void OnCP(u8 command, u32 value) override
  {
    LoadCPReg(Core::System::GetInstance().GetVideoConsole(), m_state, command, value);
  }
  void OnBP(u8 command, u32 value) override
  {
    const u32 mask = m_bp[BPMEM_BP_MASK];
    const u32 masked = (m_bp[command] & ~mask) | (value & mask);
    if (command != BPMEM_BP_MASK)
      m_bp[BPMEM_BP_MASK] = 0xFFFFFF;
    m_bp[command] = masked;
    bp_writes.push_back({command, masked});
  }
  void OnIndexedLoad(u32 array, u32, u16, u8) override { ++indexed_loads[array]; }
  void OnPrimitiveCommand(Primitive primitive, u8 vat, u32 vertex_size, u16 count,
                          const u8*) override
  {
    ++primitives[primitive];
    EXPECT_NE(vertex_size, 0u);
    EXPECT_NE(count, 0u);
    NoteBranches(primitive, vat & 7);
  }
  void OnDisplayList(u32 address, u32 size) override
  {
    lists.push_back({address, size});
    const u64 offset = u64{address} - m_peer.data_phys;
    if (address < m_peer.data_phys || offset + size > m_peer.data.size() || m_depth > 0)
    {
      ADD_FAILURE() << fmt::format("display list {:#x} + {:#x} lies outside the data", address,
                                   size);
      return;
    }
    const u8* start = reinterpret_cast<const u8*>(m_peer.data.data()) + offset;
    ++m_depth;
    EXPECT_EQ(OpcodeDecoder::RunCommands(start, start + size, *this), start + size);
    --m_depth;
  }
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
  std::map<u32, u32> indexed_loads;
  std::map<Primitive, u32> primitives;
  std::vector<std::pair<u32, u32>> lists;
  std::vector<u8> unknown;
  std::set<std::string> branches;

private:
  void Note(std::string branch) { branches.insert(std::move(branch)); }

  void NoteBranches(Primitive primitive, u32 vat)
  {
    NoteStages();
    NotePixelTests();
    NoteTexgens(vat);
    NoteLighting();
    NoteLinesAndPoints(primitive);
  }

  void NoteStages()
  {
    const u32 genmode = m_bp[BPMEM_GENMODE];
    const u32 stages = Bits(genmode, 10, 4) + 1;
    const u32 ind_stages = Bits(genmode, 16, 3);
    if (stages > 1)
      Note(fmt::format("{} stages", stages));
    for (u32 s = 0; s < stages; ++s)
    {
      const u32 color = m_bp[BPMEM_TEV_COLOR_ENV + 2 * s];
      const u32 alpha = m_bp[BPMEM_TEV_COLOR_ENV + 2 * s + 1];
      const u32 order = Bits(m_bp[BPMEM_TREF + s / 2], s & 1 ? 12 : 0, 12);
      std::set<u32> color_inputs, alpha_inputs;
      for (u32 k = 0; k < 4; ++k)
      {
        color_inputs.insert(Bits(color, 4 * k, 4));
        alpha_inputs.insert(Bits(alpha, 4 + 3 * k, 3));
      }
      const bool texture = Bits(order, 6, 1) != 0;
      const bool reads_texture =
          color_inputs.contains(8) || color_inputs.contains(9) || alpha_inputs.contains(4);
      const bool reads_ras =
          color_inputs.contains(10) || color_inputs.contains(11) || alpha_inputs.contains(5);
      const bool reads_konst = color_inputs.contains(14) || alpha_inputs.contains(6);
      if (texture && reads_texture)
      {
        Note("stage reads a texture");
        if (!IsIdentitySwap(Bits(alpha, 2, 2)))
          Note("texture swizzled");
      }
      if (reads_ras)
      {
        Note(fmt::format("stage reads rasterised channel {}", Bits(order, 7, 3)));
        if (!IsIdentitySwap(Bits(alpha, 0, 2)))
          Note("rasterised colour swizzled");
      }
      if (reads_konst)
      {
        const u32 ksel = Bits(m_bp[BPMEM_TEV_KSEL + s / 2], s & 1 ? 14 : 4, 10);
        Note(fmt::format("konstant colour {}", KonstKind(Bits(ksel, 0, 5))));
        Note(fmt::format("konstant alpha {}", KonstKind(Bits(ksel, 5, 5))));
      }
      NoteCombiner("colour", color);
      NoteCombiner("alpha", alpha);

      const u32 command = m_bp[BPMEM_IND_CMD + s];
      if (Bits(command, 0, 2) < ind_stages)
      {
        if (Bits(command, 7, 2) != 0)
          Note("indirect bump alpha");
        if (Bits(command, 9, 2) != 0)
        {
          Note(fmt::format("indirect matrix kind {}", Bits(command, 11, 2)));
          Note(fmt::format("indirect format {}", Bits(command, 2, 2)));
          if (Bits(command, 4, 3) != 0)
            Note("indirect bias");
        }
      }
      if (Bits(command, 13, 6) != 0)
        Note("indirect wrap");
      if (Bits(command, 20, 1) != 0)
        Note("indirect adds the previous coordinates");
    }
    if (ind_stages > 1)
      Note("two indirect stages");
  }

  enum class Outcome
  {
    PerPixel,
    Fail,
    Pass
  };

  // Whether every pixel passes or fails the alpha test whatever its alpha, by its two
  // comparisons (0 never, 7 always) and their combining operation (and, or, xor, xnor).
  static Outcome AlphaTestOutcome(u32 compare0, u32 compare1, u32 op)
  {
    const bool always0 = compare0 == 7, always1 = compare1 == 7;
    const bool never0 = compare0 == 0, never1 = compare1 == 0;
    const bool decided = (always0 || never0) && (always1 || never1);
    switch (op)
    {
    case 0:
      return always0 && always1 ? Outcome::Pass
             : never0 || never1 ? Outcome::Fail
                                : Outcome::PerPixel;
    case 1:
      return always0 || always1 ? Outcome::Pass
             : never0 && never1 ? Outcome::Fail
                                : Outcome::PerPixel;
    default:
      if (!decided)
        return Outcome::PerPixel;
      // xor passes when exactly one comparison holds, xnor when both or neither do.
      return (always0 != always1) == (op == 2) ? Outcome::Pass : Outcome::Fail;
    }
  }

  bool IsIdentitySwap(u32 table) const
  {
    const u32 rg = Bits(m_bp[BPMEM_TEV_KSEL + 2 * table], 0, 4);
    const u32 ba = Bits(m_bp[BPMEM_TEV_KSEL + 2 * table + 1], 0, 4);
    return rg == (0 | 1 << 2) && ba == (2 | 3 << 2);
  }

  static const char* KonstKind(u32 select)
  {
    return select < 8 ? "fraction" : select < 16 ? "register" : "component";
  }

  void NoteCombiner(const char* part, u32 env)
  {
    const u32 bias = Bits(env, 16, 2), op = Bits(env, 18, 1), scale = Bits(env, 20, 2);
    if (bias == 3)
      Note(fmt::format("{} compare {} width {}", part, op ? "equal" : "greater", scale));
    else
      Note(fmt::format("{} bias {} op {} scale {}", part, bias, op, scale));
    if (Bits(env, 19, 1) == 0)
      Note(fmt::format("{} unclamped", part));
    Note(fmt::format("{} destination {}", part, Bits(env, 22, 2)));
  }

  void NotePixelTests()
  {
    const u32 test = m_bp[BPMEM_ALPHACOMPARE];
    const u32 compare0 = Bits(test, 16, 3), compare1 = Bits(test, 19, 3), op = Bits(test, 22, 2);
    switch (AlphaTestOutcome(compare0, compare1, op))
    {
    case Outcome::Pass:
      Note("alpha test passes");
      break;
    case Outcome::PerPixel:
      Note(fmt::format("alpha test decided per pixel, operation {}", op));
      break;
    case Outcome::Fail:
      Note("alpha test fails");
      break;
    }

    const bool depth_test = Bits(m_bp[BPMEM_ZMODE], 0, 1) != 0;
    const bool early = Bits(m_bp[BPMEM_ZCOMPARE], 6, 1) != 0;
    Note(!depth_test ? "depth test off" : early ? "depth test early" : "depth test late");
    if (Bits(m_bp[BPMEM_GENMODE], 19, 1) != 0)
      Note("frozen depth");

    const u32 ztex = m_bp[BPMEM_ZTEX2];
    if (Bits(ztex, 2, 2) != 0)
      Note(fmt::format("depth texture op {} format {}", Bits(ztex, 2, 2), Bits(ztex, 0, 2)));

    const u32 fog = m_bp[BPMEM_FOGPARAM3];
    if (Bits(fog, 21, 3) != 0)
    {
      Note(fmt::format("fog {}", Bits(fog, 21, 3)));
      Note(Bits(fog, 20, 1) ? "fog orthographic" : "fog perspective");
      if (Bits(m_bp[BPMEM_FOGRANGE], 10, 1) != 0)
        Note("fog range");
    }
  }

  void NoteTexgens(u32 vat)
  {
    const u32 texgens = std::min(Bits(m_xf[XFMEM_SETNUMTEXGENS], 0, 4), 8u);
    const bool dual = Bits(m_xf[XFMEM_DUALTEX], 0, 1) != 0;
    for (u32 i = 0; i < texgens; ++i)
    {
      const u32 info = m_xf[XFMEM_SETTEXMTXINFO + i];
      const u32 type = Bits(info, 4, 3);
      Note(fmt::format("texgen type {}", type));
      if (type == 1 && m_state.vtx_attr[vat].g0.NormalElements() == NormalComponentCount::NTB)
        Note("emboss");
      if (type != 0)
        continue;
      Note(fmt::format("texgen source {}", Bits(info, 7, 5)));
      Note(Bits(info, 1, 1) ? "texgen stq" : "texgen st");
      Note(Bits(info, 2, 1) ? "texgen abc1" : "texgen ab11");
      if (Bits(m_state.vtx_desc.low.hex, 1 + i, 1) != 0)
        Note("texture matrix from the vertex");
      if (dual)
      {
        const u32 post = m_xf[XFMEM_SETPOSTMTXINFO + i];
        Note("post-transform");
        if (Bits(post, 8, 1) != 0)
          Note("post-transform normalized");
        if (Bits(post, 0, 6) > 61)
          Note("post-transform wraps to row 0");
      }
    }
    if (Bits(m_state.vtx_desc.low.hex, 0, 1) != 0)
      Note("position matrix from the vertex");
  }

  void NoteLighting()
  {
    const u32 channels = Bits(m_xf[XFMEM_SETNUMCHAN], 0, 2);
    for (u32 ch = 0; ch < channels; ++ch)
    {
      const u32 color = m_xf[XFMEM_SETCHAN0_COLOR + ch];
      const u32 alpha = m_xf[XFMEM_SETCHAN0_ALPHA + ch];
      for (const u32 control : {color, alpha})
      {
        if (Bits(control, 1, 1) == 0)
        {
          Note("unlit channel part");
          continue;
        }
        const u32 diffuse = Bits(control, 7, 2), attenuation = Bits(control, 9, 2);
        Note(fmt::format("diffuse {}", diffuse));
        Note(fmt::format("attenuation {}", attenuation));
        if (attenuation == 1)
          Note(diffuse == 0 ? "point attenuation, plain distance"
                            : "point attenuation, normalized distance");
        const u32 lights = Bits(control, 2, 4) | Bits(control, 11, 4) << 4;
        Note(lights == 0 ? "no lights" : lights > 15 ? "lights 4-7" : "lights 0-3");
        Note(Bits(control, 6, 1) ? "ambient from the vertex" : "ambient from the register");
      }
      if (Bits(color, 0, 1) != Bits(alpha, 0, 1))
        Note("alpha material from another source");
    }
  }

  void NoteLinesAndPoints(Primitive primitive)
  {
    const bool lines =
        primitive == Primitive::GX_DRAW_LINES || primitive == Primitive::GX_DRAW_LINE_STRIP;
    if (!lines && primitive != Primitive::GX_DRAW_POINTS)
      return;
    const u32 sizes = m_bp[BPMEM_LINEPTWIDTH];
    const u32 size = lines ? Bits(sizes, 0, 8) : Bits(sizes, 8, 8);
    const u32 offset = lines ? Bits(sizes, 16, 3) : Bits(sizes, 19, 3);
    const u32 texgens = Bits(m_bp[BPMEM_GENMODE], 0, 4);
    bool offset_enabled = false;
    for (u32 coord = 0; coord < texgens && coord < 8; ++coord)
      offset_enabled |= Bits(m_bp[BPMEM_SU_SSIZE + 2 * coord], lines ? 18 : 19, 1) != 0;
    // Wider than two pixels (sizes are in sixths of a pixel).
    if (size > 12 && offset != 0 && offset_enabled)
      Note(lines ? "wide lines with texture offsets" : "large points with texture offsets");
  }

  const PeerOutput& m_peer;
  CPState m_state;
  std::array<u32, 256> m_bp{};
  std::array<u32, 0x1058> m_xf{};
  u32 m_depth = 0;
};

TEST(DemoGXStream, TheDemosWordsDecodeIntoItsScene)
{
  const PeerOutput peer = RunPeer();
  ASSERT_FALSE(peer.stream.empty());
  ASSERT_EQ(peer.stream.size() % 32, 0u) << "the pipe sends whole bursts";

  SceneReader scene(peer);
  const u8* const start = reinterpret_cast<const u8*>(peer.stream.data());
  const u8* const end = start + peer.stream.size();
  EXPECT_EQ(OpcodeDecoder::RunCommands(start, end, scene), end);
  EXPECT_TRUE(scene.unknown.empty());

  // Each field: every primitive kind, the two parts' draws and the first part's display list
  // included; both display lists, their indexed matrix loads (A and B in the first part's, C
  // and D in the effects' state); two EFB copies, the second to the XFB; the palette load, the
  // token and the draw-done.
  const u32 fields = DEMO_FIELDS;
  const std::map<Primitive, u32> kinds = {{Primitive::GX_DRAW_QUADS, 11 * fields},
                                          {Primitive::GX_DRAW_TRIANGLES, 2 * fields},
                                          {Primitive::GX_DRAW_TRIANGLE_STRIP, 3 * fields},
                                          {Primitive::GX_DRAW_TRIANGLE_FAN, 3 * fields},
                                          {Primitive::GX_DRAW_LINES, fields},
                                          {Primitive::GX_DRAW_LINE_STRIP, 2 * fields},
                                          {Primitive::GX_DRAW_POINTS, 2 * fields}};
  EXPECT_EQ(scene.primitives, kinds);
  ASSERT_EQ(scene.lists.size(), 2 * fields);
  for (const auto& [address, size] : scene.lists)
  {
    EXPECT_EQ(address % 32, 0u);
    EXPECT_NE(size, 0u);
    EXPECT_EQ(size % 32, 0u);
  }
  EXPECT_EQ(scene.indexed_loads,
            (std::map<u32, u32>{{12, fields}, {13, fields}, {14, 5 * fields}, {15, 5 * fields}}));

  u32 copies = 0, display_copies = 0, palette_loads = 0, draw_done = 0;
  std::vector<u32> triggers;
  std::vector<u32> tokens;
  std::set<u32> texture_formats;
  for (const SceneReader::Write& write : scene.bp_writes)
  {
    if (write.reg == BPMEM_TRIGGER_EFB_COPY)
    {
      ++copies;
      triggers.push_back(write.value);
      display_copies += (write.value >> 14) & 1;
    }
    palette_loads += write.reg == BPMEM_LOADTLUT1;
    draw_done += write.reg == BPMEM_SETDRAWDONE && (write.value & 0xFF) == 2;
    if (write.reg == BPMEM_PE_TOKEN_INT_ID)
      tokens.push_back(write.value);
    // Image 0 (the third register kind) of texture units 0-3 and 4-7: bits 20-23 the format.
    for (const u32 image0 : {BPMEM_TX_SETMODE0 + 4 * 2, BPMEM_TX_SETMODE0_4 + 4 * 2})
    {
      if (write.reg >= image0 && write.reg < image0 + 4)
        texture_formats.insert(write.value >> 20);
    }
  }
  // The copy part's table (Data/Demo/copies.h) in the scene's data: its count, then six words a
  // copy, the first the copy's trigger.
  constexpr u32 kCopyTable = 0x3000;
  ASSERT_GE(peer.data.size(), kCopyTable + 8u);
  const auto data_word = [&peer](u32 offset)
  { return Common::GetBE32(reinterpret_cast<const u8*>(peer.data.data()) + offset); };
  const u32 part_copies = data_word(kCopyTable);
  ASSERT_GE(part_copies, 20u);
  ASSERT_GE(peer.data.size(), kCopyTable + 8 + 24 * part_copies);
  // Each field: the copy part's copies as its table gives them, the scene's texture copy and the
  // copy to the XFB; the first field clears the EFB before all of them.
  EXPECT_EQ(copies, (part_copies + 2) * fields + 1);
  for (u32 field = 0; field < fields; ++field)
  {
    for (u32 n = 0; n < part_copies; ++n)
    {
      const std::size_t at = 1 + field * (part_copies + 2) + n;
      ASSERT_LT(at, triggers.size());
      EXPECT_EQ(triggers[at], data_word(kCopyTable + 8 + 24 * n) & 0xFFFFFF) << field << " " << n;
    }
  }
  EXPECT_EQ(display_copies, fields);
  EXPECT_EQ(palette_loads, fields);
  EXPECT_EQ(draw_done, fields);
  std::vector<u32> expected_tokens;
  for (u32 field = 0; field < fields; ++field)
    expected_tokens.push_back(field + 1);
  EXPECT_EQ(tokens, expected_tokens);
  // I8, IA8, RGB565, RGBA8 and C8.
  EXPECT_EQ(texture_formats, (std::set<u32>{1, 3, 4, 6, 9}));

  // Position and normal matrices, the lights, the two channels' colour controls, the texture
  // generators with their post-transforms.
  for (const u32 address : std::initializer_list<u32>{
           XFMEM_POSMATRICES, XFMEM_NORMALMATRICES, XFMEM_POSMATRICES + 4 * 30, XFMEM_LIGHTS + 10,
           XFMEM_LIGHTS + 16 + 10, XFMEM_LIGHTS + 16 * 7 + 4, XFMEM_SETCHAN0_COLOR,
           XFMEM_SETCHAN0_COLOR + 1, XFMEM_SETTEXMTXINFO, XFMEM_SETPOSTMTXINFO + 5, XFMEM_DUALTEX})
    EXPECT_TRUE(scene.xf_addresses.contains(address)) << std::hex << address;

  // The branches of the pixel, vertex and lighting pipelines the scene is there to reach.
  const std::set<std::string> expected = {
      // TEV stages reading textures, konstants and rasterised colour, through swap tables.
      "3 stages", "4 stages", "stage reads a texture", "texture swizzled",
      "stage reads rasterised channel 0", "stage reads rasterised channel 1",
      "stage reads rasterised channel 5", "stage reads rasterised channel 6",
      "stage reads rasterised channel 7", "rasterised colour swizzled", "konstant colour fraction",
      "konstant colour register", "konstant colour component", "konstant alpha fraction",
      "konstant alpha component",
      // Arithmetic of every bias and scale, subtraction, and compares of every width.
      "colour bias 0 op 0 scale 0", "colour bias 1 op 1 scale 1", "colour bias 0 op 0 scale 2",
      "colour bias 2 op 0 scale 3", "alpha bias 2 op 0 scale 3", "alpha bias 0 op 1 scale 1",
      "colour compare greater width 1", "colour compare equal width 0",
      "colour compare greater width 2", "alpha compare equal width 3",
      "alpha compare greater width 0", "alpha compare equal width 1", "colour unclamped",
      "alpha unclamped", "colour destination 0", "colour destination 1", "colour destination 2",
      "colour destination 3", "alpha destination 3",
      // Indirect stages.
      "indirect bump alpha", "indirect matrix kind 0", "indirect matrix kind 1",
      "indirect matrix kind 2", "indirect format 0", "indirect format 1", "indirect format 2",
      "indirect format 3", "indirect bias", "indirect wrap",
      "indirect adds the previous coordinates", "two indirect stages",
      // Alpha test, depth, depth textures, fog with range.
      "alpha test passes", "alpha test decided per pixel, operation 0",
      "alpha test decided per pixel, operation 1", "alpha test decided per pixel, operation 2",
      "alpha test decided per pixel, operation 3", "depth test off", "depth test early",
      "depth test late", "frozen depth", "depth texture op 1 format 0",
      "depth texture op 1 format 1", "depth texture op 2 format 1", "depth texture op 2 format 2",
      "fog 2", "fog 4", "fog 5", "fog 6", "fog 7", "fog orthographic", "fog perspective",
      "fog range",
      // Texture generators: every type, from positions, normals, binormals and texture
      // coordinates, both projections and input forms, post-transforms.
      "texgen type 0", "texgen type 1", "texgen type 2", "texgen type 3", "emboss",
      "texgen source 0", "texgen source 1", "texgen source 3", "texgen source 4", "texgen source 5",
      "texgen source 6", "texgen st", "texgen stq", "texgen ab11", "texgen abc1",
      "texture matrix from the vertex", "position matrix from the vertex", "post-transform",
      "post-transform normalized", "post-transform wraps to row 0",
      // Lights of each attenuation and diffuse function.
      "diffuse 0", "diffuse 1", "diffuse 2", "attenuation 0", "attenuation 1", "attenuation 2",
      "attenuation 3", "point attenuation, plain distance",
      "point attenuation, normalized distance", "no lights", "lights 0-3", "lights 4-7",
      "ambient from the vertex", "ambient from the register", "unlit channel part",
      "alpha material from another source",
      // Wide lines and points with texture offsets.
      "wide lines with texture offsets", "large points with texture offsets"};
  for (const std::string& branch : expected)
    EXPECT_TRUE(scene.branches.contains(branch)) << branch;
}
} // namespace
