/*
 * Builds GLSL text at run time for moving images between the EFB and guest texture memory.
 * GenerateEncodingShader makes a pixel shader that samples the EFB and packs several texels into
 * the four bytes of one output pixel. GenerateDecodingShader goes the other way with a compute
 * shader that unpacks guest blocks into an rgba8 image, and GeneratePaletteConversionShader makes
 * a pixel shader that looks up palette indices. The encoder's pieces are appended to one
 * ShaderCode in a fixed order and depend on each other through GLSL names: the prologue opens main
 * and declares uv0, pixel_size and sampleUv, a body reads them, and the closing brace comes last.
 */
#include "VideoCommon/Shaders/TextureConversionShader.h"

#include <array>
#include <bit>
#include <string_view>

#include "Common/Assert.h"
#include "Common/MsgHandler.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace TextureConversionShader
{
// Emits functions that cut an 8-bit sample down to the EFB's stored precision and widen it again
// by repeating the top bits in the low ones. Full scale therefore stays at 255: for six bits, 0xFF
// gives 0xFC | 0x03 = 0xFF, while 0x87 gives 0x84 | 0x02 = 0x86.
void WriteEFBBitDepthFunctions(ShaderCode& code)
{
  // Write treats its text as a format string, so literal braces in GLSL passed to it have to be
  // doubled.
  code.Write("float4 RGBA8ToRGB8(float4 src) {{\n"
             "  return float4(src.rgb, 1.0);\n"
             "}}\n"
             "float4 RGBA8ToRGBA6(float4 src) {{\n"
             "  int4 val = int4(roundEven(src * 255.0));\n"
             "  val = (val & 0xFC) | (val >> 6);\n"
             "  return float4(val) / 255.0;\n"
             "}}\n"
             "float4 RGBA8ToRGB565(float4 src) {{\n"
             "  int4 val = int4(roundEven(src * 255.0));\n"
             "  val = int4((val.r & 0xF8) | (val.r >> 5), (val.g & 0xFC) | (val.g >> 6),\n"
             "             (val.b & 0xF8) | (val.b >> 5), 255);\n"
             "  return float4(val) / 255.0;\n"
             "}}\n\n");
}

namespace
{
// The EFB texture's size in texels at native resolution.
constexpr std::string_view kEFBSize = "float2(640.0, 528.0)";

// Floor of the base-2 logarithm, used to turn block sizes into shift counts: 8 gives 3. The shifts
// equal a division or multiplication only when the value is a power of two.
u32 IntLog2(u32 value)
{
  // Zero is handled apart because bit_width(0) is 0, and subtracting 1 would end up as 0xFFFFFFFF,
  // a meaningless shift count.
  return value == 0 ? 0 : static_cast<u32>(std::bit_width(value) - 1);
}

// The copy's texture coordinates reach the pixel shader unread, but the stages must match.
void WriteTexCoordInput(ShaderCode& code)
{
  // The block has no instance name, so v_tex0 is reached by the same plain name in both forms. The
  // palette shader, which does read it, relies on that.
  if (g_backend_info.bSupportsGeometryShaders)
    code.Write("VARYING_LOCATION(0) in VertexData {{\n  float3 v_tex0;\n}};\n");
  else
    code.Write("VARYING_LOCATION(0) in float3 v_tex0;\n");
}

// The BT.601 studio-range rows that turn (r, g, b, 256) into Y, U and V times 256.
constexpr std::string_view kYUVConstants = "  const int4 y_const = int4(66, 129, 25, 16);\n"
                                           "  const int4 u_const = int4(-38, -74, 112, 128);\n"
                                           "  const int4 v_const = int4(112, -94, -18, 128);\n";

// Emits the declarations the rest of the encoding shader refers to, so it has to come first in the
// text.
void WriteHeader(ShaderCode& code)
{
  // Under std140 the members lie at byte offsets 0, 16, 20, 24 and 32, the last because a uint3 is
  // aligned to 16. Whatever fills the buffer must use the same layout, so a member can't be added
  // or moved here alone.
  code.Write("UBO_BINDING(std140, 1) uniform PSBlock {{\n"
             "  int4 position;\n"
             "  float y_scale;\n"
             "  float gamma_rcp;\n"
             "  float2 clamp_tb;\n"
             "  uint3 filter_coefficients;\n"
             "}};\n");
  WriteTexCoordInput(code);
  code.Write("SAMPLER_BINDING(0) uniform sampler2DArray samp0;\n"
             "FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;\n\n");

  // GLSL needs a function declared before its use, and SampleEFB0 calls these.
  WriteEFBBitDepthFunctions(code);
}

} // namespace

// Emits the end of a function returning uint4: it splits a 0 to 1 depth into high, middle and low
// bytes with alpha 255. The argument is the name of a GLSL float variable that may be overwritten,
// not a value. A depth of 0.5 becomes 8388608, or 0x800000, and so the bytes 128, 0, 0.
void WriteDepthToBytes(ShaderCode& code, std::string_view depth)
{
  // Without a reversed depth range the sampled depth runs the opposite way, so it is mirrored
  // before being scaled to an integer.
  if (!g_backend_info.bSupportsReversedDepthRange)
    code.Write("  {0} = 1.0 - {0};\n", depth);
  // A depth of exactly 1.0 would need a 25th bit, so it is held at the 24-bit maximum.
  code.Write("  uint depth = min(uint({} * 16777216.0), 0xFFFFFFu);\n"
             "  return uint4((depth >> 16) & 255u, (depth >> 8) & 255u, depth & 255u, 255u);\n",
             depth);
}

// Emits the steps that finish a filtered colour. The surrounding GLSL must already have a uint4
// named texcol, and a gamma_rcp uniform if gamma is applied. The order matters: wrap, clamp,
// gamma, then YUV, each working on the result of the one before.
void WriteCopyFilterTail(ShaderCode& code, bool can_overflow, bool apply_gamma, bool yuv)
{
  // Keeps nine bits, so a large sum wraps before the clamp sees it: 600 becomes 88 and stays 88,
  // whereas 300 is unchanged here and is then clamped to 255. Swapping the two steps would turn
  // 600 into 255.
  if (can_overflow)
    code.Write("  texcol = texcol & 0x1FFu;\n");
  // Brings the colour back into byte range, so that the division by 255 in the gamma step gives at
  // most 1.0.
  code.Write("  texcol = min(texcol, uint4(255u));\n");
  if (apply_gamma)
  {
    code.Write("  texcol.rgb = uint3(round(pow(abs(float3(texcol.rgb) / 255.0), "
               "float3(gamma_rcp)) * 255.0));\n");
  }
  if (!yuv)
    return;
  // The constants are passed as an argument and not as the format text, so nothing in them is read
  // as a placeholder.
  code.Write("{}", kYUVConstants);
  // The fourth lane of rgb256 is 256, so the constants' last column adds 16 or 128 after the shift
  // by 8. It also keeps the sums from going negative before they become unsigned: the lowest U is
  // 32768 - 28560 = 4208. Bit 7 rounds the result. White gives Y = 56100 + 4096 = 60196, which is
  // 235 after the shift with bit 7 clear.
  code.Write("  int4 rgb256 = int4(texcol.rgb, 256);\n"
             "  int4 yp = rgb256 * y_const, up = rgb256 * u_const, vp = rgb256 * v_const;\n"
             "  uint3 yuv = uint3(int3(yp.x + yp.y + yp.z + yp.w, up.x + up.y + up.z + up.w,\n"
             "                         vp.x + vp.y + vp.z + vp.w));\n"
             "  texcol.rgb = (yuv >> 8u) + ((yuv >> 7u) & 1u);\n");
}

namespace
{
// Emits two nested functions. SampleEFB0 fetches one texel as bytes, from colour or depth, and
// SampleEFB weights one or three rows of it and returns a colour from 0 to 1. The encoder bodies
// reach the EFB through SampleEFB, so format reduction, filtering and gamma apply alike to every
// copy format.
void EmitEFBSampleFunctions(ShaderCode& code, const EFBCopyParams& params, APIType api_type)
{
  // OpenGL's texture rows run bottom to top, and the prologue flips uv0.y to suit. The row offset
  // has to change sign with it, or prev_row and next_row would trade places.
  const bool opengl = api_type == APIType::OpenGL;
  // The vertical coordinate is clamped to clamp_tb after the row offset is added, so the filter
  // repeats the edge row instead of reading beyond the limits it was given.
  code.Write("uint4 SampleEFB0(float2 uv, float2 pixel_size, float x_offset, float y_offset) {{\n"
             "  float4 tex_sample = texture(samp0, float3(uv.x + x_offset * pixel_size.x,\n"
             "      clamp(uv.y {} y_offset * pixel_size.y, clamp_tb.x, clamp_tb.y), 0.0));\n",
             opengl ? '-' : '+');
  // Reduces the sample to what the guest's EFB format could hold, since the texture itself may
  // carry more bits.
  switch (params.efb_format)
  {
  case PixelFormat::RGB8_Z24:
    code.Write("  tex_sample = RGBA8ToRGB8(tex_sample);\n");
    break;
  case PixelFormat::RGBA6_Z24:
    code.Write("  tex_sample = RGBA8ToRGBA6(tex_sample);\n");
    break;
  case PixelFormat::RGB565_Z16:
    code.Write("  tex_sample = RGBA8ToRGB565(tex_sample);\n");
    break;
  // Other formats use the sample as it was read.
  default:
    break;
  }
  // Depth comes out as three bytes in r, g and b, so a depth copy can pass through the same filter
  // and encoder bodies as colour.
  if (params.depth)
    WriteDepthToBytes(code, "tex_sample.x");
  else
    code.Write("  return uint4(tex_sample * 255.0);\n");
  code.Write("}}\n\n");

  code.Write("float4 SampleEFB(float2 uv, float2 pixel_size, float x_offset) {{\n"
             "  uint4 current_row = SampleEFB0(uv, pixel_size, x_offset, 0.0);\n");
  // With the flag off, the rows above and below are not sampled, which saves two texture reads for
  // each call.
  if (params.all_copy_filter_coefs_needed)
  {
    // Only colour is weighted across the rows; alpha is taken from the current row further down.
    code.Write("  uint4 prev_row = SampleEFB0(uv, pixel_size, x_offset, -1.0);\n"
               "  uint4 next_row = SampleEFB0(uv, pixel_size, x_offset, 1.0);\n"
               "  uint3 combined_rows = prev_row.rgb * filter_coefficients[0] +\n"
               "                        current_row.rgb * filter_coefficients[1] +\n"
               "                        next_row.rgb * filter_coefficients[2];\n");
  }
  else
  {
    // The middle coefficient still applies when it stands alone: a byte of 200 stays 200 with a
    // coefficient of 64 and becomes 100 with 32, after the shift by 6.
    code.Write("  uint3 combined_rows = current_row.rgb * filter_coefficients[1];\n");
  }
  // Coefficients that sum to 64 keep the brightness.
  code.Write("  uint4 texcol = uint4(combined_rows >> 6u, current_row.a);\n");
  WriteCopyFilterTail(code, params.copy_filter_can_overflow, params.apply_gamma, params.yuv);
  // Back to the 0 to 1 range; the encoders multiply by 255 and round, which recovers the same
  // bytes.
  code.Write("  return float4(texcol) / 255.0;\n"
             "}}\n\n");
}

void EmitEncoderPrologue(ShaderCode& code, const EFBCopyParams& params, APIType api_type)
{
  const u32 block_width = GetEFBCopyBlockWidthInTexels(params.copy_format);
  const u32 block_height = GetEFBCopyBlockHeightInTexels(params.copy_format);
  // Source texels per output pixel. The single-sample case below changes it, so block_pixels has
  // to be computed from the first value.
  u32 samples = GetEncodedSampleCount(params.copy_format);
  // Output pixels a block occupies.
  const u32 block_pixels = (block_width * block_height) / samples;

  code.Write("void main() {{\n"
             "  int2 sampleUv;\n"
             "  int2 uv1 = int2(gl_FragCoord.xy);\n"
             "  int x_block_position = (uv1.x >> {}) << {};\n"
             "  int y_block_position = uv1.y << {};\n",
             IntLog2(block_pixels), IntLog2(block_width), IntLog2(block_height));
  // One sample a pixel means 32-bit texels, whose block is stored in two halves, so each texel is
  // visited twice.
  if (samples == 1)
  {
    // RGBA8 blocks write their AR pairs, then their GB pairs: two halves of two texels each.
    code.Write("  bool first = (uv1.x & {}) == 0;\n", block_width * block_height / 2);
    // An output pixel then holds half of each of two texels. A 4 x 4 block spans 16 pixels but the
    // offset mask becomes 7, so pixels 8 to 15 return to the texels of pixels 0 to 7, this time
    // with first false.
    samples = 2;
  }
  const u32 pixels_per_block = (block_width * block_height) / samples;
  const u32 pixels_per_row = block_width / samples;
  // The zero checks keep the masks from wrapping to all ones when a division above gives 0.
  code.Write("  int offset_in_block = uv1.x & {};\n"
             "  int y_offset_in_block = offset_in_block >> {};\n"
             "  int x_offset_in_block = (offset_in_block & {}) << {};\n",
             pixels_per_block == 0 ? 0 : pixels_per_block - 1, IntLog2(pixels_per_row),
             pixels_per_row == 0 ? 0 : pixels_per_row - 1, IntLog2(samples));
  // Adding 0.5 aims at the texel's centre before scaling. With position.w = 2 and position.x = 0,
  // texel 12 lands at 12.5 * 2 = 25, the border between EFB columns 24 and 25, so a linear sampler
  // blends both. Dividing by the native size makes the coordinate independent of the texture's
  // real resolution.
  code.Write("  sampleUv.x = x_block_position + x_offset_in_block;\n"
             "  sampleUv.y = y_block_position + y_offset_in_block;\n"
             "  float2 uv0 = float2(sampleUv);\n"
             "  uv0 += float2(0.5, 0.5);\n"
             "  uv0 *= float(position.w);\n"
             "  uv0 += float2(position.xy);\n"
             "  uv0 /= {0};\n"
             "  uv0.y /= y_scale;\n",
             kEFBSize);
  if (api_type == APIType::OpenGL)
    code.Write("  uv0.y = 1.0 - uv0.y;\n");
  // One step of the copy in normalised EFB units. Because it includes position.w, an x offset of
  // 1.0 reaches the next texel of the scaled copy, not the next EFB column.
  code.Write("  float2 pixel_size = float2(position.w, position.w) / {};\n", kEFBSize);
}

// Sample k of this output pixel as bytes.
void WriteSamples(ShaderCode& code, u32 count)
{
  // The loop index becomes the x offset, so s0, s1 and so on are neighbours along one line. The
  // count must equal the step the prologue leaves between output pixels, or texels would be
  // skipped or repeated.
  for (u32 i = 0; i < count; ++i)
  {
    code.Write("  uint4 s{0} = uint4(round(SampleEFB(uv0, pixel_size, {0}.0) * 255.0));\n", i);
  }
}

// Expects a uint4 named enc holding the four bytes in memory order. The swizzle sends enc[0] to
// blue and enc[2] to red, which puts the bytes in that order in a BGRA target.
void WriteOutput(ShaderCode& code)
{
  code.Write("  ocol0.bgra = float4(enc) / 255.0;\n");
}

// Packs eight texels into four bytes, with the even texel in the high nibble as the 4-bit decoder
// expects. Bytes 0xA7 and 0x3C from s0 and s1 become 0xA3.
void EmitR4Encoder(ShaderCode& code, char component)
{
  WriteSamples(code, 8);
  code.Write("  uint4 high = uint4(s0.{0}, s2.{0}, s4.{0}, s6.{0}) >> 4u;\n"
             "  uint4 low = uint4(s1.{0}, s3.{0}, s5.{0}, s7.{0}) >> 4u;\n"
             "  uint4 enc = (high << 4u) | low;\n",
             component);
  WriteOutput(code);
}

// One byte a texel, copied from the chosen component with no loss of bits.
void EmitR8Encoder(ShaderCode& code, char component)
{
  WriteSamples(code, 4);
  code.Write("  uint4 enc = uint4(s0.{0}, s1.{0}, s2.{0}, s3.{0});\n", component);
  WriteOutput(code);
}

// Alpha goes in the high nibble and red in the low one, the layout kIA4Body reads back.
void EmitRA4Encoder(ShaderCode& code)
{
  WriteSamples(code, 4);
  code.Write("  uint4 alpha = uint4(s0.a, s1.a, s2.a, s3.a) >> 4u;\n"
             "  uint4 red = uint4(s0.r, s1.r, s2.r, s3.r) >> 4u;\n"
             "  uint4 enc = (alpha << 4u) | red;\n");
  WriteOutput(code);
}

// The two components in the order they are stored.
void EmitRA8Encoder(ShaderCode& code, char first, char second)
{
  WriteSamples(code, 2);
  code.Write("  uint4 enc = uint4(s0.{0}, s0.{1}, s1.{0}, s1.{1});\n", first, second);
  WriteOutput(code);
}

// Packs two texels as 16-bit values with the high byte first. Green straddles the bytes: its top
// three bits end the first and its low three begin the second. Red 255, green 128, blue 0 gives
// 31, 32, 0 and so the bytes 0xFC, 0x00.
void EmitRGB565Encoder(ShaderCode& code)
{
  WriteSamples(code, 2);
  code.Write("  uint4 enc;\n");
  for (u32 i = 0; i < 2; ++i)
  {
    // The inner braces give each texel its own scope, since r5, g6 and b5 are declared twice in
    // main.
    code.Write("  {{\n"
               "    uint r5 = s{0}.r >> 3u, g6 = s{0}.g >> 2u, b5 = s{0}.b >> 3u;\n"
               "    enc[{1}] = (r5 << 3u) | (g6 >> 3u);\n"
               "    enc[{2}] = b5 | ((g6 & 7u) << 5u);\n"
               "  }}\n",
               i, i * 2, i * 2 + 1);
  }
  WriteOutput(code);
}

// Picks a layout for each texel: five bits a colour with the top bit set, or three bits of alpha
// and four a colour with it clear. In the second case alpha is at most 223, so a3 is at most 6 and
// can't reach the flag bit. Alpha 96 with red 255 gives a first byte of 0x3F.
void EmitRGB5A3Encoder(ShaderCode& code)
{
  WriteSamples(code, 2);
  code.Write("  uint4 enc;\n");
  for (u32 i = 0; i < 2; ++i)
  {
    // Alpha of 224 and above has no room in three bits and is stored opaque.
    code.Write("  if (s{0}.a >= 224u) {{\n"
               "    uint r5 = s{0}.r >> 3u, g5 = s{0}.g >> 3u, b5 = s{0}.b >> 3u;\n"
               "    enc[{1}] = (r5 << 2u) | (g5 >> 3u) | 0x80u;\n"
               "    enc[{2}] = b5 | ((g5 & 7u) << 5u);\n"
               "  }} else {{\n"
               "    uint a3 = s{0}.a >> 5u;\n"
               "    uint4 c4 = s{0} >> 4u;\n"
               "    enc[{1}] = (a3 << 4u) | c4.r;\n"
               "    enc[{2}] = (c4.g << 4u) | c4.b;\n"
               "  }}\n",
               i, i * 2, i * 2 + 1);
  }
  WriteOutput(code);
}

// The variable first exists only when the prologue sees a sample count of 1, so this body can't
// serve another format unless that changes too.
void EmitRGBA8Encoder(ShaderCode& code)
{
  WriteSamples(code, 2);
  code.Write(
      "  uint4 enc = first ? uint4(s0.a, s0.r, s1.a, s1.r) : uint4(s0.g, s0.b, s1.g, s1.b);\n");
  WriteOutput(code);
}

// Y, U and V of a colour in bytes: (value >> 8) rounded by bit 7, U and V signed.
void WriteRGBToYUVFunction(ShaderCode& code)
{
  // Unlike the YUV step of the copy filter, this leaves out the fourth column of constants, so U
  // and V are centred on 0 and the caller adds 16 and 128. White gives Y = 56100 >> 8 = 219, which
  // becomes 235 with the offset.
  code.Write("int3 RGBToYUV(uint3 c) {{\n"
             "{}"
             "  int3 rgb = int3(c);\n"
             "  int3 t = rgb.r * int3(y_const.r, u_const.r, v_const.r) +\n"
             "           rgb.g * int3(y_const.g, u_const.g, v_const.g) +\n"
             "           rgb.b * int3(y_const.b, u_const.b, v_const.b);\n"
             "  return (t >> 8) + ((t >> 7) & 1);\n"
             "}}\n\n",
             kYUVConstants);
}

// A pixel pair's U and V are filtered 1-2-1 around its first texel, so the texel left of the
// pair takes part; at the copy's left edge the first texel stands in for it.
void EmitXFBEncoder(ShaderCode& code)
{
  // The pair is stored as Y, U, Y, V, the order kXFBBody reads. The chroma weights sum to 4, hence
  // the shift by 2: U values of 0, 40 and 20 give (0 + 80 + 20) >> 2 = 25, stored as 153.
  WriteSamples(code, 2);
  // Sampled whatever the edge, since sampling inside a branch has no derivatives.
  code.Write("  uint4 s_left = uint4(round(SampleEFB(uv0, pixel_size, -1.0) * 255.0));\n"
             "  if (sampleUv.x == 0)\n"
             "    s_left = s0;\n"
             "  int3 yuv_left = RGBToYUV(s_left.rgb);\n"
             "  int3 yuv0 = RGBToYUV(s0.rgb);\n"
             "  int3 yuv1 = RGBToYUV(s1.rgb);\n"
             "  int2 chroma = ((yuv_left.yz + 2 * yuv0.yz + yuv1.yz) >> 2) + 128;\n"
             "  uint4 enc = uint4(int4(yuv0.x + 16, chroma.x, yuv1.x + 16, chroma.y));\n");
  WriteOutput(code);
}

// The component sampled by each of the single-channel and two-channel copies.
struct ChannelCopy
{
  EFBCopyFormat format;
  // A letter pasted into the GLSL as a swizzle, so it must be one of r, g, b or a.
  char first;
  // Zero in the single-channel table, where it is not read.
  char second;
};
constexpr std::array<ChannelCopy, 5> s_r8_copies{{
    {EFBCopyFormat::R8_1, 'r', 0},
    {EFBCopyFormat::R8, 'r', 0},
    {EFBCopyFormat::A8, 'a', 0},
    {EFBCopyFormat::G8, 'g', 0},
    {EFBCopyFormat::B8, 'b', 0},
}};
// The first letter is the byte stored first, so RG8 puts green before red.
constexpr std::array<ChannelCopy, 3> s_ra8_copies{{
    {EFBCopyFormat::RA8, 'a', 'r'},
    {EFBCopyFormat::RG8, 'g', 'r'},
    {EFBCopyFormat::GB8, 'b', 'g'},
}};

// Returns a pointer into the table passed in, valid as long as that table, or null when the format
// isn't there. EmitBody uses the null to move on to the next table.
template <std::size_t N>
const ChannelCopy* FindChannelCopy(const std::array<ChannelCopy, N>& copies, EFBCopyFormat format)
{
  for (const ChannelCopy& copy : copies)
  {
    if (copy.format == format)
      return &copy;
  }
  return nullptr;
}

// Whether the format has a body; writes it when it does.
bool EmitBody(ShaderCode& code, EFBCopyFormat format)
{
  if (const ChannelCopy* copy = FindChannelCopy(s_r8_copies, format))
  {
    EmitR8Encoder(code, copy->first);
    return true;
  }
  if (const ChannelCopy* copy = FindChannelCopy(s_ra8_copies, format))
  {
    EmitRA8Encoder(code, copy->first, copy->second);
    return true;
  }
  switch (format)
  {
  case EFBCopyFormat::R4:
    EmitR4Encoder(code, 'r');
    return true;
  case EFBCopyFormat::RA4:
    EmitRA4Encoder(code);
    return true;
  case EFBCopyFormat::RGB565:
    EmitRGB565Encoder(code);
    return true;
  case EFBCopyFormat::RGB5A3:
    EmitRGB5A3Encoder(code);
    return true;
  case EFBCopyFormat::RGBA8:
    EmitRGBA8Encoder(code);
    return true;
  case EFBCopyFormat::XFB:
    EmitXFBEncoder(code);
    return true;
  // Nothing has been written at this point, so the caller can report the format while main stays
  // without a body.
  default:
    return false;
  }
}
} // namespace

// Bytes in one element of the buffer the decoder reads, indexed by the enum's value. The array
// takes its length from Count, so a format added to the enum without a size here would get 0.
u32 GetTexelBufferElementSize(TexelBufferFormat format)
{
  static constexpr std::array<u32, static_cast<size_t>(TexelBufferFormat::Count)> sizes = {1, 2, 4,
                                                                                           8};
  const auto index = static_cast<size_t>(format);
  // A value outside the enum counts as one byte, so the result can't be used to index or divide by
  // garbage.
  return index < sizes.size() ? sizes[index] : 1;
}

// An output pixel has four bytes, so this is 4 divided by the bytes a texel needs: 8 for four-bit
// formats, 4 for one byte, 2 for two bytes and 1 for RGBA8. It decides the width of the output and
// must agree with how many texels the format's body packs.
u32 GetEncodedSampleCount(EFBCopyFormat format)
{
  switch (format)
  {
  case EFBCopyFormat::R4:
    return 8;
  case EFBCopyFormat::RA4:
  case EFBCopyFormat::R8_1:
  case EFBCopyFormat::A8:
  case EFBCopyFormat::R8:
  case EFBCopyFormat::G8:
  case EFBCopyFormat::B8:
    return 4;
  case EFBCopyFormat::RA8:
  case EFBCopyFormat::RGB565:
  case EFBCopyFormat::RGB5A3:
  case EFBCopyFormat::RG8:
  case EFBCopyFormat::GB8:
  case EFBCopyFormat::XFB:
    return 2;
  case EFBCopyFormat::RGBA8:
    return 1;
  default:
    // After the alert the count of 1 makes the prologue treat the format like RGBA8.
    PanicAlertFmt("Invalid EFB Copy Format {}! (GetEncodedSampleCount)", format);
    return 1;
  }
}

// Helper functions have to precede main in the text, and the body has to follow the prologue whose
// variables it uses. The result has no version line or type macros; names such as float4 and
// SAMPLER_BINDING must come from a header put before it.
std::string GenerateEncodingShader(const EFBCopyParams& params, APIType api_type)
{
  ShaderCode code;
  WriteHeader(code);
  EmitEFBSampleFunctions(code, params, api_type);
  if (params.copy_format == EFBCopyFormat::XFB)
    WriteRGBToYUVFunction(code);
  EmitEncoderPrologue(code, params, api_type);
  // An unknown format raises an alert but still returns text, with a main that writes no colour.
  if (!EmitBody(code, params.copy_format))
    PanicAlertFmt("Invalid EFB Copy Format {}! (GenerateEncodingShader)", params.copy_format);
  // Closes the main that EmitEncoderPrologue opened.
  code.Write("}}\n");
  return code.GetBuffer();
}

namespace
{
// Shared start of the decoders; its #if lines read macros that must already be defined above it.
// FETCH hides the buffer type from the bodies and counts in elements, not bytes. The texel-buffer
// variants add u_src_offset, but the Metal ones don't, so there the binding itself must begin at
// the texture's data. For tiled formats the row stride covers a row of blocks: with 8 x 4 blocks
// and a stride of 64, texel (13, 6) is at 64 + 32 + 2 * 8 + 5 = 117.
constexpr std::string_view kDecodingHeader = R"(
#if defined(PALETTE_FORMAT_IA8) || defined(PALETTE_FORMAT_RGB565) || defined(PALETTE_FORMAT_RGB5A3)
#define HAS_PALETTE 1
#endif

UBO_BINDING(std140, 1) uniform UBO {
  uint2 u_dst_size;
  uint2 u_src_size;
  uint u_src_offset;
  uint u_src_row_stride;
  uint u_palette_offset;
};

#ifdef API_METAL
  #if defined(TEXEL_BUFFER_FORMAT_R8)
    SSBO_BINDING(0) readonly buffer Input { uint8_t s_input_buffer[]; };
    #define FETCH(offset) uint(s_input_buffer[offset])
  #elif defined(TEXEL_BUFFER_FORMAT_R16)
    SSBO_BINDING(0) readonly buffer Input { uint16_t s_input_buffer[]; };
    #define FETCH(offset) uint(s_input_buffer[offset])
  #elif defined(TEXEL_BUFFER_FORMAT_RGBA8)
    SSBO_BINDING(0) readonly buffer Input { u8vec4 s_input_buffer[]; };
    #define FETCH(offset) uvec4(s_input_buffer[offset])
  #elif defined(TEXEL_BUFFER_FORMAT_R32G32)
    SSBO_BINDING(0) readonly buffer Input { uvec2 s_input_buffer[]; };
    #define FETCH(offset) s_input_buffer[offset]
  #else
    #error No texel buffer?
  #endif
  #ifdef HAS_PALETTE
    SSBO_BINDING(1) readonly buffer Palette { uint16_t s_palette_buffer[]; };
    #define FETCH_PALETTE(offset) uint(s_palette_buffer[offset])
  #endif
#else
  TEXEL_BUFFER_BINDING(0) uniform usamplerBuffer s_input_buffer;
  #if defined(TEXEL_BUFFER_FORMAT_R8) || defined(TEXEL_BUFFER_FORMAT_R16)
    #define FETCH(offset) texelFetch(s_input_buffer, int((offset) + u_src_offset)).r
  #elif defined(TEXEL_BUFFER_FORMAT_RGBA8)
    #define FETCH(offset) texelFetch(s_input_buffer, int((offset) + u_src_offset))
  #elif defined(TEXEL_BUFFER_FORMAT_R32G32)
    #define FETCH(offset) texelFetch(s_input_buffer, int((offset) + u_src_offset)).rg
  #else
    #error No texel buffer?
  #endif
  #ifdef HAS_PALETTE
    TEXEL_BUFFER_BINDING(1) uniform usamplerBuffer s_palette_buffer;
    #define FETCH_PALETTE(offset) texelFetch(s_palette_buffer, int((offset) + u_palette_offset)).r
  #endif
#endif

IMAGE_BINDING(rgba8, 0) uniform writeonly image2DArray output_image;

#define GROUP_MEMORY_BARRIER_WITH_SYNC memoryBarrierShared(); barrier();
#define GROUP_SHARED shared
#define DEFINE_MAIN(lx, ly) \
  layout(local_size_x = lx, local_size_y = ly) in; \
  void main()

// A guest big-endian 16-bit value read in host order, as its value.
uint Swap16(uint v) { return ((v >> 8) | (v << 8)) & 0xFFFFu; }

uint Convert3To8(uint v) { return (v << 5) | (v << 2) | (v >> 1); }
uint Convert4To8(uint v) { return (v << 4) | v; }
uint Convert5To8(uint v) { return (v << 3) | (v >> 2); }
uint Convert6To8(uint v) { return (v << 2) | (v >> 4); }

uint GetTiledTexelOffset(uint2 block_size, uint2 coords) {
  uint2 block = coords / block_size;
  uint2 offset = coords % block_size;
  uint buffer_pos = 0u;
  buffer_pos += block.y * u_src_row_stride;
  buffer_pos += block.x * (block_size.x * block_size.y);
  buffer_pos += offset.y * block_size.x;
  buffer_pos += offset.x;
  return buffer_pos;
}

uint4 GetRGB565Color(uint val) {
  return uint4(Convert5To8(bitfieldExtract(val, 11, 5)), Convert6To8(bitfieldExtract(val, 5, 6)),
               Convert5To8(bitfieldExtract(val, 0, 5)), 255u);
}

uint4 GetRGB5A3Color(uint val) {
  if ((val & 0x8000u) != 0u) {
    return uint4(Convert5To8(bitfieldExtract(val, 10, 5)), Convert5To8(bitfieldExtract(val, 5, 5)),
                 Convert5To8(bitfieldExtract(val, 0, 5)), 255u);
  }
  return uint4(Convert4To8(bitfieldExtract(val, 8, 4)), Convert4To8(bitfieldExtract(val, 4, 4)),
               Convert4To8(bitfieldExtract(val, 0, 4)), Convert3To8(bitfieldExtract(val, 12, 3)));
}

#ifdef HAS_PALETTE
uint4 GetPaletteColor(uint index) {
  uint val = Swap16(FETCH_PALETTE(index));
#if defined(PALETTE_FORMAT_IA8)
  uint i = bitfieldExtract(val, 0, 8);
  return uint4(i, i, i, bitfieldExtract(val, 8, 8));
#elif defined(PALETTE_FORMAT_RGB565)
  return GetRGB565Color(val);
#else
  return GetRGB5A3Color(val);
#endif
}

float4 GetPaletteColorNormalized(uint index) {
  return float4(GetPaletteColor(index)) / 255.0;
}
#endif

void StoreTexel(uint2 coords, float4 color) {
  imageStore(output_image, int3(int2(coords), 0), color);
}

)";

// The 4-bit formats: two texels a byte, the even one in the high nibble.
#define NIBBLE_TEXEL_OFFSET                                                                        \
  "  uint2 block = coords / uint2(8u, 8u);\n"                                                      \
  "  uint2 offset = coords % uint2(8u, 8u);\n"                                                     \
  "  uint buffer_pos = block.y * u_src_row_stride + block.x * 32u + offset.y * 4u + offset.x / "   \
  "2u;\n"                                                                                          \
  "  uint nibble = FETCH(buffer_pos);\n"                                                           \
  "  nibble = (coords.x & 1u) == 0u ? (nibble >> 4) : (nibble & 0x0Fu);\n"

// Opens main without closing it, so each body ends with its own brace. The 8 x 8 here must equal
// the group size in the format's table row, because GetDispatchCount divides by that.
#define TEXEL_MAIN                                                                                 \
  "DEFINE_MAIN(8, 8) {\n"                                                                          \
  "  uint2 coords = gl_GlobalInvocationID.xy;\n"

// Intensity fills alpha as well as colour. Texel (3, 1) is in byte 1 * 4 + 3 / 2 = 5 and, being
// odd, takes the low nibble; a nibble of 0xA widens to 0xAA.
constexpr const char* kI4Body =
    TEXEL_MAIN NIBBLE_TEXEL_OFFSET "  uint i = Convert4To8(nibble);\n"
                                   "  StoreTexel(coords, float4(i, i, i, i) / 255.0);\n"
                                   "}\n";

constexpr const char* kI8Body =
    TEXEL_MAIN "  uint i = FETCH(GetTiledTexelOffset(uint2(8u, 4u), coords));\n"
               "  StoreTexel(coords, float4(i, i, i, i) / 255.0);\n"
               "}\n";

// Low nibble is intensity, high nibble alpha: 0xF8 decodes to intensity 0x88 and alpha 0xFF.
constexpr const char* kIA4Body =
    TEXEL_MAIN "  uint ia = FETCH(GetTiledTexelOffset(uint2(8u, 4u), coords));\n"
               "  uint i = Convert4To8(ia & 0x0Fu);\n"
               "  uint a = Convert4To8(ia >> 4);\n"
               "  StoreTexel(coords, float4(i, i, i, a) / 255.0);\n"
               "}\n";

// No byte swap is needed since each component is a whole byte. In the unswapped value alpha is the
// low byte and intensity the high one, the reverse of the swapped order used for palette entries.
constexpr const char* kIA8Body =
    TEXEL_MAIN "  uint ia = FETCH(GetTiledTexelOffset(uint2(4u, 4u), coords));\n"
               "  uint a = ia & 0xFFu;\n"
               "  uint i = ia >> 8;\n"
               "  StoreTexel(coords, float4(i, i, i, a) / 255.0);\n"
               "}\n";

// Here the swap is required, because green spans both bytes and could not be extracted from the
// unswapped value.
constexpr const char* kRGB565Body =
    TEXEL_MAIN "  uint val = Swap16(FETCH(GetTiledTexelOffset(uint2(4u, 4u), coords)));\n"
               "  StoreTexel(coords, float4(GetRGB565Color(val)) / 255.0);\n"
               "}\n";

// The top bit of the swapped value selects opaque 5-bit colour or 4-bit colour with 3-bit alpha,
// so the swap must come before the test.
constexpr const char* kRGB5A3Body =
    TEXEL_MAIN "  uint val = Swap16(FETCH(GetTiledTexelOffset(uint2(4u, 4u), coords)));\n"
               "  StoreTexel(coords, float4(GetRGB5A3Color(val)) / 255.0);\n"
               "}\n";

// Each 4 x 4 block keeps its sixteen AR pairs, then its sixteen GB pairs.
constexpr const char* kRGBA8Body = TEXEL_MAIN
    "  uint2 block = coords / uint2(4u, 4u);\n"
    "  uint2 offset = coords % uint2(4u, 4u);\n"
    "  uint buffer_pos = block.y * u_src_row_stride + block.x * 32u + offset.y * 4u + offset.x;\n"
    "  uint ar = FETCH(buffer_pos);\n"
    "  uint gb = FETCH(buffer_pos + 16u);\n"
    "  StoreTexel(coords, float4(ar >> 8, gb & 0xFFu, gb >> 8, ar & 0xFFu) / 255.0);\n"
    "}\n";

// The nibble is a palette index and is not widened. The palette functions exist only when a
// PALETTE_FORMAT macro is defined, so the three indexed bodies need a palette format to compile.
constexpr const char* kC4Body =
    TEXEL_MAIN NIBBLE_TEXEL_OFFSET "  StoreTexel(coords, GetPaletteColorNormalized(nibble));\n"
                                   "}\n";

constexpr const char* kC8Body =
    TEXEL_MAIN "  uint index = FETCH(GetTiledTexelOffset(uint2(8u, 4u), coords));\n"
               "  StoreTexel(coords, GetPaletteColorNormalized(index));\n"
               "}\n";

// Only the low 14 bits form the index: a swapped value of 0xC005 selects entry 5.
constexpr const char* kC14X2Body = TEXEL_MAIN
    "  uint index = Swap16(FETCH(GetTiledTexelOffset(uint2(4u, 4u), coords))) & 0x3FFFu;\n"
    "  StoreTexel(coords, GetPaletteColorNormalized(index));\n"
    "}\n";

#undef TEXEL_MAIN
#undef NIBBLE_TEXEL_OFFSET

// Four 4 x 4 sub-blocks a group; the first invocation of each reads its 8 bytes for all 16.
constexpr const char* kCMPRBody = R"(
#define GROUP_SIZE 64u
#define BLOCK_SIZE_X 4u
#define BLOCK_SIZE_Y 4u
#define BLOCK_SIZE (BLOCK_SIZE_X * BLOCK_SIZE_Y)
#define BLOCKS_PER_GROUP (GROUP_SIZE / BLOCK_SIZE)

uint DXTBlend(uint v1, uint v2) {
  return (v1 * 3u + v2 * 5u) >> 3;
}

GROUP_SHARED uint2 shared_temp[BLOCKS_PER_GROUP];

DEFINE_MAIN(64, 1) {
  uint local_thread_id = gl_LocalInvocationID.x;
  uint block_in_group = local_thread_id / BLOCK_SIZE;
  uint thread_in_block = local_thread_id % BLOCK_SIZE;
  uint block_index = gl_WorkGroupID.x * BLOCKS_PER_GROUP + block_in_group;

  // A texture narrower than one block still has one block a row.
  uint blocks_wide = max(u_src_size.x / BLOCK_SIZE_X, 1u);
  uint2 block_coords = uint2(block_index % blocks_wide, block_index / blocks_wide);

  // Sub-blocks lie in 8 x 8 tiles, 2 x 2 of them a tile.
  uint2 tile = block_coords / 2u;
  uint2 subtile = block_coords % 2u;
  uint buffer_pos = tile.y * u_src_row_stride + tile.x * 4u + subtile.y * 2u + subtile.x;

  if (thread_in_block == 0u)
    shared_temp[block_in_group] = FETCH(buffer_pos);

  GROUP_MEMORY_BARRIER_WITH_SYNC

  uint2 raw_data = shared_temp[block_in_group];
  uint c1 = Swap16(raw_data.x & 0xFFFFu);
  uint c2 = Swap16(raw_data.x >> 16);

  uint4 color0 = GetRGB565Color(c1);
  uint4 color1 = GetRGB565Color(c2);
  uint4 color2, color3;
  if (c1 > c2) {
    color2 = uint4(DXTBlend(color1.r, color0.r), DXTBlend(color1.g, color0.g),
                   DXTBlend(color1.b, color0.b), 255u);
    color3 = uint4(DXTBlend(color0.r, color1.r), DXTBlend(color0.g, color1.g),
                   DXTBlend(color0.b, color1.b), 255u);
  } else {
    color2 = uint4((color0.rgb + color1.rgb) / 2u, 255u);
    color3 = uint4((color0.rgb + color1.rgb) / 2u, 0u);
  }

  uint local_x = thread_in_block % BLOCK_SIZE_X;
  uint local_y = thread_in_block / BLOCK_SIZE_X;
  uint index = bitfieldExtract(raw_data.y, int(local_y * 8u + (6u - local_x * 2u)), 2);

  uint4 color;
  if (index == 0u)
    color = color0;
  else if (index == 1u)
    color = color1;
  else if (index == 2u)
    color = color2;
  else
    color = color3;
  color = color & 0xFFu;

  uint2 texel_coords = block_coords * uint2(BLOCK_SIZE_X, BLOCK_SIZE_Y) + uint2(local_x, local_y);
  StoreTexel(texel_coords, float4(color) / 255.0);
}
)";

