#include "runner/VideoBackendList.h"

#include <memory>
#include <utility>
#include <vector>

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
  backends.push_back(std::make_unique<Null::VideoBackend>());
  backends.push_back(std::make_unique<Software::VideoBackend>());
  VideoBackendBase::PopulateList(std::move(backends));
}
} // namespace corvane::runner
