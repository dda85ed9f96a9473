/*
 * Sets up OpenGL contexts through WGL, for a Win32 window or, when shared, for a 1x1 pbuffer.
 * wglGetProcAddress needs a current context, so Initialize first makes a plain one, looks up the
 * extension functions with it and then replaces it with a core context if it can. The function
 * pointers are shared by the whole process, and CreateSharedContext depends on an earlier
 * Initialize with core set having filled them. Handles are kept in members, and the destructor
 * frees whatever was reached.
 */
#include "Common/GL/GLInterface/WGL.h"

#include <array>
#include <mutex>
#include <utility>

#include <windows.h>

#include <GL/gl.h>
#include <GL/wglext.h>

#include "Common/Host/WindowSystemInfo.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"

namespace
{
// The extension entry points, looked up again by every window context's initialisation.
PFNWGLSWAPINTERVALEXTPROC s_swap_interval = nullptr;
PFNWGLCREATECONTEXTATTRIBSARBPROC s_create_context_attribs = nullptr;
PFNWGLCHOOSEPIXELFORMATARBPROC s_choose_pixel_format = nullptr;
PFNWGLCREATEPBUFFERARBPROC s_create_pbuffer = nullptr;
PFNWGLGETPBUFFERDCARBPROC s_get_pbuffer_dc = nullptr;
PFNWGLRELEASEPBUFFERDCARBPROC s_release_pbuffer_dc = nullptr;
PFNWGLDESTROYPBUFFERARBPROC s_destroy_pbuffer = nullptr;

// Leaves the pointer null when the function is not available, so every use tests it first.
template <typename Function> void LookUp(Function& function, const char* name)
{
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(wglGetProcAddress(name)));
}

// Needs a context current on the calling thread; without one, each lookup gives null.
void LookUpExtensions()
{
  LookUp(s_swap_interval, "wglSwapIntervalEXT");
  LookUp(s_create_context_attribs, "wglCreateContextAttribsARB");
  LookUp(s_choose_pixel_format, "wglChoosePixelFormatARB");
  LookUp(s_create_pbuffer, "wglCreatePbufferARB");
  LookUp(s_get_pbuffer_dc, "wglGetPbufferDCARB");
  LookUp(s_release_pbuffer_dc, "wglReleasePbufferDCARB");
  LookUp(s_destroy_pbuffer, "wglDestroyPbufferARB");
}

// WGL function pointers belong to the context they were looked up under, so old ones are dropped
// before a new window context is set up.
void ClearExtensions()
{
  s_swap_interval = nullptr;
  s_create_context_attribs = nullptr;
  s_choose_pixel_format = nullptr;
  s_create_pbuffer = nullptr;
  s_get_pbuffer_dc = nullptr;
  s_release_pbuffer_dc = nullptr;
  s_destroy_pbuffer = nullptr;
}

// One window pixel format for the process: the first initialisation decides on stereo.
PIXELFORMATDESCRIPTOR s_pixel_format{};
std::once_flag s_pixel_format_once;

// The descriptor is filled once, under call_once, so threads may race here. If the first call
// passes false, a later call with true still gets the format without stereo.
const PIXELFORMATDESCRIPTOR& WindowPixelFormat(bool stereo)
{
  std::call_once(s_pixel_format_once,
                 [stereo]
                 {
                   // Fields not set here stay zero, so no alpha, depth or stencil bits are asked
                   // for.
                   s_pixel_format.nSize = sizeof(PIXELFORMATDESCRIPTOR);
                   s_pixel_format.nVersion = 1;
                   s_pixel_format.dwFlags = PFD_SUPPORT_OPENGL | PFD_DRAW_TO_WINDOW |
                                            PFD_DOUBLEBUFFER | (stereo ? PFD_STEREO : 0);
                   s_pixel_format.iPixelType = PFD_TYPE_RGBA;
                   s_pixel_format.cColorBits = 32;
                   s_pixel_format.iLayerType = PFD_MAIN_PLANE;
                 });
  return s_pixel_format;
}
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);

