#pragma once

#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"

// A compiled shader of one stage; the shader cache owns it.
class AbstractShader
{
public:
  explicit AbstractShader(ShaderStage stage) : m_stage(stage) {}
  virtual ~AbstractShader() = default;

  AbstractShader(const AbstractShader&) = delete;
  AbstractShader& operator=(const AbstractShader&) = delete;

  ShaderStage GetStage() const { return m_stage; }

  // The compiled bytes that the shader disk cache stores.
  virtual std::vector<u8> GetBinary() const { return {}; }

protected:
  const ShaderStage m_stage;
};
