/*
 * Builds the shader text for EFB copies drawn into textures, together with the uid that tells one
 * pixel shader from another. GetShaderUid describes a copy first, GetRunningShaderUid may trade
 * that uid for the shared Vulkan one, and GeneratePixelShader turns the resulting uid into text.
 * GetCopyMode has to be given the copy's own uid, since the shared one no longer holds its
 * details. The baked and the mode-driven shader take the same steps: sample the rows, weigh them,
 * run the filter tail and write the channels of the format.
 */
#include "VideoCommon/TextureConverterShaderGen.h"

#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "Common/Logging/Log.h"
#include "VideoCommon/BPMemory.h"
#include "VideoCommon/EFBCopyFilterCoefficients.h"
#include "VideoCommon/TextureConversionShader.h"
#include "VideoCommon/TextureDecoder.h"
#include "VideoCommon/VideoBackendBase.h"
#include "VideoCommon/VideoConfig.h"

namespace TextureConverterShaderGen
{
namespace
{
// In std140 the members sit at bytes 0, 8, 16, 28, 32, 40 and 44, so the block fills 48 bytes;
// whoever fills the buffer must use these offsets.
void WriteUniformBlock(ShaderCode& code, APIType api_type, ShaderStage stage)
{
  if (!IndexesConstants(api_type))
  {
    code.Write("UBO_BINDING(std140, 1) uniform PSBlock {{\n"
               "  float2 src_offset;\n"
               "  float2 src_size;\n"
               "  uint3 filter_coefficients;\n"
               "  float gamma_rcp;\n"
               "  float2 clamp_tb;\n"
               "  float pixel_height;\n"
               "  uint copy_mode;\n"
               "}};\n");
    return;
  }
  // The members of an entry sit where the single block has them; the padding makes the stride.
  static_assert(kIndexedConstantsStride == 64);
  // The float4 of padding takes an entry from 48 to 64 bytes, the stride the assertion above pins
  // down.
  code.Write("struct CopyConstants {{\n"
             "  float2 c_src_offset;\n"
             "  float2 c_src_size;\n"
             "  uint3 c_filter_coefficients;\n"
             "  float c_gamma_rcp;\n"
             "  float2 c_clamp_tb;\n"
             "  float c_pixel_height;\n"
             "  uint c_copy_mode;\n"
             "  float4 c_padding;\n"
             "}};\n"
             "UBO_BINDING(std140, 1) uniform PSBlock {{\n"
             "  CopyConstants copies[{}];\n"
             "}};\n",
             kIndexedConstantsEntries);
  // A pixel shader has no instance index of its own, so the vertex shader hands it on. It is flat
  // because an integer cannot be interpolated.
  if (stage == ShaderStage::Vertex)
  {
    code.Write("VARYING_LOCATION(1) flat out uint v_copy_index;\n"
               "#define copy_index uint(gl_InstanceIndex)\n");
  }
  else
  {
    code.Write("VARYING_LOCATION(1) flat in uint v_copy_index;\n"
               "#define copy_index v_copy_index\n");
  }
  // The macros let the rest of the shader text use the plain member names, whichever layout was
  // written.
  for (const char* member : {"src_offset", "src_size", "filter_coefficients", "gamma_rcp",
                             "clamp_tb", "pixel_height", "copy_mode"})
    code.Write("#define {0} copies[copy_index].c_{0}\n", member);
}

// `direction` is "in" or "out".
void WriteTexCoord(ShaderCode& code, const char* direction)
{
  // Both stages declare the coordinate here under the same backend flag, so output and input
  // always have the same shape.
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
// Each divisor is the largest value its mask leaves, so a full channel gives exactly 1.0. For R4,
// a red byte of 0xAB keeps 0xA0 and becomes 160 / 240, the same as 10 / 15.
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
      // The text goes in as an argument, not as the format string, so braces in it would not need
      // doubling.
      code.Write("{}", output.text);
      return;
    }
  }
  ERROR_LOG_FMT(VIDEO, "Unknown copy/intensity color format: {} {}", format, intensity);
  // The recursion ends after one step because RGBA8 is in the table.
  WriteOutput(code, EFBCopyFormat::RGBA8, intensity);
}

