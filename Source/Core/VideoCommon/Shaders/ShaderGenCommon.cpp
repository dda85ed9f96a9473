/*
 * Condenses the active settings and backend abilities into one ShaderHostConfig word, and appends
 * to a ShaderCode the text pieces that depend on it. The record's declarations, the stage
 * interface and the member-wise copies rely on the same member names, so a change to one must be
 * carried into the others. WriteVertexShaderEpilogue moves the record `o` into the outputs that
 * WriteStageInterface declared; line or point expansion edits o.pos and therefore belongs before
 * it. No state is kept between calls.
 */
#include "VideoCommon/Shaders/ShaderGenCommon.h"

#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"

// Reads the two globals once and stores plain flags, so the result is a snapshot: a later settings
// change shows up only in a new call, where comparing `bits` reveals it.
ShaderHostConfig ShaderHostConfig::GetCurrent()
{
  const VideoConfig& config = g_active_config;
  const BackendInfo& backend = g_backend_info;
  // The stored setting value, not the computed scale: 1 is native resolution.
  const bool native_resolution = config.iEFBScale == 1;

  // Starts with `bits` at 0, which also keeps the two unnamed bits at 0. Without that, two equal
  // configurations could compare as different, since operator== looks at the whole word.
  ShaderHostConfig host;
  host.msaa = config.iMultisamples > 1;
  // Set only together with msaa. With iMultisamples 4 and bSSAA on, a backend lacking SSAA support
  // gets msaa = 1 and ssaa = 0, and so falls back to centroid interpolation.
  host.ssaa = config.iMultisamples > 1 && config.bSSAA && backend.bSupportsSSAA;
  host.stereo = config.stereo_mode != 0;
  host.wireframe = config.bWireFrame;
  host.per_pixel_lighting = config.bEnablePixelLighting;
  // Rounding is dropped at native resolution, whatever the setting says; every iEFBScale other
  // than 1 counts as non-native.
  host.vertex_rounding = config.bVertexRounding && !native_resolution;
  host.fast_depth_calc = config.bFastDepthCalc;
  host.bounding_box_enabled = config.bBBoxEnable;
  host.backend_dual_source_blend = backend.bSupportsDualSourceBlend;
  host.backend_geometry_shaders = backend.bSupportsGeometryShaders;
  host.backend_early_z = backend.bSupportsEarlyZ;
  host.backend_bbox = backend.bSupportsBBox;
  host.backend_gs_instancing = backend.bSupportsGSInstancing;
  host.backend_clip_control = backend.bSupportsClipControl;
  host.backend_ssaa = backend.bSupportsSSAA;
  host.backend_atomics = backend.bSupportsFragmentStoresAndAtomics;
  host.backend_depth_clamp = backend.bSupportsDepthClamp;
  host.backend_reversed_depth_range = backend.bSupportsReversedDepthRange;
  host.backend_bitfield = backend.bSupportsBitfield;
  host.backend_dynamic_sampler_indexing = backend.bSupportsDynamicSamplerIndexing;
  host.backend_shader_framebuffer_fetch = backend.bSupportsFramebufferFetch;
  host.backend_logic_op = backend.bSupportsLogicOp;
  host.backend_palette_conversion = backend.bSupportsPaletteConversion;
  host.enable_validation_layer = config.bEnableValidationLayer;
  // The custom-size flag below repeats this same condition, so it can only be set when manual
  // sampling is set too.
  host.manual_texture_sampling = !config.bFastTextureSampling;
  // Custom texture sizes only arise from replaced textures, scaled EFB copies and stereo copies.
  host.manual_texture_sampling_custom_texture_sizes =
      !config.bFastTextureSampling &&
      (config.bHiresTextures || (!native_resolution && config.bCopyEFBScaled) ||
       config.stereo_mode != 0);
  host.backend_sampler_lod_bias = backend.bSupportsLodBiasInSampler;
  host.backend_dynamic_vertex_loader = backend.bSupportsDynamicVertexLoader;
  // Without geometry shaders the vertex shader is the only place to expand lines and points.
  host.backend_vs_point_line_expand =
      backend.bSupportsVSLinePointExpand &&
      (!backend.bSupportsGeometryShaders || config.bPreferVSForLinePointExpansion);
  host.backend_gl_layer_in_fs = backend.bSupportsGLLayerInFS;
  return host;
}

