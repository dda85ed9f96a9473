/*
 * Sets up OpenGL or OpenGL ES contexts through EGL, for an X11 window or without a surface.
 * Initialize opens the display, picks a config, makes the window surface, creates the context and
 * makes it current; that order matters because each step uses handles from the ones before.
 * Handles go into members as soon as they are valid, so a failed Initialize undoes nothing itself
 * and leaves that to the destructor. Contexts on one display share a locked user count, which
 * decides when the display is initialised and terminated.
 */
#include "Common/GL/GLInterface/EGL.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>

#include "Common/Host/WindowSystemInfo.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"

namespace
{
// eglGetPlatformDisplay hands every caller on one native display the same EGL display, and
// eglTerminate on it would end every context on it; so the last context terminates it.
std::mutex s_display_lock;
// Number of context objects holding each display. An entry exists only while its count is at least
// 1.
std::map<EGLDisplay, int> s_display_users;

// Only the first user of a display runs eglInitialize. If that fails no entry is made, so the
// caller must not call RemoveDisplayUser. A window context with one shared context gives a count
// of 2 after a single initialisation.
bool AddDisplayUser(EGLDisplay display)
{
  std::lock_guard lock(s_display_lock);
  if (!s_display_users.contains(display) && !eglInitialize(display, nullptr, nullptr))
    return false;
  // A missing key starts at 0, so the first user brings it to 1.
  ++s_display_users[display];
  return true;
}

// From a count of 2, the first call leaves 1 and returns; the second reaches 0, erases the entry
// and terminates the display. The lock is held through eglTerminate, so no AddDisplayUser on
// another thread can initialise the display between the two steps. An unknown display is ignored.
void RemoveDisplayUser(EGLDisplay display)
{
  std::lock_guard lock(s_display_lock);
  const auto user = s_display_users.find(display);
  if (user == s_display_users.end() || --user->second > 0)
    return;
  s_display_users.erase(user);
  eglTerminate(display);
}

// Finds name as a whole word in a space-separated list. A null list, which eglQueryString gives on
// failure, counts as having no extensions.
bool HasExtension(const char* list, const char* name)
{
  if (!list)
    return false;
  const std::size_t length = std::strlen(name);
  for (const char* found = std::strstr(list, name); found; found = std::strstr(found + 1, name))
  {
    // A plain substring match is not enough: "EGL_KHR_create_context" also occurs inside
    // "EGL_KHR_create_context_no_error", where the next character is '_', so that hit is rejected
    // and the search resumes one character on. Testing found == list first keeps found[-1] from
    // reading before the string.
    const bool starts = found == list || found[-1] == ' ';
    const bool ends = found[length] == ' ' || found[length] == '\0';
    if (starts && ends)
      return true;
  }
  return false;
}

EGLenum ClientApi(bool gles)
{
  return gles ? EGL_OPENGL_ES_API : EGL_OPENGL_API;
}

// Newest first, because CreateContext stops at the first version that works. The list ends at 3.2,
// the first version with a core profile.
constexpr std::array<std::pair<int, int>, 9> s_core_versions{
    {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {4, 1}, {4, 0}, {3, 3}, {3, 2}}};
constexpr std::array<std::pair<int, int>, 3> s_es_versions{{{3, 2}, {3, 1}, {3, 0}}};
} // namespace

GLContextEGL::GLContextEGL() = default;

// Also cleans up after an Initialize that stopped halfway, hence the test on each handle. The
// context and surface are destroyed through the display, so the display goes last.
GLContextEGL::~GLContextEGL()
{
  if (m_egl_context != EGL_NO_CONTEXT)
  {
    // EGL puts off destroying a context while it is current, so it is released from this thread
    // first.
    if (eglGetCurrentContext() == m_egl_context &&
        !eglMakeCurrent(m_egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT))
    {
      NOTICE_LOG_FMT(VIDEO, "Could not release drawing context.");
    }
    if (!eglDestroyContext(m_egl_display, m_egl_context))
      ERROR_LOG_FMT(VIDEO, "Attempt to release rendering context failed.");
    m_egl_context = EGL_NO_CONTEXT;
  }
  if (m_egl_surface != EGL_NO_SURFACE)
  {
    if (!eglDestroySurface(m_egl_display, m_egl_surface))
      ERROR_LOG_FMT(VIDEO, "Attempt to release window surface failed.");
    m_egl_surface = EGL_NO_SURFACE;
  }
  // m_egl_display is set only once a user has been counted for it, so this removal matches exactly
  // one AddDisplayUser.
  if (m_egl_display != EGL_NO_DISPLAY)
    RemoveDisplayUser(m_egl_display);
}

