#pragma once

#include <functional>

#include "Common/CommonTypes.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"

enum class APIType : u32;

namespace UberShader
{
// The compiled-in part of the pixel uber shader; everything else is read from the uniforms at
// draw time. One word, all zero before filling.
struct pixel_ubershader_uid_data
{
  u32 num_texgens : 4; // as stored; readers clamp with ClampTexGenCount
  u32 early_depth : 1;
  u32 per_pixel_depth : 1;
  u32 uint_output : 1;
  u32 no_dual_source_blend : 1;
  u32 : 24;

  u32 NumTexGens() const { return ClampTexGenCount(num_texgens); }
};
static_assert(sizeof(pixel_ubershader_uid_data) == 4);

using PixelShaderUid = ShaderUid<pixel_ubershader_uid_data>;

// The identity of the current BP and XF state; on the thread that owns the video state.
PixelShaderUid GetPixelShaderUid();
// Sets or clears the bits the host makes meaningless; applied to every identity before use.
void AdjustPixelShaderUidForHost(APIType api_type, const ShaderHostConfig& host_config,
                                 pixel_ubershader_uid_data* uid_data);
// Calls `callback` once for each of the 108 identities, before host adjustment. An empty
// callable throws std::bad_function_call.
void EnumeratePixelShaderUids(const std::function<void(const PixelShaderUid&)>& callback);
// The text of the (adjusted) identity's pixel uber shader.
ShaderCode GenPixelShader(APIType api_type, const ShaderHostConfig& host_config,
                          const pixel_ubershader_uid_data* uid_data);
} // namespace UberShader
