// WGL contexts under wine: a window context with the core profile, and the pbuffer contexts that
// share its objects on other threads. Needs a display (test-windows.sh starts Xvfb for them).

#include <memory>
#include <string>
#include <thread>

#include <windows.h>

#include <gtest/gtest.h>

#include "Common/GL/GLContext.h"
#include "Common/Host/WindowSystemInfo.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Win32/TestWindow.h"

namespace
{
using GetStringFn = const unsigned char*(__stdcall*)(unsigned int);
using GenBuffersFn = void(__stdcall*)(int, unsigned int*);
using IsBufferFn = unsigned char(__stdcall*)(unsigned int);
using DeleteBuffersFn = void(__stdcall*)(int, const unsigned int*);
constexpr unsigned int kGlVersion = 0x1F02;

// The function type has to spell out __stdcall, the convention of GL entry points on Windows; on
// 32-bit builds a mismatch would upset the stack. The result can be null, so callers check it
// before use.
template <typename Function> Function Entry(GLContext& context, const char* name)
{
  return reinterpret_cast<Function>(context.GetFuncAddress(name));
}

// Gives an empty string if glGetString cannot be resolved or returns null, as it does with no
// current context. The tests use that to tell whether a context is really current.
std::string Version(GLContext& context)
{
  const GetStringFn get_string = Entry<GetStringFn>(context, "glGetString");
  if (!get_string)
    return {};
  const unsigned char* version = get_string(kGlVersion);
  return version ? reinterpret_cast<const char*>(version) : std::string();
}

class GLContextWGLTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A skip in SetUp keeps the test body from running, so the tests can take the window for
    // granted.
    if (!m_test_window.Handle())
      GTEST_SKIP() << "no window: wine has no display";
    m_window = m_test_window.Handle();
  }

  WindowSystemInfo Info() const { return m_test_window.Info(); }

  // As a fixture member the window outlives the contexts, which are locals of the test bodies.
  TestWindow m_test_window{96, 64};
  HWND m_window = nullptr;
};
} // namespace

TEST_F(GLContextWGLTest, AWindowGetsACurrentCoreContextOfItsClientSize)
{
  std::unique_ptr<GLContext> context = GLContext::Create(Info());
  ASSERT_NE(context, nullptr);
  EXPECT_FALSE(context->IsHeadless());
  EXPECT_FALSE(context->IsShared());
  EXPECT_EQ(context->GetMode(), GLContext::Mode::OpenGL);
  RECT client{};
  GetClientRect(m_window, &client);
  ASSERT_GT(client.right, 0);
  // A client rectangle starts at 0,0, so its right and bottom are the width and height.
  EXPECT_EQ(context->GetBackBufferWidth(), static_cast<u32>(client.right));
  EXPECT_EQ(context->GetBackBufferHeight(), static_cast<u32>(client.bottom));
  const std::string version = Version(*context);
  ASSERT_FALSE(version.empty()) << "no current context";
  // Compares the first three characters as text, which orders versions with single digits
  // correctly: "4.6" ranks above "3.2".
  EXPECT_GE(version.substr(0, 3), "3.2") << version;

  // The 300 by 250 is the size of the whole window, frame included, so the client size is read
  // again below instead of assumed.
  SetWindowPos(m_window, nullptr, 0, 0, 300, 250, SWP_NOMOVE | SWP_NOZORDER);
  context->Update();
  const LONG old_width = client.right;
  GetClientRect(m_window, &client);
  // Makes sure the resize took effect; otherwise the two checks below would pass even if Update
  // did nothing.
  EXPECT_NE(client.right, old_width);
  EXPECT_EQ(context->GetBackBufferWidth(), static_cast<u32>(client.right));
  EXPECT_EQ(context->GetBackBufferHeight(), static_cast<u32>(client.bottom));

  // A GLES request gets desktop OpenGL: WGL has no other kind.
  context.reset();
  context = GLContext::Create(Info(), false, true, true);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->GetMode(), GLContext::Mode::OpenGL);
  // Nothing is checked after these two calls: they only have to run on the new context without
  // crashing.
  context->SwapInterval(0);
  context->Swap();
}

TEST_F(GLContextWGLTest, ASharedContextSeesTheWindowContextsObjectsOnAnotherThread)
{
  std::unique_ptr<GLContext> context = GLContext::Create(Info());
  ASSERT_NE(context, nullptr);
  const GenBuffersFn gen_buffers = Entry<GenBuffersFn>(*context, "glGenBuffers");
  const DeleteBuffersFn delete_buffers = Entry<DeleteBuffersFn>(*context, "glDeleteBuffers");
  ASSERT_NE(gen_buffers, nullptr);
  ASSERT_NE(delete_buffers, nullptr);
  const auto bind_buffer =
      Entry<void(__stdcall*)(unsigned int, unsigned int)>(*context, "glBindBuffer");
  ASSERT_NE(bind_buffer, nullptr);
  unsigned int buffer = 0;
  gen_buffers(1, &buffer);
  // A name becomes a buffer object at its first binding.
  bind_buffer(0x8892, buffer);

  std::unique_ptr<GLContext> shared = context->CreateSharedContext();
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(shared->IsHeadless());
  EXPECT_TRUE(shared->IsShared());
  EXPECT_EQ(shared->GetMode(), GLContext::Mode::OpenGL);
  EXPECT_EQ(shared->GetBackBufferWidth(), 0u);

  // Written by the worker and read here only after the join, so they need no lock. The checks stay
  // on the main thread, where a failure is reported in the test itself.
  bool current = false;
  bool sees_buffer = false;
  std::string version;
  std::thread worker(
      [&]
      {
        // A context is current per thread, so the worker must claim the shared one before any GL
        // call. If that fails it leaves early and the other results keep their empty values.
        current = shared->MakeCurrent();
        if (!current)
          return;
        version = Version(*shared);
        // Looked up again through the shared context, because WGL does not promise that an entry
        // point obtained for one context works in another.
        const IsBufferFn is_buffer = Entry<IsBufferFn>(*shared, "glIsBuffer");
        sees_buffer = is_buffer && is_buffer(buffer);
        shared->ClearCurrent();
        // Released on the thread that used it, after it is no longer current there. On this path
        // the main thread finds the pointer already empty.
        shared.reset();
      });
  worker.join();
  EXPECT_TRUE(current);
  EXPECT_FALSE(version.empty());
  EXPECT_TRUE(sees_buffer);
  // Relies on the window context still being current on this thread; the worker's calls changed
  // only its own.
  delete_buffers(1, &buffer);
}

TEST_F(GLContextWGLTest, OtherWindowSystemsAndMissingWindowsGetNoContext)
{
  AlertRecorder alerts;
  WindowSystemInfo headless;
  headless.type = WindowSystemType::Headless;
  EXPECT_EQ(GLContext::Create(headless), nullptr);
  WindowSystemInfo no_window = Info();
  // The type stays that of a real window, so the missing surface alone must be the reason for the
  // refusal.
  no_window.render_surface = nullptr;
  EXPECT_EQ(GLContext::Create(no_window), nullptr);
  EXPECT_TRUE(alerts.texts().empty()) << "no message for either";
}