// Decided by the surface, so a shared context counts as headless even when its parent draws to a
// window.
bool GLContextEGL::IsHeadless() const
{
  return m_egl_surface == EGL_NO_SURFACE;
}

// Any type other than X11 takes the surfaceless path. A request for stereo is not an error; it
// only logs a warning.
bool GLContextEGL::Initialize(const WindowSystemInfo& wsi, bool stereo, bool core)
{
  const bool for_window = wsi.type == WindowSystemType::X11;
  if (for_window && (!wsi.display_connection || !wsi.render_surface))
    return false;

  if (stereo)
    WARN_LOG_FMT(VIDEO, "EGL has no quad-buffer stereo; going on without it.");

  EGLDisplay display;
  if (for_window)
  {
    m_x11_display = wsi.display_connection;
    m_x11_window = reinterpret_cast<unsigned long>(wsi.render_surface);
    display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, m_x11_display, nullptr);
  }
  else
  {
    display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (display == EGL_NO_DISPLAY)
  {
    PanicAlertFmt("(1) Can't open an EGL display. Fail.");
    return false;
  }
  if (!AddDisplayUser(display))
  {
    PanicAlertFmt("(2) Can't initialise the EGL display (error {:#x}).", eglGetError());
    return false;
  }
  // Stored only after AddDisplayUser succeeded; earlier, the destructor would drop a user that was
  // never counted.
  m_egl_display = display;
  // The extension string of a display can be read only once the display is initialised.
  m_supports_surfaceless =
      HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");

  if (!ChooseConfig(for_window))
  {
    PanicAlertFmt("(3) Can't find a suitable EGL config.");
    return false;
  }

  if (for_window)
  {
    // For X11, eglCreatePlatformWindowSurface takes the address of the Window, not its value as
    // eglCreateWindowSurface does.
    Window window = m_x11_window;
    m_egl_surface = eglCreatePlatformWindowSurface(display, m_egl_config, &window, nullptr);
    if (m_egl_surface == EGL_NO_SURFACE)
    {
      PanicAlertFmt("(4) Can't create an EGL window surface (error {:#x}).", eglGetError());
      return false;
    }
    Update();
  }
  else if (!m_supports_surfaceless)
  {
    // MakeCurrent would pass EGL_NO_SURFACE here, which EGL accepts only with
    // EGL_KHR_surfaceless_context.
    PanicAlertFmt("(4) The EGL display can't make a context current without a surface.");
    return false;
  }

  if (!CreateContext(core))
    return false;
  return MakeCurrent();
}

