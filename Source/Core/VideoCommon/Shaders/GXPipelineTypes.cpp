#include "VideoCommon/Shaders/GXPipelineTypes.h"

#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
// Whether the attribute's bytes are ones a vertex loader writes: its flags are read as bools,
// the backends look its format and component count up in tables, and it lies inside the vertex.
bool IsLoadable(const VertexAttribute& attribute, int stride)
{
  u8 enable;
  u8 integer;
  std::memcpy(&enable, &attribute.enable, 1);
  std::memcpy(&integer, &attribute.integer, 1);
  if (enable > 1 || integer > 1 || attribute.padding[0] != 0 || attribute.padding[1] != 0)
    return false;
  if (enable == 0)
    return true;
  if (static_cast<u32>(attribute.type) > static_cast<u32>(ComponentFormat::InvalidFloat7) ||
      attribute.components < 1 || attribute.components > 4 || attribute.offset < 0)
  {
    return false;
  }
  const s64 size = s64{attribute.components} * GetElementSize(static_cast<u32>(attribute.type));
  return s64{attribute.offset} + size <= stride;
}

bool IsLoadable(const VertexDeclaration& decl)
{
  if (decl.stride < 0 || !IsLoadable(decl.position, decl.stride) ||
      !IsLoadable(decl.posmtx, decl.stride))
  {
    return false;
  }
  const auto all_loadable = [&decl](const auto& attributes)
  {
    for (const VertexAttribute& attribute : attributes)
    {
      if (!IsLoadable(attribute, decl.stride))
        return false;
    }
    return true;
  };
  return all_loadable(decl.normals) && all_loadable(decl.colors) && all_loadable(decl.texcoords);
}

// The state words hold nothing outside their named fields (Generate leaves those bits zero),
// so a word with other bits set was not written by this program.
bool IsValidState(const RasterizationState& rasterization, const DepthState& depth,
                  const BlendingState& blending)
{
  RasterizationState named_rasterization{};
  named_rasterization.cullmode = rasterization.cullmode;
  named_rasterization.primitive = rasterization.primitive;
  DepthState named_depth{};
  named_depth.testenable = depth.testenable;
  named_depth.updateenable = depth.updateenable;
  named_depth.func = depth.func;
  BlendingState named_blending = blending;
  named_blending.hex &= ~(1u << 2);
  named_blending.hex &= (1u << 24) - 1;
  return named_rasterization.hex == rasterization.hex && named_depth.hex == depth.hex &&
         named_blending.hex == blending.hex;
}

// Enumerated fields of the stage identities hold values that name something: the generators
// report anything else like a failed assertion, which a file must not be able to raise.
bool IsValidLighting(const LightingUidBits& lighting)
{
  for (u32 part = 0; part < 4; ++part)
  {
    if (((lighting.diffusefunc >> (2 * part)) & 3) > static_cast<u32>(DiffuseFunc::Clamp))
      return false;
  }
  return true;
}

bool IsValidStage(const VertexShaderUid& uid)
{
  const vertex_shader_uid_data& data = *uid.GetUidData();
  if (data.vs_expand > static_cast<u32>(VertexExpansion::Line) || !IsValidLighting(data.lighting))
    return false;
  for (const auto& texgen : data.texgens)
  {
    if (texgen.inputform > static_cast<u32>(TexInputForm::ABC1) ||
        texgen.texgentype > static_cast<u32>(TexGenType::Color1) ||
        texgen.sourcerow > static_cast<u32>(SourceRow::Tex7))
    {
      return false;
    }
  }
  return true;
}

bool IsValidStage(const PixelShaderUid& uid)
{
  const pixel_shader_uid_data& data = *uid.GetUidData();
  return data.alpha_pretest <= static_cast<u32>(AlphaPretest::Pass) &&
         data.depth_mode <= static_cast<u32>(DepthTestMode::EarlyAlphaIgnored) &&
         IsValidLighting(data.lighting);
}

// The uber identities hold only counts and flags.
bool IsValidStage(const UberShader::VertexShaderUid&)
{
  return true;
}
bool IsValidStage(const UberShader::PixelShaderUid&)
{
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
  if (uid.vertex_format)
    out.vertex_decl = uid.vertex_format->GetVertexDeclaration();
  CopyStagesAndStates(uid, out);
  return out;
}

template <typename Uid, typename Serialized> std::optional<Uid> Deserialize(const Serialized& uid)
{
  if (!IsLoadable(uid.vertex_decl) ||
      !IsValidState(uid.rasterization_state, uid.depth_state, uid.blending_state) ||
      !IsValidStage(uid.vs_uid) || !IsValidStage(uid.ps_uid))
  {
    return std::nullopt;
  }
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
