#pragma once

#include <memory>
#include <string>

#include "Common/CommonTypes.h"

struct WindowSystemInfo;

// One OpenGL rendering context with the drawable it renders into. The backend makes one for the
// output window; shader-compiler workers get contexts that share its objects.
class GLContext
{
public:
  enum class Mode : u32
  {
    Detect = 0,
    OpenGL = 1,
    OpenGLES = 2,
  };

  virtual ~GLContext();

  Mode GetMode() const { return m_opengl_mode; }
  bool IsGLES() const { return m_opengl_mode == Mode::OpenGLES; }
  bool IsShared() const { return m_is_shared; }
  u32 GetBackBufferWidth() const { return m_backbuffer_width; }
  u32 GetBackBufferHeight() const { return m_backbuffer_height; }

  virtual bool IsHeadless() const;
  // A context for another thread that shares this one's objects; the receiving thread makes it
  // current.
  virtual std::unique_ptr<GLContext> CreateSharedContext();
  virtual bool MakeCurrent();
  virtual bool ClearCurrent();
  // Re-reads the window size into the backbuffer size.
  virtual void Update();
  virtual void UpdateSurface(void* window_handle);
  virtual void Swap();
  virtual void SwapInterval(int interval);
  // The only way the entry-point loader reaches OpenGL.
  virtual void* GetFuncAddress(const std::string& name);

  // A context for the window (or, headless, without one), current on the calling thread; null
  // when the window system has no context or initialisation failed.
  static std::unique_ptr<GLContext> Create(const WindowSystemInfo& wsi, bool stereo = false,
                                           bool core = true, bool prefer_gles = false);

protected:
  virtual bool Initialize(const WindowSystemInfo& wsi, bool stereo, bool core);

  Mode m_opengl_mode = Mode::Detect;
  u32 m_backbuffer_width = 0;
  u32 m_backbuffer_height = 0;
  bool m_is_shared = false;
};
