/*
 * Builds the list of video backends in order of preference and hands it to VideoBackendBase.
 */
#include "runner/VideoBackendList.h"

#include <memory>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "VideoBackends/D3D/D3DMain.h"
#include "VideoBackends/D3D12/VideoBackend.h"
#endif
#include "VideoBackends/OGL/OGLMain.h"
#include "VideoBackends/Software/SWmain.h"
#include "VideoBackends/Vulkan/VKMain.h"
#include "VideoCommon/Backend/NullBackend.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace corvane::runner
{
void PopulateVideoBackends()
{
  std::vector<std::unique_ptr<VideoBackendBase>> backends;
#ifdef _WIN32
  // Windows' own backends come first there: Direct3D 11 ("D3D") is the default the settings
  // fall back to, then Direct3D 12.
  backends.push_back(std::make_unique<D3D::VideoBackend>());
  backends.push_back(std::make_unique<DX12::VideoBackend>());
#endif
  // Outside Windows this is the first entry and therefore the default.
  backends.push_back(std::make_unique<Vulkan::VideoBackend>());
  backends.push_back(std::make_unique<OGL::VideoBackend>());
  // Null and Software stand behind the hardware backends; moving either to the front would make it
  // the default.
  backends.push_back(std::make_unique<Null::VideoBackend>());
  backends.push_back(std::make_unique<Software::VideoBackend>());
  // The list holds unique_ptr elements and cannot be copied; the move gives up the backends here.
  VideoBackendBase::PopulateList(std::move(backends));
}
} // namespace corvane::runner
