/*
 * Checks how the lighting registers are reduced to a shader identity and which shader text is
 * generated from it. The helpers form a chain: Uid writes four registers into the global xfmem and
 * extracts the identity, Words exposes its raw bits, and Functions turns it into source text. One
 * test compares complete output, while the others search for lines that must or must not appear.
 * The last test covers the uber shader, which needs no identity because it decodes the registers
 * while it runs.
 */
#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/LightingShaderGen.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"

namespace
{
// Sets the four lighting channel registers (colour 0, colour 1, alpha 0, alpha 1) and puts the
// transform unit's memory back afterwards.
class LightingShaderGenTest : public ::testing::Test
{
protected:
  // The whole register memory is copied before each test, since Uid overwrites the global one. The
  // destructor puts it back even after a fatal failure.
  LightingShaderGenTest() : m_saved(xfmem) {}
  ~LightingShaderGenTest() override { xfmem = m_saved; }

  static LightingUidBits Uid(const std::array<u32, 4>& registers)
  {
    // The four registers are consecutive, in the order colour 0, colour 1, alpha 0, alpha 1. The
    // identity uses the same order for its per-part fields.
    for (u32 part = 0; part < 4; ++part)
      xfmem[XFMEM_SETCHAN0_COLOR + part] = registers[part];
    LightingUidBits uid;
    // Clears the padding bits too. Words compares raw memory, so leftover bits would make equal
    // identities look different.
    std::memset(&uid, 0, sizeof(uid));
    FillLightingUid(uid);
    return uid;
  }

  static std::array<u32, 2> Words(const LightingUidBits& uid)
  {
    std::array<u32, 2> words;
    // Copying the bytes avoids reading the bit-field struct through a pointer of another type. It
    // takes the first eight bytes, so uid must be at least that large.
    std::memcpy(words.data(), &uid, sizeof(words));
    return words;
  }

