#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Common/CommonTypes.h"

enum class APIType : u32;
enum class EFBCopyFormat : u32;
enum class PixelFormat : u32;
enum class TextureFormat : u32;
enum class TLUTFormat : u32;
class ShaderCode;

// The key of one EFB-to-RAM encoding shader: everything about a copy that changes its text.
struct EFBCopyParams
{
  PixelFormat efb_format;
  EFBCopyFormat copy_format;
  bool depth;
  bool yuv;
  // The copy filter reads the rows above and below (an outer coefficient is not zero).
  bool all_copy_filter_coefs_needed;
  // The coefficients sum to 128 or more, so the filtered value must wrap.
  bool copy_filter_can_overflow;
  bool apply_gamma;

  bool operator==(const EFBCopyParams&) const = default;
  auto operator<=>(const EFBCopyParams&) const = default;
};

// The element type of the texel buffer a decoding shader reads.
enum class TexelBufferFormat : u32
{
  R8 = 0,
  R16 = 1,
  RGBA8 = 2,
  R32G32 = 3,
  Count = 4,
};

namespace TextureConversionShader
{
// Bytes of one element of the format: 1, 2, 4 or 8.
u32 GetTexelBufferElementSize(TexelBufferFormat format);
// Source texels that make up one 4-byte output pixel of an encoding shader: 1 to 8.
u32 GetEncodedSampleCount(EFBCopyFormat format);

// The pixel shader that writes an EFB rectangle as the guest's tiled bytes, 4 per output pixel
// into a BGRA8 target.
std::string GenerateEncodingShader(const EFBCopyParams& params, APIType api_type);

// The pieces the EFB-to-texture copies share with the encoders. The EFB's own bit depths,
// emulated on a host target that keeps 8 bits per channel: RGBA8ToRGB8, RGBA8ToRGBA6 and
// RGBA8ToRGB565 (float4 in and out, 0..1):
void WriteEFBBitDepthFunctions(ShaderCode& code);
// A depth sample (the named float, 0..1) returned as its 24 bits, high byte in red:
void WriteDepthToBytes(ShaderCode& code, std::string_view depth);
// The filtered bytes in uint4 texcol wrapped, clamped, gamma-corrected and converted to YUV as
// the copy asks.
void WriteCopyFilterTail(ShaderCode& code, bool can_overflow, bool apply_gamma, bool yuv);

// How the GPU decodes one texture format.
struct DecodingShaderInfo
{
  TexelBufferFormat buffer_format;
  u32 palette_size;
  u32 group_size_x;
  u32 group_size_y;
  // One-dimensional dispatch over every texel.
  bool group_flatten;
  const char* shader_body;
};

// The row of the format, or null when the GPU has no decoder for it.
const DecodingShaderInfo* GetDecodingShaderInfo(TextureFormat format);

// Work groups to dispatch for a width x height texture.
std::pair<u32, u32> GetDispatchCount(const DecodingShaderInfo& info, u32 width, u32 height);

// The compute shader that decodes the format into an RGBA8 image; empty when it has no row.
std::string GenerateDecodingShader(TextureFormat format, std::optional<TLUTFormat> palette_format,
                                   APIType api_type);

// The pixel shader that looks the red channel of an index texture up in a palette.
std::string GeneratePaletteConversionShader(TLUTFormat palette_format, APIType api_type);
} // namespace TextureConversionShader
