/*
 * Serves CPU reads and writes of single EFB pixels, converting between the guest's colour and
 * depth encodings and the host's. Pokes and peeks first check the coordinates and the access
 * setting, then hand a lambda to AsyncRequests that talks to g_framebuffer_manager; peeks block
 * for their result. The EFBAccess functions convert what a peek has read, and PeekColor applies
 * the alpha read mode last.
 */
#include "VideoCommon/Presentation/EFBInterface.h"

#include <bit>
#include <utility>

#include "Common/MsgHandler.h"
#include "VideoCommon/Backend/AsyncRequests.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Fifo/PixelEngine.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPMemory.h"

std::unique_ptr<EFBInterface> g_efb_interface;

namespace
{
// The pixel engine's alpha read modes.
enum class AlphaReadMode : u32
{
  ReadNone = 0,
  ReadFF = 1,
  ReadStored = 2,
};

// The z-control register: pixel format in bits 0-2, depth format in bits 3-5.
u32 CurrentPixelFormat()
{
  return bpmem[BPMEM_ZCOMPARE] & 7;
}
u32 CurrentDepthFormat()
{
  return (bpmem[BPMEM_ZCOMPARE] >> 3) & 7;
}

// Exponent-coded 16-bit depth of the near, mid and far formats (1 to 3): exponent width and
// the run of leading ones where the exponent saturates.
struct Depth16Form
{
  u32 exponent_bits;
  u32 max_leading_ones;
};
constexpr Depth16Form kDepth16Forms[] = {{2, 3}, {3, 7}, {4, 12}};

// Its own inverse, so it serves both directions: 0x11223344 becomes 0x11443322.
u32 SwapRedBlue(u32 color)
{
  return (color & 0xFF00FF00) | ((color >> 16) & 0xFF) | ((color & 0xFF) << 16);
}
} // namespace

namespace EFBAccess
{
u32 AdjustColorForPixelFormat(u32 rgba, u32 pixel_format)
{
  u32 color = SwapRedBlue(rgba);
  switch (static_cast<PixelFormat>(pixel_format))
  {
  case PixelFormat::RGBA6_Z24:
    // Six bits a channel, the top two repeated below.
    return (color & 0xFCFCFCFC) | ((color >> 6) & 0x03030303);
  case PixelFormat::RGB565_Z16:
    // Widens 5 and 6 bits to 8 by repeating the top bits below: red 0x88 becomes 0x8C, green 0x84
    // becomes 0x86. Alpha is forced to 0xFF because the format stores none.
    color = (color & 0x00F8FCF8) | ((color >> 5) & 0x00070007) | ((color >> 6) & 0x00000300);
    return color | 0xFF000000;
  default:
    return color | 0xFF000000;
  }
}

u32 DepthToZ24(float depth)
{
  const float scaled = depth * 16777216.0f;
  // The negated test also catches NaN. The check must come before the cast, which is undefined for
  // values that do not fit; a depth of 1.0 scales to 0x1000000 and is cut to 0xFFFFFF.
  if (!(scaled >= 0.0f) || scaled > static_cast<float>(0xFFFFFF))
    return 0xFFFFFF;
  return static_cast<u32>(scaled);
}

// The exponent counts the leading ones, and the mantissa takes the bits after the zero that ends
// them. In format 1, 0xD00000 has two leading ones, shift 7 and mantissa 0x2000, which gives
// 0xA000.
u32 Convert24To16Depth(u32 z24, u32 depth_format)
{
  if (depth_format == 0 || depth_format > 3)
    return z24 >> 8;
  const Depth16Form& form = kDepth16Forms[depth_format - 1];
  const u32 mantissa_bits = 16 - form.exponent_bits;
  u32 leading_ones = static_cast<u32>(std::countl_one(z24 << 8));
  if (leading_ones > 24)
    leading_ones = 24;
  u32 shift;
  if (leading_ones >= form.max_leading_ones)
  {
    // At the limit no ending zero is skipped, so the shift counts from 24 instead of 23: 0xFFFFFF
    // in format 1 gives 0xFFFF.
    leading_ones = form.max_leading_ones;
    shift = 24 - leading_ones - mantissa_bits;
  }
  else
  {
    // Past the run of ones and the zero that ends it.
    shift = 23 - leading_ones - mantissa_bits;
  }
  const u32 mantissa = (z24 >> shift) & ((1u << mantissa_bits) - 1);
  return (leading_ones << mantissa_bits) | mantissa;
}
} // namespace EFBAccess

