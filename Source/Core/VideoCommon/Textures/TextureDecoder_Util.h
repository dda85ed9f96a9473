#pragma once

// The per-texel rules shared by the single-texel decoder and the scalar parts of the bulk loops.
// Texels are RGBA8 words: A << 24 | B << 16 | G << 8 | R, which is R, G, B, A in memory.

#include <algorithm>
#include <array>
#include <cstring>

#include "Common/CommonTypes.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace TextureDecoder
{
// Narrow channels widen by repeating their bits, never by scaling.
constexpr u32 Expand3To8(u32 v)
{
  return (v << 5) | (v << 2) | (v >> 1);
}
constexpr u32 Expand4To8(u32 v)
{
  return (v << 4) | v;
}
constexpr u32 Expand5To8(u32 v)
{
  return (v << 3) | (v >> 2);
}
constexpr u32 Expand6To8(u32 v)
{
  return (v << 2) | (v >> 4);
}

constexpr u32 MakeRGBA(u32 r, u32 g, u32 b, u32 a)
{
  return r | (g << 8) | (b << 16) | (a << 24);
}

constexpr u32 DecodeIntensity(u32 i)
{
  return i * 0x01010101u;
}

// First byte A, second byte I.
constexpr u32 DecodeIA8Bytes(u32 a, u32 i)
{
  return MakeRGBA(i, i, i, a);
}

constexpr u32 DecodeIA4Byte(u32 v)
{
  const u32 i = Expand4To8(v & 0xF);
  return MakeRGBA(i, i, i, Expand4To8(v >> 4));
}

constexpr u32 DecodeRGB565Value(u32 v)
{
  return MakeRGBA(Expand5To8(v >> 11), Expand6To8((v >> 5) & 0x3F), Expand5To8(v & 0x1F), 0xFF);
}

constexpr u32 DecodeRGB5A3Rule(u32 v)
{
  if (v & 0x8000)
  {
    return MakeRGBA(Expand5To8((v >> 10) & 0x1F), Expand5To8((v >> 5) & 0x1F), Expand5To8(v & 0x1F),
                    0xFF);
  }
  return MakeRGBA(Expand4To8((v >> 8) & 0xF), Expand4To8((v >> 4) & 0xF), Expand4To8(v & 0xF),
                  Expand3To8((v >> 12) & 7));
}

constexpr bool IsValidTLUTFormat(TLUTFormat format)
{
  return static_cast<u32>(format) <= static_cast<u32>(TLUTFormat::RGB5A3);
}

// One palette entry given as its two stored bytes (big-endian); 0 for an invalid palette format.
constexpr u32 DecodePaletteBytes(u32 hi, u32 lo, TLUTFormat format)
{
  switch (format)
  {
  case TLUTFormat::IA8:
    return DecodeIA8Bytes(hi, lo);
  case TLUTFormat::RGB565:
    return DecodeRGB565Value((hi << 8) | lo);
  case TLUTFormat::RGB5A3:
    return DecodeRGB5A3Rule((hi << 8) | lo);
  default:
    return 0;
  }
}

// The four candidate colours of a CMPR sub-block from its two stored RGB565 colours.
inline std::array<u32, 4> CMPRPalette(u32 c0, u32 c1)
{
  const u32 r0 = Expand5To8(c0 >> 11), g0 = Expand6To8((c0 >> 5) & 0x3F),
            b0 = Expand5To8(c0 & 0x1F);
  const u32 r1 = Expand5To8(c1 >> 11), g1 = Expand6To8((c1 >> 5) & 0x3F),
            b1 = Expand5To8(c1 & 0x1F);
  std::array<u32, 4> palette;
  palette[0] = MakeRGBA(r0, g0, b0, 0xFF);
  palette[1] = MakeRGBA(r1, g1, b1, 0xFF);
  if (c0 > c1)
  {
    palette[2] =
        MakeRGBA((5 * r0 + 3 * r1) >> 3, (5 * g0 + 3 * g1) >> 3, (5 * b0 + 3 * b1) >> 3, 0xFF);
    palette[3] =
        MakeRGBA((3 * r0 + 5 * r1) >> 3, (3 * g0 + 5 * g1) >> 3, (3 * b0 + 5 * b1) >> 3, 0xFF);
  }
  else
  {
    const u32 average = MakeRGBA((r0 + r1) >> 1, (g0 + g1) >> 1, (b0 + b1) >> 1, 0);
    palette[2] = average | 0xFF000000u;
    palette[3] = average;
  }
  return palette;
}

// The external framebuffer's colour conversion, for the per-texel rule and its wide forms.
namespace YUVToRGB
{
constexpr float kLuma = 1.164f;
constexpr float kRedV = 1.596f;
constexpr float kGreenU = 0.392f;
constexpr float kGreenV = 0.813f;
constexpr float kBlueU = 2.017f;
} // namespace YUVToRGB

// One external-framebuffer texel from its luma and the chroma of its pair.
inline u32 DecodeYUVTexel(u32 luma, u32 u_byte, u32 v_byte)
{
  const float y = static_cast<float>(static_cast<int>(luma) - 16);
  const float u = static_cast<float>(static_cast<int>(u_byte) - 128);
  const float v = static_cast<float>(static_cast<int>(v_byte) - 128);
  const auto to_byte = [](float value)
  { return static_cast<u32>(std::clamp(static_cast<int>(value), 0, 255)); };
  using namespace YUVToRGB;
  const float r = kLuma * y + kRedV * v;
  const float g = kLuma * y - kGreenU * u - kGreenV * v;
  const float b = kLuma * y + kBlueU * u;
  return MakeRGBA(to_byte(r), to_byte(g), to_byte(b), 0xFF);
}

inline void StoreTexel(u8* dst, u32 texel)
{
  std::memcpy(dst, &texel, sizeof(texel));
}
} // namespace TextureDecoder

// The bulk engine: width and height are multiples of the format's block size, the source holds
// every block and the palette every entry the format can index. TextureDecoder::Decode makes
// sure of all three before it calls this.
void _TexDecoder_DecodeImpl(u8* dst, const u8* src, int width, int height, TextureFormat format,
                            const u8* tlut, TLUTFormat tlut_format);
