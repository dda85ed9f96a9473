/*
 * Creates a core context in a real X11 window on a virtual display, then checks its size, a clear,
 * a swap, a resize and a shared context made from it. The context depends on the window and the
 * display connection, so it lives in an inner scope that closes before either of them is released.
 */
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "Common/GL/GLContext.h"
#include "Common/GL/GLExtensions/GLExtensions.h"
#include "Common/Host/WindowSystemInfo.h"
#include "TestSupport/GL/GLTestContext.h"
#include "TestSupport/VirtualDisplay.h"

TEST(GLContextWindowTest, CoreContextInAnX11WindowUnderXvfb)
{
  if (!VirtualDisplay::Available())
    GTEST_SKIP() << "Xvfb is not installed";
  VirtualDisplay screen;
  ASSERT_FALSE(screen.Name().empty());
  Display* display = XOpenDisplay(screen.Name().c_str());
  ASSERT_NE(display, nullptr);
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(display, window);
  // Xlib queues requests; this waits until the server has handled them, so the window exists
  // before a context is made for it.
  XSync(display, False);

  {
    void* handle = reinterpret_cast<void*>(window);
    std::unique_ptr<GLContext> context =
        GLContext::Create(WindowSystemInfo(WindowSystemType::X11, display, handle, handle));
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(GLExtensions::Init(*context));
    GLErrorRecorder errors;
    errors.Install();
    EXPECT_FALSE(context->IsHeadless());
    EXPECT_EQ(GLExtensions::Version(), 450u);
    EXPECT_EQ(context->GetBackBufferWidth(), 320u);
    EXPECT_EQ(context->GetBackBufferHeight(), 240u);

    context->SwapInterval(0);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    u8 pixel[4] = {};
    // Read before the swap, because the contents of the back buffer are undefined afterwards.
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
    context->Swap();

    XResizeWindow(display, window, 200, 100);
    // The server must have applied the new size before Update looks at the window.
    XSync(display, False);
    context->Update();
    EXPECT_EQ(context->GetBackBufferWidth(), 200u);
    EXPECT_EQ(context->GetBackBufferHeight(), 100u);

    // Workers of a window context get contexts without a surface.
    std::unique_ptr<GLContext> shared = context->CreateSharedContext();
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(shared->IsHeadless());
    EXPECT_TRUE(shared->IsShared());

    for (const std::string& error : errors.Take())
      ADD_FAILURE() << error;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The recorder was declared after the context and is destroyed before it, so the driver must
    // not keep a callback that leads to it.
    glDebugMessageCallback(nullptr, nullptr);
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}
