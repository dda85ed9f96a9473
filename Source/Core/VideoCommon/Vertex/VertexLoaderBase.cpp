/*
 * Works out what a descriptor and an attribute-table entry imply: the guest vertex size, the host
 * component mask and the arrays a run reads through its indices. It also chooses the loader
 * implementation that converts such vertices. The size calculation and the array walk both rely on
 * one guest order, which is matrix index bytes, position, normal, colours, texture coordinates,
 * and a change to one has to be made in the other. The static functions need no loader; the
 * constructor keeps the size and mask for the loader's lifetime.
 */
#include "VideoCommon/Vertex/VertexLoaderBase.h"

#include <algorithm>
#include <bit>

#include "Common/MsgHandler.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Vertex/VertexLoader.h"
#include "VideoCommon/Vertex/VertexLoaderTester.h"
#include "VideoCommon/Vertex/VertexLoaderX64.h"

namespace
{
u32 IndexBytes(VertexComponentFormat field)
{
  // Whatever is not Index8 counts as two bytes, so callers rule out NotPresent and Direct first.
  return field == VertexComponentFormat::Index8 ? 1 : 2;
}

u32 ComponentSize(VertexComponentFormat field, ComponentFormat format, u32 elements)
{
  // The element count matters for direct data alone: three 2-byte elements take 6 bytes inline,
  // but 1 byte when reached through Index8.
  switch (field)
  {
  case VertexComponentFormat::NotPresent:
    return 0;
  case VertexComponentFormat::Direct:
    return GetElementSize(static_cast<u32>(format)) * elements;
  default:
    return IndexBytes(field);
  }
}

u32 ColorSize(VertexComponentFormat field, ColorFormat format)
{
  // Reported whether or not the colour is present.
  const u32 bytes = GetColorFormatBytes(format);
  if (bytes == 0)
  {
    PanicAlertFmtT(VIDEO, "Invalid color format {}", static_cast<u32>(format));
    return 0;
  }
  if (field == VertexComponentFormat::NotPresent)
    return 0;
  return field == VertexComponentFormat::Direct ? bytes : IndexBytes(field);
}
} // namespace

// Members are initialised in declaration order, and the size and mask come before m_VtxAttr and
// m_VtxDesc. They are therefore computed from the arguments, not from those two members.
VertexLoaderBase::VertexLoaderBase(const VtxDesc& vtx_desc, const VAT& vtx_attr)
    : m_vertex_size(GetVertexSize(vtx_desc, vtx_attr)),
      m_native_components(GetNativeComponents(vtx_desc, vtx_attr)), m_VtxAttr(vtx_attr),
      m_VtxDesc(vtx_desc)
{
}

u32 VertexLoaderBase::GetVertexSize(const VtxDesc& vtx_desc, const VAT& vtx_attr)
{
  // The low nine bits flag the matrix indices, one guest byte each: 0x003 is a position matrix
  // index plus the one for coordinate 0, so 2 bytes.
  u32 size = std::popcount(vtx_desc.low.hex & 0x1FF);

  size += ComponentSize(vtx_desc.low.Position(), vtx_attr.g0.PosFormat(),
                        vtx_attr.g0.PosElements() == CoordComponentCount::XYZ ? 3 : 2);

  const VertexComponentFormat normal = vtx_desc.low.Normal();
  const bool ntb = vtx_attr.g0.NormalElements() == NormalComponentCount::NTB;
  // A direct NTB normal holds nine elements, 18 bytes at 2 bytes each. Indexed, it takes one
  // index, or three when NormalIndex3 is set: 2 or 6 bytes with Index16.
  if (normal == VertexComponentFormat::Direct || !ntb || !vtx_attr.g0.NormalIndex3())
    size += ComponentSize(normal, vtx_attr.g0.NormalFormat(), ntb ? 9 : 3);
  else if (normal != VertexComponentFormat::NotPresent)
    size += 3 * IndexBytes(normal);

  for (u32 i = 0; i < 2; ++i)
    size += ColorSize(vtx_desc.low.Color(i), vtx_attr.GetColorFormat(i));

  for (u32 i = 0; i < 8; ++i)
  {
    size += ComponentSize(vtx_desc.high.TexCoord(i), vtx_attr.GetTexFormat(i),
                          vtx_attr.GetTexElements(i) == TexComponentCount::ST ? 2 : 1);
  }
  return size;
}

