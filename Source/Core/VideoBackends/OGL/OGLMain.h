#pragma once

#include <string>

#include "VideoCommon/Backend/VideoBackendBase.h"

namespace OGL
{
// The OpenGL entry of the list of video backends.
class VideoBackend final : public VideoBackendBase
{
public:
  bool Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi) override;
  void Shutdown() override;

  std::string GetName() const override { return "OGL"; }
  std::string GetDisplayName() const override;
  void InitBackendInfo(const WindowSystemInfo& wsi) override;
};
} // namespace OGL
