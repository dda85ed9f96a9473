#pragma once

#include <memory>

#include "Common/CommonTypes.h"

enum class EFBReinterpretType : u32;
namespace VideoCommon
{
class ConsoleServices;
}

// CPU access to single EFB pixels (the EFB window of the guest's address space) and the
// pixel-format conversions of the BP registers, as the active video backend serves them.
class EFBInterface
{
public:
  // The native EFB.
  static constexpr u32 EFB_WIDTH = 640;
  static constexpr u32 EFB_HEIGHT = 528;

  explicit EFBInterface(VideoCommon::ConsoleServices& console) : m_console(console) {}
  virtual ~EFBInterface();
  EFBInterface(const EFBInterface&) = delete;
  EFBInterface& operator=(const EFBInterface&) = delete;

  // Converts the stored pixels after a pixel-format change; false when it cannot.
  virtual bool ReinterpretPixelData(EFBReinterpretType convtype) = 0;
  // The colour in ARGB order (alpha in bits 24-31), the depth in its 24 low bits.
  virtual void PokeColor(u16 x, u16 y, u32 color) = 0;
  virtual void PokeDepth(u16 x, u16 y, u32 depth) = 0;

  // 0 outside the EFB or while EFB access is off; the colour in ARGB order with the pixel
  // engine's alpha read mode applied, the depth in the guest's encoding.
  u32 PeekColor(u16 x, u16 y);
  u32 PeekDepth(u16 x, u16 y);

  // ARGB adjusted to the pixel format, before the alpha read mode applies.
  virtual u32 PeekColorInternal(u16 x, u16 y) = 0;
  virtual u32 PeekDepthInternal(u16 x, u16 y) = 0;

protected:
  // Inside the EFB, with EFB access on.
  static bool IsAccessible(u16 x, u16 y);

  VideoCommon::ConsoleServices& m_console;
};

// The GPU backends' form: every request reaches the framebuffer manager on the thread that owns
// the graphics device.
class HardwareEFBInterface final : public EFBInterface
{
public:
  using EFBInterface::EFBInterface;

  bool ReinterpretPixelData(EFBReinterpretType convtype) override;
  void PokeColor(u16 x, u16 y, u32 color) override;
  void PokeDepth(u16 x, u16 y, u32 depth) override;
  u32 PeekColorInternal(u16 x, u16 y) override;
  u32 PeekDepthInternal(u16 x, u16 y) override;
};

// A device without an EFB: pokes and conversions are dropped, peeks read zero.
class NullEFBInterface final : public EFBInterface
{
public:
  using EFBInterface::EFBInterface;

  bool ReinterpretPixelData(EFBReinterpretType) override { return false; }
  void PokeColor(u16, u16, u32) override {}
  void PokeDepth(u16, u16, u32) override {}
  u32 PeekColorInternal(u16, u16) override { return 0; }
  u32 PeekDepthInternal(u16, u16) override { return 0; }
};

namespace EFBAccess
{
// The stored RGBA8 texel (red in bits 0-7) as the guest reads it in the pixel format, ARGB.
u32 AdjustColorForPixelFormat(u32 rgba, u32 pixel_format);
// A depth in [0, 1] (1 far) as 24 bits; out of range and NaN give the far value.
u32 DepthToZ24(float depth);
// 16-bit depth of a 24-bit one in the z-control register's depth format.
u32 Convert24To16Depth(u32 z24, u32 depth_format);
} // namespace EFBAccess

extern std::unique_ptr<EFBInterface> g_efb_interface;