// YUYV pairs; the conversion rounds through the image store, unlike the CPU decoder.
constexpr const char* kXFBBody = R"(
DEFINE_MAIN(8, 8) {
  uint2 uv = gl_GlobalInvocationID.xy;
  uint4 yuyv = FETCH(uv.y * u_src_row_stride + uv.x / 2u);

  float y = float((uv.x & 1u) != 0u ? yuyv.b : yuyv.r);
  float yc = 1.164 * (y - 16.0);
  float u = float(yuyv.g) - 128.0;
  float v = float(yuyv.a) - 128.0;

  float3 rgb = float3(yc + 1.596 * v, yc - 0.813 * v - 0.391 * u, yc + 2.018 * u);
  StoreTexel(uv, float4(rgb / 255.0, 1.0));
}
)";

struct DecodingRow
{
  TextureFormat format;
  // Handed out by address, so it must stay in storage that lives as long as the program.
  DecodingShaderInfo info;
};
// In each row the buffer format must suit what the body does with FETCH: CMPR takes a uint2 of 8
// bytes, XFB a uint4. The palette size is 0 for formats without one. The next two numbers repeat
// the body's DEFINE_MAIN size, 64 x 1 for CMPR, whose groups are numbered in one dimension and so
// set the flatten flag.
const std::array<DecodingRow, 12> s_decoding_shader_info{{
    {TextureFormat::I4, {TexelBufferFormat::R8, 0, 8, 8, false, kI4Body}},
    {TextureFormat::I8, {TexelBufferFormat::R8, 0, 8, 8, false, kI8Body}},
    {TextureFormat::IA4, {TexelBufferFormat::R8, 0, 8, 8, false, kIA4Body}},
    {TextureFormat::IA8, {TexelBufferFormat::R16, 0, 8, 8, false, kIA8Body}},
    {TextureFormat::RGB565, {TexelBufferFormat::R16, 0, 8, 8, false, kRGB565Body}},
    {TextureFormat::RGB5A3, {TexelBufferFormat::R16, 0, 8, 8, false, kRGB5A3Body}},
    {TextureFormat::RGBA8, {TexelBufferFormat::R16, 0, 8, 8, false, kRGBA8Body}},
    {TextureFormat::CMPR, {TexelBufferFormat::R32G32, 0, 64, 1, true, kCMPRBody}},
    {TextureFormat::C4,
     {TexelBufferFormat::R8, TextureDecoder::GetPaletteSize(TextureFormat::C4), 8, 8, false,
      kC4Body}},
    {TextureFormat::C8,
     {TexelBufferFormat::R8, TextureDecoder::GetPaletteSize(TextureFormat::C8), 8, 8, false,
      kC8Body}},
    {TextureFormat::C14X2,
     {TexelBufferFormat::R16, TextureDecoder::GetPaletteSize(TextureFormat::C14X2), 8, 8, false,
      kC14X2Body}},
    {TextureFormat::XFB, {TexelBufferFormat::RGBA8, 0, 8, 8, false, kXFBBody}},
}};