// eglChooseConfig treats the colour, depth and stencil sizes as minimums, so its matches are
// filtered again for exact values. A config with 10 bits of red satisfies the request for 8, for
// example, but the loop skips it. The first config to pass every test is kept.
bool GLContextEGL::ChooseConfig(bool for_window)
{
  const bool gles = IsGLES();
  // Headless passes 0 for EGL_SURFACE_TYPE because leaving it out would mean EGL_WINDOW_BIT and
  // demand window support.
  const std::array<EGLint, 17> attributes{EGL_RED_SIZE,
                                          8,
                                          EGL_GREEN_SIZE,
                                          8,
                                          EGL_BLUE_SIZE,
                                          8,
                                          EGL_ALPHA_SIZE,
                                          for_window ? 0 : 8,
                                          EGL_DEPTH_SIZE,
                                          0,
                                          EGL_STENCIL_SIZE,
                                          0,
                                          EGL_SURFACE_TYPE,
                                          for_window ? EGL_WINDOW_BIT : 0,
                                          EGL_RENDERABLE_TYPE,
                                          gles ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT,
                                          EGL_NONE};
  EGLint count = 0;
  // With a null array this call only counts the matches; the second one fetches them.
  if (!eglChooseConfig(m_egl_display, attributes.data(), nullptr, 0, &count) || count <= 0)
    return false;
  std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
  if (!eglChooseConfig(m_egl_display, attributes.data(), configs.data(), count, &count))
    return false;
  // The second call rewrites count with the number it stored, so unused entries are cut off.
  configs.resize(static_cast<std::size_t>(count));

  // A window surface must use the window's own visual; on a 24-bit window that is RGB8 without
  // alpha. Exact RGB8 without depth or stencil is wanted either way.
  VisualID window_visual = 0;
  if (for_window)
  {
    XWindowAttributes window_attributes{};
    if (XGetWindowAttributes(static_cast<Display*>(m_x11_display), m_x11_window,
                             &window_attributes) &&
        window_attributes.visual)
    {
      window_visual = XVisualIDFromVisual(window_attributes.visual);
    }
  }
  const auto value = [this](EGLConfig config, EGLint attribute)
  {
    // If the query fails, -1 remains, which equals none of the wanted sizes, so the config is
    // rejected.
    EGLint result = -1;
    eglGetConfigAttrib(m_egl_display, config, attribute, &result);
    return result;
  };
  for (EGLConfig config : configs)
  {
    if (value(config, EGL_RED_SIZE) != 8 || value(config, EGL_GREEN_SIZE) != 8 ||
        value(config, EGL_BLUE_SIZE) != 8 || value(config, EGL_DEPTH_SIZE) != 0 ||
        value(config, EGL_STENCIL_SIZE) != 0)
    {
      continue;
    }
    // A window_visual of 0 means the window's visual could not be read; the visual is then not
    // checked.
    if (for_window && window_visual != 0 &&
        static_cast<VisualID>(value(config, EGL_NATIVE_VISUAL_ID)) != window_visual)
    {
      continue;
    }
    if (!for_window && value(config, EGL_ALPHA_SIZE) != 8)
      continue;
    m_egl_config = config;
    return true;
  }
  return false;
}

// Takes the list by value so that it can add the EGL_NONE terminator and keep the finished list.
// m_attributes changes only on success, so after several failed versions it describes the one that
// worked. An empty list becomes just EGL_NONE, which asks for the default context.
bool GLContextEGL::TryCreateContext(std::vector<int> attributes)
{
  attributes.push_back(EGL_NONE);
  m_egl_context = eglCreateContext(m_egl_display, m_egl_config, EGL_NO_CONTEXT, attributes.data());
  if (m_egl_context == EGL_NO_CONTEXT)
    return false;
  m_attributes = std::move(attributes);
  return true;
}

// OpenGL ES tries 3.2, 3.1 and 3.0 and then gives up. Desktop OpenGL with core set tries 4.6 down
// to 3.2, then falls back to a default context and still succeeds. On a driver whose newest
// version is 4.5, the first attempt fails and the second one returns.
bool GLContextEGL::CreateContext(bool core)
{
  const bool gles = IsGLES();
  // eglCreateContext makes a context for the API bound on the calling thread, so this has to come
  // first.
  if (!eglBindAPI(ClientApi(gles)))
  {
    PanicAlertFmt("(5) Can't select the {} API of EGL.", gles ? "OpenGL ES" : "OpenGL");
    return false;
  }
  const bool has_create_context =
      HasExtension(eglQueryString(m_egl_display, EGL_EXTENSIONS), "EGL_KHR_create_context");

  if (gles)
  {
    m_opengl_mode = Mode::OpenGLES;
    // A minor version can be requested only with this extension; without it the request names just
    // client version 3.
    if (has_create_context)
    {
      for (const auto& [major, minor] : s_es_versions)
      {
        if (TryCreateContext(
                {EGL_CONTEXT_MAJOR_VERSION_KHR, major, EGL_CONTEXT_MINOR_VERSION_KHR, minor}))
        {
          INFO_LOG_FMT(VIDEO, "EGL: Created a GL ES {}.{} context", major, minor);
          return true;
        }
      }
    }
    else if (TryCreateContext({EGL_CONTEXT_CLIENT_VERSION, 3}))
    {
      INFO_LOG_FMT(VIDEO, "EGL: Created a GL ES 3 context");
      return true;
    }
    PanicAlertFmt("(6) Can't create an OpenGL ES 3 rendering context.");
    return false;
  }

  m_opengl_mode = Mode::OpenGL;
  if (core)
  {
    if (!has_create_context)
    {
      WARN_LOG_FMT(VIDEO, "Missing EGL_KHR_create_context extension");
    }
    else
    {
      for (const auto& [major, minor] : s_core_versions)
      {
        if (TryCreateContext(
                {EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT_KHR,
                 EGL_CONTEXT_FLAGS_KHR, EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE_BIT_KHR,
                 EGL_CONTEXT_MAJOR_VERSION_KHR, major, EGL_CONTEXT_MINOR_VERSION_KHR, minor}))
        {
          INFO_LOG_FMT(VIDEO, "EGL: Created a GL {}.{} core context", major, minor);
          return true;
        }
      }
      WARN_LOG_FMT(VIDEO, "Unable to create a core OpenGL context of an acceptable version");
    }
  }

  // Reached when core was not asked for, and also when no core version could be made.
  if (!TryCreateContext({}))
  {
    PanicAlertFmt("(6) Can't create an OpenGL rendering context.");
    return false;
  }
  if (core)
    WARN_LOG_FMT(VIDEO, "Failed to create a core OpenGL context. Using fallback context.");
  return true;
}

