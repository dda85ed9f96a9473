#pragma once

#include <cstddef>
#include <span>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/Rectangle.h"

enum class EFBCopyFormat : u32;
struct EFBCopyParams;

namespace Software
{
class SWStagingTexture;
}

// EFB copies into guest texture formats: tiled blocks, multi-byte texels most significant byte
// first, rows of blocks (register 0x4D x 32) bytes apart. Sizes come from register 0x4A; source
// pixels past the planes read as the last column or row, and blocks that do not fit in the
// destination are not written.
namespace Software::TextureEncoder
{
// The copy's rectangle and plane: the EFB pixel (left, top) is the first texel's source.
struct CopySource
{
  const u8* plane;
  int left;
  int top;
};

void EncodeRGBNoScale(std::span<u8> dst, const CopySource& src, EFBCopyFormat format, bool yuv);
void EncodeRGBHalfScale(std::span<u8> dst, const CopySource& src, EFBCopyFormat format, bool yuv);
void EncodeRGBA6NoScale(std::span<u8> dst, const CopySource& src, EFBCopyFormat format, bool yuv);
void EncodeRGBA6HalfScale(std::span<u8> dst, const CopySource& src, EFBCopyFormat format, bool yuv);
void EncodeZ24NoScale(std::span<u8> dst, const CopySource& src, EFBCopyFormat format);
void EncodeZ24HalfScale(std::span<u8> dst, const CopySource& src, EFBCopyFormat format);

// The staging texture's map stride becomes the memory stride; the XFB format goes to the EFB's
// YUYV conversion. Bytes per row and block rows are the caller's and not needed here.
void Encode(SWStagingTexture* dst, const EFBCopyParams& params, u32 native_width, u32 bytes_per_row,
            u32 num_blocks_y, u32 memory_stride, const Rectangle& src_rect, bool scale_by_half,
            float y_scale, float gamma);
} // namespace Software::TextureEncoder
