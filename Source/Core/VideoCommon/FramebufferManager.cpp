/*
 * Implements the EFB on top of host memory: clears and pixel reinterpretation go to
 * g_efb_interface and do nothing while it is null. It also describes the EFB's formats and
 * sampling for pipelines and scales EFB rectangles to the internal resolution. Nothing here
 * creates a framebuffer or a clear pipeline.
 */
#include "VideoCommon/FramebufferManager.h"

#include <algorithm>

#include "VideoCommon/AbstractFramebuffer.h"
#include "VideoCommon/AbstractGfx.h"
#include "VideoCommon/DriverDetails.h"
#include "VideoCommon/EFBInterface.h"
#include "VideoCommon/TextureConfig.h"
#include "VideoCommon/VideoConfig.h"

std::unique_ptr<FramebufferManager> g_framebuffer_manager = std::make_unique<FramebufferManager>();

FramebufferState FramebufferManager::GetEFBFramebufferState() const
{
  FramebufferState state{};
  state.color_texture_format = static_cast<u32>(AbstractTextureFormat::RGBA8);
  // Depth falls back to D24_S8 on drivers with this bug, whatever the sample count.
  state.depth_texture_format = static_cast<u32>(DriverDetails::HasBug(DriverDetails::BUG_EFB_MSAA)
                                                    ? AbstractTextureFormat::D24_S8
                                                    : AbstractTextureFormat::D32F);
  state.samples = g_active_config.iMultisamples;
  // The SSAA setting counts only with more than one sample.
  state.per_sample_shading = g_active_config.iMultisamples > 1 && g_active_config.bSSAA;
  return state;
}

Rectangle FramebufferManager::ConvertEFBRectangle(const Rectangle& rect) const
{
  return {rect.left * m_efb_scale, rect.top * m_efb_scale, rect.right * m_efb_scale,
          rect.bottom * m_efb_scale};
}

void FramebufferManager::ClearEFB(const Rectangle& rect, bool clear_color, bool clear_alpha,
                                  bool clear_z, u32 color, u32 z, u32)
{
  if (!g_efb_interface)
    return;
  // Bits set in this mask survive the clear. Clearing colour but not alpha gives 0xFF000000, so
  // old 0x80112233 and colour 0xFF445566 yield 0x80445566.
  u32 keep_mask = 0;
  if (!clear_color)
    keep_mask |= 0x00FFFFFF;
  if (!clear_alpha)
    keep_mask |= 0xFF000000;
  // Right and bottom are exclusive. Clamping to the EFB also keeps the u16 casts below exact, as
  // no negative or oversized coordinate gets through.
  const int right = std::min<int>(rect.right, EFBInterface::EFB_WIDTH);
  const int bottom = std::min<int>(rect.bottom, EFBInterface::EFB_HEIGHT);
  for (int y = std::max(rect.top, 0); y < bottom; ++y)
  {
    for (int x = std::max(rect.left, 0); x < right; ++x)
    {
      const u16 px = static_cast<u16>(x);
      const u16 py = static_cast<u16>(y);
      if (clear_color || clear_alpha)
      {
        const u32 old = g_efb_interface->PeekColor(px, py);
        g_efb_interface->PokeColor(px, py, (old & keep_mask) | (color & ~keep_mask));
      }
      if (clear_z)
        g_efb_interface->PokeDepth(px, py, z & 0xFFFFFF);
    }
  }
}

void FramebufferManager::ReinterpretPixelData(int convtype)
{
  if (g_efb_interface)
    g_efb_interface->ReinterpretPixelData(convtype);
}

FramebufferManager::FramebufferManager() = default;
// Needs AbstractFramebuffer to be complete, while the header only declares it.
FramebufferManager::~FramebufferManager() = default;

void FramebufferManager::BindEFBFramebuffer()
{
  if (g_gfx)
    g_gfx->SetFramebuffer(m_efb_framebuffer.get());
}

const AbstractPipeline* FramebufferManager::GetClearPipeline(bool, bool, bool) const
{
  return nullptr;
}