// The output of every format, chosen by the format in the copy's mode; an unknown format writes
// all channels, as its own shader would.
void WriteOutputOfModeFormat(ShaderCode& code)
{
  code.Write("  switch (copy_mode & {}u) {{\n", kCopyModeFormatMask);
  for (const CopyOutput& output : s_copy_outputs)
  {
    // The braces give each case a scope of its own, as the R4 and RA4 texts declare locals.
    code.Write("  case {}u: {{\n", static_cast<u32>(output.format));
    code.Write("{}", output.text);
    code.Write("  }} break;\n");
  }
  code.Write("  default: {{\n");
  WriteOutput(code, EFBCopyFormat::RGBA8, false);
  code.Write("  }} break;\n"
             "  }}\n");
}

// A copy-mode bit as a condition of the shader.
std::string ModeHas(u32 bit)
{
  return fmt::format("(copy_mode & {}u) != 0u", bit);
}

// Every colour copy in one shader: the steps a colour copy's own shader bakes in from its uid are
// taken here where the mode in its constants asks for them, the same arithmetic either way.
ShaderCode GenerateColourPixelShaderOfMode(APIType api_type)
{
  ShaderCode code;
  WriteUniformBlock(code, api_type, ShaderStage::Pixel);
  code.Write("SAMPLER_BINDING(0) uniform sampler2DArray samp0;\n\n");
  // Written unconditionally, because whether the EFB has alpha is known only when the shader reads
  // the mode.
  TextureConversionShader::WriteEFBBitDepthFunctions(code);
  code.Write("uint4 SampleEFB(float3 uv, float y_offset) {{\n"
             "  float4 tex_sample = texture(samp0, float3(uv.x, clamp(uv.y + (y_offset * "
             "pixel_height), clamp_tb.x, clamp_tb.y), uv.z));\n"
             "  if ({})\n"
             "    tex_sample = RGBA8ToRGBA6(tex_sample);\n"
             "  return uint4(tex_sample * 255.0);\n"
             "}}\n\n",
             ModeHas(kCopyModeEfbHasAlpha));
  WriteTexCoord(code, "in");
  // The weights are in 64ths, which the shift by 6 takes out again: rows of 200 under weights 16,
  // 32 and 16 add up to 12800, and 12800 >> 6 is 200. Alpha is not filtered but comes from the
  // current row, or is 255 when the EFB has none.
  code.Write("FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;\n"
             "void main() {{\n"
             "  uint4 current_row = SampleEFB(v_tex0, 0.0);\n"
             "  uint3 combined_rows;\n"
             "  if ({}) {{\n"
             "    combined_rows = SampleEFB(v_tex0, -1.0).rgb * filter_coefficients[0] +\n"
             "                    current_row.rgb * filter_coefficients[1] +\n"
             "                    SampleEFB(v_tex0, 1.0).rgb * filter_coefficients[2];\n"
             "  }} else {{\n"
             "    combined_rows = current_row.rgb * filter_coefficients[1];\n"
             "  }}\n"
             "  uint4 texcol = uint4(combined_rows >> 6u, ({}) ? current_row.a : 255u);\n",
             ModeHas(kCopyModeAllFilterRows), ModeHas(kCopyModeEfbHasAlpha));
  // The conditions are passed as shader expressions here, while WriteCopyFilterTail takes flags
  // that are settled when the text is generated.
  TextureConversionShader::WriteGuardedCopyFilterTail(code, ModeHas(kCopyModeFilterCanOverflow),
                                                      ModeHas(kCopyModeApplyGamma),
                                                      ModeHas(kCopyModeIntensity));
  WriteOutputOfModeFormat(code);
  code.Write("}}\n");
  return code;
}
} // namespace

// The answer depends on the current host configuration as well as the API, so both shader stages
// and the code that fills and binds the constants must agree on it.
bool IndexesConstants(APIType api_type)
{
  // The stereo geometry shader passes the texture coordinates on, not the index.
  const ShaderHostConfig host = ShaderHostConfig::GetCurrent();
  return api_type == APIType::Vulkan && !(host.stereo && host.backend_geometry_shaders);
}

bool SharesColourCopyShader(APIType api_type)
{
  return api_type == APIType::Vulkan;
}

TCShaderUid GetRunningShaderUid(APIType api_type, const TCShaderUid& uid, bool small_copy)
{
  if (!small_copy || !SharesColourCopyShader(api_type) || uid.GetUidData()->is_depth_copy)
    return uid;
  // Only the mode flag is set, so every small colour copy gets an equal uid and with it the same
  // shader.
  TCShaderUid shared;
  shared.GetUidData()->mode_from_constants = 1;
  return shared;
}

