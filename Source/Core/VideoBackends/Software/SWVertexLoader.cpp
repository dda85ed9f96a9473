/*
 * Turns the batch held in CPU memory into transformed vertices and feeds them one by one to the
 * setup unit. For each index, DrawCurrentBatch clears m_vertex, fills in the default matrix
 * indices, lets ReadVertex overwrite whatever the vertex format supplies, runs the transforms and
 * pushes the result. That order matters, because ReadVertex leaves most absent attributes as it
 * found them. The upload overrides do nothing, as vertices and indices are read straight from the
 * CPU buffers.
 */
#include "VideoBackends/Software/SWVertexLoader.h"

#include <algorithm>
#include <cstring>

#include "Common/Assert.h"
#include "Common/SaturatingCast.h"
#include "VideoBackends/Software/Rasterizer.h"
#include "VideoBackends/Software/TransformUnit.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace Software
{
namespace
{
using OpcodeDecoder::Primitive;

// Bytes per component; the default case covers float.
u32 ElementSize(ComponentFormat type)
{
  switch (type)
  {
  case ComponentFormat::UByte:
  case ComponentFormat::Byte:
    return 1;
  case ComponentFormat::UShort:
  case ComponentFormat::Short:
    return 2;
  default:
    return 4;
  }
}

// Goes through memcpy because an attribute may start at an address that is not aligned for T.
template <typename T> T Load(const u8* p)
{
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// Integer components are normalised: an unsigned byte of 255 and a signed byte of 127 both become
// 1.0. Floats pass unchanged.
void Store(float* dst, const u8* p, ComponentFormat type)
{
  switch (type)
  {
  case ComponentFormat::UByte:
    *dst = Load<u8>(p) * (1.0f / 255.0f);
    break;
  case ComponentFormat::Byte:
    *dst = Load<s8>(p) * (1.0f / 127.0f);
    break;
  case ComponentFormat::UShort:
    *dst = Load<u16>(p) * (1.0f / 65535.0f);
    break;
  case ComponentFormat::Short:
    *dst = Load<s16>(p) * (1.0f / 32767.0f);
    break;
  default:
    *dst = Load<float>(p);
    break;
  }
}

// Unlike the float overload, this one does not scale: a matrix index streamed as 30.0 is stored as
// 30. Shorts keep their low byte, so 0x0102 becomes 0x02.
void Store(u8* dst, const u8* p, ComponentFormat type)
{
  switch (type)
  {
  case ComponentFormat::UByte:
  case ComponentFormat::Byte:
    *dst = Load<u8>(p);
    break;
  case ComponentFormat::UShort:
  case ComponentFormat::Short:
    *dst = static_cast<u8>(Load<u16>(p));
    break;
  default:
    *dst = static_cast<u8>(Common::SaturatingCast<s32>(Load<float>(p)));
    break;
  }
}

// Reads up to `components` values, starting at component `first` of the attribute. A disabled
// attribute leaves dst untouched, and callers rely on that to keep defaults they have already set.
template <typename T>
void ReadAttribute(T* dst, const u8* vertex, const VertexAttribute& format, int first,
                   int components, bool reverse)
{
  if (!format.enable)
    return;
  const u32 size = ElementSize(format.type);
  const u8* p = vertex + format.offset + static_cast<u32>(first) * size;
  // What the format holds after `first`, capped at what the caller wants. It may be zero or
  // negative, and then the loop reads nothing and the fill below supplies every value.
  const int n = std::min(format.components - first, components);
  int i = 0;
  for (; i < n; ++i)
  {
    // Reversed, component 0 lands in the last slot: R, G, B, A is stored as A, B, G, R.
    Store(&dst[reverse ? components - 1 - i : i], p, format.type);
    p += size;
    ASSERT_MSG(VIDEO, !format.integer || (format.type < ComponentFormat::Float),
               "only non-float values are allowed to be streamed as integer");
  }
  // Components the format lacks become 0, except that index 3 becomes 1; a two-component position
  // gets z = 0.
  for (; i < components; ++i)
    dst[reverse ? components - 1 - i : i] = static_cast<T>(i == 3 ? 1 : 0);
}

// The setup unit's code of the batch's host primitive class.
u32 SetupPrimitive(PrimitiveType type)
{
  switch (type)
  {
  case PrimitiveType::Points:
    return static_cast<u32>(Primitive::GX_DRAW_POINTS);
  case PrimitiveType::Lines:
    return static_cast<u32>(Primitive::GX_DRAW_LINES);
  case PrimitiveType::Triangles:
    return static_cast<u32>(Primitive::GX_DRAW_TRIANGLES);
  case PrimitiveType::TriangleStrip:
    return static_cast<u32>(Primitive::GX_DRAW_TRIANGLE_STRIP);
  default:
    return static_cast<u32>(Primitive::GX_DRAW_QUADS);
  }
}

// On a little-endian host 0x11223344 is stored as 44, 33, 22, 11, the same order that a reversed
// colour read gives.
void CopyColor(std::array<u8, 4>& dst, u32 rgba)
{
  // The register's memory image: bytes A, B, G, R.
  std::memcpy(dst.data(), &rgba, sizeof(rgba));
}
} // namespace

void ReadVertexAttribute(float* dst, const u8* vertex, const VertexAttribute& format, int first,
                         int components, bool reverse)
{
  ReadAttribute(dst, vertex, format, first, components, reverse);
}

void ReadVertexAttribute(u8* dst, const u8* vertex, const VertexAttribute& format, int first,
                         int components, bool reverse)
{
  ReadAttribute(dst, vertex, format, first, components, reverse);
}

bool SWVertexLoader::Initialize(VideoCommon::ConsoleServices& console)
{
  // Only the address is kept, so the console services must outlive this object. ReadVertex takes
  // the cached normals from them.
  m_console = &console;
  return VertexManagerBase::Initialize(console);
}

VertexManagerBase::WritableRegion
SWVertexLoader::PrepareForAdditionalData(OpcodeDecoder::Primitive primitive, u32 count, u32 stride,
                                         bool /*cull_all*/)
{
  // Every vertex is drawn from CPU memory here, so nothing is culled ahead.
  return VertexManagerBase::PrepareForAdditionalData(primitive, count, stride, false);
}

void SWVertexLoader::UploadUtilityUniforms(const void*, u32) {}

// Returns false and leaves the output pointer unwritten, so a caller must not use an offset from
// it.
bool SWVertexLoader::UploadTexelBuffer(const void*, u32, TexelBufferFormat, u32*)
{
  return false;
}

bool SWVertexLoader::UploadTexelBuffer(const void*, u32, TexelBufferFormat, u32*, const void*, u32,
                                       TexelBufferFormat, u32*)
{
  return false;
}

void SWVertexLoader::UploadUniforms() {}

// Fills m_vertex from one vertex of the batch. The caller must have cleared it and set the default
// matrix indices; an index past the buffer returns early and leaves exactly those values.
void SWVertexLoader::ReadVertex(const VertexDeclaration& declaration, u32 index)
{
  // A negative stride counts as 0, since a plain cast would make it huge. The offset is then
  // computed in 64 bits, so a large index cannot wrap round and pass the bounds test.
  const u32 stride = static_cast<u32>(std::max(declaration.stride, 0));
  // The index generator only names vertices of the batch; anything else (a restart index)
  // would point past the buffer and is read as nothing.
  if (u64{index} * stride + stride > MAXVBUFFERSIZE)
    return;
  const u8* vertex = m_cpu_vertex_buffer.get() + u64{index} * stride;

  ReadVertexAttribute(m_vertex.position.data(), vertex, declaration.position, 0, 3, false);

  for (u32 i = 0; i < 3; ++i)
    ReadVertexAttribute(m_vertex.normal[i].data(), vertex, declaration.normals[i], 0, 3, false);
  if (m_console)
  {
    const VertexShaderConstants& constants = m_console->GetVertexShaderManager().constants;
    // Listed in the order of declaration.normals, as one index serves both arrays.
    const std::array<const float4*, 3> cached = {&constants.cnormal, &constants.ctangent,
                                                 &constants.cbinormal};
    for (u32 i = 0; i < 3; ++i)
    {
      // Just the vectors missing from the format take the cached value; the read above left those
      // at zero.
      if (!declaration.normals[i].enable)
        std::copy_n(cached[i]->begin(), 3, m_vertex.normal[i].begin());
    }
  }

  const u32 missing = g_active_config.iMissingColorValue;
  const VertexAttribute& color0 = declaration.colors[0];
  const VertexAttribute& color1 = declaration.colors[1];
  // With both colours present, each fills its own channel. With only the second, its data goes to
  // channel 0 and channel 1 gets the missing colour. With only the first, channel 1 gets the
  // missing colour, and with neither, both do.
  if (color0.enable)
  {
    ReadVertexAttribute(m_vertex.color[0].data(), vertex, color0, 0, 4, true);
    if (color1.enable)
      ReadVertexAttribute(m_vertex.color[1].data(), vertex, color1, 0, 4, true);
    else
      CopyColor(m_vertex.color[1], missing);
  }
  else
  {
    if (color1.enable)
      ReadVertexAttribute(m_vertex.color[0].data(), vertex, color1, 0, 4, true);
    else
      CopyColor(m_vertex.color[0], missing);
    CopyColor(m_vertex.color[1], missing);
  }

  for (u32 i = 0; i < kMaxTexCoords; ++i)
  {
    const VertexAttribute& texcoord = declaration.texcoords[i];
    // Two components are asked for, so a one-component coordinate gets 0 as its second value.
    ReadVertexAttribute(m_vertex.texCoords[i].data(), vertex, texcoord, 0, 2, false);
    // A third component is the coordinate's matrix index, streamed with the vertex.
    if (texcoord.components > 2)
      ReadVertexAttribute(&m_vertex.texMtx[i], vertex, texcoord, 2, 1, false);
  }

  // Replaces the default from xfmem only if the format streams a position matrix index.
  ReadVertexAttribute(&m_vertex.posMtx, vertex, declaration.posmtx, 0, 1, false);
}

// Draws the batch by walking the index buffer. Vertices that share an index are read and
// transformed again each time, as no result is kept between indices.
void SWVertexLoader::DrawCurrentBatch(u32, u32, u32)
{
  const u32 primitive = SetupPrimitive(m_current_primitive_type);
  if (g_bounding_box && g_bounding_box->IsEnabled())
    g_bounding_box->Flush();

  // The setup unit must know the primitive type before it is given the batch's first vertex.
  m_setup_unit.Init(primitive);
  Rasterizer::RefreshTevKonst();

  const NativeVertexFormat* format = VertexLoaderManager::GetCurrentVertexFormat();
  const u16* indices = m_cpu_index_buffer.get();
  const u32 count = m_index_generator.GetIndexLen();
  // Without a vertex format no vertex is read, yet the batch still counts as a drawn object below.
  for (u32 i = 0; format && i < count; ++i)
  {
    // Without this, an attribute missing from the format would keep the previous vertex's value.
    std::memset(static_cast<void*>(&m_vertex), 0, sizeof(m_vertex));
    // Both words pack 6-bit indices from the low end: position, then texture 0 to 3 in the first,
    // texture 4 to 7 in the second. A first word of 0xF03 gives position index 3 and texture 0
    // index 60.
    const u32 mtx_a = xfmem[XFMEM_SETMATRIXINDA];
    const u32 mtx_b = xfmem[XFMEM_SETMATRIXINDB];
    m_vertex.posMtx = static_cast<u8>(mtx_a & 0x3F);
    for (u32 t = 0; t < 4; ++t)
    {
      m_vertex.texMtx[t] = static_cast<u8>(mtx_a >> (6 * (t + 1)) & 0x3F);
      m_vertex.texMtx[t + 4] = static_cast<u8>(mtx_b >> (6 * t) & 0x3F);
    }

    // Comes after the defaults, so that indices streamed with the vertex win over those from
    // xfmem.
    ReadVertex(format->GetVertexDeclaration(), indices[i]);

    // The transforms write straight into the setup unit's slot, so it must be complete before
    // PushVertex hands it over.
    TransformedVertex* out = m_setup_unit.NextVertex();
    TransformUnit::TransformPosition(&m_vertex, out);
    TransformUnit::TransformNormal(&m_vertex, out);
    TransformUnit::TransformColor(&m_vertex, out);
    TransformUnit::TransformTexCoord(&m_vertex, out);

    m_setup_unit.PushVertex();
    ++g_stats.this_frame.num_vertices_loaded;
  }
  ++g_stats.this_frame.num_drawn_objects;
}
} // namespace Software
