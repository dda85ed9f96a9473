#pragma once

// An EFB interface that keeps the pixels in host memory, for tests of the code that reaches the
// EFB (the CPU's EFB window, the BP pixel-format changes) without a framebuffer manager. Pokes
// store the value, peeks return it, and a format conversion reads every pixel's bits in the new
// format. Install it over g_efb_interface for the test's duration.

#include <memory>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Presentation/EFBInterface.h"

class MemoryEFBInterface final : public EFBInterface
{
public:
  explicit MemoryEFBInterface(VideoCommon::ConsoleServices& console);

  bool ReinterpretPixelData(EFBReinterpretType convtype) override;
  void PokeColor(u16 x, u16 y, u32 color) override;
  void PokeDepth(u16 x, u16 y, u32 depth) override;
  u32 PeekColorInternal(u16 x, u16 y) override;
  u32 PeekDepthInternal(u16 x, u16 y) override;

  std::vector<EFBReinterpretType> conversions;

private:
  std::vector<u32> m_color;
  std::vector<u32> m_depth;
};

// Installs an interface for its lifetime and restores the previous one.
class ScopedEFBInterface
{
public:
  explicit ScopedEFBInterface(std::unique_ptr<EFBInterface> efb);
  ~ScopedEFBInterface();
  ScopedEFBInterface(const ScopedEFBInterface&) = delete;
  ScopedEFBInterface& operator=(const ScopedEFBInterface&) = delete;

private:
  std::unique_ptr<EFBInterface> m_previous;
};
