#pragma once

#include <optional>
#include <string>

#include "VideoCommon/Backend/VideoBackendBase.h"

namespace Vulkan
{
// The default renderer. It keeps no state of its own: the device objects it builds are the
// process-wide ones of the backend, and those the video layer shares are handed over to it.
class VideoBackend final : public VideoBackendBase
{
public:
  static constexpr const char* NAME = "Vulkan";

  bool Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi) override;
  // Tolerates a partly built backend: the start calls it on its later failures.
  void Shutdown() override;
  std::string GetName() const override { return NAME; }
  std::string GetDisplayName() const override { return NAME; }
  // Loads the library and makes an instance only for the call.
  void InitBackendInfo(const WindowSystemInfo& wsi) override;
  std::optional<std::string> GetWarningMessage() const override { return std::nullopt; }
  void PrepareWindow(WindowSystemInfo&) override {}
};
} // namespace Vulkan
