/*
 * Compiles a vertex descriptor and its attribute formats into a flat list of stage functions, then
 * runs that list once for every guest vertex. Compilation walks the components in guest order and
 * builds the host declaration alongside, so the bytes a stage writes have to match the slot
 * declared for it. Stages receive nothing but the loader: they share the source and destination
 * cursors and the loader's per-vertex counters, which RunVertices sets up. The cursors are
 * globals, so one run has to finish before another loader's run begins.
 */
#include "VideoCommon/Vertex/VertexLoader.h"

#include "Common/Assert.h"
#include "Common/MsgHandler.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"
#include "VideoCommon/Vertex/VertexLoaderUtils.h"
#include "VideoCommon/Vertex/VertexLoader_Color.h"
#include "VideoCommon/Vertex/VertexLoader_Normal.h"
#include "VideoCommon/Vertex/VertexLoader_Position.h"
#include "VideoCommon/Vertex/VertexLoader_TexCoord.h"

namespace VertexLoaderCursors
{
const u8* source = nullptr;
u8* destination = nullptr;
} // namespace VertexLoaderCursors

namespace
{
using namespace VertexLoaderUtils;

// Matrix indices are 6 bits; the host reads this one as an integer.
void PosMtxRead(VertexLoader* loader)
{
  const u32 index = ReadSource<u8>() & 0x3F;
  // The 32-bit value fills all four bytes the declaration reserves for posmtx, which puts the
  // position at offset 4.
  Write(index);
  // m_vertices_left is 0 for the last vertex of a run, so slots 0, 1 and 2 hold the last,
  // second-last and third-last index. A run shorter than three leaves the higher slots as they
  // were.
  if (loader->m_vertices_left < 3)
    VertexLoaderManager::position_matrix_index_cache[loader->m_vertices_left] = index;
}

// A position index of all ones drops the vertex: the next one overwrites it.
void SkipVertex(VertexLoader* loader)
{
  if (!loader->m_skip_vertex)
    return;
  // The earlier stages have moved the cursor a full stride past the vertex's start, so this
  // returns it exactly there. The source cursor stays advanced.
  VertexLoaderCursors::destination -= loader->m_native_vtx_decl.stride;
  ++loader->m_skipped_vertices;
}

float FracScale(u32 bits)
{
  // 8 fraction bits give 1/256 and 0 bits give 1. The shift needs bits below 32.
  return 1.0f / static_cast<float>(1u << bits);
}
} // namespace

VertexLoader::VertexLoader(const VtxDesc& vtx_desc, const VAT& vtx_attr)
    : VertexLoaderBase(vtx_desc, vtx_attr)
{
  CompileVertexTranslator();
  m_position_scale = FracScale(m_VtxAttr.g0.PosFrac());
  for (u32 i = 0; i < 8; ++i)
    m_texcoord_scales[i] = FracScale(m_VtxAttr.GetTexFrac(i));
}

void VertexLoader::WriteCall(TPipelineFunction stage)
{
  // The store has no bounds check: a new kind of stage needs kMaxStages raised with it.
  m_stages[m_stage_count++] = stage;
}

