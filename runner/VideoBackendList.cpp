#include "runner/VideoBackendList.h"

#include <memory>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "VideoBackends/D3D/D3DMain.h"
#endif
#include "VideoBackends/OGL/OGLMain.h"
#include "VideoBackends/Software/SWmain.h"
#include "VideoBackends/Vulkan/VKMain.h"
#include "VideoCommon/NullBackend.h"
#include "VideoCommon/VideoBackendBase.h"

namespace corvane::runner
{
void PopulateVideoBackends()
{
  std::vector<std::unique_ptr<VideoBackendBase>> backends;
  backends.push_back(std::make_unique<Vulkan::VideoBackend>());
  backends.push_back(std::make_unique<OGL::VideoBackend>());
#ifdef _WIN32
  // The Direct3D backends, Windows' own.
  backends.push_back(std::make_unique<D3D::VideoBackend>());
#endif
  backends.push_back(std::make_unique<Null::VideoBackend>());
  backends.push_back(std::make_unique<Software::VideoBackend>());
  VideoBackendBase::PopulateList(std::move(backends));
}
} // namespace corvane::runner
