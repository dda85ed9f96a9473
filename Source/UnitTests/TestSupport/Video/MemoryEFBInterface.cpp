/*
 * Keeps colour and depth in two row-major arrays of the EFB's size, zero at first, and serves
 * pokes and peeks from them. Outside the EFB a poke is dropped and a peek gives 0. A format
 * conversion packs each colour into the old format's bits and unpacks the same bits as the new
 * format; depth is left alone. ScopedEFBInterface swaps an interface into the global pointer and
 * back.
 */
#include "TestSupport/Video/MemoryEFBInterface.h"

#include <utility>

#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Shaders/FramebufferShaderGen.h"

namespace
{
constexpr u32 kWidth = FramebufferManager::EFB_WIDTH;
constexpr u32 kHeight = FramebufferManager::EFB_HEIGHT;

bool InBounds(u16 x, u16 y)
{
  return x < kWidth && y < kHeight;
}

u32 Index(u16 x, u16 y)
{
  return static_cast<u32>(y) * kWidth + x;
}

enum class Format
{
  RGB8,
  RGBA6,
  RGB565,
};

u32 Expand(u32 value, u32 bits)
{
  // Refills the low bits from the value's own top bits, so that the largest value becomes 255. For
  // five bits, 0x1F gives 0xF8 | 0x07 = 0xFF and 0x10 gives 0x80 | 0x04 = 0x84. The shifts need a
  // width of 4 to 8 bits.
  return (value << (8 - bits)) | (value >> (2 * bits - 8));
}

// The pixel's bits as the EFB holds them in that format.
u32 Pack(u32 argb, Format format)
{
  const u32 a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  switch (format)
  {
  case Format::RGB8:
    return (r << 16) | (g << 8) | b;
  case Format::RGBA6:
    return ((r >> 2) << 18) | ((g >> 2) << 12) | ((b >> 2) << 6) | (a >> 2);
  case Format::RGB565:
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
  }
  return 0;
}

// Formats without alpha come back opaque.
u32 Unpack(u32 bits, Format format)
{
  switch (format)
  {
  case Format::RGB8:
    return 0xFF000000 | (bits & 0xFFFFFF);
  case Format::RGBA6:
    return (Expand(bits & 0x3F, 6) << 24) | (Expand((bits >> 18) & 0x3F, 6) << 16) |
           (Expand((bits >> 12) & 0x3F, 6) << 8) | Expand((bits >> 6) & 0x3F, 6);
  case Format::RGB565:
    return 0xFF000000 | (Expand((bits >> 11) & 0x1F, 5) << 16) |
           (Expand((bits >> 5) & 0x3F, 6) << 8) | Expand(bits & 0x1F, 5);
  }
  return 0;
}
} // namespace

MemoryEFBInterface::MemoryEFBInterface(VideoCommon::ConsoleServices& console)
    : EFBInterface(console), m_color(kWidth * kHeight, 0), m_depth(kWidth * kHeight, 0)
{
}

u32 MemoryEFBInterface::PeekColorInternal(u16 x, u16 y)
{
  return InBounds(x, y) ? m_color[Index(x, y)] : 0;
}

u32 MemoryEFBInterface::PeekDepthInternal(u16 x, u16 y)
{
  return InBounds(x, y) ? m_depth[Index(x, y)] : 0;
}

void MemoryEFBInterface::PokeColor(u16 x, u16 y, u32 color)
{
  if (InBounds(x, y))
    m_color[Index(x, y)] = color;
}

void MemoryEFBInterface::PokeDepth(u16 x, u16 y, u32 depth)
{
  if (InBounds(x, y))
    m_depth[Index(x, y)] = depth;
}

bool MemoryEFBInterface::ReinterpretPixelData(EFBReinterpretType convtype)
{
  // Both tables are indexed by the numeric value of the conversion type and must follow its order;
  // entry 1 goes from RGB8 to RGBA6.
  static constexpr Format kFrom[] = {Format::RGB8,  Format::RGB8,   Format::RGBA6,
                                     Format::RGBA6, Format::RGB565, Format::RGB565};
  static constexpr Format kTo[] = {Format::RGB565, Format::RGBA6, Format::RGB8,
                                   Format::RGB565, Format::RGB8,  Format::RGBA6};
  const u32 index = static_cast<u32>(convtype);
  if (index > 5)
    return false;
  conversions.push_back(convtype);
  // For example, opaque red 0xFFFF0000 packs to 0xFF0000 as RGB8; read as RGBA6 that is red 0x3F,
  // green 0x30, blue 0 and alpha 0, so the pixel becomes 0x00FFC300.
  for (u32& pixel : m_color)
    pixel = Unpack(Pack(pixel, kFrom[index]), kTo[index]);
  return true;
}

ScopedEFBInterface::ScopedEFBInterface(std::unique_ptr<EFBInterface> efb)
    : m_previous(std::exchange(g_efb_interface, std::move(efb)))
{
}

ScopedEFBInterface::~ScopedEFBInterface()
{
  // The assignment also destroys the interface installed by the constructor.
  g_efb_interface = std::move(m_previous);
}
