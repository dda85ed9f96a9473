/*
 * Writes shader text that lights the two colour channels, either unrolled for one fixed register
 * state or as a loop that decodes the registers on the GPU. FillLightingUid reduces the four
 * channel registers to LightingUidBits, and the unrolled writers read those bits instead of the
 * registers, so equal bits give equal text. WriteChannelLightingFunctions calls
 * GenerateLightShader for each light in a part's mask, and WriteCustomLightingInputs copies the
 * same lights into `frag_input`. The loop form needs the text of WriteUberLightingFunction ahead
 * of that of WriteUberChannelLighting. The light formulas stand in both forms, so a change to one
 * belongs in the other.
 */
#include "VideoCommon/Shaders/LightingShaderGen.h"

#include <string>

#include <fmt/format.h>

#include "Common/MsgHandler.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"

namespace
{
// The fields of a lighting channel register. The four registers lie in lighting channel index
// order (colour 0, colour 1, alpha 0, alpha 1) from XFMEM_SETCHAN0_COLOR.
struct ChannelField
{
  // First bit and bit count of the field. Field uses the pair on the CPU and FieldText prints it
  // into the shader, so both decode a register the same way.
  u32 shift;
  u32 width;
};
constexpr ChannelField kMatSource{0, 1};
constexpr ChannelField kEnableLighting{1, 1};
constexpr ChannelField kLightsLow{2, 4};
constexpr ChannelField kAmbSource{6, 1};
constexpr ChannelField kDiffuseFunc{7, 2};
constexpr ChannelField kAttnFunc{9, 2};
constexpr ChannelField kLightsHigh{11, 4};

// Shifts the field down and masks it. With kLightsLow, a register of 0x14 gives 0x14 >> 2 = 5,
// which selects lights 0 and 2. The width must stay below 32, or the shift that builds the mask is
// undefined.
constexpr u32 Field(u32 reg, ChannelField field)
{
  return (reg >> field.shift) & ((1u << field.width) - 1);
}

// Lights 0-3 in bits 0-3 and 4-7 in bits 4-7; none while lighting is off.
constexpr u32 FullLightMask(u32 reg)
{
  if (Field(reg, kEnableLighting) == 0)
    return 0;
  // The two halves are not adjacent in the register, so they are joined here. A low field of 3 and
  // a high field of 1 give 0x13: lights 0, 1 and 4.
  return Field(reg, kLightsLow) | (Field(reg, kLightsHigh) << 4);
}

// The per-part fields of an identity, by lighting channel index.
bool MatSourceIsVertex(const LightingUidBits& uid, u32 part)
{
  return ((uid.matsource >> part) & 1) != 0;
}
bool LightingEnabled(const LightingUidBits& uid, u32 part)
{
  return ((uid.enablelighting >> part) & 1) != 0;
}
bool AmbSourceIsVertex(const LightingUidBits& uid, u32 part)
{
  return ((uid.ambsource >> part) & 1) != 0;
}
DiffuseFunc GetDiffuseFunc(const LightingUidBits& uid, u32 part)
{
  // Each part owns two bits. A packed value of 0x24 gives 1 for part 1 (bits 2-3) and 2 for part 2
  // (bits 4-5).
  return static_cast<DiffuseFunc>((uid.diffusefunc >> (2 * part)) & 3);
}
AttenuationFunc GetAttnFunc(const LightingUidBits& uid, u32 part)
{
  return static_cast<AttenuationFunc>((uid.attnfunc >> (2 * part)) & 3);
}
u32 GetLightMask(const LightingUidBits& uid, u32 part)
{
  return (uid.light_mask >> (8 * part)) & 0xFF;
}

// These must match the uniform names in the block the shader declares. The uber writers below
// spell the same names out in their text, so renaming a uniform means changing both places.
constexpr const char* kLightsName = "clights";
constexpr const char* kMaterialsName = "cmtrl";

// The uber loop's test of one register field, as shader text.
std::string FieldText(std::string_view reg, ChannelField field)
{
  // For kLightsLow and "colorreg" the result is "bitfieldExtract(uint(colorreg), 2, 4)".
  return fmt::format("bitfieldExtract({}({}), {}, {})", "uint", reg, field.shift, field.width);
}

// The uber loop's accumulation of one part's lights from its register.
void WriteUberLightLoopHead(ShaderCode& code, std::string_view reg)
{
  // The three lines declare shader locals, so they must land inside a block of their own. The
  // colour and alpha parts each write them within their `if`, which lets both use the same names.
  code.Write("    uint light_mask = {} | ({} << 4u);\n", FieldText(reg, kLightsLow),
             FieldText(reg, kLightsHigh));
  code.Write("    uint attnfunc = {};\n", FieldText(reg, kAttnFunc));
  code.Write("    uint diffusefunc = {};\n", FieldText(reg, kDiffuseFunc));
}
} // namespace