// Newest first, because the first version that works is taken.
constexpr std::array<std::pair<int, int>, 9> kCoreVersions = {
    {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {4, 1}, {4, 0}, {3, 3}, {3, 2}}};

// Returns the first core context the driver grants, or null if the extension is missing or every
// version fails. On a driver whose newest version is 4.3, the attempts at 4.6, 4.5 and 4.4 fail
// and the fourth succeeds. A null share_context makes a context that shares with nothing. The
// caller owns the result.
HGLRC CreateCoreContext(HDC device_context, HGLRC share_context)
{
  if (!s_create_context_attribs)
  {
    WARN_LOG_FMT(VIDEO, "Missing WGL_ARB_create_context extension");
    return nullptr;
  }
  for (const auto& [major, minor] : kCoreVersions)
  {
    // Name and value pairs, closed by a 0. The forward-compatible flag leaves out features
    // deprecated in the requested version.
    const std::array<int, 9> attributes = {WGL_CONTEXT_PROFILE_MASK_ARB,
                                           WGL_CONTEXT_CORE_PROFILE_BIT_ARB,
                                           WGL_CONTEXT_FLAGS_ARB,
                                           WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB,
                                           WGL_CONTEXT_MAJOR_VERSION_ARB,
                                           major,
                                           WGL_CONTEXT_MINOR_VERSION_ARB,
                                           minor,
                                           0};
    if (HGLRC context = s_create_context_attribs(device_context, share_context, attributes.data()))
    {
      INFO_LOG_FMT(VIDEO, "WGL: Created a GL {}.{} core context", major, minor);
      return context;
    }
  }
  WARN_LOG_FMT(VIDEO, "Unable to create a core OpenGL context of an acceptable version");
  return nullptr;
}

// This and the next three helpers turn an opaque void* handle back into its Windows type.
HWND Window(void* handle)
{
  return static_cast<HWND>(handle);
}
HDC DeviceContext(void* handle)
{
  return static_cast<HDC>(handle);
}
HGLRC RenderingContext(void* handle)
{
  return static_cast<HGLRC>(handle);
}
HPBUFFERARB Pbuffer(void* handle)
{
  return static_cast<HPBUFFERARB>(handle);
}
} // namespace

// Also runs after an Initialize that failed partway, so each handle is tested. The rendering
// context goes before the device context, which is still needed to release it.
GLContextWGL::~GLContextWGL()
{
  if (m_rendering_context)
  {
    // Only a context current on this thread is released here. Windows refuses to delete one that
    // is current on another thread, so that thread has to call ClearCurrent beforehand.
    if (wglGetCurrentContext() == RenderingContext(m_rendering_context) &&
        !wglMakeCurrent(DeviceContext(m_device_context), nullptr))
    {
      NOTICE_LOG_FMT(VIDEO, "Could not release drawing context.");
    }
    if (!wglDeleteContext(RenderingContext(m_rendering_context)))
      ERROR_LOG_FMT(VIDEO, "Attempt to release rendering context failed.");
    m_rendering_context = nullptr;
  }
  if (m_device_context)
  {
    // Where the device context came from decides how it goes back: one from a pbuffer is released
    // to the pbuffer before that is destroyed, one from GetDC goes to ReleaseDC.
    if (m_pbuffer_handle)
    {
      // A shared context outlives no window context, whose initialisation found these two.
      if (s_release_pbuffer_dc)
        s_release_pbuffer_dc(Pbuffer(m_pbuffer_handle), DeviceContext(m_device_context));
      if (s_destroy_pbuffer)
        s_destroy_pbuffer(Pbuffer(m_pbuffer_handle));
    }
    else if (!ReleaseDC(Window(m_window_handle), DeviceContext(m_device_context)))
    {
      ERROR_LOG_FMT(VIDEO, "Attempt to release device context failed.");
    }
    m_device_context = nullptr;
    m_pbuffer_handle = nullptr;
  }
}

bool GLContextWGL::IsHeadless() const
{
  return m_window_handle == nullptr;
}