std::vector<VertexLoaderBase::IndexedArrayRead>
VertexLoaderBase::GetIndexedArrayReads(const VtxDesc& vtx_desc, const VAT& vtx_attr, const u8* data,
                                       u32 count)
{
  // Where each indexed attribute's index lies in a vertex, in the order the loaders read them.
  struct Field
  {
    u32 array;
    u32 offset;
    u32 index_bytes;
    u32 element_bytes;
  };
  std::vector<Field> fields;
  // Starts behind the matrix index bytes. From here the offset has to pass over every present
  // field, direct ones included, or later indices would be read from the wrong bytes.
  u32 offset = std::popcount(vtx_desc.low.hex & 0x1FF);
  const auto add = [&](u32 array, VertexComponentFormat field, u32 direct_bytes, u32 indices)
  {
    if (field == VertexComponentFormat::NotPresent)
      return;
    if (field == VertexComponentFormat::Direct)
    {
      offset += direct_bytes;
      return;
    }
    for (u32 i = 0; i < indices; ++i)
    {
      // direct_bytes doubles as the size of an array element, since the array holds what a direct
      // component would carry inline.
      fields.push_back({array, offset, IndexBytes(field), direct_bytes});
      offset += IndexBytes(field);
    }
  };

  const u32 position_elements = vtx_attr.g0.PosElements() == CoordComponentCount::XYZ ? 3 : 2;
  add(ARRAY_POSITION, vtx_desc.low.Position(),
      ComponentSize(VertexComponentFormat::Direct, vtx_attr.g0.PosFormat(), position_elements), 1);
  const bool ntb = vtx_attr.g0.NormalElements() == NormalComponentCount::NTB;
  const u32 normal_bytes =
      ComponentSize(VertexComponentFormat::Direct, vtx_attr.g0.NormalFormat(), ntb ? 9 : 3);
  // Three indices select the normal, the tangent and the binormal of three records; each read
  // stays inside a whole record's bytes.
  add(ARRAY_NORMAL, vtx_desc.low.Normal(), normal_bytes, ntb && vtx_attr.g0.NormalIndex3() ? 3 : 1);
  for (u32 i = 0; i < 2; ++i)
  {
    // The size's own report of a bad format came with the vertex size.
    add(ARRAY_COLOR0 + i, vtx_desc.low.Color(i), GetColorFormatBytes(vtx_attr.GetColorFormat(i)),
        1);
  }
  for (u32 i = 0; i < 8; ++i)
  {
    const u32 elements = vtx_attr.GetTexElements(i) == TexComponentCount::ST ? 2 : 1;
    add(ARRAY_TEXCOORD0 + i, vtx_desc.high.TexCoord(i),
        ComponentSize(VertexComponentFormat::Direct, vtx_attr.GetTexFormat(i), elements), 1);
  }

  std::vector<IndexedArrayRead> reads;
  if (fields.empty())
    return reads;
  const u32 vertex_size = GetVertexSize(vtx_desc, vtx_attr);
  // Guest indices are big-endian: the bytes 01 02 give 0x0102, which is 258.
  const auto read_index = [](const u8* at, u32 bytes) -> u32
  { return bytes == 1 ? at[0] : (static_cast<u32>(at[0]) << 8) | at[1]; };
  // The position was added first, so if it is indexed it is the front entry.
  const bool position_indexed = fields.front().array == ARRAY_POSITION;
  std::vector<u32> highest(fields.size(), 0);
  // Zero is a valid highest index, so a separate flag tells "index 0 was read" from "nothing was
  // read".
  bool any_read = false;
  for (u32 v = 0; v < count; ++v)
  {
    const u8* vertex = data + static_cast<std::size_t>(v) * vertex_size;
    if (position_indexed)
    {
      const Field& position = fields.front();
      // The skip index must not reach the maximum: Index16 positions 5, 0xFFFF and 9 give 9, not
      // 65535. The vertex's other indices are left out with it.
      const u32 skip = position.index_bytes == 1 ? 0xFF : 0xFFFF;
      if (read_index(vertex + position.offset, position.index_bytes) == skip)
        continue;
    }
    any_read = true;
    for (std::size_t f = 0; f < fields.size(); ++f)
    {
      highest[f] =
          std::max(highest[f], read_index(vertex + fields[f].offset, fields[f].index_bytes));
    }
  }
  if (!any_read)
    return reads;
  // One read per array: the normal's three indices share theirs.
  for (std::size_t f = 0; f < fields.size(); ++f)
  {
    // Fields of one array are neighbours, so looking at the last entry is enough. Normal indices
    // peaking at 4, 9 and 2 become one read with highest index 9.
    if (!reads.empty() && reads.back().array == fields[f].array)
    {
      reads.back().highest_index = std::max(reads.back().highest_index, highest[f]);
      continue;
    }
    reads.push_back({fields[f].array, highest[f], fields[f].element_bytes});
  }
  return reads;
}