// Combines with OR and does not clear first, so bits left from an earlier call would mix with the
// new ones.
void FillLightingUid(LightingUidBits& uid)
{
  for (u32 part = 0; part < 4; ++part)
  {
    const u32 reg = xfmem[XFMEM_SETCHAN0_COLOR + part];
    // Material source and the enable bit are kept even for an unlit part, because the written text
    // still picks a material and tests the enable bit.
    uid.matsource |= Field(reg, kMatSource) << part;
    uid.enablelighting |= Field(reg, kEnableLighting) << part;
    // The remaining fields have no effect on an unlit part. Leaving them 0 lets register states
    // that differ just there share one identity and one shader.
    if (Field(reg, kEnableLighting) == 0)
      continue;
    uid.ambsource |= Field(reg, kAmbSource) << part;
    uid.diffusefunc |= Field(reg, kDiffuseFunc) << (2 * part);
    uid.attnfunc |= Field(reg, kAttnFunc) << (2 * part);
    uid.light_mask |= FullLightMask(reg) << (8 * part);
  }
}

// Appends the lines that add light `index` to `lacc`. They assign to `ldir`, `attn`, `dist`,
// `dist2`, `cosAttn` and `distAttn` and read `pos` and `_normal`, so they must sit in a function
// that declares these, as WriteChannelLightingFunctions does. Values left by the previous light
// are overwritten before use.
void GenerateLightShader(ShaderCode& code, const LightingUidBits& uid, u32 index, u32 litchan_index,
                         bool alpha)
{
  // The swizzle and the type suffix go together: "rgb" with int3 and float3 for colour, "a" with
  // plain int and float for alpha. A part thereby touches its own components of `lacc` and leaves
  // the other part's sum alone.
  const char* swizzle = alpha ? "a" : "rgb";
  const char* swizzle_components = alpha ? "" : "3";
  const DiffuseFunc diffuse = GetDiffuseFunc(uid, litchan_index);

  switch (GetAttnFunc(uid, litchan_index))
  {
  case AttenuationFunc::None:
  case AttenuationFunc::Directional:
    code.Write("ldir = normalize({}[{}].pos.xyz - pos.xyz);\n", kLightsName, index);
    code.Write("attn = 1.0;\n");
    code.Write("if (length(ldir) == 0.0)\n\t ldir = _normal;\n");
    break;
  case AttenuationFunc::Point:
    code.Write("ldir = normalize({}[{}].pos.xyz - pos.xyz);\n", kLightsName, index);
    code.Write(
        "attn = (dot(_normal, ldir) >= 0.0) ? max(0.0, dot(_normal, {}[{}].dir.xyz)) : 0.0;\n",
        kLightsName, index);
    // `attn` is the cosine between normal and light direction at this point, and both polynomials
    // are evaluated on it: cosatt above the line, distatt below. The distance coefficients are
    // normalised unless the diffuse function is None, a rule the uber function repeats at run
    // time.
    code.Write("cosAttn = {}[{}].cosatt.xyz;\n", kLightsName, index);
    code.Write("distAttn = {}({}[{}].distatt.xyz);\n",
               diffuse == DiffuseFunc::None ? "" : "normalize", kLightsName, index);
    code.Write("attn = max(0.0f, dot(cosAttn, float3(1.0, attn, attn*attn))) / dot(distAttn, "
               "float3(1.0, attn, attn*attn));\n");
    break;
  case AttenuationFunc::Spot:
    // The vector is left unnormalised at first because its squared length feeds the distance
    // polynomial. `attn` then holds the spot cosine, which the next statement replaces by the
    // ratio of the angle and distance polynomials.
    code.Write("ldir = {}[{}].pos.xyz - pos.xyz;\n", kLightsName, index);
    code.Write("dist2 = dot(ldir, ldir);\n"
               "dist = sqrt(dist2);\n"
               "ldir = ldir / dist;\n"
               "attn = max(0.0, dot(ldir, {}[{}].dir.xyz));\n",
               kLightsName, index);
    code.Write(
        "attn = max(0.0, {}[{}].cosatt.x + {}[{}].cosatt.y*attn + {}[{}].cosatt.z*attn*attn) "
        "/ dot({}[{}].distatt.xyz, float3(1.0,dist,dist2));\n",
        kLightsName, index, kLightsName, index, kLightsName, index, kLightsName, index);
    break;
  }

  switch (diffuse)
  {
  case DiffuseFunc::None:
    code.Write("lacc.{} += int{}(round(attn * float{}({}[{}].color.{})));\n", swizzle,
               swizzle_components, swizzle_components, kLightsName, index, swizzle);
    break;
  case DiffuseFunc::Sign:
  case DiffuseFunc::Clamp:
    // Sign and Clamp differ in the text before the dot product: "(" keeps a negative result, so a
    // light behind the surface darkens it, while "max(0.0," cuts it to 0. Both open exactly one
    // parenthesis, which the shared text closes.
    code.Write(
        "lacc.{} += int{}(round(attn * {}dot(ldir, _normal)) * float{}({}[{}].color.{})));\n",
        swizzle, swizzle_components, diffuse == DiffuseFunc::Sign ? "(" : "max(0.0,",
        swizzle_components, kLightsName, index, swizzle);
    break;
  default:
    // Reported like a failed assertion; the light adds nothing and generation goes on.
    Common::AssertionAlert("false", __FILE__, __LINE__, __func__, __FILE__, __LINE__);
    break;
  }

  code.Write("\n");
}