// Works only with a window; a null render_surface fails at once. On failure the handles obtained
// so far stay in the members for the destructor.
bool GLContextWGL::Initialize(const WindowSystemInfo& wsi, bool stereo, bool core)
{
  m_window_handle = wsi.render_surface;
  if (!m_window_handle)
    return false;
  RECT client{};
  if (!GetClientRect(Window(m_window_handle), &client))
    return false;
  m_backbuffer_width = static_cast<u32>(client.right - client.left);
  m_backbuffer_height = static_cast<u32>(client.bottom - client.top);

  ClearExtensions();
  const PIXELFORMATDESCRIPTOR& format = WindowPixelFormat(stereo);

  m_device_context = GetDC(Window(m_window_handle));
  if (!m_device_context)
  {
    PanicAlertFmt("(1) Can't create an OpenGL Device context. Fail.");
    return false;
  }
  const int format_index = ChoosePixelFormat(DeviceContext(m_device_context), &format);
  if (format_index == 0)
  {
    PanicAlertFmt("(2) Can't find a suitable PixelFormat.");
    return false;
  }
  // The window needs a pixel format before wglCreateContext can work on it, and Windows lets it be
  // set only once per window.
  if (!SetPixelFormat(DeviceContext(m_device_context), format_index, &format))
  {
    PanicAlertFmt("(3) Can't set the PixelFormat.");
    return false;
  }
  // This plain context has two uses: it makes the extension lookup possible, and it is the one
  // kept if no core context can be made.
  m_rendering_context = wglCreateContext(DeviceContext(m_device_context));
  if (!m_rendering_context)
  {
    PanicAlertFmt("(4) Can't create an OpenGL rendering context.");
    return false;
  }
  m_opengl_mode = Mode::OpenGL;

  if (!core)
    return wglMakeCurrent(DeviceContext(m_device_context), RenderingContext(m_rendering_context));

  if (!wglMakeCurrent(DeviceContext(m_device_context), RenderingContext(m_rendering_context)))
  {
    PanicAlertFmt("(5) Can't make dummy WGL context current.");
    return false;
  }
  LookUpExtensions();
  HGLRC core_context = CreateCoreContext(DeviceContext(m_device_context), nullptr);
  // The temporary context is taken off the thread before it is deleted or made current again
  // below.
  if (!wglMakeCurrent(DeviceContext(m_device_context), nullptr))
  {
    // core_context is not in a member yet, so the destructor would not free it. The temporary
    // context is in one and is left to the destructor.
    if (core_context)
      wglDeleteContext(core_context);
    PanicAlertFmt("(6) Failed to switch out temporary context");
    return false;
  }
  if (core_context)
  {
    // From here the member holds the core context, and the destructor deletes that one.
    wglDeleteContext(RenderingContext(m_rendering_context));
    m_rendering_context = core_context;
  }
  else
  {
    WARN_LOG_FMT(VIDEO, "Failed to create a core OpenGL context. Using fallback context.");
  }
  return wglMakeCurrent(DeviceContext(m_device_context), RenderingContext(m_rendering_context));
}

