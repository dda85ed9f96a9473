#pragma once

#include "Common/CommonTypes.h"
#include "VideoCommon/ShaderGenCommon.h"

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
  // The one colour-copy shader that takes everything above from the copy's mode (all else zero).
  u32 mode_from_constants : 1;
  u32 : 24;
};
#pragma pack()
static_assert(sizeof(UidData) == 8);

using TCShaderUid = ShaderUid<UidData>;

// Reads the active settings and the current EFB pixel format: call it on the GPU thread.
TCShaderUid GetShaderUid(EFBCopyFormat dst_format, bool is_depth_copy, bool is_intensity,
                         bool scale_by_half, float gamma_rcp,
                         const EFBCopyFilterCoefficients& filter_coefficients);

// Where colour copies share one shader, each copy's constants carry its mode: the format in the low
// bits and a bit for each step its own shader would bake in.
constexpr u32 kCopyModeFormatMask = 0xF;
constexpr u32 kCopyModeEfbHasAlpha = 1u << 4;
constexpr u32 kCopyModeIntensity = 1u << 5;
constexpr u32 kCopyModeAllFilterRows = 1u << 6;
constexpr u32 kCopyModeFilterCanOverflow = 1u << 7;
constexpr u32 kCopyModeApplyGamma = 1u << 8;

// On Vulkan every small colour copy (one drawn into the texture cache's shared copy target) runs
// one shader, so that the many small copies of a frame, of whatever format, draw with one
// pipeline. Depth copies, large ones (the XFB: each step they skip costs nothing there) and every
// copy elsewhere run the shader of their own uid.
bool SharesColourCopyShader(APIType api_type);
// The uid of the shader that runs a copy of the uid GetShaderUid gave.
TCShaderUid GetRunningShaderUid(APIType api_type, const TCShaderUid& uid, bool small_copy);
// The mode of a copy, for the copy_mode member of its constants.
u32 GetCopyMode(const UidData& uid);

// On Vulkan without a stereo geometry shader, the copy shaders read their constants from an array
// of entries kIndexedConstantsStride bytes apart, the copy's entry chosen by the draw's first
// instance: the backend binds the buffer once for a run of copies and draws each copy with the
// index of its entry. Elsewhere they read one block at the bound offset.
constexpr u32 kIndexedConstantsStride = 64;
constexpr u32 kIndexedConstantsEntries = 256;
bool IndexesConstants(APIType api_type);

ShaderCode GenerateVertexShader(APIType api_type);
ShaderCode GeneratePixelShader(APIType api_type, const UidData* uid_data);
} // namespace TextureConverterShaderGen

using TCShaderUid = TextureConverterShaderGen::TCShaderUid;
