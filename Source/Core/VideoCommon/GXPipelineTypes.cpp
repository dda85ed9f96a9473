/*
 * Converts pipeline uids between a live form, which points at a vertex format object, and a
 * serialized form, which carries that format's declaration by value. Serializing copies the
 * declaration out of the format; deserializing checks the declaration and then asks
 * VertexLoaderManager for a matching format. One pair of templates serves both the normal and the
 * uber pipelines.
 */
#include "VideoCommon/GXPipelineTypes.h"

#include "VideoCommon/VertexLoaderManager.h"

namespace
{
// Whether the attribute's bytes are ones a vertex loader writes: its flags are read as bools,
// and the backends look its format and component count up in tables.
bool IsLoadable(const VertexAttribute& attribute)
{
  u8 enable;
  u8 integer;
  // Reading a bool whose byte is neither 0 nor 1 is undefined behaviour, so the raw byte is copied
  // out and tested as a number.
  std::memcpy(&enable, &attribute.enable, 1);
  std::memcpy(&integer, &attribute.integer, 1);
  if (enable > 1 || integer > 1)
    return false;
  // A disabled attribute passes whatever its type, count and offset hold, but its integer byte has
  // already been checked.
  if (enable == 0)
    return true;
  // With the unsigned cast, one comparison bounds the type on both sides: a negative value would
  // turn into a huge one and fail.
  return static_cast<u32>(attribute.type) <= static_cast<u32>(ComponentFormat::InvalidFloat7) &&
         attribute.components >= 1 && attribute.components <= 4 && attribute.offset >= 0;
}

bool IsLoadable(const VertexDeclaration& decl)
{
  if (decl.stride < 0 || !IsLoadable(decl.position) || !IsLoadable(decl.posmtx))
    return false;
  for (const VertexAttribute& attribute : decl.normals)
  {
    if (!IsLoadable(attribute))
      return false;
  }
  for (const VertexAttribute& attribute : decl.colors)
  {
    if (!IsLoadable(attribute))
      return false;
  }
  for (const VertexAttribute& attribute : decl.texcoords)
  {
    if (!IsLoadable(attribute))
      return false;
  }
  return true;
}

// Everything but the vertex format is the same in both forms.
template <typename From, typename To> void CopyStagesAndStates(const From& from, To& to)
{
  to.vs_uid = from.vs_uid;
  to.gs_uid = from.gs_uid;
  to.ps_uid = from.ps_uid;
  to.rasterization_state = from.rasterization_state;
  to.depth_state = from.depth_state;
  to.blending_state = from.blending_state;
}

template <typename Serialized, typename Uid> Serialized Serialize(const Uid& uid)
{
  Serialized out;
  // Without a vertex format, vertex_decl stays as the new object was constructed.
  if (uid.vertex_format)
    out.vertex_decl = uid.vertex_format->GetVertexDeclaration();
  CopyStagesAndStates(uid, out);
  return out;
}

template <typename Uid, typename Serialized> std::optional<Uid> Deserialize(const Serialized& uid)
{
  // Has to come before the lookup, so that a rejected declaration gives nullopt and never reaches
  // the vertex loader code.
  if (!IsLoadable(uid.vertex_decl))
    return std::nullopt;
  Uid out;
  out.vertex_format = VertexLoaderManager::GetOrCreateMatchingFormat(uid.vertex_decl);
  CopyStagesAndStates(uid, out);
  return out;
}
} // namespace

SerializedGXPipelineUid SerializePipelineUid(const GXPipelineUid& uid)
{
  return Serialize<SerializedGXPipelineUid>(uid);
}

SerializedGXUberPipelineUid SerializePipelineUid(const GXUberPipelineUid& uid)
{
  return Serialize<SerializedGXUberPipelineUid>(uid);
}

std::optional<GXPipelineUid> DeserializePipelineUid(const SerializedGXPipelineUid& uid)
{
  return Deserialize<GXPipelineUid>(uid);
}

std::optional<GXUberPipelineUid> DeserializePipelineUid(const SerializedGXUberPipelineUid& uid)
{
  return Deserialize<GXUberPipelineUid>(uid);
}