// Picks the qualifier from msaa first, then ssaa; `in` matters only for the block form without
// binding layouts. The results are views of string literals, so callers may hold on to them.
std::string_view GetInterpolationQualifier(bool msaa, bool ssaa, bool in_glsl_interface_block,
                                           bool in)
{
  // With one sample per pixel there is nothing to choose between, so ssaa is ignored here.
  if (!msaa)
    return "";

  // Without binding layouts, GLSL interface blocks need the storage qualifier in the same place.
  if (in_glsl_interface_block && !g_backend_info.bSupportsBindingLayout)
  {
    if (ssaa)
      return in ? "sample in" : "sample out";
    return in ? "centroid in" : "centroid out";
  }
  return ssaa ? "sample" : "centroid";
}

namespace
{
// Direct3D's geometry stage matches members to the vertex stage's by semantic.
constexpr std::string_view kSemantic = "TEXCOORD";

// Writes one record member per call, so that qualifier, name, optional semantic and line end keep
// one format. It borrows the ShaderCode and the qualifier text, and both must outlive it. With
// semantics on, type "float3", name "tex", index 1 and semantic index 6 give "float3 tex1 :
// TEXCOORD6;" after the qualifier.
class OutputMemberWriter
{
public:
  OutputMemberWriter(ShaderCode& code, std::string_view qualifier, bool with_semantics)
      : m_code(code), m_qualifier(qualifier), m_with_semantics(with_semantics)
  {
  }

  void Member(std::string_view type, std::string_view name, u32 semantic_index)
  {
    m_code.Write("\t{} {} {}", m_qualifier, type, name);
    End(semantic_index);
  }
  void Member(std::string_view type, std::string_view name, u32 index, u32 semantic_index)
  {
    m_code.Write("\t{} {} {}{}", m_qualifier, type, name, index);
    End(semantic_index);
  }

private:
  // Without semantics the index is dropped, so callers can pass it for every API.
  void End(u32 semantic_index)
  {
    if (m_with_semantics)
      m_code.Write(" : {}{}", kSemantic, semantic_index);
    m_code.Write(";\n");
  }

  ShaderCode& m_code;
  std::string_view m_qualifier;
  bool m_with_semantics;
};
} // namespace

// Declares the members in a fixed order with consecutive semantic indices. Optional members shift
// the ones after them, so both sides of an interface must be generated with the same texgens and
// host flags.
void GenerateVSOutputMembers(ShaderCode& code, APIType api, u32 texgens, ShaderHostConfig host,
                             std::string_view qualifier, ShaderStage stage)
{
  texgens = ClampTexGenCount(texgens);
  OutputMemberWriter writer(code, qualifier, api == APIType::D3D && stage == ShaderStage::Geometry);

  writer.Member("float4", "pos", 0);
  writer.Member("float4", "colors_", 0, 1);
  writer.Member("float4", "colors_", 1, 2);

  // Clip distances take indices 3 and 4 when present; otherwise the texture coordinates move down
  // and start at 3.
  const u32 clip_members = host.backend_geometry_shaders ? 2 : 0;
  if (host.backend_geometry_shaders)
  {
    writer.Member("float", "clipDist", 0, 3);
    writer.Member("float", "clipDist", 1, 4);
  }

  for (u32 i = 0; i < texgens; ++i)
    writer.Member("float3", "tex", i, i + clip_members + 3);

  // `next` plus 3 is the first free semantic index. With 2 texgens and geometry shaders, tex0 and
  // tex1 hold 5 and 6, so next = 4 and clipPos gets 7; Normal and WorldPos then get 8 and 9. With
  // fast depth there is no clipPos, and they get 7 and 8.
  u32 next = texgens + clip_members;
  if (!host.fast_depth_calc)
  {
    writer.Member("float4", "clipPos", next + 3);
    ++next;
  }

  if (host.per_pixel_lighting)
  {
    writer.Member("float3", "Normal", next + 3);
    writer.Member("float3", "WorldPos", next + 4);
  }
}