u32 GetCopyMode(const UidData& uid)
{
  // The format takes bits 0 to 3 and the flags start at bit 4: format value 4 with alpha and
  // intensity gives 4 + 16 + 32 = 52. Depth copies have no bit, as they never run the shared
  // shader.
  u32 mode = static_cast<u32>(uid.dst_format) & kCopyModeFormatMask;
  mode |= uid.efb_has_alpha ? kCopyModeEfbHasAlpha : 0;
  mode |= uid.is_intensity ? kCopyModeIntensity : 0;
  mode |= uid.all_copy_filter_coefs_needed ? kCopyModeAllFilterRows : 0;
  mode |= uid.copy_filter_can_overflow ? kCopyModeFilterCanOverflow : 0;
  mode |= uid.apply_gamma ? kCopyModeApplyGamma : 0;
  return mode;
}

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
  // Stored after the true-colour replacement, so the uid names the format whose output is really
  // written. XFB still writes an alpha of 1.0 as RGB565 does, and RGBA8 keeps the alpha that
  // RGB5A3 needs.
  uid->dst_format = dst_format;

  // The low three bits of this register hold the EFB pixel format; RGBA6_Z24 is the one treated as
  // having alpha.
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

// Draws one triangle that covers the whole target without a vertex buffer. Ids 0, 1 and 2 give (0,
// 0), (2, 0) and (0, 2), which become the positions (-1, 1), (3, 1) and (-1, -3). Across the
// visible part the coordinate runs from 0 to 1, so src_offset and src_size map it onto the source
// rectangle.
ShaderCode GenerateVertexShader(APIType api_type)
{
  ShaderCode code;
  WriteUniformBlock(code, api_type, ShaderStage::Vertex);
  WriteTexCoord(code, "out");
  code.Write("#define id gl_VertexID\n"
             "#define opos gl_Position\n"
             "void main() {{\n"
             "  v_tex0 = float3(float((id << 1) & 2), float(id & 2), 0.0);\n"
             "  opos = float4(v_tex0.x * 2.0 - 1.0, v_tex0.y * -2.0 + 1.0, 0.0, 1.0);\n"
             "  v_tex0 = float3(src_offset + (src_size * v_tex0.xy), 0.0);\n");
  // Must match the condition in WriteUniformBlock, which declares v_copy_index only for the
  // indexed layout.
  if (IndexesConstants(api_type))
    code.Write("  v_copy_index = copy_index;\n");
  // Vulkan's clip space has y pointing down.
  if (api_type == APIType::Vulkan)
    code.Write("  opos.y = -opos.y;\n");
  code.Write("}}\n");
  return code;
}

ShaderCode GeneratePixelShader(APIType api_type, const UidData* uid_data)
{
  const UidData& uid = *uid_data;
  if (uid.mode_from_constants)
    return GenerateColourPixelShaderOfMode(api_type);
  // With this setting a depth copy reads layer 0 whichever layer it is drawn for.
  const bool mono_depth = uid.is_depth_copy && g_active_config.bStereoEFBMonoDepth;

  ShaderCode code;
  WriteUniformBlock(code, api_type, ShaderStage::Pixel);
  code.Write("SAMPLER_BINDING(0) uniform sampler2DArray samp0;\n\n");
  // The same six bits a channel as a copy to RAM sees, so that a texture read from the copy
  // equals the copy's bytes.
  if (uid.efb_has_alpha && !uid.is_depth_copy)
    TextureConversionShader::WriteEFBBitDepthFunctions(code);

  // y_offset counts source rows and pixel_height turns it into texture coordinates. The clamp
  // keeps the neighbour rows of the filter inside the bounds in clamp_tb.
  code.Write("uint4 SampleEFB(float3 uv, float y_offset) {{\n"
             "  float4 tex_sample = texture(samp0, float3(uv.x, clamp(uv.y + (y_offset * "
             "pixel_height), clamp_tb.x, clamp_tb.y), {}));\n",
             mono_depth ? "0.0" : "uv.z");
  if (uid.is_depth_copy)
  {
    // This helper has to supply the return statement of SampleEFB, since the depth branch writes
    // none itself.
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
  // When the outer rows carry no weight, two of the three texture reads are left out.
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
  code.Write("  uint4 texcol = uint4(combined_rows >> 6u, {});\n",
             uid.efb_has_alpha ? "current_row.a" : "255u");
  // The tail works on texcol, so it must come after the declaration above and before the output
  // text that reads it.
  TextureConversionShader::WriteCopyFilterTail(code, uid.copy_filter_can_overflow, uid.apply_gamma,
                                               uid.is_intensity);
  WriteOutput(code, uid.dst_format, uid.is_intensity != 0);
  code.Write("}}\n");
  return code;
}
} // namespace TextureConverterShaderGen
