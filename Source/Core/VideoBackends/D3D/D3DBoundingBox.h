#pragma once

#include <span>
#include <vector>

#include <d3d11.h>
#include <wrl/client.h>

#include "Common/CommonTypes.h"
#include "VideoCommon/Registers/BoundingBox.h"

namespace D3D
{
// The four bounding-box values pixel shaders update through an unordered-access view.
class D3DBoundingBox final : public BoundingBox
{
public:
  ~D3DBoundingBox() override;

  bool Initialize() override;
  std::vector<s32> Read(u32 index, u32 length) override;
  void Write(u32 index, std::span<const s32> values) override;

private:
  Microsoft::WRL::ComPtr<ID3D11Buffer> m_buffer;
  Microsoft::WRL::ComPtr<ID3D11Buffer> m_staging_buffer;
  Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView> m_uav;
};
} // namespace D3D