// Chooses between one block and separate varyings from the host flags alone, so vertex and pixel
// text built with the same configuration pair up. The block takes its lighting members from
// host.per_pixel_lighting, the separate varyings from the parameter.
void WriteStageInterface(ShaderCode& code, APIType api, u32 texgens, ShaderHostConfig host,
                         bool per_pixel_lighting, ShaderStage stage)
{
  const bool in = stage == ShaderStage::Pixel;
  if (host.backend_geometry_shaders)
  {
    code.Write("VARYING_LOCATION(0) {} VertexData {{\n", in ? "in" : "out");
    // Both stages get their member list from the same function, which keeps order and types
    // identical across the interface.
    GenerateVSOutputMembers(code, api, texgens, host,
                            GetInterpolationQualifier(host.msaa, host.ssaa, true, in), stage);
    // The input block has no instance name, so pixel code reads colors_0 or tex0 directly, exactly
    // as with separate varyings. The output block is named `vs`, the name the epilogue assigns to.
    if (in)
      code.Write("}};\n");
    else
      code.Write("}} vs;\n");
    // Only needed where the pixel shader can't read the built-in layer. An integer input must be
    // `flat`, because integers can't be interpolated.
    if (in && host.stereo && !host.backend_gl_layer_in_fs)
      code.Write("flat in int layer;");
    return;
  }
  const std::string_view qualifier = GetInterpolationQualifier(host.msaa, host.ssaa, false, in);
  const std::string_view direction = in ? "in" : "out";
  u32 location = 0;
  // Each call takes the next location, so the order of calls is the interface layout. With 2
  // texgens, full depth calculation and lighting, the colours take 0 and 1, tex0 and tex1 take 2
  // and 3, clipPos 4, Normal 5 and WorldPos 6. Both stages must skip the same members, or later
  // locations stop matching.
  const auto write = [&](std::string_view type, std::string_view name)
  {
    code.Write("VARYING_LOCATION({}) {} {} {} {};\n", location++, qualifier, direction, type, name);
  };
  write("float4", "colors_0");
  write("float4", "colors_1");
  // The formatted name is a temporary that lives until the call ends, which is long enough because
  // the lambda writes it out at once.
  for (u32 i = 0; i < texgens; ++i)
    write("float3", fmt::format("tex{}", i));
  if (!host.fast_depth_calc)
    write("float4", "clipPos");
  if (per_pixel_lighting)
  {
    write("float3", "Normal");
    write("float3", "WorldPos");
  }
}

void AssignVSOutputMembers(ShaderCode& code, std::string_view a, std::string_view b, u32 texgens,
                           ShaderHostConfig host)
{
  // Clamped as in GenerateVSOutputMembers, so that only declared tex members are copied: a count
  // of 12 gives tex0 to tex7 in both.
  texgens = ClampTexGenCount(texgens);
  code.Write("\t{}.pos = {}.pos;\n", a, b);
  code.Write("\t{}.colors_0 = {}.colors_0;\n", a, b);
  code.Write("\t{}.colors_1 = {}.colors_1;\n", a, b);

  for (u32 i = 0; i < texgens; ++i)
    code.Write("\t{}.tex{} = {}.tex{};\n", a, i, b, i);

  if (!host.fast_depth_calc)
    code.Write("\t{}.clipPos = {}.clipPos;\n", a, b);

  if (host.per_pixel_lighting)
  {
    code.Write("\t{}.Normal = {}.Normal;\n", a, b);
    code.Write("\t{}.WorldPos = {}.WorldPos;\n", a, b);
  }

  // The record has these two members only under this flag; copying them otherwise would name
  // undeclared members.
  if (host.backend_geometry_shaders)
  {
    code.Write("\t{}.clipDist0 = {}.clipDist0;\n", a, b);
    code.Write("\t{}.clipDist1 = {}.clipDist1;\n", a, b);
  }
}