// Indexed by the numeric value of TLUTFormat, so the order must follow that enum.
constexpr std::array<const char*, 3> s_palette_defines{
    "#define PALETTE_FORMAT_IA8 1\n",
    "#define PALETTE_FORMAT_RGB565 1\n",
    "#define PALETTE_FORMAT_RGB5A3 1\n",
};
// Indexed by TexelBufferFormat, in the same order as the sizes in GetTexelBufferElementSize.
constexpr std::array<const char*, 4> s_texel_buffer_defines{
    "#define TEXEL_BUFFER_FORMAT_R8 1\n",
    "#define TEXEL_BUFFER_FORMAT_R16 1\n",
    "#define TEXEL_BUFFER_FORMAT_RGBA8 1\n",
    "#define TEXEL_BUFFER_FORMAT_R32G32 1\n",
};
} // namespace

// Null means no compute decoder exists for the format, so callers must check before using the
// result. The pointer refers to the static table and is not to be freed.
const DecodingShaderInfo* GetDecodingShaderInfo(TextureFormat format)
{
  for (const DecodingRow& row : s_decoding_shader_info)
  {
    if (row.format == format)
      return &row.info;
  }
  return nullptr;
}

// Rounds up so that partly filled groups still run: a 20 x 10 texture with 8 x 8 groups needs 3 x
// 2. Invocations past the edge do no harm, as image stores outside the image are discarded.
std::pair<u32, u32> GetDispatchCount(const DecodingShaderInfo& info, u32 width, u32 height)
{
  // Flattened shaders count texels, not rows and columns. A 20 x 12 CMPR texture has 240 texels,
  // so (240 + 63) / 64 = 4 groups, enough for 16 sub-blocks where 15 are needed.
  if (info.group_flatten)
    return {(width * height + info.group_size_x - 1) / info.group_size_x, 1};
  return {(width + info.group_size_x - 1) / info.group_size_x,
          (height + info.group_size_y - 1) / info.group_size_y};
}