// Writes one function per channel. Each picks material and ambient for colour and alpha, sums the
// enabled lights as integers in 0-255 units, and multiplies the clamped sum with the material.
void WriteChannelLightingFunctions(ShaderCode& code, const LightingUidBits& uid)
{
  for (u32 chan = 0; chan < 2; ++chan)
  {
    const u32 color = chan;
    // Alpha parts follow the two colour parts in the identity, hence + 2. The material index `chan
    // + 2` below has the same value but another meaning: `cmtrl` holds the ambient colours at 0-1
    // and the materials at 2-3.
    const u32 alpha = chan + 2;

    code.Write("vec4 orvex_calculate_lighting_chn{}(vec4 base_color, vec3 pos, vec3 _normal)\n",
               chan);
    code.Write("{{\n");
    code.Write("\tint4 lacc;\n\tvec3 ldir, h, cosAttn, distAttn;\n\tfloat dist, dist2, attn;\n");

    if (MatSourceIsVertex(uid, color))
      code.Write("\tint4 mat = int4(round(base_color * 255.0));\n");
    else
      code.Write("\tint4 mat = {}[{}];\n", kMaterialsName, chan + 2);

    // A sum of 255 makes the final multiplication return the material unchanged, which is the
    // result for an unlit channel.
    if (!LightingEnabled(uid, color))
      code.Write("\tlacc = int4(255, 255, 255, 255);\n");
    else if (AmbSourceIsVertex(uid, color))
      code.Write("\tlacc = int4(round(base_color * 255.0));\n");
    else
      code.Write("\tlacc = {}[{}];\n", kMaterialsName, chan);

    // The colour step has already set all four components, so `mat.w` is rewritten just when alpha
    // takes its material from the other source.
    if (MatSourceIsVertex(uid, alpha) != MatSourceIsVertex(uid, color))
    {
      if (MatSourceIsVertex(uid, alpha))
        code.Write("\tmat.w = int(round(base_color.w * 255.0));\n");
      else
        code.Write("\tmat.w = {}[{}].w;\n", kMaterialsName, chan + 2);
    }

    if (!LightingEnabled(uid, alpha))
      code.Write("\tlacc.w = 255;\n");
    else if (AmbSourceIsVertex(uid, alpha))
      code.Write("\tlacc.w = int(round(base_color.w * 255.0));\n");
    else
      code.Write("\tlacc.w = {}[{}].w;\n", kMaterialsName, chan);

    for (const u32 part : {color, alpha})
    {
      if (!LightingEnabled(uid, part))
        continue;
      for (u32 light = 0; light < 8; ++light)
      {
        if ((GetLightMask(uid, part) >> light) & 1)
          GenerateLightShader(code, uid, light, part, part == alpha);
      }
    }

    // Clamping waits until all lights are summed, because Sign lights can subtract: 200 + 100 - 80
    // must give 220, not 175.
    code.Write("\tlacc = clamp(lacc, 0, 255);\n");
    // Adding `lacc >> 7` turns 255 into 256, so full light keeps the material exact after the
    // shift by 8. Half light, 128, becomes 129, and a material of 200 gives 200 * 129 >> 8 = 100.
    code.Write("\treturn vec4((mat * (lacc + (lacc >> 7))) >> 8) / 255.0;\n");
    code.Write("}}\n\n");
  }
}