u32 VertexLoaderBase::GetNativeComponents(const VtxDesc& vtx_desc, const VAT& vtx_attr)
{
  // The shift lines the nine flags up with VB_HAS_POSMTXIDX and the texture matrix bits after it:
  // 0x003 becomes 0x006.
  u32 components = (vtx_desc.low.hex & 0x1FF) << 1;
  if (vtx_desc.low.Normal() != VertexComponentFormat::NotPresent)
  {
    components |= VB_HAS_NORMAL;
    if (vtx_attr.g0.NormalElements() == NormalComponentCount::NTB)
      components |= VB_HAS_TANGENT | VB_HAS_BINORMAL;
  }
  for (u32 i = 0; i < 2; ++i)
  {
    if (vtx_desc.low.Color(i) != VertexComponentFormat::NotPresent)
      components |= VB_HAS_COL0 << i;
  }
  // A matrix index without a coordinate sets no UV bit, although the host vertex still has a slot
  // for it.
  for (u32 i = 0; i < 8; ++i)
  {
    if (vtx_desc.high.TexCoord(i) != VertexComponentFormat::NotPresent)
      components |= VB_HAS_UV0 << i;
  }
  return components;
}

namespace
{
// The code-generating loader, or null when its code could not be made.
std::unique_ptr<VertexLoaderBase> CreateCodeGeneratingLoader(const VtxDesc& vtx_desc,
                                                             const VAT& vtx_attr)
{
  auto loader = std::make_unique<VertexLoaderX64>(vtx_desc, vtx_attr);
  if (!loader->IsUsable())
    return nullptr;
  return loader;
}
} // namespace

std::unique_ptr<VertexLoaderBase> VertexLoaderBase::Create(const VtxDesc& vtx_desc,
                                                           const VAT& vtx_attr)
{
  // Read only when a loader is created, so an existing loader keeps its kind when the setting
  // changes.
  const int type = g_active_config.iVertexLoaderType;
  if (type == 1)
    return std::make_unique<VertexLoader>(vtx_desc, vtx_attr);

  // Types other than 1 try generated code first. If that fails, the portable loader runs alone,
  // under type 2 as well, because there is nothing to compare it with.
  std::unique_ptr<VertexLoaderBase> generated = CreateCodeGeneratingLoader(vtx_desc, vtx_attr);
  if (!generated)
    return std::make_unique<VertexLoader>(vtx_desc, vtx_attr);
  // Type 2 checks the generated loader against the generic one on every run.
  if (type == 2)
  {
    return std::make_unique<VertexLoaderTester>(std::make_unique<VertexLoader>(vtx_desc, vtx_attr),
                                                std::move(generated), vtx_desc, vtx_attr);
  }
  return generated;
}
