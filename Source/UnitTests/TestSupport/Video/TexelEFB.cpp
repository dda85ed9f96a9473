/*
 * Swaps the global device, EFB interface and framebuffer manager for ones that work on texels in
 * memory, and puts the old ones back on destruction. The device is installed first because the
 * manager creates its textures through g_gfx.
 */
#include "TestSupport/Video/TexelEFB.h"

#include <utility>

#include "TestSupport/Video/TexelGfx.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Presentation/EFBInterface.h"
#include "VideoCommon/Presentation/FramebufferManager.h"

void SetDirectReadbackCapabilities()
{
  g_backend_info.bSupportsLargePoints = true;
  g_backend_info.bSupportsDepthReadback = true;
  g_backend_info.bSupportsPartialDepthCopies = true;
  g_backend_info.bSupportsReversedDepthRange = false;
}

ScopedTexelEFB::ScopedTexelEFB(VideoCommon::ConsoleServices& console,
                               const RecordingVertexManager& vertices, int scale)
{
  auto gfx = std::make_unique<TexelGfx>();
  m_gfx = gfx.get();
  // Only the address is kept, so the vertex manager has to outlive the draws made on this device.
  m_gfx->vertices = &vertices;
  m_previous_gfx = std::exchange(g_gfx, std::move(gfx));
  m_previous_efb = std::exchange(g_efb_interface, std::make_unique<HardwareEFBInterface>(console));
  m_previous_manager =
      std::exchange(g_framebuffer_manager, std::make_unique<FramebufferManager>(console));
  // A failure does not throw; tests have to check initialized() before using the textures.
  m_initialized = g_framebuffer_manager->Initialize(scale);
}

ScopedTexelEFB::~ScopedTexelEFB()
{
  // The manager's objects came from this device.
  g_framebuffer_manager = std::move(m_previous_manager);
  g_efb_interface = std::move(m_previous_efb);
  g_gfx = std::move(m_previous_gfx);
}

FramebufferManager& ScopedTexelEFB::manager() const
{
  return *g_framebuffer_manager;
}

TexelTexture& ScopedTexelEFB::color() const
{
  // The cast relies on the EFB textures having been created by TexelGfx, which makes only
  // TexelTexture objects.
  return static_cast<TexelTexture&>(*g_framebuffer_manager->GetEFBColorTexture());
}

TexelTexture& ScopedTexelEFB::depth() const
{
  return static_cast<TexelTexture&>(*g_framebuffer_manager->GetEFBDepthTexture());
}
