// The texture decoders. Input: the format, the palette format, width and height (1 to 64
// each), a palette of up to 512 bytes and the texture bytes, as short as the input leaves
// them. The bulk decoder writes exactly the image, reads missing bytes as zero (so a short
// texture decodes like one padded with zeros), and every texel equals the one-texel decoder's.
#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <vector>

#include "FuzzSupport.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace
{
constexpr std::array kFormats = {TextureFormat::I4,    TextureFormat::I8,     TextureFormat::IA4,
                                 TextureFormat::IA8,   TextureFormat::RGB565, TextureFormat::RGB5A3,
                                 TextureFormat::RGBA8, TextureFormat::C4,     TextureFormat::C8,
                                 TextureFormat::C14X2, TextureFormat::CMPR};
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kMaxPalette = 512;
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  std::vector<Bytes> seeds;
  for (u8 format = 0; format < kFormats.size(); ++format)
  {
    // 8x8 texels, a 32-byte palette, and the texture's bytes counting up.
    Bytes seed{format, static_cast<u8>(format % 3), 7, 7, 0, 32};
    for (u32 i = 0; i < 32; ++i)
      seed.push_back(static_cast<u8>(i * 9));
    const int size = TextureDecoder::GetTextureSizeInBytes(8, 8, kFormats[format]);
    for (int i = 0; i < size; ++i)
      seed.push_back(static_cast<u8>(i * 37 + format));
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < kHeaderSize)
    return 0;
  const TextureFormat format = kFormats[data[0] % kFormats.size()];
  const TLUTFormat tlut_format = static_cast<TLUTFormat>(data[1] % 3);
  const int width = data[2] % 64 + 1;
  const int height = data[3] % 64 + 1;
  const std::size_t palette_size =
      std::min<std::size_t>((data[4] << 8 | data[5]) % (kMaxPalette + 1), size - kHeaderSize);
  // Each span in a buffer of its own length, so that a read past its end is a finding.
  const std::vector<u8> tlut(data + kHeaderSize, data + kHeaderSize + palette_size);
  const std::vector<u8> src(data + kHeaderSize + palette_size, data + size);

  const std::size_t image_bytes = std::size_t(width) * height * 4;
  std::vector<u8> decoded(image_bytes);
  VELMORA_FUZZ_CHECK(
      TextureDecoder::Decode(decoded, src, width, height, format, tlut, tlut_format));

  // Whole blocks, as the one-texel decoder reads them, with the missing bytes as zeros.
  const u32 block_w = GetBlockWidthInTexels(format);
  const u32 block_h = GetBlockHeightInTexels(format);
  const int padded_w = static_cast<int>((width + block_w - 1) / block_w * block_w);
  const int padded_h = static_cast<int>((height + block_h - 1) / block_h * block_h);
  std::vector<u8> padded_src(TextureDecoder::GetTextureSizeInBytes(padded_w, padded_h, format));
  std::copy_n(src.begin(), std::min(src.size(), padded_src.size()), padded_src.begin());
  std::vector<u8> padded_tlut(kMaxPalette * 64);
  std::copy(tlut.begin(), tlut.end(), padded_tlut.begin());

  std::vector<u8> from_padded(image_bytes);
  VELMORA_FUZZ_CHECK(TextureDecoder::Decode(from_padded, padded_src, width, height, format,
                                            padded_tlut, tlut_format));
  if (from_padded != decoded)
    Fuzz::Fail(fmt::format("{} {}x{}: a short texture decodes unlike the zero-padded one",
                           TextureDecoder::FormatName(format), width, height));

  for (int t = 0; t < height; ++t)
  {
    for (int s = 0; s < width; ++s)
    {
      std::array<u8, 4> texel{};
      TextureDecoder::DecodeTexel(texel.data(), padded_src, s, t, width - 1, format, padded_tlut,
                                  tlut_format);
      if (std::memcmp(texel.data(), &decoded[(std::size_t(t) * width + s) * 4], 4) != 0)
      {
        Fuzz::Fail(fmt::format("{} {}x{}: texel ({}, {}) differs from the one-texel decoder",
                               TextureDecoder::FormatName(format), width, height, s, t));
      }
    }
  }
  return 0;
}
