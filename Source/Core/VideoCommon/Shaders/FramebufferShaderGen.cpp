/*
 * Builds the source text of the small utility shaders used for copies, clears, pokes, resolves,
 * format conversion and ImGui drawing. Each generator writes its declarations through shared
 * helpers and then appends a body. Stages are generated separately but have to link, so they share
 * one varying scheme: texture coordinates first, then colours, in an interface block when geometry
 * shaders are supported. The z of v_tex0 carries the array layer, set by the vertex or geometry
 * stage and read by the pixel stage. The text depends on the global backend information, and in
 * one case the active configuration, at the moment of the call. Literal braces are doubled because
 * ShaderCode::Write treats its text as a format string.
 */
#include "VideoCommon/Shaders/FramebufferShaderGen.h"

#include <algorithm>
#include <string_view>

#include "Common/Logging/Log.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"
#include "VideoCommon/Shaders/VertexShaderGen.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace FramebufferShaderGen
{
namespace
{
APIType GetAPIType()
{
  return g_backend_info.api_type;
}

// The API without a device compiles nothing, so its texts keep only the bodies.
bool HasDevice()
{
  return GetAPIType() != APIType::Nothing;
}

// Interface blocks need a geometry stage to pass through; without one, loose varyings.
bool UseInterfaceBlocks()
{
  return g_backend_info.bSupportsGeometryShaders;
}

// The std140 layout fixes the offsets, so the order and types of the members must match the data
// the caller uploads. The members arrive as a format argument, so braces in them would not be
// doubled.
void EmitUniformBlock(ShaderCode& code, std::string_view members)
{
  if (!HasDevice())
    return;
  code.Write("UBO_BINDING(std140, 1) uniform PSBlock {{\n{}}};\n", members);
}

// Declares the samplers from start up to but not including end; equal bounds declare none. The
// sampler type also changes the last argument of texelFetch in the bodies: a sample index when
// multisampled, a mip level otherwise.
void EmitSamplerDeclarations(ShaderCode& code, u32 start, u32 end, bool multisampled)
{
  if (!HasDevice())
    return;
  for (u32 i = start; i < end; ++i)
  {
    code.Write("SAMPLER_BINDING({}) uniform {} samp{};\n", i,
               multisampled ? "sampler2DMSArray" : "sampler2DArray", i);
  }
}

// Writes only an expression, without a semicolon, so the caller can place it inside a statement.
// The coordinates are pasted twice and must be a four-component integer value: x, y, layer and mip
// level.
void EmitTextureLoad(ShaderCode& code, u32 n, std::string_view coords)
{
  code.Write("texelFetch(samp{}, ({}).xyz, ({}).w)", n, coords, coords);
}

// The varyings as one interface block at location 0; `instance` names it (with a leading space).
void EmitVaryingBlock(ShaderCode& code, std::string_view direction, u32 num_tex, u32 num_colors,
                      std::string_view instance)
{
  // Blocks of adjacent stages are matched by the block name, so VertexData has to be the same
  // everywhere; the instance name may differ, which lets the geometry shader use v_in and v_out.
  code.Write("VARYING_LOCATION(0) {} VertexData {{\n", direction);
  for (u32 i = 0; i < num_tex; ++i)
    code.Write("  float3 v_tex{};\n", i);
  for (u32 i = 0; i < num_colors; ++i)
    code.Write("  float4 v_col{};\n", i);
  code.Write("}}{};\n", instance);
}

// The varyings in one interface block at location 0, or loose with texture coordinates first.
void EmitVaryings(ShaderCode& code, std::string_view direction, u32 num_tex, u32 num_colors)
{
  // The vertex and pixel stages both come through here, so they make the same choice. In the loose
  // form with one coordinate and one colour, v_tex0 gets location 0 and v_col0 location 1.
  if (UseInterfaceBlocks())
  {
    EmitVaryingBlock(code, direction, num_tex, num_colors, "");
  }
  else
  {
    for (u32 i = 0; i < num_tex; ++i)
      code.Write("VARYING_LOCATION({}) {} float3 v_tex{};\n", i, direction, i);
    for (u32 i = 0; i < num_colors; ++i)
      code.Write("VARYING_LOCATION({}) {} float4 v_col{};\n", num_tex + i, direction, i);
  }
}

// Writes everything up to and including "void main()", so the caller continues with the opening
// brace. The extra text lands at global scope just before main, where the callers put the define
// for the vertex index.
void EmitVertexMainDeclaration(ShaderCode& code, u32 num_tex_inputs, u32 num_color_inputs,
                               bool position_input, u32 num_tex_outputs, u32 num_color_outputs,
                               std::string_view extra_inputs = {})
{
  if (!HasDevice())
    return;

  for (u32 i = 0; i < num_tex_inputs; ++i)
  {
    // The attribute is an enum class without arithmetic, hence the casts to step from the first
    // texture coordinate to the i-th.
    code.Write("ATTRIBUTE_LOCATION({:s}) in float3 rawtex{};\n",
               static_cast<ShaderAttrib>(static_cast<u32>(ShaderAttrib::TexCoord0) + i), i);
  }
  for (u32 i = 0; i < num_color_inputs; ++i)
  {
    code.Write("ATTRIBUTE_LOCATION({:s}) in float4 rawcolor{};\n",
               static_cast<ShaderAttrib>(static_cast<u32>(ShaderAttrib::Color0) + i), i);
  }
  if (position_input)
    code.Write("ATTRIBUTE_LOCATION({:s}) in float4 rawpos;\n", ShaderAttrib::Position);

  EmitVaryings(code, "out", num_tex_outputs, num_color_outputs);

  code.Write("#define opos gl_Position\n");
  code.Write("{}\n", extra_inputs);
  code.Write("void main()\n");
}

// The counts must equal the output counts of the vertex shader this is paired with, or the two
// stages do not link. The output type is a parameter because the depth resolve writes a single
// float.
void EmitPixelMainDeclaration(ShaderCode& code, u32 num_tex_inputs, u32 num_color_inputs,
                              std::string_view output_type, std::string_view extra_vars = {},
                              bool emit_frag_coord = false)
{
  if (!HasDevice())
    return;

  EmitVaryings(code, "in", num_tex_inputs, num_color_inputs);

  code.Write("FRAGMENT_OUTPUT_LOCATION(0) out {} ocol0;\n", output_type);
  code.Write("{}\n", extra_vars);
  // Only for bodies that use the name frag_coord; the others read gl_FragCoord directly.
  if (emit_frag_coord)
    code.Write("#define frag_coord gl_FragCoord\n");
  code.Write("void main()\n");
}

// The clip space of these APIs has y pointing the other way.
void EmitFlip(ShaderCode& code, bool opengl_too)
{
  // Must be written after the body has assigned opos, since it negates the value already there.
  const APIType api = GetAPIType();
  if (api == APIType::Vulkan || (opengl_too && api == APIType::OpenGL))
    code.Write("  opos.y = -opos.y;\n");
}

// A full-screen triangle from the vertex index; v_tex0 runs 0-1 across the screen.
void EmitScreenQuadBody(ShaderCode& code)
{
  // Index 0 gives (0, 0), index 1 gives (2, 0) and index 2 gives (0, 2). The positions become (-1,
  // 1), (3, 1) and (-1, -3), a triangle that covers the whole screen, with the parts beyond it
  // clipped away. Coordinates reach 2 at the far corners, so the visible part spans 0 to 1.
  code.Write("  v_tex0 = float3(float((id << 1) & 2), float(id & 2), 0.0f);\n");
  code.Write(
      "  opos = float4(v_tex0.xy * float2(2.0f, -2.0f) + float2(-1.0f, 1.0f), 0.0f, 1.0f);\n");
}

// The layer and texel of the fragment in a (multisampled) array texture.
void EmitFragmentTexel(ShaderCode& code, std::string_view position)
{
  // Texels are addressed by the fragment's own pixel position, so source and target must line up
  // one to one; only the layer comes from the varyings.
  code.Write("  int layer = int(v_tex0.z);\n");
  code.Write("  int3 coords = int3(int2({}.xy), layer);\n", position);
}
// A pixel shader of array-texture samplers 0 to num_samplers - 1 whose whole body is `body`.
std::string SimplePixelShader(u32 num_samplers, u32 num_tex, u32 num_colors, std::string_view body)
{
  // The body is passed as a format argument, so unlike the text written directly elsewhere it
  // needs no doubled braces.
  ShaderCode code;
  EmitSamplerDeclarations(code, 0, num_samplers, false);
  EmitPixelMainDeclaration(code, num_tex, num_colors, "float4");
  code.Write("{{\n{}}}\n", body);
  return code.GetBuffer();
}
} // namespace

std::string GenerateScreenQuadVertexShader()
{
  ShaderCode code;
  // No vertex attributes are declared: the draw supplies three vertices and the position comes
  // from the index alone.
  EmitVertexMainDeclaration(code, 0, 0, false, 1, 0, "#define id gl_VertexID");
  code.Write("{{\n");
  EmitScreenQuadBody(code);
  EmitFlip(code, true);
  code.Write("}}\n");
  return code.GetBuffer();
}

std::string GenerateTextureCopyVertexShader()
{
  ShaderCode code;
  // Under std140 src_offset sits at byte 0 and src_size at byte 8.
  EmitUniformBlock(code, "  float2 src_offset;\n  float2 src_size;\n");
  EmitVertexMainDeclaration(code, 0, 0, false, 1, 0, "#define id gl_VertexID");
  code.Write("{{\n");
  EmitScreenQuadBody(code);
  // Has to follow the quad body, which derives opos from the unscaled v_tex0. With an offset of
  // 0.25 and a size of 0.5, the visible range 0 to 1 becomes 0.25 to 0.75.
  code.Write("  v_tex0 = float3(src_offset + (src_size * v_tex0.xy), 0.0f);\n");
  EmitFlip(code, true);
  code.Write("}}\n");
  return code.GetBuffer();
}

std::string GenerateClearVertexShader()
{
  ShaderCode code;
  // Under std140 clear_color takes bytes 0 to 15 and clear_depth starts at byte 16.
  EmitUniformBlock(code, "  float4 clear_color;\n  float clear_depth;\n");
  EmitVertexMainDeclaration(code, 0, 0, false, 0, 1, "#define id gl_VertexID");
  code.Write("{{\n");
  code.Write("  float2 coord = float2(float((id << 1) & 2), float(id & 2));\n");
  // The same triangle as the screen quad, but z carries the clear depth. As w is 1, the
  // perspective division leaves that depth unchanged.
  code.Write(
      "  opos = float4(coord * float2(2.0f, -2.0f) + float2(-1.0f, 1.0f), clear_depth, 1.0f);\n");
  code.Write("  v_col0 = clear_color;\n");
  EmitFlip(code, false);
  code.Write("}}\n");
  return code.GetBuffer();
}

std::string GenerateEFBPokeVertexShader()
{
  ShaderCode code;
  EmitVertexMainDeclaration(code, 0, 1, true, 0, 1);
  code.Write("{{\n");
  code.Write("  v_col0 = rawcolor0;\n");
  // The fourth component of the position attribute is the point size, not w, so w is set to 1
  // here. Without large point support the size is ignored.
  code.Write("  opos = float4(rawpos.xyz, 1.0f);\n");
  if (g_backend_info.bSupportsLargePoints)
    code.Write("  gl_PointSize = rawpos.w;\n");
  EmitFlip(code, false);
  code.Write("}}\n");
  return code.GetBuffer();
}

std::string GenerateImGuiVertexShader()
{
  ShaderCode code;
  // The body multiplies pixel positions by this value, so it has to be two divided by the viewport
  // size.
  EmitUniformBlock(code, "  float2 u_rcp_viewport_size_mul2;\n");
  EmitVertexMainDeclaration(code, 1, 1, true, 1, 1);
  code.Write("{{\n");
  code.Write("  v_tex0 = float3(rawtex0.xy, 0.0f);\n");
  code.Write("  v_col0 = rawcolor0;\n");
  // Maps pixels with y growing downwards to clip space. With a uniform of (2/640, 2/480), the
  // position (0, 0) lands on (-1, 1), (320, 240) on (0, 0) and (640, 480) on (1, -1).
  code.Write("  opos = float4(rawpos.x * u_rcp_viewport_size_mul2.x - 1.0f, 1.0f - rawpos.y * "
             "u_rcp_viewport_size_mul2.y, 0.0f, 1.0f);\n");
  EmitFlip(code, false);
  code.Write("}}\n");
  return code.GetBuffer();
}

std::string GenerateColorPixelShader()
{
  return SimplePixelShader(0, 0, 1, "  ocol0 = v_col0;\n");
}

std::string GenerateTextureCopyPixelShader()
{
  // The full v_tex0 is used, so its z selects the layer of the source array.
  return SimplePixelShader(1, 1, 0, "  ocol0 = texture(samp0, v_tex0);\n");
}

std::string GenerateImGuiPixelShader(bool linear_space_output)
{
  // Linear output needs the sRGB-encoded vertex colours decoded first (alpha stays linear).
  if (linear_space_output)
  {
    return SimplePixelShader(1, 1, 1,
                             "  ocol0 = texture(samp0, float3(v_tex0.xy, 0.0)) * pow(v_col0, "
                             "float4(2.2f, 2.2f, 2.2f, 1.0f));\n");
  }
  return SimplePixelShader(1, 1, 1, "  ocol0 = texture(samp0, float3(v_tex0.xy, 0.0)) * v_col0;\n");
}

std::string GenerateEFBRestorePixelShader()
{
  // Colour is expected at sampler 0 and depth at sampler 1. Writing gl_FragDepth replaces the
  // depth of the drawn triangle with the stored one, for the same layer as the colour.
  return SimplePixelShader(2, 1, 0,
                           "  ocol0 = texture(samp0, v_tex0);\n"
                           "  gl_FragDepth = texture(samp1, v_tex0).r;\n");
}

std::string GenerateResolveColorPixelShader(u32 samples)
{
  // A sample count of 0 would divide by zero.
  samples = std::max(samples, 1u);
  // The sample count is baked into the text as loop bound and divisor, so each count needs its own
  // shader. Four samples of 1, 1, 0 and 0 resolve to 0.5.
  ShaderCode code;
  EmitSamplerDeclarations(code, 0, 1, true);
  EmitPixelMainDeclaration(code, 1, 0, "float4");
  code.Write("{{\n");
  EmitFragmentTexel(code, "gl_FragCoord");
  code.Write("  ocol0 = float4(0.0f, 0.0f, 0.0f, 0.0f);\n");
  code.Write("  for (int i = 0; i < {}; i++)\n", samples);
  code.Write("    ocol0 += texelFetch(samp0, coords, i);\n");
  code.Write("  ocol0 /= float({});\n", samples);
  code.Write("}}\n");
  return code.GetBuffer();
}

std::string GenerateResolveDepthPixelShader(u32 samples)
{
  ShaderCode code;
  EmitSamplerDeclarations(code, 0, 1, true);
  EmitPixelMainDeclaration(code, 1, 0, "float");
  code.Write("{{\n");
  EmitFragmentTexel(code, "gl_FragCoord");
  code.Write("  ocol0 = texelFetch(samp0, coords, 0).r;\n");
  code.Write("  for (int i = 1; i < {}; i++)\n", samples);
  code.Write("    ocol0 = min(ocol0, texelFetch(samp0, coords, i).r);\n");
  code.Write("}}\n");
  return code.GetBuffer();
}

std::string GenerateFormatConversionShader(EFBReinterpretType convtype, u32 samples)
{
  // A count of 0 is treated as 1, which selects the plain array sampler and the single fetch
  // below. Sampler type and fetch have to agree, so both follow from this clamped value.
  samples = std::max(samples, 1u);
  ShaderCode code;
  EmitSamplerDeclarations(code, 0, 1, samples > 1);
  EmitPixelMainDeclaration(code, 1, 0, "float4");
  code.Write("{{\n");
  EmitFragmentTexel(code, "gl_FragCoord");
  if (samples == 1)
  {
    // The sampler is not multisampled here, so the final 0 is the mip level, not a sample index.
    code.Write("  float4 val = texelFetch(samp0, coords, 0);\n");
  }
  else if (g_active_config.bSSAA)
  {
    // Per-sample shading: each sample converts its own value.
    code.Write("  float4 val = texelFetch(samp0, coords, gl_SampleID);\n");
  }
  else
  {
    // Without per-sample shading the fragment runs once for its samples, so they are averaged
    // before conversion and receive the same result. The supersampling setting is read while the
    // text is generated, so a changed setting calls for new text.
    code.Write("  float4 val = float4(0.0f, 0.0f, 0.0f, 0.0f);\n");
    code.Write("  for (int i = 0; i < {}; i++)\n", samples);
    code.Write("    val += texelFetch(samp0, coords, i);\n");
    code.Write("  val /= float({});\n", samples);
  }

  switch (convtype)
  {
  case EFBReinterpretType::RGB8ToRGBA6:
    // Regroups the same 24 bits from three 8-bit channels into four 6-bit ones. RGB (255, 0, 129)
    // becomes (63, 48, 2, 1): the low two bits of red lead green, and the low six bits of blue
    // become alpha. Rounding first recovers the exact integers, since a truncated one would
    // disturb neighbouring channels too.
    code.Write("  int4 src8 = int4(round(val * 255.f));\n"
               "  int4 dst6;\n"
               "  dst6.r = src8.r >> 2;\n"
               "  dst6.g = ((src8.r & 0x3) << 4) | (src8.g >> 4);\n"
               "  dst6.b = ((src8.g & 0xF) << 2) | (src8.b >> 6);\n"
               "  dst6.a = src8.b & 0x3F;\n"
               "  ocol0 = float4(dst6) / 63.f;\n");
    break;
  case EFBReinterpretType::RGBA6ToRGB8:
    // The inverse regrouping: (63, 48, 2, 1) returns to RGB (255, 0, 129). The source alpha
    // supplies the low six bits of blue, so the result has no alpha of its own and is written as
    // opaque.
    code.Write("  int4 src6 = int4(round(val * 63.f));\n"
               "  int4 dst8;\n"
               "  dst8.r = (src6.r << 2) | (src6.g >> 4);\n"
               "  dst8.g = ((src6.g & 0xF) << 4) | (src6.b >> 2);\n"
               "  dst8.b = ((src6.b & 0x3) << 6) | src6.a;\n"
               "  dst8.a = 255;\n"
               "  ocol0 = float4(dst8) / 255.f;\n");
    break;
  case EFBReinterpretType::RGB8ToRGB565:
  case EFBReinterpretType::RGBA6ToRGB565:
  case EFBReinterpretType::RGB565ToRGB8:
  case EFBReinterpretType::RGB565ToRGBA6:
    // The colour survives as it is; the target format's precision is applied when it is drawn.
    code.Write("  ocol0 = val;\n");
    break;
  }
  code.Write("}}\n");
  return code.GetBuffer();
}

// Returns an empty string for an unsupported source or target, discarding the text written so far,
// so callers must check for it. The two lists differ: I4 is accepted as a source but not as a
// target.
std::string GenerateTextureReinterpretShader(TextureFormat from_format, TextureFormat to_format)
{
  ShaderCode code;
  EmitSamplerDeclarations(code, 0, 1, false);
  EmitPixelMainDeclaration(code, 1, 0, "float4", "", true);
  code.Write("{{\n");
  code.Write("  int layer = int(v_tex0.z);\n");
  // The last component is the mip level passed to the fetch, the base level here.
  code.Write("  int4 coords = int4(int2(frag_coord.xy), layer, 0);\n");
  code.Write("  float4 temp_value = ");
  EmitTextureLoad(code, 0, "coords");
  code.Write(";\n");

  // Pack the source texel into the guest's bits, then read those bits as the target format.
  switch (from_format)
  {
  case TextureFormat::I4:
    // Only the low four bits are filled, so a wider target reads zeros in its upper bits.
    code.Write("  uint raw_value = uint(temp_value.r * 15.0);\n");
    break;
  case TextureFormat::I8:
  case TextureFormat::C8:
    code.Write("  uint raw_value = uint(temp_value.r * 255.0);\n");
    break;
  case TextureFormat::IA4:
    // Intensity goes to the low nibble and alpha to the high one, the same places the IA4 target
    // reads them from.
    code.Write(
        "  uint raw_value = uint(temp_value.r * 15.0) | (uint(temp_value.a * 15.0) << 4);\n");
    break;
  case TextureFormat::IA8:
    code.Write(
        "  uint raw_value = uint(temp_value.r * 255.0) | (uint(temp_value.a * 255.0) << 8);\n");
    break;
  case TextureFormat::RGB565:
    // Blue takes bits 0 to 4, green 5 to 10 and red 11 to 15. Pure red packs to 0xF800.
    code.Write("  uint raw_value = uint(temp_value.b * 31.0) | (uint(temp_value.g * 63.0) << 5) |\n"
               "                  (uint(temp_value.r * 31.0) << 11);\n");
    break;
  case TextureFormat::RGB5A3:
    // This format has two layouts, told apart by bit 15. Texels above the alpha threshold use five
    // bits per colour with the bit set; the rest use four bits per colour and three of alpha with
    // it clear. An alpha of 6/7 is about 0.857 and so still takes the second form.
    code.Write(
        "  uint raw_value;\n"
        "  if (temp_value.a > 0.878f) {{\n"
        "    raw_value = uint(temp_value.b * 31.0) | (uint(temp_value.g * 31.0) << 5) |\n"
        "                (uint(temp_value.r * 31.0) << 10) | 0x8000u;\n"
        "  }} else {{\n"
        "    raw_value = uint(temp_value.b * 15.0) | (uint(temp_value.g * 15.0) << 4) |\n"
        "                (uint(temp_value.r * 15.0) << 8) | (uint(temp_value.a * 7.0) << 12);\n"
        "  }}\n");
    break;
  default:
    WARN_LOG_FMT(VIDEO, "From format {} is not supported", static_cast<u32>(from_format));
    return {};
  }

  switch (to_format)
  {
  case TextureFormat::I8:
  case TextureFormat::C8:
    // Only the low byte counts. From IA4, full intensity with zero alpha packs to 0x0F and reads
    // back as 15/255, about 0.06, in every channel.
    code.Write("  float orig_inten = float(raw_value & 0xFFu) / 255.0;\n"
               "  ocol0 = float4(orig_inten, orig_inten, orig_inten, orig_inten);\n");
    break;
  case TextureFormat::IA4:
    code.Write("  float orig_inten = float(raw_value & 0xFu) / 15.0;\n"
               "  float orig_alpha = float((raw_value >> 4) & 0xFu) / 15.0;\n"
               "  ocol0 = float4(orig_inten, orig_inten, orig_inten, orig_alpha);\n");
    break;
  case TextureFormat::IA8:
    // A source format of eight bits or fewer leaves the upper byte zero, so its texels come out
    // with alpha 0.
    code.Write("  float orig_inten = float(raw_value & 0xFFu) / 255.0;\n"
               "  float orig_alpha = float((raw_value >> 8) & 0xFFu) / 255.0;\n"
               "  ocol0 = float4(orig_inten, orig_inten, orig_inten, orig_alpha);\n");
    break;
  case TextureFormat::RGB565:
    // The format stores no alpha, so the result is opaque.
    code.Write("  ocol0 = float4(float((raw_value >> 11) & 0x1Fu) / 31.0,\n"
               "                float((raw_value >> 5) & 0x3Fu) / 63.0,\n"
               "                float(raw_value & 0x1Fu) / 31.0, 1.0);\n");
    break;
  case TextureFormat::RGB5A3:
    // Bit 15 of the packed value picks the layout, whichever format it came from. Pure red from
    // RGB565 is 0xF800: the bit is set, and red reads (0xF800 >> 10) & 0x1F = 30, giving 30/31
    // with green and blue at 0.
    code.Write("  if ((raw_value & 0x8000u) != 0u) {{\n"
               "    ocol0 = float4(float((raw_value >> 10) & 0x1Fu) / 31.0,\n"
               "                  float((raw_value >> 5) & 0x1Fu) / 31.0,\n"
               "                  float(raw_value & 0x1Fu) / 31.0, 1.0);\n"
               "  }} else {{\n"
               "    ocol0 = float4(float((raw_value >> 8) & 0xFu) / 15.0,\n"
               "                  float((raw_value >> 4) & 0xFu) / 15.0,\n"
               "                  float(raw_value & 0xFu) / 15.0,\n"
               "                  float((raw_value >> 12) & 0x7u) / 7.0);\n"
               "  }}\n");
    break;
  default:
    WARN_LOG_FMT(VIDEO, "To format {} is not supported", static_cast<u32>(to_format));
    return {};
  }

  code.Write("}}\n");
  return code.GetBuffer();
}

// Draws each triangle twice, once into layer 0 and once into layer 1, passing the varyings through
// but replacing the z of the coordinates with the layer. The counts must match the vertex shader
// in front and the pixel shader behind. For an API that neither branch handles, the result is an
// empty string.
std::string GeneratePassthroughGeometryShader(u32 num_tex, u32 num_colors)
{
  ShaderCode code;
  const APIType api = GetAPIType();
  if (api == APIType::D3D)
  {
    // The vertex record; the output adds the layer.
    const auto members = [&]
    {
      for (u32 i = 0; i < num_tex; ++i)
        code.Write("  float3 tex{} : TEXCOORD{};\n", i, i);
      // Colours continue the numbering after the texture coordinates, the same order the other
      // stages use for their varyings.
      for (u32 i = 0; i < num_colors; ++i)
        code.Write("  float4 color{} : TEXCOORD{};\n", i, num_tex + i);
      code.Write("  float4 position : SV_Position;\n");
    };
    code.Write("struct VS_OUTPUT\n{{\n");
    members();
    code.Write("}};\n");
    code.Write("struct GS_OUTPUT\n{{\n");
    members();
    code.Write("  uint slice : SV_RenderTargetArrayIndex;\n");
    code.Write("}};\n\n");

    // Two layers of three vertices each; more layers would need a larger limit here as well as a
    // longer loop.
    code.Write("[maxvertexcount(6)]\n");
    code.Write("void main(triangle VS_OUTPUT vso[3], inout TriangleStream<GS_OUTPUT> output)\n");
    code.Write("{{\n");
    code.Write("  for (uint slice = 0; slice < 2u; slice++)\n");
    code.Write("  {{\n");
    code.Write("    for (int i = 0; i < 3; i++)\n");
    code.Write("    {{\n");
    code.Write("      GS_OUTPUT gso;\n");
    code.Write("      gso.position = vso[i].position;\n");
    // The incoming z is dropped, and the pixel shader finds the layer to sample there.
    for (u32 i = 0; i < num_tex; ++i)
      code.Write("      gso.tex{} = float3(vso[i].tex{}.xy, float(slice));\n", i, i);
    for (u32 i = 0; i < num_colors; ++i)
      code.Write("      gso.color{} = vso[i].color{};\n", i, i);
    code.Write("      gso.slice = slice;\n");
    code.Write("      output.Append(gso);\n");
    code.Write("    }}\n");
    // Ends the strip after each layer; otherwise the second triangle's vertices would extend the
    // first strip and form extra triangles across both.
    code.Write("    output.RestartStrip();\n");
    code.Write("  }}\n");
    code.Write("}}\n");
  }
  else if (api == APIType::OpenGL || api == APIType::Vulkan)
  {
    code.Write("layout(triangles) in;\nlayout(triangle_strip, max_vertices = 6) out;\n");
    // GLSL does not allow an interface block without members, so with no varyings the blocks are
    // left out, and the loops below write nothing that refers to them.
    if (num_tex > 0 || num_colors > 0)
    {
      EmitVaryingBlock(code, "in", num_tex, num_colors, " v_in[]");
      EmitVaryingBlock(code, "out", num_tex, num_colors, " v_out");
    }
    code.Write("\n");
    code.Write("void main()\n");
    code.Write("{{\n");
    code.Write("  for (int j = 0; j < 2; j++)\n");
    code.Write("  {{\n");
    code.Write("    for (int i = 0; i < 3; i++)\n");
    code.Write("    {{\n");
    // Outputs are undefined after each EmitVertex, so every vertex sets its layer again.
    code.Write("      gl_Layer = j;\n");
    code.Write("      gl_Position = gl_in[i].gl_Position;\n");
    for (u32 i = 0; i < num_tex; ++i)
      code.Write("      v_out.v_tex{} = float3(v_in[i].v_tex{}.xy, float(j));\n", i, i);
    for (u32 i = 0; i < num_colors; ++i)
      code.Write("      v_out.v_col{} = v_in[i].v_col{};\n", i, i);
    code.Write("      EmitVertex();\n");
    code.Write("    }}\n");
    // Separates the two layers' triangles, which would otherwise be joined into a single strip.
    code.Write("    EndPrimitive();\n");
    code.Write("  }}\n");
    code.Write("}}\n");
  }
  return code.GetBuffer();
}
} // namespace FramebufferShaderGen