EFBInterface::~EFBInterface() = default;

bool EFBInterface::IsAccessible(u16 x, u16 y)
{
  return g_active_config.bEFBAccessEnable && x < EFB_WIDTH && y < EFB_HEIGHT;
}

u32 EFBInterface::PeekColor(u16 x, u16 y)
{
  if (!IsAccessible(x, y))
    return 0;

  const u32 color = PeekColorInternal(x, y);
  const u32 mode = m_console.GetPixelEngine().GetAlphaReadMode();
  switch (static_cast<AlphaReadMode>(mode))
  {
  case AlphaReadMode::ReadStored:
    return color;
  case AlphaReadMode::ReadFF:
    return color | 0xFF000000;
  case AlphaReadMode::ReadNone:
    return color & 0x00FFFFFF;
  }
  PanicAlertFmt("Invalid PE alpha read mode: {}", mode);
  return color & 0x00FFFFFF;
}

u32 EFBInterface::PeekDepth(u16 x, u16 y)
{
  if (!IsAccessible(x, y))
    return 0;
  return PeekDepthInternal(x, y);
}

// Calls the manager directly on the calling thread, without the queue, and returns false while
// there is no manager.
bool HardwareEFBInterface::ReinterpretPixelData(EFBReinterpretType convtype)
{
  return g_framebuffer_manager && g_framebuffer_manager->ReinterpretPixelData(convtype);
}

void HardwareEFBInterface::PokeColor(u16 x, u16 y, u32 color)
{
  if (!IsAccessible(x, y))
    return;
  // Everything is captured by value, since the lambda may run after this call returns. The manager
  // is checked when the lambda runs, not when it is queued.
  Fifo::AsyncRequests::GetInstance().PushEvent(
      [x, y, rgba = SwapRedBlue(color)]
      {
        ++g_stats.this_frame.num_efb_pokes;
        if (g_framebuffer_manager)
          g_framebuffer_manager->PokeEFBColor(x, y, rgba);
      });
}

void HardwareEFBInterface::PokeDepth(u16 x, u16 y, u32 depth)
{
  if (!IsAccessible(x, y))
    return;
  // A float holds 24 bits exactly: 0x400000 becomes 0.25, or 0.75 on a backend without a reversed
  // depth range. PeekDepthInternal undoes the same flip.
  float value = static_cast<float>(depth & 0xFFFFFF) / 16777216.0f;
  if (!g_backend_info.bSupportsReversedDepthRange)
    value = 1.0f - value;
  Fifo::AsyncRequests::GetInstance().PushEvent(
      [x, y, value]
      {
        ++g_stats.this_frame.num_efb_pokes;
        if (g_framebuffer_manager)
          g_framebuffer_manager->PokeEFBDepth(x, y, value);
      });
}

u32 HardwareEFBInterface::PeekColorInternal(u16 x, u16 y)
{
  // The pixel format is GPU state, read where the peek runs.
  return Fifo::AsyncRequests::GetInstance().PushBlockingEvent(
      [x, y]
      {
        ++g_stats.this_frame.num_efb_peeks;
        const u32 rgba = g_framebuffer_manager ? g_framebuffer_manager->PeekEFBColor(x, y) : 0;
        return EFBAccess::AdjustColorForPixelFormat(rgba, CurrentPixelFormat());
      });
}

u32 HardwareEFBInterface::PeekDepthInternal(u16 x, u16 y)
{
  return Fifo::AsyncRequests::GetInstance().PushBlockingEvent(
      [x, y]
      {
        ++g_stats.this_frame.num_efb_peeks;
        float depth = g_framebuffer_manager ? g_framebuffer_manager->PeekEFBDepth(x, y) : 0.0f;
        if (!g_backend_info.bSupportsReversedDepthRange)
          depth = 1.0f - depth;
        const u32 z24 = EFBAccess::DepthToZ24(depth);
        // Only with RGB565_Z16 does the guest see a 16-bit depth; the other formats return all 24
        // bits.
        if (static_cast<PixelFormat>(CurrentPixelFormat()) != PixelFormat::RGB565_Z16)
          return z24;
        return EFBAccess::Convert24To16Depth(z24, CurrentDepthFormat());
      });
}
