#pragma once

#include <functional>

#include "Common/CommonTypes.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"

enum class APIType : u32;

namespace UberShader
{
// The compiled-in part of the vertex uber shader: only the texgen count. All zero before filling.
struct vertex_ubershader_uid_data
{
  u32 num_texgens : 4; // as stored; readers clamp with ClampTexGenCount
  u32 : 28;

  u32 NumTexGens() const { return ClampTexGenCount(num_texgens); }
};
static_assert(sizeof(vertex_ubershader_uid_data) == 4);

using VertexShaderUid = ShaderUid<vertex_ubershader_uid_data>;

// The identity of the current XF state; on the thread that owns the video state.
VertexShaderUid GetVertexShaderUid();
// Calls `callback` for the texgen counts 0 to 8. An empty callable throws
// std::bad_function_call.
void EnumerateVertexShaderUids(const std::function<void(const VertexShaderUid&)>& callback);
// The text of the identity's vertex uber shader.
ShaderCode GenVertexShader(APIType api_type, const ShaderHostConfig& host_config,
                           const vertex_ubershader_uid_data* uid_data);
} // namespace UberShader
