#pragma once

#include <functional>

#include "Common/CommonTypes.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"

enum class APIType : u32;
enum class PrimitiveType : u32;

// The identity of a geometry shader: one little-endian word.
struct geometry_shader_uid_data
{
  u32 num_texgens : 4; // XF numTexGens; may hold 9-15, so users clamp it
  u32 primitive : 2;   // PrimitiveType of the draw
  u32 : 26;
};
static_assert(sizeof(geometry_shader_uid_data) == 4);

using GeometryShaderUid = ShaderUid<geometry_shader_uid_data>;

// From the XF texgen count and the draw's primitive; called once per draw.
GeometryShaderUid GetGeometryShaderUid(PrimitiveType primitive_type);

// True when the host needs no geometry shader for the identity: triangles with stereo rendering
// and wireframe both off in the active configuration.
bool IsGeometryPassthrough(const GeometryShaderUid& uid);

// The 27 identities compiled ahead of time: triangle strips (plain triangles when the backend
// cannot restart primitives), lines and points, each with 0 to 8 texgens.
void EnumerateGeometryShaderUids(const std::function<void(const GeometryShaderUid&)>& callback);

// GLSL text for OpenGL and Vulkan, HLSL for every other API.
ShaderCode GenerateGeometryShaderCode(APIType api_type, const ShaderHostConfig& host_config,
                                      const geometry_shader_uid_data* uid_data);
