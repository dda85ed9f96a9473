/*
 * Prepares the global register arrays for flat-shaded drawing, pushes draws through the transform
 * and setup units, and reads the result straight from the EFB planes. SetUp saves xfmem and bpmem
 * and TearDown puts them back, so a test may change registers freely. Run writes a draw's
 * registers before its first vertex.
 */
#include "SoftwareRenderFixture.h"

#include <bit>
#include <cstring>
#include <utility>

#include "VideoBackends/Software/Clipper.h"
#include "VideoBackends/Software/Rasterizer.h"
#include "VideoBackends/Software/SWEfbInterface.h"
#include "VideoBackends/Software/TransformUnit.h"
#include "VideoBackends/Software/VertexRecords.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"

namespace SoftwareRender
{
namespace Efb = Software::EfbInterface;

InputVertex At(float px, float py, float z, u32 rgba)
{
  // Inverts the viewport: pixel (320, 264) maps to (0, 0), and px = 10 to -310 / 320 = -0.96875. Y
  // is flipped, so row 0 becomes +1.
  return {(px - 320.0f) / 320.0f, (264.0f - py) / 264.0f, z, rgba};
}

Draw Primitives(std::vector<InputVertex> vertices, OpcodeDecoder::Primitive primitive)
{
  Draw draw;
  draw.primitive = primitive;
  draw.vertices = std::move(vertices);
  return draw;
}

void SoftwareRenderTest::SetUp()
{
  VideoFixture::SetUp();
  m_saved_xf.assign(xfmem.begin(), xfmem.end());
  m_saved_bp = bpmem;
  xfmem.fill(0);
  bpmem.fill(0);
  // Has to follow the two fills, which would otherwise erase the state it sets.
  FlatShaded::Apply(bpmem, xfmem);

  Software::Clipper::Init();
  Software::Rasterizer::Init(*m_console);
}

void SoftwareRenderTest::TearDown()
{
  std::copy(m_saved_xf.begin(), m_saved_xf.end(), xfmem.begin());
  bpmem = m_saved_bp;
  VideoFixture::TearDown();
}

void SoftwareRenderTest::ApplyRegisters(const Draw& draw)
{
  bpmem[BPMEM_GENMODE] = draw.genmode;
  bpmem[BPMEM_ZMODE] = draw.zmode;
  bpmem[BPMEM_ZCOMPARE] = draw.zcompare;
  bpmem[BPMEM_LINEPTWIDTH] = draw.lineptwidth;
  bpmem[BPMEM_SCISSORTL] = draw.scissor_tl;
  bpmem[BPMEM_SCISSORBR] = draw.scissor_br;
  bpmem[BPMEM_SCISSOROFFSET] = draw.scissor_offset;
  xfmem[XFMEM_CLIPDISABLE] = draw.clip_disable;
  // The registers hold the raw bits of the floats: 1.0f is stored as 0x3F800000.
  for (u32 i = 0; i < 6; ++i)
    xfmem[XFMEM_SETPROJECTION + i] = std::bit_cast<u32>(draw.projection[i]);
  // Comes after the scissor writes, since the list is built from those registers.
  Software::Rasterizer::RebuildScissorList();
}

void SoftwareRenderTest::Run(const Draw& draw)
{
  ApplyRegisters(draw);
  m_setup.Init(static_cast<u32>(draw.primitive));
  for (const InputVertex& in : draw.vertices)
  {
    // Value-initialised, so attributes that InputVertex lacks are zero.
    Software::LoadedVertex vertex{};
    vertex.position = {in.x, in.y, in.z};
    // Bytes A, B, G, R, as 0xRRGGBBAA lies in memory.
    std::memcpy(vertex.color[0].data(), &in.rgba, 4);
    // The slot must be filled completely before PushVertex submits it, because that call takes no
    // vertex of its own.
    Software::TransformedVertex* out = m_setup.NextVertex();
    Software::TransformUnit::TransformPosition(&vertex, out);
    Software::TransformUnit::TransformNormal(&vertex, out);
    Software::TransformUnit::TransformColor(&vertex, out);
    Software::TransformUnit::TransformTexCoord(&vertex, out);
    m_setup.PushVertex();
  }
}

void SoftwareRenderTest::ClearEfb(u32 depth)
{
  std::memset(Efb::PixelPointer(0, 0, false), 0, Efb::PLANE_BYTES);
  u8* plane = Efb::PixelPointer(0, 0, true);
  for (u32 i = 0; i < Efb::EFB_WIDTH * Efb::EFB_HEIGHT; ++i)
  {
    // Depth lies low byte first: 0x123456 is stored as 56 34 12.
    plane[3 * i] = static_cast<u8>(depth);
    plane[3 * i + 1] = static_cast<u8>(depth >> 8);
    plane[3 * i + 2] = static_cast<u8>(depth >> 16);
  }
}

std::vector<u8> SoftwareRenderTest::Plane(bool depth)
{
  const u8* p = Efb::PixelPointer(0, 0, depth);
  // Returns a copy, which later draws leave unchanged.
  return {p, p + Efb::PLANE_BYTES};
}

u32 SoftwareRenderTest::LitPixels()
{
  const std::vector<u8> color = Plane(false);
  u32 count = 0;
  for (std::size_t i = 0; i < color.size(); i += 3)
    count += (color[i] | color[i + 1] | color[i + 2]) != 0 ? 1 : 0;
  return count;
}

u32 SoftwareRenderTest::ColorAt(u32 x, u32 y)
{
  const u8* p = Efb::PixelPointer(static_cast<u16>(x), static_cast<u16>(y), false);
  // Blue is the lowest byte in memory, so bytes 56 34 12 read as 0x123456.
  return p[0] | p[1] << 8 | p[2] << 16;
}
} // namespace SoftwareRender
