/*
 * Builds the key and the text of the shaders that copy an EFB rectangle into a host texture.
 * GetShaderUid reduces a copy and the current settings to a format and a few bits;
 * GeneratePixelShader turns that key into a shader that samples the EFB, filters one or three
 * rows, lets the shared copy tail finish the bytes and writes the channels the destination format
 * keeps. Both generators emit the same uniform block and coordinate declaration through shared
 * helpers, so the vertex and pixel stages agree.
 */
#include "VideoCommon/Shaders/TextureConverterShaderGen.h"

#include <cmath>
#include <cstring>

#include "Common/Logging/Log.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Textures/EFBCopyFilterCoefficients.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace TextureConverterShaderGen
{
namespace
{
void WriteUniformBlock(ShaderCode& code)
{
  // The order is a memory layout: under std140, src_offset sits at byte 0, src_size at 8,
  // filter_coefficients at 16, gamma_rcp at 28 in the slot left after the uint3, clamp_tb at 32
  // and pixel_height at 40. The buffer bound here has to use the same offsets.
  code.Write("UBO_BINDING(std140, 1) uniform PSBlock {{\n"
             "  float2 src_offset;\n"
             "  float2 src_size;\n"
             "  uint3 filter_coefficients;\n"
             "  float gamma_rcp;\n"
             "  float2 clamp_tb;\n"
             "  float pixel_height;\n"
             "}};\n");
}

// `direction` is "in" or "out".
void WriteTexCoord(ShaderCode& code, const char* direction)
{
  // Both ends of the interface test the same backend flag, so the vertex output and the pixel
  // input are either both a block or both a plain variable.
  if (g_backend_info.bSupportsGeometryShaders)
    code.Write("VARYING_LOCATION(0) {} VertexData {{\n  float3 v_tex0;\n}};\n", direction);
  else
    code.Write("VARYING_LOCATION(0) {} float3 v_tex0;\n", direction);
}

// The colour each destination format keeps, from the filtered bytes in texcol.
struct CopyOutput
{
  EFBCopyFormat format;
  const char* text;
};
// Masking before the division drops the bits a format can't hold and still maps the largest value
// to 1.0. For R4 a red byte of 0xAB becomes 0xA0, and 160 / 240 gives 0.667, while 0xFF becomes
// 240 / 240.
constexpr CopyOutput s_copy_outputs[] = {
    {EFBCopyFormat::R4, "  float red = float(texcol.r & 0xF0u) / 240.0;\n"
                        "  ocol0 = float4(red, red, red, red);\n"},
    {EFBCopyFormat::R8_1, "  ocol0 = float4(texcol.rrrr) / 255.0;\n"},
    {EFBCopyFormat::R8, "  ocol0 = float4(texcol.rrrr) / 255.0;\n"},
    {EFBCopyFormat::RA4, "  float2 ra = float2(texcol.ra & 0xF0u) / 240.0;\n"
                         "  ocol0 = ra.xxxy;\n"},
    {EFBCopyFormat::RA8, "  ocol0 = float4(texcol.rrra) / 255.0;\n"},
    {EFBCopyFormat::RGB565,
     "  ocol0 = float4(float(texcol.r & 0xF8u) / 248.0, float(texcol.g & 0xFCu) / 252.0,\n"
     "                float(texcol.b & 0xF8u) / 248.0, 1.0);\n"},
    {EFBCopyFormat::RGB5A3,
     "  ocol0 = float4(float3(texcol.rgb & 0xF8u) / 248.0, float(texcol.a & 0xE0u) / 224.0);\n"},
    {EFBCopyFormat::RGBA8, "  ocol0 = float4(texcol) / 255.0;\n"},
    {EFBCopyFormat::A8, "  ocol0 = float4(texcol.aaaa) / 255.0;\n"},
    {EFBCopyFormat::G8, "  ocol0 = float4(texcol.gggg) / 255.0;\n"},
    {EFBCopyFormat::B8, "  ocol0 = float4(texcol.bbbb) / 255.0;\n"},
    {EFBCopyFormat::RG8, "  ocol0 = float4(texcol.rrrg) / 255.0;\n"},
    {EFBCopyFormat::GB8, "  ocol0 = float4(texcol.gggb) / 255.0;\n"},
    {EFBCopyFormat::XFB, "  ocol0 = float4(float3(texcol.rgb) / 255.0, 1.0);\n"},
};

void WriteOutput(ShaderCode& code, EFBCopyFormat format, bool intensity)
{
  for (const CopyOutput& output : s_copy_outputs)
  {
    if (output.format == format)
    {
      code.Write("{}", output.text);
      return;
    }
  }
  ERROR_LOG_FMT(VIDEO, "Unknown copy/intensity color format: {} {}", format, intensity);
  // The fallback format has a row in the table, so this second call finds it and the recursion
  // ends.
  WriteOutput(code, EFBCopyFormat::RGBA8, intensity);
}
} // namespace

TCShaderUid GetShaderUid(EFBCopyFormat dst_format, bool is_depth_copy, bool is_intensity,
                         bool scale_by_half, float gamma_rcp,
                         const EFBCopyFilterCoefficients& filter_coefficients)
{
  TCShaderUid out;
  UidData* const uid = out.GetUidData();

  // Full precision for the colour copies that would otherwise lose bits.
  if (g_active_config.bForceTrueColor && dst_format == EFBCopyFormat::RGB565)
    dst_format = EFBCopyFormat::XFB;
  else if (g_active_config.bForceTrueColor && dst_format == EFBCopyFormat::RGB5A3)
    dst_format = EFBCopyFormat::RGBA8;
  // Stored after the substitution above, so a forced RGB565 copy gets the same format in its key
  // as an XFB copy.
  uid->dst_format = dst_format;

  uid->efb_has_alpha =
      (bpmem[BPMEM_ZCOMPARE] & 7) == static_cast<u32>(PixelFormat::RGBA6_Z24) ? 1 : 0;
  uid->is_depth_copy = is_depth_copy;
  uid->is_intensity = is_intensity;
  uid->scale_by_half = scale_by_half;
  uid->all_copy_filter_coefs_needed = filter_coefficients.UsesNeighbourRows();
  uid->copy_filter_can_overflow = filter_coefficients.CanOverflow();
  // A NaN is not 1.0 either, and its shader applies it.
  uid->apply_gamma = !(gamma_rcp == 1.0f);
  return out;
}

ShaderCode GenerateVertexShader(APIType api_type)
{
  ShaderCode code;
  WriteUniformBlock(code);
  WriteTexCoord(code, "out");
  // One triangle covers the target without a vertex buffer: ids 0, 1 and 2 give (0,0), (2,0) and
  // (0,2), which become the clip positions (-1,1), (3,1) and (-1,-3). The position has to be
  // computed before v_tex0 is remapped to the source rectangle.
  code.Write("#define id gl_VertexID\n"
             "#define opos gl_Position\n"
             "void main() {{\n"
             "  v_tex0 = float3(float((id << 1) & 2), float(id & 2), 0.0);\n"
             "  opos = float4(v_tex0.x * 2.0 - 1.0, v_tex0.y * -2.0 + 1.0, 0.0, 1.0);\n"
             "  v_tex0 = float3(src_offset + (src_size * v_tex0.xy), 0.0);\n");
  // Vulkan's clip space has y pointing down.
  if (api_type == APIType::Vulkan)
    code.Write("  opos.y = -opos.y;\n");
  code.Write("}}\n");
  return code;
}

ShaderCode GeneratePixelShader(APIType, const UidData* uid_data)
{
  const UidData& uid = *uid_data;
  const bool mono_depth = uid.is_depth_copy && g_active_config.bStereoEFBMonoDepth;

  ShaderCode code;
  WriteUniformBlock(code);
  code.Write("SAMPLER_BINDING(0) uniform sampler2DArray samp0;\n\n");
  // The same six bits a channel as a copy to RAM sees, so that a texture read from the copy
  // equals the copy's bytes.
  if (uid.efb_has_alpha && !uid.is_depth_copy)
    TextureConversionShader::WriteEFBBitDepthFunctions(code);

  // The row offset is clamped to clamp_tb, so the neighbour rows of the filter can't come from
  // outside that range.
  code.Write("uint4 SampleEFB(float3 uv, float y_offset) {{\n"
             "  float4 tex_sample = texture(samp0, float3(uv.x, clamp(uv.y + (y_offset * "
             "pixel_height), clamp_tb.x, clamp_tb.y), {}));\n",
             mono_depth ? "0.0" : "uv.z");
  if (uid.is_depth_copy)
  {
    TextureConversionShader::WriteDepthToBytes(code, "tex_sample.x");
  }
  else
  {
    if (uid.efb_has_alpha)
      code.Write("  tex_sample = RGBA8ToRGBA6(tex_sample);\n");
    code.Write("  return uint4(tex_sample * 255.0);\n");
  }
  code.Write("}}\n\n");

  WriteTexCoord(code, "in");
  code.Write("FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;\n"
             "void main() {{\n"
             "  uint4 current_row = SampleEFB(v_tex0, 0.0);\n");
  if (uid.all_copy_filter_coefs_needed)
  {
    code.Write("  uint3 combined_rows = SampleEFB(v_tex0, -1.0).rgb * filter_coefficients[0] +\n"
               "                        current_row.rgb * filter_coefficients[1] +\n"
               "                        SampleEFB(v_tex0, 1.0).rgb * filter_coefficients[2];\n");
  }
  else
  {
    code.Write("  uint3 combined_rows = current_row.rgb * filter_coefficients[1];\n");
  }
  // The shift divides by 64, so coefficients that sum to 64 keep the brightness. Alpha is not
  // filtered and comes from the current row.
  code.Write("  uint4 texcol = uint4(combined_rows >> 6u, {});\n",
             uid.efb_has_alpha ? "current_row.a" : "255u");
  TextureConversionShader::WriteCopyFilterTail(code, uid.copy_filter_can_overflow, uid.apply_gamma,
                                               uid.is_intensity);
  WriteOutput(code, uid.dst_format, uid.is_intensity != 0);
  code.Write("}}\n");
  return code;
}
} // namespace TextureConverterShaderGen