void VertexLoader::CompileVertexTranslator()
{
  const VtxDesc::Low& low = m_VtxDesc.low;
  const VtxDesc::High& high = m_VtxDesc.high;
  const VAT::GroupA& g0 = m_VtxAttr.g0;
  VertexDeclaration& decl = m_native_vtx_decl;
  // nat is the running host offset. A position matrix index, an XYZ position, one normal, one
  // colour and an ST coordinate take it through 4, 16, 28, 32 and 40, and the final value is the
  // stride.
  int nat = 0;

  if (low.PosMatIdx())
  {
    WriteCall(PosMtxRead);
    decl.posmtx = {ComponentFormat::UByte, 4, 0, true, true, {}};
    nat = 4;
  }
  // The guest stores these indices ahead of the position, but the host keeps each inside its
  // texture coordinate's slot. They are therefore only read here, leaving nat alone, and written
  // by the coordinate loop below.
  for (u32 i = 0; i < 8; ++i)
  {
    if (low.TexMatIdx(i))
      WriteCall(VertexLoader_TexCoord::GetTexMtxReadFunction());
  }

  // Nothing else expects position-less vertices; such a descriptor gets a zero position so that
  // every declared byte is still written.
  const int position_components = g0.PosElements() == CoordComponentCount::XYZ ? 3 : 2;
  if (TPipelineFunction stage =
          VertexLoader_Position::GetFunction(low.Position(), g0.PosFormat(), g0.PosElements()))
  {
    WriteCall(stage);
  }
  else
  {
    WriteCall(VertexLoader_Position::GetZeroFunction(g0.PosElements()));
  }
  decl.position = {ComponentFormat::Float, position_components, nat, true, false, {}};
  nat += 4 * position_components;

  if (low.Normal() != VertexComponentFormat::NotPresent)
  {
    TPipelineFunction stage = VertexLoader_Normal::GetFunction(
        low.Normal(), g0.NormalFormat(), g0.NormalElements(), g0.NormalIndex3());
    if (stage == nullptr)
    {
      PanicAlertFmtT(VIDEO, "VertexLoader_Normal::GetFunction({} {} {} {}) returned zero!",
                     static_cast<u32>(low.Normal()), static_cast<u32>(g0.NormalFormat()),
                     static_cast<u32>(g0.NormalElements()), g0.NormalIndex3());
    }
    else
    {
      WriteCall(stage);
    }
    // NTB declares normal, tangent and binormal as three separate vectors, 36 bytes in all.
    const int vectors = g0.NormalElements() == NormalComponentCount::NTB ? 3 : 1;
    for (int v = 0; v < vectors; ++v)
    {
      decl.normals[v] = {ComponentFormat::Float, 3, nat, true, false, {}};
      nat += 12;
    }
  }

  for (u32 i = 0; i < 2; ++i)
  {
    // Type and component count are set for an absent colour too; only offset and enable depend on
    // presence. Declarations are compared by their bytes, so these fields count in every
    // comparison.
    decl.colors[i].type = ComponentFormat::UByte;
    decl.colors[i].components = 4;
    decl.colors[i].integer = false;
    const bool present = low.Color(i) != VertexComponentFormat::NotPresent;
    TPipelineFunction stage =
        VertexLoader_Color::GetFunction(low.Color(i), m_VtxAttr.GetColorFormat(i));
    if (stage != nullptr)
    {
      WriteCall(stage);
    }
    else if (present)
    {
      if (!Common::AssertionAlert("m_VtxDesc.low.Color[i] == VertexComponentFormat::NotPresent",
                                  __FILE__, __LINE__, __func__, __FILE__, __LINE__))
      {
        Common::DebugBreak();
      }
      // The declared slot is still written, so the components after it stay in place.
      WriteCall(VertexLoader_Color::GetZeroFunction());
    }
    else if (i == 0 && low.Color(1) != VertexComponentFormat::NotPresent)
    {
      // Colour 1 reads its own array and slot.
      WriteCall(VertexLoader_Color::GetDummyFunction());
    }
    if (present)
    {
      decl.colors[i].offset = nat;
      decl.colors[i].enable = true;
      nat += 4;
    }
  }

  for (u32 i = 0; i < 8; ++i)
  {
    VertexAttribute& texcoord = decl.texcoords[i];
    texcoord.offset = nat;
    texcoord.type = ComponentFormat::Float;
    texcoord.integer = false;

    const VertexComponentFormat tc = high.TexCoord(i);
    const ComponentFormat format = m_VtxAttr.GetTexFormat(i);
    const TexComponentCount elements = m_VtxAttr.GetTexElements(i);
    if (tc != VertexComponentFormat::NotPresent)
    {
      ASSERT_MSG_WHERE(VIDEO,
                       VertexComponentFormat::Direct <= tc && tc <= VertexComponentFormat::Index16,
                       "Invalid texture coordinates!\n(tc = {})", tc);
      ASSERT_MSG_WHERE(VIDEO, ComponentFormat::UByte <= format && format <= ComponentFormat::Float,
                       "Invalid texture coordinates format!\n(format = {})", format);
      ASSERT_MSG_WHERE(VIDEO, elements == TexComponentCount::S || elements == TexComponentCount::ST,
                       "Invalid number of texture coordinates elements!\n(elements = {})",
                       elements);
      WriteCall(VertexLoader_TexCoord::GetFunction(tc, format, elements));
    }

    if (low.TexMatIdx(i))
    {
      // With a matrix index the slot is three floats whatever the coordinate supplies, even when
      // it is absent: 12 bytes, against 8 for a plain ST and 4 for a plain S.
      texcoord.enable = true;
      texcoord.components = 3;
      nat += 12;
      WriteCall(VertexLoader_TexCoord::GetTexMtxWriteFunction(tc, elements));
    }
    else if (tc != VertexComponentFormat::NotPresent)
    {
      texcoord.enable = true;
      texcoord.components = elements == TexComponentCount::ST ? 2 : 1;
      nat += 4 * texcoord.components;
    }

    if (tc == VertexComponentFormat::NotPresent)
    {
      // A later coordinate must still read its own array and scale.
      bool later_coordinate = false;
      bool later_matrix = false;
      for (u32 j = i + 1; j < 8; ++j)
      {
        later_coordinate |= high.TexCoord(j) != VertexComponentFormat::NotPresent;
        later_matrix |= low.TexMatIdx(j);
      }
      // If only a matrix index follows, the loop goes on without a dummy stage. If nothing
      // follows, it ends and the remaining attributes stay zero-filled.
      if (later_coordinate)
        WriteCall(VertexLoader_TexCoord::GetDummyFunction());
      else if (!later_matrix)
        break;
    }
  }

  if (low.Position() == VertexComponentFormat::Index8 ||
      low.Position() == VertexComponentFormat::Index16)
  {
    // This has to be the last stage because it takes back a whole stride. A direct position has no
    // index that could mark a skip.
    WriteCall(SkipVertex);
  }

  decl.stride = nat;
}

int VertexLoader::RunVertices(const u8* src, u8* dst, int count)
{
  VertexLoaderCursors::source = src;
  VertexLoaderCursors::destination = dst;
  CountLoadedVertices(count);
  m_skipped_vertices = 0;
  for (m_vertices_left = count - 1; m_vertices_left >= 0; --m_vertices_left)
  {
    // These positions apply within one vertex. Without the reset, the second vertex would continue
    // at the coordinate, colour and matrix slots where the first one stopped.
    m_texcoord_index = 0;
    m_color_index = 0;
    m_texmtx_write = 0;
    m_texmtx_read = 0;
    for (std::size_t i = 0; i < m_stage_count; ++i)
      m_stages[i](this);
  }
  // Skipped vertices leave no gaps: 10 guest vertices with 2 skipped give 8 packed host vertices.
  return count - m_skipped_vertices;
}