  static std::string Functions(const LightingUidBits& uid)
  {
    ShaderCode code;
    // Depends only on uid and no longer on xfmem, so the registers may change between the two
    // steps.
    WriteChannelLightingFunctions(code, uid);
    return code.GetBuffer();
  }

private:
  std::array<u32, XFMEM_SIZE> m_saved;
};

// Colour 0: register material and ambient, clamped diffuse, spot light 2. Alpha 0: vertex
// material and ambient, no diffuse function, point light 6. Channel 1 unlit, with every other
// field of its colour register set (and garbage above bit 14), which must not reach the identity.
constexpr std::array<u32, 4> kMixedChannels = {0x712, 0xFFFF87FD, 0x2243, 0x1};

TEST_F(LightingShaderGenTest, IdentityKeepsOnlyTheFieldsOfEnabledParts)
{
  struct Case
  {
    const char* what;
    std::array<u32, 4> registers;
    std::array<u32, 2> words;
  };
  // The first word holds, from bit 0, four bits each for material source, enable and ambient
  // source, then two bits per part for diffuse and for attenuation. In the mixed case 0xE marks
  // vertex material on all parts but colour 0, and 0x5 enables colour 0 and alpha 0. The second
  // word holds eight light bits per part: light 2 of colour 0 is 0x4, and light 6 of alpha 0 is
  // 0x40 shifted left by 16.
  const Case cases[] = {
      {"all off", {0, 0, 0, 0}, {0, 0}},
      {"mixed channels", kMixedChannels, {0x130245E, 0x00400004}},
      // Every light of both masks, diffuse Sign, attenuation Directional, on the alpha part of
      // channel 1 only (lighting channel index 3).
      {"alpha 1 all lights",
       {0, 0, 0, 0x7800 | 0x3C | 0x400 | 0x80 | 0x2},
       {0x8040080, 0xFF000000}},
      // A disabled part's lights, ambient, diffuse and attenuation are ignored; its material
      // source is still kept.
      {"disabled with fields", {0x7FFD, 0, 0, 0}, {0x1, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Words(Uid(c.registers)), c.words) << c.what;
}

TEST_F(LightingShaderGenTest, ChannelFunctionsMatchTheirFullText)
{
  // The complete text is compared, so even a changed tab or blank line fails. Colour and alpha of
  // channel 0 are written separately: the registers supply the colour, and the two ".w" lines
  // replace alpha with the vertex value. Channel 1 is unlit, so its light is a constant 255. In
  // the last step 255 + (255 >> 7) is 256, and multiplying by 256 and shifting right by 8 leaves
  // the material unchanged.
  const std::string expected =
      "vec4 orvex_calculate_lighting_chn0(vec4 base_color, vec3 pos, vec3 _normal)\n"
      "{\n"
      "\tint4 lacc;\n"
      "\tvec3 ldir, h, cosAttn, distAttn;\n"
      "\tfloat dist, dist2, attn;\n"
      "\tint4 mat = cmtrl[2];\n"
      "\tlacc = cmtrl[0];\n"
      "\tmat.w = int(round(base_color.w * 255.0));\n"
      "\tlacc.w = int(round(base_color.w * 255.0));\n"
      "ldir = clights[2].pos.xyz - pos.xyz;\n"
      "dist2 = dot(ldir, ldir);\n"
      "dist = sqrt(dist2);\n"
      "ldir = ldir / dist;\n"
      "attn = max(0.0, dot(ldir, clights[2].dir.xyz));\n"
      "attn = max(0.0, clights[2].cosatt.x + clights[2].cosatt.y*attn + "
      "clights[2].cosatt.z*attn*attn) / dot(clights[2].distatt.xyz, float3(1.0,dist,dist2));\n"
      "lacc.rgb += int3(round(attn * max(0.0,dot(ldir, _normal)) * "
      "float3(clights[2].color.rgb)));\n"
      "\n"
      "ldir = normalize(clights[6].pos.xyz - pos.xyz);\n"
      "attn = (dot(_normal, ldir) >= 0.0) ? max(0.0, dot(_normal, clights[6].dir.xyz)) : 0.0;\n"
      "cosAttn = clights[6].cosatt.xyz;\n"
      "distAttn = (clights[6].distatt.xyz);\n"
      "attn = max(0.0f, dot(cosAttn, float3(1.0, attn, attn*attn))) / dot(distAttn, float3(1.0, "
      "attn, attn*attn));\n"
      "lacc.a += int(round(attn * float(clights[6].color.a)));\n"
      "\n"
      "\tlacc = clamp(lacc, 0, 255);\n"
      "\treturn vec4((mat * (lacc + (lacc >> 7))) >> 8) / 255.0;\n"
      "}\n"
      "\n"
      "vec4 orvex_calculate_lighting_chn1(vec4 base_color, vec3 pos, vec3 _normal)\n"
      "{\n"
      "\tint4 lacc;\n"
      "\tvec3 ldir, h, cosAttn, distAttn;\n"
      "\tfloat dist, dist2, attn;\n"
      "\tint4 mat = int4(round(base_color * 255.0));\n"
      "\tlacc = int4(255, 255, 255, 255);\n"
      "\tlacc.w = 255;\n"
      "\tlacc = clamp(lacc, 0, 255);\n"
      "\treturn vec4((mat * (lacc + (lacc >> 7))) >> 8) / 255.0;\n"
      "}\n"
      "\n";
  EXPECT_EQ(Functions(Uid(kMixedChannels)), expected);
}

TEST_F(LightingShaderGenTest, LightLinesFollowTheAttenuationAndDiffuseFunctions)
{
  // Each case names one piece of text that must appear and one that must not, so a wrong branch is
  // caught even if it also writes the right line.
  struct Case
  {
    const char* what;
    u32 color0;
    const char* present;
    const char* absent;
  };
  // Light 0 on colour 0 with lighting enabled; attenuation in bits 9-10, diffuse in bits 7-8.
  const Case cases[] = {
      {"none/none", 0x6, "lacc.rgb += int3(round(attn * float3(clights[0].color.rgb)));\n",
       "dist2 = dot"},
      {"directional is written as none", 0x406,
       "attn = 1.0;\nif (length(ldir) == 0.0)\n\t ldir = _normal;\n", "cosAttn = "},
      {"point with a diffuse function normalizes", 0x286,
       "distAttn = normalize(clights[0].distatt.xyz);\n", "dist2 = dot"},
      {"sign", 0x86, "round(attn * (dot(ldir, _normal)) * float3(", "max(0.0,dot"},
  };
  for (const Case& c : cases)
  {
    // The other three registers are zero, so light 0 on colour 0 is the only light in the text.
    const std::string text = Functions(Uid({c.color0, 0, 0, 0}));
    EXPECT_NE(text.find(c.present), std::string::npos) << c.what << "\n" << text;
    EXPECT_EQ(text.find(c.absent), std::string::npos) << c.what << "\n" << text;
  }
}

TEST_F(LightingShaderGenTest, InvalidDiffuseFunctionIsReportedAndAddsNoLight)
{
  // Has to be in place before the text is generated, because the alert is raised during
  // generation.
  AlertRecorder alerts;
  // 0x186 enables light 0 on colour 0 with both diffuse bits set, the value 3, which selects none
  // of the diffuse functions.
  const std::string text = Functions(Uid({0x186, 0, 0, 0}));
  EXPECT_TRUE(alerts.Saw("Condition: false"));
  EXPECT_TRUE(alerts.Saw("Function: GenerateLightShader"));
  // The light's direction is still computed and the function still ends with its return. Only the
  // line that adds the light is left out.
  EXPECT_NE(text.find("ldir = normalize(clights[0].pos.xyz - pos.xyz);\n"), std::string::npos);
  EXPECT_EQ(text.find("lacc.rgb +="), std::string::npos);
  EXPECT_NE(text.find("\treturn vec4("), std::string::npos);
}

TEST_F(LightingShaderGenTest, CustomInputsFillSlotsInLightOrderWithoutGaps)
{
  // Lights 5 and 7 on colour 0 (point attenuation); alpha 0 enabled with no lights; the alpha
  // material source differs from the colour one.
  const LightingUidBits uid = Uid({0x5000 | 0x200 | 0x2, 0, 0x3, 0});
  // The first register sets mask bits 12 and 14. The upper mask starts at bit 11 with light 4, so
  // these are lights 5 and 7.
  ShaderCode code;
  WriteCustomLightingInputs(code, uid);
  const std::string& text = code.GetBuffer();

  // Slots without a light still get default values, here the last slot of a part that has no
  // lights at all.
  EXPECT_NE(text.find("\tfrag_input.lights_chan1_alpha[7].attenuation_type = 0;\n"),
            std::string::npos);
  // Slots are numbered by the lights found and not by light number: light 5 goes to slot 0 and
  // light 7 to slot 1.
  EXPECT_NE(text.find("\t\tfrag_input.lights_chan0_color[0].direction = clights[5].dir.xyz;\n"),
            std::string::npos);
  EXPECT_NE(text.find("\t\tfrag_input.lights_chan0_color[1].position = clights[7].pos.xyz;\n"),
            std::string::npos);
  EXPECT_NE(text.find("\t\tfrag_input.lights_chan0_color[1].attenuation_type = 1;\n"),
            std::string::npos);
  // Slot 2 must not be filled from a light. The search text includes "= clights" so that a default
  // assignment to the slot does not match.
  EXPECT_EQ(text.find("frag_input.lights_chan0_color[2].direction = clights"), std::string::npos);
  EXPECT_NE(text.find("\tfrag_input.light_chan0_color_count = 2;\n"), std::string::npos);
  EXPECT_NE(text.find("\tfrag_input.light_chan0_alpha_count = 0;\n"), std::string::npos);
  EXPECT_NE(text.find("frag_input.base_material[0] = cmtrl[2] / 255.0;\n"), std::string::npos);
  // Alpha 0 takes its material from the vertex while colour 0 uses the register, so only the
  // fourth component is replaced.
  EXPECT_NE(text.find("frag_input.base_material[0].w = frag_input.color_0.w;\n"),
            std::string::npos);
  EXPECT_NE(text.find("frag_input.ambient_lighting[0].w = cmtrl[0].w / 255.0;\n"),
            std::string::npos);
  // Lighting is off for channel 1, so its ambient light is full white and leaves the material as
  // it is.
  EXPECT_NE(text.find("frag_input.ambient_lighting[1] = float4(1, 1, 1, 1);\n"), std::string::npos);
  // Channel 1 has equal material sources: no separate alpha material line.
  EXPECT_EQ(text.find("frag_input.base_material[1].w"), std::string::npos);
}

TEST_F(LightingShaderGenTest, UberLoopReadsTheRegisterFieldsAndNamesItsArguments)
{
  ShaderCode code;
  WriteUberLightingFunction(code);
  // The last six arguments are pieces of shader source that appear unchanged in the output, as the
  // checks below show.
  WriteUberChannelLighting(code, APIType{}, "pos.xyz", "_normal", "vertex_color_0",
                           "vertex_color_1", "o.colors_0", "o.colors_1");
  const std::string& text = code.GetBuffer();
  // Attenuation 0 and 2 share one branch, in line with the fixed shader, which writes directional
  // as none.
  EXPECT_NE(text.find("  case 0x0u /* No attenuation */:\n  case 0x2u /* Directional light "
                      "attenuation */:\n    ldir = normalize("),
            std::string::npos);
  EXPECT_NE(text.find("    if (diffusefunc == 0x0u /* None */)\n"), std::string::npos);
  // The light mask is split in the register: bits 2 to 5 hold lights 0 to 3, and bits 11 to 14
  // hold lights 4 to 7. For 0x2243 the first extract gives 0 and the second gives 4, which shifted
  // left by four is 0x40, or light 6.
  EXPECT_NE(text.find("    uint light_mask = bitfieldExtract(uint(colorreg), 2, 4) | "
                      "(bitfieldExtract(uint(colorreg), 11, 4) << 4u);\n"),
            std::string::npos);
  // Alpha has a register of its own, so its attenuation and diffuse functions are read separately
  // from those of colour.
  EXPECT_NE(text.find("    uint attnfunc = bitfieldExtract(uint(alphareg), 9, 2);\n"),
            std::string::npos);
  EXPECT_NE(text.find("    uint diffusefunc = bitfieldExtract(uint(alphareg), 7, 2);\n"),
            std::string::npos);
  EXPECT_NE(text.find("lacc.xyz += CalculateLighting(light_index, attnfunc, diffusefunc, pos.xyz, "
                      "_normal).xyz;\n"),
            std::string::npos);
  // The channel is a loop variable in the shader, so a switch picks the output to write.
  EXPECT_NE(text.find("  case 0u: o.colors_0 = lit_color; break;\n  case 1u: o.colors_1 = "
                      "lit_color; break;\n"),
            std::string::npos);
}
} // namespace