// Joins macros, header and body in that order, since the header's #if lines see only what is
// defined before them. Metal is told apart by the API_METAL macro inside the header text.
std::string GenerateDecodingShader(TextureFormat format, std::optional<TLUTFormat> palette_format,
                                   APIType)
{
  const DecodingShaderInfo* info = GetDecodingShaderInfo(format);
  // An empty string tells the caller that the format has no decoder.
  if (!info)
    return {};

  std::string source;
  // With no palette format, HAS_PALETTE stays undefined and the palette buffer and its functions
  // drop out of the shader.
  if (palette_format && static_cast<u32>(*palette_format) < s_palette_defines.size())
    source += s_palette_defines[static_cast<u32>(*palette_format)];
  const auto buffer_format = static_cast<u32>(info->buffer_format);
  if (buffer_format < s_texel_buffer_defines.size())
    source += s_texel_buffer_defines[buffer_format];
  else
    ASSERT(false);
  // Appended as plain text and not through Write, because the header and bodies use single braces.
  source += kDecodingHeader;
  source += info->shader_body;
  return source;
}

// Emits a pixel shader that reads an index from a texture, fetches the palette entry and converts
// it to a colour. The decoding rules match those of the compute header, in signed integers since
// the index and offset are ints here.
std::string GeneratePaletteConversionShader(TLUTFormat palette_format, APIType api_type)
{
  ShaderCode code;
  code.Write("int Convert3To8(int v) {{ return (v << 5) | (v << 2) | (v >> 1); }}\n"
             "int Convert4To8(int v) {{ return (v << 4) | v; }}\n"
             "int Convert5To8(int v) {{ return (v << 3) | (v >> 2); }}\n"
             "int Convert6To8(int v) {{ return (v << 2) | (v >> 4); }}\n\n");

  // Each case defines the same function name, DecodePixel, so the main below is the same for all
  // palette formats.
  switch (palette_format)
  {
  // The value arrives byte-swapped, so intensity is the low byte and alpha the high one: 0x80FF
  // gives intensity 255 and alpha 128.
  case TLUTFormat::IA8:
    code.Write("float4 DecodePixel(int val) {{\n"
               "  int i = val & 0xFF;\n"
               "  int a = val >> 8;\n"
               "  return float4(i, i, i, a) / 255.0;\n"
               "}}\n\n");
    break;
  case TLUTFormat::RGB565:
    code.Write("float4 DecodePixel(int val) {{\n"
               "  int r = Convert5To8((val >> 11) & 0x1F);\n"
               "  int g = Convert6To8((val >> 5) & 0x3F);\n"
               "  int b = Convert5To8(val & 0x1F);\n"
               "  return float4(r, g, b, 255) / 255.0;\n"
               "}}\n\n");
    break;
  // With the top bit clear, 0x3F00 has alpha 3, widened to 0x60 | 0x0C | 0x01 = 109, red 255 and
  // no green or blue.
  case TLUTFormat::RGB5A3:
    code.Write("float4 DecodePixel(int val) {{\n"
               "  int r, g, b, a;\n"
               "  if ((val & 0x8000) != 0) {{\n"
               "    r = Convert5To8((val >> 10) & 0x1F);\n"
               "    g = Convert5To8((val >> 5) & 0x1F);\n"
               "    b = Convert5To8(val & 0x1F);\n"
               "    a = 0xFF;\n"
               "  }} else {{\n"
               "    a = Convert3To8((val >> 12) & 0x7);\n"
               "    r = Convert4To8((val >> 8) & 0xF);\n"
               "    g = Convert4To8((val >> 4) & 0xF);\n"
               "    b = Convert4To8(val & 0xF);\n"
               "  }}\n"
               "  return float4(r, g, b, a) / 255.0;\n"
               "}}\n\n");
    break;
  default:
    PanicAlertFmt("Unknown format");
    break;
  }

  // Metal reads the palette from a storage buffer and applies no offset, so the binding has to
  // start at the palette's first entry. Elsewhere texel_buffer_offset finds the palette inside a
  // larger buffer.
  const bool metal = api_type == APIType::Metal;
  if (metal)
    code.Write("SSBO_BINDING(0) readonly buffer Palette {{ uint16_t palette[]; }};\n");
  else
    code.Write("TEXEL_BUFFER_BINDING(0) uniform usamplerBuffer samp0;\n");
  // The multiplier turns a normalised sample back into an index, so it has to be the index
  // texture's full-scale value. With 255, an index of 37 is sampled as 37 / 255 and comes back as
  // 37.
  code.Write("SAMPLER_BINDING(1) uniform sampler2DArray samp1;\n\n"
             "UBO_BINDING(std140, 1) uniform PSBlock {{\n"
             "  float multiplier;\n"
             "  int texel_buffer_offset;\n"
             "}};\n\n");
  WriteTexCoordInput(code);
  // Rounding matters: the product may fall slightly below a whole number, and plain conversion
  // would then pick the entry before.
  code.Write("FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;\n\n"
             "void main() {{\n"
             "  float3 coords = v_tex0;\n"
             "  int src = int(round(texture(samp1, coords).r * multiplier));\n");
  if (metal)
    code.Write("  src = int(palette[uint(src)]);\n");
  else
    code.Write("  src = int(texelFetch(samp0, src + texel_buffer_offset).r);\n");
  // Palette entries are big-endian, so the bytes are swapped before any field is extracted. The
  // mask drops what the left shift pushes above 16 bits: 0x1234 gives 0x123412, then 0x3412.
  code.Write("  src = ((src << 8) | (src >> 8)) & 0xFFFF;\n"
             "  ocol0 = DecodePixel(src);\n"
             "}}\n");
  return code.GetBuffer();
}
} // namespace TextureConversionShader
