#pragma once

#include <string>

#include "VideoCommon/Backend/VideoBackendBase.h"

struct BackendInfo;

namespace DX12
{
// The Direct3D 12 entry of the backend list, chosen by the stored name "D3D12".
class VideoBackend final : public VideoBackendBase
{
public:
  static constexpr const char* NAME = "D3D12";

  bool Initialize(VideoCommon::ConsoleServices& console, const WindowSystemInfo& wsi) override;
  void Shutdown() override;
  std::string GetName() const override { return NAME; }
  std::string GetDisplayName() const override;
  // Loads the libraries only for the call.
  void InitBackendInfo(const WindowSystemInfo& wsi) override;

  // The capability record; the running device decides the texture-compression flags.
  static void FillBackendInfo(BackendInfo& info);
};
} // namespace DX12