// A WGL context needs a device context to be made current on, and a tiny pbuffer provides one
// without a second window. Each failure frees what was made so far and returns null, leaving this
// context untouched.
std::unique_ptr<GLContext> GLContextWGL::CreateSharedContext()
{
  if (!s_choose_pixel_format || !s_create_pbuffer || !s_get_pbuffer_dc || !s_release_pbuffer_dc ||
      !s_destroy_pbuffer)
  {
    ERROR_LOG_FMT(VIDEO, "Missing WGL_ARB_pbuffer extension");
    return nullptr;
  }
  // The zero bit counts are minimums, so they rule out no format; only drawing to a pbuffer is
  // required.
  const std::array<int, 13> attributes = {WGL_DRAW_TO_PBUFFER_ARB,
                                          1,
                                          WGL_RED_BITS_ARB,
                                          0,
                                          WGL_GREEN_BITS_ARB,
                                          0,
                                          WGL_BLUE_BITS_ARB,
                                          0,
                                          WGL_DEPTH_BITS_ARB,
                                          0,
                                          WGL_STENCIL_BITS_ARB,
                                          0,
                                          0};
  int format = 0;
  UINT formats = 0;
  // The call can succeed and still match nothing, hence the separate test of formats.
  if (!s_choose_pixel_format(DeviceContext(m_device_context), attributes.data(), nullptr, 1,
                             &format, &formats) ||
      formats == 0)
  {
    ERROR_LOG_FMT(VIDEO, "Failed to obtain a compatible pbuffer pixel format");
    return nullptr;
  }
  // Attribute lists end with a 0, so a pointer to a single 0 is an empty list.
  const int no_attributes = 0;
  HPBUFFERARB pbuffer =
      s_create_pbuffer(DeviceContext(m_device_context), format, 1, 1, &no_attributes);
  if (!pbuffer)
  {
    ERROR_LOG_FMT(VIDEO, "Failed to create pbuffer");
    return nullptr;
  }
  HDC pbuffer_dc = s_get_pbuffer_dc(pbuffer);
  if (!pbuffer_dc)
  {
    ERROR_LOG_FMT(VIDEO, "Failed to get drawing context from pbuffer");
    s_destroy_pbuffer(pbuffer);
    return nullptr;
  }
  // Unlike Initialize, there is no fallback here: without a core context the call fails.
  HGLRC context = CreateCoreContext(pbuffer_dc, RenderingContext(m_rendering_context));
  if (!context)
  {
    // The device context goes back before its pbuffer is destroyed, the same order as in the
    // destructor.
    s_release_pbuffer_dc(pbuffer, pbuffer_dc);
    s_destroy_pbuffer(pbuffer);
    return nullptr;
  }
  // The new object now owns all three handles. Setting m_pbuffer_handle is what sends its
  // destructor down the pbuffer branch.
  std::unique_ptr<GLContextWGL> shared = std::make_unique<GLContextWGL>();
  shared->m_pbuffer_handle = pbuffer;
  shared->m_device_context = pbuffer_dc;
  shared->m_rendering_context = context;
  shared->m_opengl_mode = m_opengl_mode;
  shared->m_is_shared = true;
  return shared;
}

bool GLContextWGL::MakeCurrent()
{
  return wglMakeCurrent(DeviceContext(m_device_context), RenderingContext(m_rendering_context));
}

// A null rendering context releases whatever is current on the calling thread.
bool GLContextWGL::ClearCurrent()
{
  return wglMakeCurrent(DeviceContext(m_device_context), nullptr);
}

// Reads the client area, so borders and title bar are not counted. If the query fails, the
// previous size stays.
void GLContextWGL::Update()
{
  RECT client{};
  if (!GetClientRect(Window(m_window_handle), &client))
    return;
  m_backbuffer_width = static_cast<u32>(client.right - client.left);
  m_backbuffer_height = static_cast<u32>(client.bottom - client.top);
}

void GLContextWGL::Swap()
{
  SwapBuffers(DeviceContext(m_device_context));
}

// The extension acts on the window of the context current on the calling thread, so MakeCurrent
// comes first. An interval of 1 waits for one vertical blank per swap, and 0 does not wait.
void GLContextWGL::SwapInterval(int interval)
{
  if (s_swap_interval)
    s_swap_interval(interval);
  else
    ERROR_LOG_FMT(VIDEO,
                  "No support for SwapInterval (framerate clamped to monitor refresh rate).");
}

// wglGetProcAddress finds extensions and functions newer than OpenGL 1.1, and needs a current
// context. Older ones such as glClear give null there and are exported by opengl32.dll itself,
// hence the second lookup.
void* GLContextWGL::GetFuncAddress(const std::string& name)
{
  if (void* function = reinterpret_cast<void*>(wglGetProcAddress(name.c_str())))
    return function;
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"opengl32.dll"), name.c_str()));
}