void WriteIsNanHeader(ShaderCode& code, APIType api)
{
  if (api == APIType::D3D)
  {
    // Masking off the sign leaves 0x7F800000 for either infinity, and a NaN has the same exponent
    // with a nonzero mantissa, so it is greater: 0x7FC00000 passes, while 0xFF800000 masks to
    // 0x7F800000 and does not. Doubled braces in these strings are format escapes for single ones.
    code.Write("bool orvex_isnan(float f) {{\n"
               "  // Workaround for the HLSL compiler deciding that isnan can never be true and\n"
               "  // optimising away the call, even though the value can actually be NaN\n"
               "  // Just look for the bit pattern that indicates NaN instead\n"
               "  return (floatBitsToInt(f) & 0x7FFFFFFF) > 0x7F800000;\n"
               "}}\n\n");
  }
  else
  {
    code.Write("#define orvex_isnan(f) isnan(f)\n");
  }
}

void WriteBitfieldExtractHeader(ShaderCode& code, APIType, ShaderHostConfig host)
{
  if (host.backend_bitfield)
    return;

  // Shifts the field down to bit 0 and masks the rest: val 0xB4, off 2, size 3 gives 0x2D & 7 = 5.
  code.Write("uint bitfieldExtract(uint val, int off, int size) {{\n"
             "  // This built-in function is only supported in OpenGL 4.0+ and ES 3.1+\n"
             "  // Microsoft's HLSL compiler automatically optimises this to a bitfield extract "
             "instruction.\n"
             "  uint mask = uint((1 << size) - 1);\n"
             "  return uint(val >> off) & mask;\n"
             "}}\n\n");
  // The signed overload extends the field's top bit. For val 0xB4, off 2, size 3 it shifts left by
  // 27, putting the field at the top of the word, then right by 29: the bits 101 come back as -3,
  // not 5.
  code.Write("int bitfieldExtract(int val, int off, int size) {{\n"
             "  // This built-in function is only supported in OpenGL 4.0+ and ES 3.1+\n"
             "  // Microsoft's HLSL compiler automatically optimises this to a bitfield extract "
             "instruction.\n"
             "  return ((val << (32 - size - off)) >> (32 - size));\n"
             "}}\n\n");
}

// Widens a line along one axis only: horizontally if it is steep, vertically otherwise. With
// clinept.x = 320, clinept.y = 240, clinept.z = 2 and `to` = (0.1, 0.3), 72 > 32 holds and the
// offset is (2 / 320, 0). `sign` is pasted in as text before each value, so a non-empty one must
// end in an operator. The text declares `offset` and `to`, so it can appear once per scope.
void WriteLineOffsetCalculation(ShaderCode& code, std::string_view indent0,
                                std::string_view indent1, std::string_view pos_a,
                                std::string_view pos_b, std::string_view sign)
{
  code.Write("{indent0}float2 offset;\n"
             "{indent0}float2 to = abs({pos_a}.xy / {pos_a}.w - {pos_b}.xy / {pos_b}.w);\n"
             "{indent0}if (clinept.y * to.y > clinept.x * to.x) {{\n"
             "{indent1}offset = float2({sign}clinept.z / clinept.x, 0);\n"
             "{indent0}}} else {{\n"
             "{indent1}offset = float2(0, {sign}-clinept.z / clinept.y);\n"
             "{indent0}}}\n",
             fmt::arg("indent0", indent0), fmt::arg("indent1", indent1), fmt::arg("pos_a", pos_a),
             fmt::arg("pos_b", pos_b), fmt::arg("sign", sign));
}

