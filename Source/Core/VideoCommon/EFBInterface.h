#pragma once

#include <memory>
#include <vector>

#include "Common/CommonTypes.h"

// CPU access to the embedded framebuffer, one pixel at a time. This form keeps the pixels in
// host memory; a video backend replaces it with one that reaches its own framebuffer.
class EFBInterface
{
public:
  static constexpr u32 EFB_WIDTH = 640;
  static constexpr u32 EFB_HEIGHT = 528;

  EFBInterface();
  virtual ~EFBInterface();

  // 0 outside the framebuffer.
  virtual u32 PeekColor(u16 x, u16 y);
  virtual u32 PeekDepth(u16 x, u16 y);
  // Writes outside the framebuffer are dropped.
  virtual void PokeColor(u16 x, u16 y, u32 color);
  virtual void PokeDepth(u16 x, u16 y, u32 depth);
  // Reads every pixel's bits in the new pixel format after a format change: 0 RGB8 to RGB565,
  // 1 RGB8 to RGBA6, 2 RGBA6 to RGB8, 3 RGBA6 to RGB565, 4 RGB565 to RGB8, 5 RGB565 to RGBA6.
  virtual void ReinterpretPixelData(int convtype);

private:
  std::vector<u32> m_color;
  std::vector<u32> m_depth;
};

extern std::unique_ptr<EFBInterface> g_efb_interface;