// Copies light `index` into array slot `slot`, which is normally a lower number because unlit
// lights are skipped. `litchan_index` (0-3) selects the attenuation bits in the identity, while
// `channel_index` (0-1) with `alpha` selects the target array.
void WriteCustomLightRecord(ShaderCode& code, const LightingUidBits& uid, u32 index,
                            u32 litchan_index, u32 channel_index, u32 slot, bool alpha)
{
  const std::string field =
      fmt::format("lights_chan{}_{}", channel_index, alpha ? "alpha" : "color");
  code.Write("\t{{\n");
  code.Write("\t\tfrag_input.{}[{}].direction = {}[{}].dir.xyz;\n", field, slot, kLightsName,
             index);
  code.Write("\t\tfrag_input.{}[{}].position = {}[{}].pos.xyz;\n", field, slot, kLightsName, index);
  code.Write("\t\tfrag_input.{}[{}].cosatt = {}[{}].cosatt;\n", field, slot, kLightsName, index);
  code.Write("\t\tfrag_input.{}[{}].distatt = {}[{}].distatt;\n", field, slot, kLightsName, index);
  code.Write("\t\tfrag_input.{}[{}].attenuation_type = {};\n", field, slot,
             static_cast<u32>(GetAttnFunc(uid, litchan_index)));
  if (alpha)
  {
    // The record's colour is a float3 for both kinds, so the single alpha value is spread over all
    // three components.
    code.Write("\t\tfrag_input.{}[{}].color = float3({}[{}].color.{}) / float3(255.0, 255.0, "
               "255.0);\n",
               field, slot, kLightsName, index, "a");
  }
  else
  {
    code.Write("\t\tfrag_input.{}[{}].color = {}[{}].color.{} / float3(255.0, 255.0, 255.0);\n",
               field, slot, kLightsName, index, "rgb");
  }
  code.Write("\t}}\n");
}

