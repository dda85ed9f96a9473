#pragma once

#include "Common/CommonTypes.h"

struct WindowSystemInfo;

// The interface every video backend implements. The video interface hands it each finished
// field's framebuffer.
class VideoBackendBase
{
public:
  virtual ~VideoBackendBase() = default;

  // Presents the XFB of a finished field; nothing until the backend is initialised.
  void Video_OutputXFB(u32 xfb_address, u32 fb_width, u32 fb_stride, u32 fb_height, u64 ticks);

  bool IsInitialized() const { return m_initialized; }

  // Brings the backend up for a run on the window, and down again at its end.
  virtual bool Initialize(const WindowSystemInfo& wsi);
  virtual void Shutdown();

protected:
  // What the backend's presenter does with the field.
  virtual void PresentXFB(u32 xfb_address, u32 fb_width, u32 fb_stride, u32 fb_height,
                          u64 ticks) = 0;

  bool m_initialized = false;
};

// The active backend; null until one is selected.
extern VideoBackendBase* g_video_backend;
