#pragma once

#include <vector>

#include "Common/CommonTypes.h"

// A compiled pipeline of an AbstractPipelineConfig; the shader cache owns it.
class AbstractPipeline
{
public:
  AbstractPipeline() = default;
  virtual ~AbstractPipeline() = default;

  AbstractPipeline(const AbstractPipeline&) = delete;
  AbstractPipeline& operator=(const AbstractPipeline&) = delete;

  // The backend's pipeline-cache bytes for the pipeline disk cache.
  virtual std::vector<u8> GetCacheData() const { return {}; }
};