void WriteVSLineExpansion(ShaderCode& code, std::string_view indent, u32 texgens)
{
  texgens = ClampTexGenCount(texgens);
  // other_pos must go through the projection before it is compared with o.pos, which has to be in
  // clip space already. The text also expects is_right to be declared ahead of it.
  code.Write("{0}other_pos = float4(dot(cproj[0], other_pos), dot(cproj[1], other_pos), "
             "dot(cproj[2], other_pos), dot(cproj[3], other_pos));\n"
             "\n"
             "{0}float expand_sign = is_right ? 1.0f : -1.0f;\n",
             indent);
  const std::string indent1 = fmt::format("{}  ", indent);
  WriteLineOffsetCalculation(code, indent, indent1, "o.pos", "other_pos", "expand_sign * ");
  // The offset is measured after the perspective divide; multiplying by w cancels that divide and
  // keeps the width independent of depth.
  code.Write("\n{}o.pos.xy += offset * o.pos.w;\n", indent);
  if (texgens > 0)
  {
    // The zero test also guards the division. Only the right side moves: with ctexoffset[2] = 16,
    // each texgen whose bit is set in ctexoffset[0] gains 1/16 in x there.
    code.Write("{}if ((ctexoffset[2] != 0) && is_right) {{\n", indent);
    code.Write("{}  float texOffset = 1.0 / float(ctexoffset[2]);\n", indent);
    for (u32 i = 0; i < texgens; ++i)
    {
      code.Write("{}  if (((ctexoffset[0] >> {}) & 0x1) != 0)\n", indent, i);
      code.Write("{}    o.tex{}.x += texOffset;\n", indent, i);
    }
    code.Write("{}}}\n", indent);
  }
}

void WriteVSPointExpansion(ShaderCode& code, std::string_view indent, u32 texgens)
{
  texgens = ClampTexGenCount(texgens);
  // Moves each corner diagonally away from the centre, by clinept.w scaled per axis. Bottom
  // corners get a negative y, as Y points up at this stage.
  code.Write("{0}float2 expand_sign = float2(is_right ? 1.0f : -1.0f, is_bottom ? -1.0f : 1.0f);\n"
             "{0}float2 offset = expand_sign * clinept.ww / clinept.xy;\n"
             "{0}o.pos.xy += offset * o.pos.w;\n",
             indent);
  if (texgens > 0)
  {
    // The last line of this text has no line break: the per-texgen lines follow on it.
    code.Write("{0}if (ctexoffset[3] != 0) {{\n"
               "{0}  float texOffsetMagnitude = 1.0f / float(ctexoffset[3]);\n"
               "{0}  float2 texOffset = float2(is_right ? texOffsetMagnitude : 0.0f, is_bottom ? "
               "texOffsetMagnitude : 0.0f);",
               indent);
    for (u32 i = 0; i < texgens; ++i)
    {
      // Points take their enable bits from ctexoffset[1], where lines use ctexoffset[0].
      code.Write("{}  if (((ctexoffset[1] >> {}) & 0x1) != 0)\n", indent, i);
      code.Write("{}    o.tex{}.xy += texOffset;\n", indent, i);
    }
    code.Write("{}}}\n", indent);
  }
}