void WriteCustomLightingInputs(ShaderCode& code, const LightingUidBits& uid)
{
  // Clears all eight slots of the four arrays first, so a custom shader that reads past the light
  // count finds zeros instead of undefined values.
  for (u32 light = 0; light < 8; ++light)
  {
    for (u32 chan = 0; chan < 2; ++chan)
    {
      for (const char* kind : {"color", "alpha"})
      {
        code.Write("\tfrag_input.lights_chan{}_{}[{}].direction = float3(0, 0, 0);\n", chan, kind,
                   light);
        code.Write("\tfrag_input.lights_chan{}_{}[{}].position = float3(0, 0, 0);\n", chan, kind,
                   light);
        code.Write("\tfrag_input.lights_chan{}_{}[{}].color = float3(0, 0, 0);\n", chan, kind,
                   light);
        code.Write("\tfrag_input.lights_chan{}_{}[{}].cosatt = float4(0, 0, 0, 0);\n", chan, kind,
                   light);
        code.Write("\tfrag_input.lights_chan{}_{}[{}].distatt = float4(0, 0, 0, 0);\n", chan, kind,
                   light);
        code.Write("\tfrag_input.lights_chan{}_{}[{}].attenuation_type = 0;\n", chan, kind, light);
      }
    }
  }

  for (u32 chan = 0; chan < 2; ++chan)
  {
    const u32 color = chan;
    const u32 alpha = chan + 2;

    if (MatSourceIsVertex(uid, color))
      code.Write("frag_input.base_material[{}] = frag_input.color_{};\n", chan, chan);
    else
      code.Write("frag_input.base_material[{}] = {}[{}] / 255.0;\n", chan, kMaterialsName,
                 chan + 2);

    if (!LightingEnabled(uid, color))
      code.Write("frag_input.ambient_lighting[{}] = float4(1, 1, 1, 1);\n", chan);
    else if (AmbSourceIsVertex(uid, color))
      code.Write("frag_input.ambient_lighting[{}] = frag_input.color_{};\n", chan, chan);
    else
      code.Write("frag_input.ambient_lighting[{}] = {}[{}] / 255.0;\n", chan, kMaterialsName, chan);

    // Follows the same source rules as WriteChannelLightingFunctions, but in 0-1 floats: the
    // vertex colour is used as it is and the integer uniforms are divided by 255.
    if (MatSourceIsVertex(uid, alpha) != MatSourceIsVertex(uid, color))
    {
      if (MatSourceIsVertex(uid, alpha))
        code.Write("frag_input.base_material[{}].w = frag_input.color_{}.w;\n", chan, chan);
      else
        code.Write("frag_input.base_material[{}].w = {}[{}].w / 255.0;\n", chan, kMaterialsName,
                   chan + 2);
    }

    if (!LightingEnabled(uid, alpha))
      code.Write("frag_input.ambient_lighting[{}].w = 1;\n", chan);
    else if (AmbSourceIsVertex(uid, alpha))
      code.Write("frag_input.ambient_lighting[{}].w = frag_input.color_{}.w;\n", chan, chan);
    else
      code.Write("frag_input.ambient_lighting[{}].w = {}[{}].w / 255.0;\n", chan, kMaterialsName,
                 chan);

    for (const u32 part : {color, alpha})
    {
      const bool is_alpha = part == alpha;
      // Slots are handed out without gaps. A mask of 0x12 puts light 1 in slot 0 and light 4 in
      // slot 1, and the count written below is 2; an unlit part gets a count of 0.
      u32 slot = 0;
      if (LightingEnabled(uid, part))
      {
        for (u32 light = 0; light < 8; ++light)
        {
          if ((GetLightMask(uid, part) >> light) & 1)
            WriteCustomLightRecord(code, uid, light, part, chan, slot++, is_alpha);
        }
      }
      code.Write("\tfrag_input.light_chan{}_{}_count = {};\n", chan, is_alpha ? "alpha" : "color",
                 slot);
    }
  }
}

