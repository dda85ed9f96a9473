/*
 * Creates Direct3D 11 shader objects from compiled bytecode and keeps each with its stage,
 * bytecode and name. The stages share one ID3D11DeviceChild pointer, and the stage decides which
 * typed getter returns it. The bytecode is kept after creation because DXPipeline::Create needs it
 * to build an input layout.
 */
#include "VideoBackends/D3D/DXShader.h"

#include <utility>

#include "Common/Assert.h"
#include "VideoBackends/D3D/D3DBase.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"

namespace D3D
{
DXShader::DXShader(ShaderStage stage, BinaryData bytecode,
                   Microsoft::WRL::ComPtr<ID3D11DeviceChild> shader, std::string_view name)
    : D3DCommon::Shader(stage, std::move(bytecode)), m_shader(std::move(shader)), m_name(name)
{
  if (!m_name.empty())
    D3DCommon::SetObjectName(m_shader.Get(), m_name);
}

DXShader::~DXShader() = default;

// The stage check makes the downcast valid: m_shader is stored as the base interface, and
// static_cast checks nothing itself. A shader of another stage gives null; the three getters below
// work the same way.
ID3D11VertexShader* DXShader::GetD3DVertexShader() const
{
  return m_stage == ShaderStage::Vertex ? static_cast<ID3D11VertexShader*>(m_shader.Get())
                                        : nullptr;
}

ID3D11GeometryShader* DXShader::GetD3DGeometryShader() const
{
  return m_stage == ShaderStage::Geometry ? static_cast<ID3D11GeometryShader*>(m_shader.Get())
                                          : nullptr;
}

ID3D11PixelShader* DXShader::GetD3DPixelShader() const
{
  return m_stage == ShaderStage::Pixel ? static_cast<ID3D11PixelShader*>(m_shader.Get()) : nullptr;
}

ID3D11ComputeShader* DXShader::GetD3DComputeShader() const
{
  return m_stage == ShaderStage::Compute ? static_cast<ID3D11ComputeShader*>(m_shader.Get())
                                         : nullptr;
}

// Returns null for a stage not listed here or when the device rejects the bytecode, so a returned
// shader has a Direct3D object behind it.
std::unique_ptr<DXShader> DXShader::CreateFromBytecode(ShaderStage stage, BinaryData bytecode,
                                                       std::string_view name)
{
  Microsoft::WRL::ComPtr<ID3D11DeviceChild> shader;
  HRESULT hr;
  switch (stage)
  {
  case ShaderStage::Vertex:
  {
    Microsoft::WRL::ComPtr<ID3D11VertexShader> vs;
    hr = device->CreateVertexShader(bytecode.data(), bytecode.size(), nullptr, vs.GetAddressOf());
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create vertex shader: {}", DX11HRWrap(hr));
    // The assignment adds a reference and vs drops its own at the end of the block, leaving shader
    // as the owner. The other stages do the same.
    shader = vs;
    break;
  }
  case ShaderStage::Geometry:
  {
    Microsoft::WRL::ComPtr<ID3D11GeometryShader> gs;
    hr = device->CreateGeometryShader(bytecode.data(), bytecode.size(), nullptr, gs.GetAddressOf());
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create geometry shader: {}", DX11HRWrap(hr));
    shader = gs;
    break;
  }
  case ShaderStage::Pixel:
  {
    Microsoft::WRL::ComPtr<ID3D11PixelShader> ps;
    hr = device->CreatePixelShader(bytecode.data(), bytecode.size(), nullptr, ps.GetAddressOf());
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create pixel shader: {}", DX11HRWrap(hr));
    shader = ps;
    break;
  }
  case ShaderStage::Compute:
  {
    Microsoft::WRL::ComPtr<ID3D11ComputeShader> cs;
    hr = device->CreateComputeShader(bytecode.data(), bytecode.size(), nullptr, cs.GetAddressOf());
    ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create compute shader: {}", DX11HRWrap(hr));
    shader = cs;
    break;
  }
  default:
    return nullptr;
  }
  if (FAILED(hr))
    return nullptr;
  // The bytecode is moved only here, after the device has read it.
  return std::make_unique<DXShader>(stage, std::move(bytecode), std::move(shader), name);
}
} // namespace D3D
