#pragma once

// The EFB of a GPU backend on the texel-keeping device: for its lifetime g_gfx is a TexelGfx,
// g_framebuffer_manager a framebuffer manager initialised on it and g_efb_interface the hardware
// EFB interface; the previous three come back when it ends. Start it inside a started backend
// (VideoFixture), whose vertex manager the pokes are drawn from.

#include <memory>

#include "Common/CommonTypes.h"

class AbstractGfx;
class EFBInterface;
class FramebufferManager;
class RecordingVertexManager;
class TexelGfx;
class TexelTexture;
namespace VideoCommon
{
class ConsoleServices;
}

// The capabilities of a backend that reads the EFB back directly: large points, depth readback
// and partial depth copies, without a reversed depth range. Set them before the EFB starts.
void SetDirectReadbackCapabilities();

class ScopedTexelEFB
{
public:
  ScopedTexelEFB(VideoCommon::ConsoleServices& console, const RecordingVertexManager& vertices,
                 int scale = 1);
  ~ScopedTexelEFB();
  ScopedTexelEFB(const ScopedTexelEFB&) = delete;
  ScopedTexelEFB& operator=(const ScopedTexelEFB&) = delete;

  bool initialized() const { return m_initialized; }
  TexelGfx& gfx() const { return *m_gfx; }
  FramebufferManager& manager() const;
  // The EFB's current colour and depth textures.
  TexelTexture& color() const;
  TexelTexture& depth() const;

private:
  std::unique_ptr<AbstractGfx> m_previous_gfx;
  std::unique_ptr<FramebufferManager> m_previous_manager;
  std::unique_ptr<EFBInterface> m_previous_efb;
  TexelGfx* m_gfx = nullptr;
  bool m_initialized = false;
};
