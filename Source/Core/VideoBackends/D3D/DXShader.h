/*
 * Holds one Direct3D 11 shader object together with its bytecode and name, whatever its stage. The
 * typed getters hand out raw pointers that the holder still owns.
 */
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <d3d11.h>
#include <wrl/client.h>

#include "VideoBackends/D3DCommon/Shader.h"

namespace D3D
{
class DXShader final : public D3DCommon::Shader
{
public:
  DXShader(ShaderStage stage, BinaryData bytecode, Microsoft::WRL::ComPtr<ID3D11DeviceChild> shader,
           std::string_view name);
  ~DXShader() override;

  ID3D11VertexShader* GetD3DVertexShader() const;
  ID3D11GeometryShader* GetD3DGeometryShader() const;
  ID3D11PixelShader* GetD3DPixelShader() const;
  ID3D11ComputeShader* GetD3DComputeShader() const;

  static std::unique_ptr<DXShader> CreateFromBytecode(ShaderStage stage, BinaryData bytecode,
                                                      std::string_view name);

private:
  // Kept as ID3D11DeviceChild, the base interface of the four shader kinds, so one member fits any
  // stage.
  Microsoft::WRL::ComPtr<ID3D11DeviceChild> m_shader;
  std::string m_name;
};
} // namespace D3D
