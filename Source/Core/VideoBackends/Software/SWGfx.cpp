/*
 * Answers the shared video code's device calls with host-memory textures and one owned window.
 * Scissor and clear requests go on to the rasterizer and the EFB code without their arguments. A
 * frame leaves through ShowImage, which hands the texture to the window unless the session is
 * headless. BindBackbuffer passes a changed surface size from the window to the presenter, while
 * GetSurfaceInfo reads the window's size on request.
 */
#include "VideoBackends/Software/SWGfx.h"

#include <algorithm>
#include <array>
#include <utility>

#include "VideoBackends/Software/CopyRegion.h"
#include "VideoBackends/Software/Rasterizer.h"
#include "VideoBackends/Software/SWEfbInterface.h"
#include "VideoBackends/Software/SWOGLWindow.h"
#include "VideoBackends/Software/SWTexture.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Presentation/Present.h"

namespace Software
{
namespace
{
// One RGBA8 texel; the region copy moves whole texels.
struct Texel
{
  std::array<u8, 4> bytes;
};
// ScaleTexture lays Texel over raw bytes at four per texel, so padding would put each later texel
// at the wrong address.
static_assert(sizeof(Texel) == 4);
} // namespace

SWGfx::SWGfx(std::unique_ptr<SWOGLWindow> window) : m_window(std::move(window)) {}

// Defined here because the header only declares SWOGLWindow, and unique_ptr needs the complete
// type to delete it.
SWGfx::~SWGfx()
{
  m_window.reset();
}

bool SWGfx::IsHeadless() const
{
  return m_window->IsHeadless();
}

void SWGfx::SetScissorRect(const Rectangle&)
{
  Rasterizer::RebuildScissorList();
}

std::unique_ptr<AbstractTexture> SWGfx::CreateTexture(const TextureConfig& config, std::string_view)
{
  return std::make_unique<SWTexture>(config);
}

std::unique_ptr<AbstractStagingTexture> SWGfx::CreateStagingTexture(StagingTextureType type,
                                                                    const TextureConfig& config)
{
  return std::make_unique<SWStagingTexture>(type, config);
}

void SWGfx::ClearRegion(const Rectangle&, bool, bool, bool, u32, u32)
{
  EfbInterface::ClearRect();
}

bool SWGfx::BindBackbuffer(const ClearColor&)
{
  if (g_presenter && g_presenter->SurfaceResizedTestAndClear())
  {
    // Must come before the two getters, which return the size the context last read; the presenter
    // would otherwise get the old one.
    m_window->UpdateSurfaceSize();
    g_presenter->SetBackbuffer(static_cast<int>(m_window->GetBackbufferWidth()),
                               static_cast<int>(m_window->GetBackbufferHeight()));
  }
  return true;
}

void SWGfx::ScaleTexture(AbstractFramebuffer* dst_framebuffer, const Rectangle& dst_rect,
                         const AbstractTexture* src_texture, const Rectangle& src_rect)
{
  // Both are this backend's textures: SWGfx made them.
  const auto* source = static_cast<const SWTexture*>(src_texture);
  auto* destination = static_cast<SWTexture*>(dst_framebuffer->GetColorAttachment());
  // A cast of null stays null, so this also catches a framebuffer with no colour attachment;
  // dst_framebuffer itself must not be null.
  if (!source || !destination)
    return;
  const std::span<const u8> src = source->GetLevel(0, 0);
  const std::span<u8> dst = destination->GetLevel(0, 0);
  const int src_width = static_cast<int>(source->GetWidth());
  const int src_height = static_cast<int>(source->GetHeight());
  const int dst_width = static_cast<int>(dst_framebuffer->GetWidth());
  const int dst_height = static_cast<int>(dst_framebuffer->GetHeight());
  // A framebuffer larger than its attachment copies nothing.
  if (src.size() < std::size_t{4} * src_width * src_height ||
      dst.size() < std::size_t{4} * dst_width * dst_height)
  {
    return;
  }
  CopyRegion(reinterpret_cast<const Texel*>(src.data()), src_rect, src_width, src_height,
             reinterpret_cast<Texel*>(dst.data()), dst_rect, dst_width, dst_height);
}

void SWGfx::ShowImage(const AbstractTexture* source_texture, const Rectangle& source_rc)
{
  if (!IsHeadless())
    m_window->ShowImage(source_texture, source_rc);
}

AbstractGfx::SurfaceInfo SWGfx::GetSurfaceInfo() const
{
  // A zero extent is raised to 1, so a 0 x 0 window is reported as 1 x 1.
  return {std::max(1u, m_window->GetBackbufferWidth()),
          std::max(1u, m_window->GetBackbufferHeight()), 1.0f, AbstractTextureFormat::RGBA8};
}
} // namespace Software
