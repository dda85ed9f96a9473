#include "VideoCommon/VideoBackendBase.h"

VideoBackendBase* g_video_backend = nullptr;

void VideoBackendBase::Video_OutputXFB(u32 xfb_address, u32 fb_width, u32 fb_stride, u32 fb_height,
                                       u64 ticks)
{
  if (!m_initialized)
    return;
  PresentXFB(xfb_address, fb_width, fb_stride, fb_height, ticks);
}

bool VideoBackendBase::Initialize(const WindowSystemInfo&)
{
  m_initialized = true;
  return true;
}

void VideoBackendBase::Shutdown()
{
  m_initialized = false;
}
