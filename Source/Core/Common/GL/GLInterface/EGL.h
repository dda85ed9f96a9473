#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Common/GL/GLContext.h"

// An OpenGL context on EGL: the X11 platform for the runner's window, Mesa's surfaceless platform
// headless. EGL's handles are all pointers, so they are kept here as such and the EGL headers
// stay in the source file.
class GLContextEGL final : public GLContext
{
public:
  GLContextEGL();
  ~GLContextEGL() override;

  bool IsHeadless() const override;
  std::unique_ptr<GLContext> CreateSharedContext() override;
  bool MakeCurrent() override;
  bool ClearCurrent() override;
  void Update() override;
  void Swap() override;
  void SwapInterval(int interval) override;
  void* GetFuncAddress(const std::string& name) override;

protected:
  bool Initialize(const WindowSystemInfo& wsi, bool stereo, bool core) override;

private:
  bool ChooseConfig(bool for_window);
  bool CreateContext(bool core);
  bool TryCreateContext(std::vector<int> attributes);

  // The X11 display and window (both null headless).
  void* m_x11_display = nullptr;
  unsigned long m_x11_window = 0;

  void* m_egl_display = nullptr;
  void* m_egl_config = nullptr;
  void* m_egl_context = nullptr;
  void* m_egl_surface = nullptr;
  // The attributes the context was made with, reused for the contexts that share it.
  std::vector<int> m_attributes;
  bool m_supports_surfaceless = false;
};
