#pragma once

#include <optional>
#include <string>

#include "VideoCommon/Backend/VideoBackendBase.h"

namespace Software
{
// The backend that emulates the GPU on the CPU and shows its frames through an OpenGL window.
class VideoBackend final : public VideoBackendBase
{
public:
  bool Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi) override;
  void Shutdown() override;
  std::string GetName() const override { return "Software Renderer"; }
  std::string GetDisplayName() const override { return "Software Renderer"; }
  void InitBackendInfo(const WindowSystemInfo& wsi) override;
  std::optional<std::string> GetWarningMessage() const override;
  void PrepareWindow(WindowSystemInfo&) override {}
};
} // namespace Software
