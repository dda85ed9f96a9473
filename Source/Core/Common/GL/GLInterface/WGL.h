#pragma once

#include <memory>
#include <string>

#include "Common/GL/GLContext.h"

// An OpenGL context on WGL: a window's device context with a GDI pixel format, or, for contexts
// that share the window's objects on other threads, a 1x1 pbuffer. The Windows handles are kept
// as pointers so that <windows.h> stays in the source file.
class GLContextWGL final : public GLContext
{
public:
  ~GLContextWGL() override;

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
  void* m_window_handle = nullptr;
  void* m_pbuffer_handle = nullptr;
  void* m_device_context = nullptr;
  void* m_rendering_context = nullptr;
};
