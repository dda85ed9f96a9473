// SDL2 and the libraries it needs are opened when the controller interface starts its SDL
// back-end, not when the program starts: a run that reads no pad never loads them.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "Common/Host/WindowSystemInfo.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/SDL/SDLLibrary.h"
#include "TestSupport/Input/InputConfigFixture.h"

namespace
{
bool SDLLoaded()
{
  void* handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (handle)
    dlclose(handle);
  return handle != nullptr;
}

class SDLLibraryTest : public InputConfigFixture
{
};

TEST_F(SDLLibraryTest, TheLibraryIsOpenedWhenTheControllerInterfaceStarts)
{
  ASSERT_FALSE(SDLLoaded()) << "this test binary must not link SDL2";
  g_controller_interface.Initialize(WindowSystemInfo{});
  EXPECT_TRUE(SDLLoaded());
  const ciface::SDL::Functions* sdl = ciface::SDL::Library();
  ASSERT_NE(sdl, nullptr);
  // The slots are the library's own entry points.
  void* handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(sdl->JoystickOpen), dlsym(handle, "SDL_JoystickOpen"));
  EXPECT_EQ(reinterpret_cast<void*>(sdl->HapticNewEffect), dlsym(handle, "SDL_HapticNewEffect"));
  dlclose(handle);
  g_controller_interface.Shutdown();
  EXPECT_EQ(ciface::SDL::Library(), sdl);
}
} // namespace
