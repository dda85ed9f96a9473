#pragma once

#include <optional>
#include <string>

#include "VideoCommon/Backend/VideoBackendBase.h"

struct BackendInfo;

namespace D3D
{
// The Direct3D 11 entry of the backend list, chosen by the stored name "D3D".
class VideoBackend final : public VideoBackendBase
{
public:
  static constexpr const char* NAME = "D3D";

  bool Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi) override;
  void Shutdown() override;
  std::string GetName() const override { return NAME; }
  std::string GetDisplayName() const override;
  // Loads the libraries only for the call.
  void InitBackendInfo(const WindowSystemInfo& wsi) override;
  std::optional<std::string> GetWarningMessage() const override;

  // The capability record; with a device, its feature level and formats narrow it.
  static void FillBackendInfo(BackendInfo& info);
};
} // namespace D3D
