#pragma once

#include <string_view>

#include "Common/CommonTypes.h"

enum class APIType : u32;
class ShaderCode;

// The lighting part of the pixel and vertex identities: the four lighting channel registers
// (colour 0, colour 1, alpha 0, alpha 1) reduced to what changes the text. Every per-part field is
// addressed by the lighting channel index: 0 and 1 the colour parts of channels 0 and 1, 2 and 3
// their alpha parts. Fields of a disabled part stay 0.
struct LightingUidBits
{
  u32 matsource : 4;      // bit = index: material from the vertex colour
  u32 enablelighting : 4; // bit = index: lights are accumulated
  u32 ambsource : 4;      // bit = index: ambient from the vertex colour
  u32 diffusefunc : 8;    // 2 bits at 2 × index
  u32 attnfunc : 8;       // 2 bits at 2 × index
  u32 : 4;
  u32 light_mask : 32; // 8 bits at 8 × index, bit n = light n
};
static_assert(sizeof(LightingUidBits) == 8);

// ORs the fields of the current channel registers into `uid`, which the caller zeroed.
void FillLightingUid(LightingUidBits& uid);

// The functions "orvex_calculate_lighting_chn0" and "..._chn1", unrolled for the identity.
void WriteChannelLightingFunctions(ShaderCode& code, const LightingUidBits& uid);
// One light's lines inside such a function; `litchan_index` is the lighting channel index.
void GenerateLightShader(ShaderCode& code, const LightingUidBits& uid, u32 index, u32 litchan_index,
                         bool alpha);

// The lines that fill the lighting fields of the custom fragment input `frag_input`.
void WriteCustomLightingInputs(ShaderCode& code, const LightingUidBits& uid);
// One light's record copy into slot `slot` of channel `channel_index`.
void WriteCustomLightRecord(ShaderCode& code, const LightingUidBits& uid, u32 index,
                            u32 litchan_index, u32 channel_index, u32 slot, bool alpha);

// The uber function "CalculateLighting", which evaluates any light with any attenuation and
// diffuse function at run time.
void WriteUberLightingFunction(ShaderCode& code);
// The uber lighting loop over both channels, reading the raw channel registers from the uniforms.
void WriteUberChannelLighting(ShaderCode& code, APIType api_type, std::string_view world_pos,
                              std::string_view normal, std::string_view in_color_0,
                              std::string_view in_color_1, std::string_view out_color_0,
                              std::string_view out_color_1);