// Run-time twin of GenerateLightShader: both choices become shader switches on the raw field
// values. It returns all four components, and the caller takes xyz or w for the part it is
// lighting.
void WriteUberLightingFunction(ShaderCode& code)
{
  code.Write("int4 CalculateLighting(uint index, uint attnfunc, uint diffusefunc, float3 pos, "
             "float3 normal) {{\n"
             "  float3 ldir, h, cosAttn, distAttn;\n"
             "  float dist, dist2, attn;\n"
             "\n"
             "  switch (attnfunc) {{\n");
  code.Write("  case {:s}:\n", AttenuationFunc::None);
  code.Write("  case {:s}:\n", AttenuationFunc::Directional);
  code.Write("    ldir = normalize(clights[index].pos.xyz - pos.xyz);\n"
             "    attn = 1.0;\n"
             "    if (length(ldir) == 0.0)\n"
             "      ldir = normal;\n"
             "    break;\n\n");
  code.Write("  case {:s}:\n", AttenuationFunc::Point);
  code.Write(
      "    ldir = normalize(clights[index].pos.xyz - pos.xyz);\n"
      "    attn = (dot(normal, ldir) >= 0.0) ? max(0.0, dot(normal, clights[index].dir.xyz)) "
      ": 0.0;\n"
      "    cosAttn = clights[index].cosatt.xyz;\n");
  code.Write("    if (diffusefunc == {:s})\n", DiffuseFunc::None);
  code.Write("      distAttn = clights[index].distatt.xyz;\n"
             "    else\n"
             "      distAttn = normalize(clights[index].distatt.xyz);\n"
             "    attn = max(0.0, dot(cosAttn, float3(1.0, attn, attn*attn))) / dot(distAttn, "
             "float3(1.0, attn, attn*attn));\n"
             "    break;\n\n");
  code.Write("  case {:s}:\n", AttenuationFunc::Spot);
  code.Write("    ldir = clights[index].pos.xyz - pos.xyz;\n"
             "    dist2 = dot(ldir, ldir);\n"
             "    dist = sqrt(dist2);\n"
             "    ldir = ldir / dist;\n"
             "    attn = max(0.0, dot(ldir, clights[index].dir.xyz));\n"
             "    attn = max(0.0, clights[index].cosatt.x + clights[index].cosatt.y * attn + "
             "clights[index].cosatt.z * attn * attn) / dot(clights[index].distatt.xyz, "
             "float3(1.0, dist, dist2));\n"
             "    break;\n\n");
  code.Write("  default:\n"
             "    attn = 1.0;\n"
             "    ldir = normal;\n"
             "    break;\n"
             "  }}\n"
             "\n"
             "  switch (diffusefunc) {{\n");
  code.Write("  case {:s}:\n", DiffuseFunc::None);
  code.Write("    return int4(round(attn * float4(clights[index].color)));\n\n");
  code.Write("  case {:s}:\n", DiffuseFunc::Sign);
  code.Write(
      "    return int4(round(attn * dot(ldir, normal) * float4(clights[index].color)));\n\n");
  code.Write("  case {:s}:\n", DiffuseFunc::Clamp);
  code.Write("    return int4(round(attn * max(0.0, dot(ldir, normal)) * "
             "float4(clights[index].color)));\n\n");
  // A diffuse value outside the three cases adds nothing, which matches the unrolled writer, where
  // such a light writes no sum.
  code.Write("  default:\n"
             "    return int4(0, 0, 0, 0);\n"
             "  }}\n"
             "}}\n\n");
}

