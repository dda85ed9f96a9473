#pragma once

#include "VideoCommon/Backend/VideoBackendBase.h"

namespace Null
{
// Runs the GPU state without drawing anything: the renderer of headless sessions.
class VideoBackend final : public VideoBackendBase
{
public:
  bool Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi) override;
  void Shutdown() override;
  std::string GetName() const override { return "Null"; }
  void InitBackendInfo(const WindowSystemInfo& wsi) override;
};
} // namespace Null
