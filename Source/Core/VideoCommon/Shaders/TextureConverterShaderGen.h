#pragma once

#include "Common/CommonTypes.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"

enum class APIType : u32;
enum class EFBCopyFormat : u32;
struct EFBCopyFilterCoefficients;

// The shaders of EFB copies that stay on the host GPU as textures.
namespace TextureConverterShaderGen
{
// Everything about a copy that changes its pixel shader; 8 bytes, unused bits zero.
#pragma pack(1)
struct UidData
{
  EFBCopyFormat dst_format;

  u32 efb_has_alpha : 1;
  u32 is_depth_copy : 1;
  u32 is_intensity : 1;
  u32 scale_by_half : 1;
  u32 all_copy_filter_coefs_needed : 1;
  u32 copy_filter_can_overflow : 1;
  u32 apply_gamma : 1;
  u32 : 25;
};
#pragma pack()
static_assert(sizeof(UidData) == 8);

using TCShaderUid = ShaderUid<UidData>;

// Reads the active settings and the current EFB pixel format: call it on the GPU thread.
TCShaderUid GetShaderUid(EFBCopyFormat dst_format, bool is_depth_copy, bool is_intensity,
                         bool scale_by_half, float gamma_rcp,
                         const EFBCopyFilterCoefficients& filter_coefficients);

ShaderCode GenerateVertexShader(APIType api_type);
ShaderCode GeneratePixelShader(APIType api_type, const UidData* uid_data);
} // namespace TextureConverterShaderGen

using TCShaderUid = TextureConverterShaderGen::TCShaderUid;