// The text goes inside a function body and reads the uniforms `cmtrl`, `components` and the
// register macros. The string views are pasted in as expressions, some of them several times, so
// they should be plain names without side effects.
void WriteUberChannelLighting(ShaderCode& code, APIType, std::string_view world_pos,
                              std::string_view normal, std::string_view in_color_0,
                              std::string_view in_color_1, std::string_view out_color_0,
                              std::string_view out_color_1)
{
  code.Write("// Lighting\n");
  code.Write("for (uint chan = 0u; chan < {}u; chan++) {{\n", 2);
  // Starts from the uniform material and full light, so the blocks below need to act just on a
  // vertex source or an enabled part.
  code.Write("  uint colorreg = xfmem_color(chan);\n"
             "  uint alphareg = xfmem_alpha(chan);\n"
             "  int4 mat = cmtrl[chan + 2u]; \n"
             "  int4 lacc = int4(255, 255, 255, 255);\n"
             "\n");

  code.Write("  if ({} != 0u)\n", FieldText("colorreg", kMatSource));
  code.Write("    mat.xyz = int3(round(((chan == 0u) ? {}.xyz : {}.xyz) * 255.0));\n", in_color_0,
             in_color_1);

  code.Write("  if ({} != 0u)\n", FieldText("alphareg", kMatSource));
  code.Write("    mat.w = int(round(((chan == 0u) ? {}.w : {}.w) * 255.0));\n", in_color_0,
             in_color_1);
  code.Write("  else\n"
             "    mat.w = cmtrl [chan + 2u].w;\n"
             "\n");

  code.Write("  if ({} != 0u) {{\n", FieldText("colorreg", kEnableLighting));
  code.Write("    if ({} != 0u)\n", FieldText("colorreg", kAmbSource));
  code.Write("      lacc.xyz = int3(round(((chan == 0u) ? {}.xyz : {}.xyz) * 255.0));\n",
             in_color_0, in_color_1);
  code.Write("    else\n"
             "      lacc.xyz = cmtrl [chan].xyz;\n"
             "\n");
  WriteUberLightLoopHead(code, "colorreg");
  code.Write("    for (uint light_index = 0u; light_index < 8u; light_index++) {{\n"
             "      if ((light_mask & (1u << light_index)) != 0u)\n"
             "        lacc.xyz += CalculateLighting(light_index, attnfunc, diffusefunc, {}, "
             "{}).xyz;\n",
             world_pos, normal);
  code.Write("    }}\n"
             "  }}\n"
             "\n");

  code.Write("  if ({} != 0u) {{\n", FieldText("alphareg", kEnableLighting));
  code.Write("    if ({} != 0u) {{\n", FieldText("alphareg", kAmbSource));
  // Vertex alpha as ambient depends on which colours the vertex has: bit 13 (8192) stands for
  // channel 0 and the next bit for channel 1. If the channel's own colour is absent, colour 0 is
  // used, and without that the value is 255.
  code.Write("      if ((components & ({}u << chan)) != 0u) // VB_HAS_COL0\n", 8192);
  code.Write("        lacc.w = int(round(((chan == 0u) ? {}.w : {}.w) * 255.0));\n", in_color_0,
             in_color_1);
  code.Write("      else if ((components & {}u) != 0u) // VB_HAS_COLO0\n", 8192);
  code.Write("        lacc.w = int(round({}.w * 255.0));\n", in_color_0);
  code.Write("      else\n"
             "        lacc.w = 255;\n"
             "    }} else {{\n"
             "      lacc.w = cmtrl [chan].w;\n"
             "    }}\n"
             "\n");
  WriteUberLightLoopHead(code, "alphareg");
  code.Write("    for (uint light_index = 0u; light_index < 8u; light_index++) {{\n"
             "\n"
             "      if ((light_mask & (1u << light_index)) != 0u)\n"
             "\n"
             "        lacc.w += CalculateLighting(light_index, attnfunc, diffusefunc, {}, {}).w;\n",
             world_pos, normal);
  code.Write("    }}\n"
             "  }}\n"
             "\n");

  // Same clamp and 8-bit multiply as in the unrolled functions. The switch on `chan` is needed
  // because the two outputs are separate variables that cannot be indexed.
  code.Write("  lacc = clamp(lacc, 0, 255);\n"
             "\n"
             "  // Hopefully GPUs that can support dynamic indexing will optimize this.\n"
             "  float4 lit_color = float4((mat * (lacc + (lacc >> 7))) >> 8) / 255.0;\n"
             "  switch (chan) {{\n"
             "  case 0u: {} = lit_color; break;\n",
             out_color_0);
  code.Write("  case 1u: {} = lit_color; break;\n", out_color_1);
  code.Write("  }}\n"
             "}}\n"
             "\n");
}