void WriteVertexShaderEpilogue(ShaderCode& code, APIType api, u32 texgens, ShaderHostConfig host,
                               bool per_pixel_lighting, std::string_view indent,
                               bool nudge_unclamped_depth)
{
  // The distances must be taken before z is remapped below. They keep -w <= z <= 0, and the slight
  // scaling towards 0 leaves a vertex at exactly z = -w with a small positive distance. o.pos.z
  // itself stays unscaled in this branch.
  if (host.backend_depth_clamp)
  {
    // Near and far clipping by distances, so that the host can clamp depth instead.
    code.Write("{0}float clipDepth = o.pos.z * (1.0 - 1e-7);\n"
               "{0}float clipDist0 = clipDepth + o.pos.w;\n"
               "{0}float clipDist1 = -clipDepth;\n",
               indent);
    if (host.backend_geometry_shaders)
      code.Write("{0}o.clipDist0 = clipDist0;\n{0}o.clipDist1 = clipDist1;\n", indent);
  }
  else if (nudge_unclamped_depth)
  {
    code.Write("{}o.pos.z = o.pos.z * (1.0 - 1e-7);\n", indent);
  }
  // The constant term is multiplied by w so that it is still constant after the perspective
  // divide.
  code.Write("{}o.pos.z = o.pos.w * cpixelcenter.w - o.pos.z * cpixelcenter.z;\n", indent);
  // Stretches depth from 0..w to -w..w for hosts fixed to that clip range: 0.25w becomes -0.5w.
  if (!host.backend_clip_control)
    code.Write("{}o.pos.z = o.pos.z * 2.0 - o.pos.w;\n", indent);
  // Flips the axes by sign first, then shifts by the pixel centre, again scaled by w. Both
  // components must be nonzero, as sign(0) is 0 and would collapse that axis.
  code.Write("{0}o.pos.xy *= sign(cpixelcenter.xy * float2(1.0, -1.0));\n"
             "{0}o.pos.xy = o.pos.xy - o.pos.w * cpixelcenter.xy;\n",
             indent);

  // Orthographic vertices (w = 1) snap to whole pixels.
  if (host.vertex_rounding)
  {
    // Comes after the flip and shift, so that the final position is what gets snapped. With
    // cviewport.x = 640, an x of 0.001 is pixel 320.32, rounds to 320 and returns as 0.
    code.Write("{0}if (o.pos.w == 1.0f)\n"
               "{0}{{\n"
               "\tfloat ss_pixel_x = ((o.pos.x + 1.0f) * (cviewport.x * 0.5f));\n"
               "\tfloat ss_pixel_y = ((o.pos.y + 1.0f) * (cviewport.y * 0.5f));\n"
               "\tss_pixel_x = round(ss_pixel_x);\n"
               "\tss_pixel_y = round(ss_pixel_y);\n"
               "\to.pos.x = ((ss_pixel_x / (cviewport.x * 0.5f)) - 1.0f);\n"
               "\to.pos.y = ((ss_pixel_y / (cviewport.y * 0.5f)) - 1.0f);\n"
               "{0}}}\n",
               indent);
  }

  // The same flag selects the block in WriteStageInterface, so `vs` exists exactly when this
  // branch assigns to it.
  if (host.backend_geometry_shaders)
  {
    AssignVSOutputMembers(code, "vs", "o", texgens, host);
  }
  else
  {
    for (u32 i = 0; i < texgens; ++i)
      code.Write("{0}tex{1}.xyz = o.tex{1};\n", indent, i);
    if (!host.fast_depth_calc)
      code.Write("{}clipPos = o.clipPos;\n", indent);
    if (per_pixel_lighting)
      code.Write("{0}Normal = o.Normal;\n{0}WorldPos = o.WorldPos;\n", indent);
    code.Write("{0}colors_0 = o.colors_0;\n{0}colors_1 = o.colors_1;\n", indent);
  }

  // Reads the local distances declared at the top, not the record's, so it works with or without
  // geometry shaders.
  if (host.backend_depth_clamp)
    code.Write("{0}gl_ClipDistance[0] = clipDist0;\n{0}gl_ClipDistance[1] = clipDist1;\n", indent);

  // Vulkan's clip space has Y pointing down.
  if (api == APIType::Vulkan)
    code.Write("{}gl_Position = float4(o.pos.x, -o.pos.y, o.pos.z, o.pos.w);\n", indent);
  else
    code.Write("{}gl_Position = o.pos;\n", indent);
}