// The new context shares objects with this one and uses the same config and attributes, but has no
// surface or window, so its Swap and Update do nothing. It is not made current here; the thread
// that will use it calls MakeCurrent.
std::unique_ptr<GLContext> GLContextEGL::CreateSharedContext()
{
  if (!m_supports_surfaceless)
  {
    ERROR_LOG_FMT(VIDEO, "Missing EGL_KHR_surfaceless_context extension");
    return nullptr;
  }
  if (!eglBindAPI(ClientApi(IsGLES())))
    return nullptr;
  std::vector<int> attributes = m_attributes;
  if (attributes.empty())
    attributes.push_back(EGL_NONE);
  const EGLContext shared =
      eglCreateContext(m_egl_display, m_egl_config, m_egl_context, attributes.data());
  if (shared == EGL_NO_CONTEXT)
  {
    ERROR_LOG_FMT(VIDEO, "Failed to create a shared context (error {:#x})", eglGetError());
    return nullptr;
  }

  auto context = std::make_unique<GLContextEGL>();
  // This context already counts as a user, so no initialisation happens; the count just rises,
  // keeping the display alive until the shared context is destroyed too.
  AddDisplayUser(m_egl_display);
  context->m_egl_display = m_egl_display;
  context->m_egl_config = m_egl_config;
  context->m_egl_context = shared;
  context->m_attributes = std::move(attributes);
  context->m_supports_surfaceless = true;
  context->m_opengl_mode = m_opengl_mode;
  context->m_is_shared = true;
  return context;
}

bool GLContextEGL::MakeCurrent()
{
  // The bound API is per thread, and a worker thread starts with OpenGL ES bound.
  if (!eglBindAPI(ClientApi(IsGLES())))
    return false;
  // The surface is EGL_NO_SURFACE for headless and shared contexts.
  return eglMakeCurrent(m_egl_display, m_egl_surface, m_egl_surface, m_egl_context);
}

bool GLContextEGL::ClearCurrent()
{
  return eglMakeCurrent(m_egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Keeps the previous size when there is no window or the query fails.
void GLContextEGL::Update()
{
  if (!m_x11_display || !m_x11_window)
    return;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(static_cast<Display*>(m_x11_display), m_x11_window, &attributes))
    return;
  m_backbuffer_width = static_cast<u32>(attributes.width);
  m_backbuffer_height = static_cast<u32>(attributes.height);
}

void GLContextEGL::Swap()
{
  if (m_egl_surface != EGL_NO_SURFACE)
    eglSwapBuffers(m_egl_display, m_egl_surface);
}

void GLContextEGL::SwapInterval(int interval)
{
  // Without a surface there is nothing to pace.
  if (m_egl_surface == EGL_NO_SURFACE)
    return;
  // EGL applies the interval to the surface current on the calling thread, so MakeCurrent must
  // have run there.
  if (!eglSwapInterval(m_egl_display, interval))
    ERROR_LOG_FMT(VIDEO,
                  "No support for SwapInterval (framerate clamped to monitor refresh rate).");
}

void* GLContextEGL::GetFuncAddress(const std::string& name)
{
  // EGL may return a non-null pointer even for a function the driver lacks, so the result alone
  // does not prove support.
  return reinterpret_cast<void*>(eglGetProcAddress(name.c_str()));
}
