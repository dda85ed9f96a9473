#pragma once

#include "VideoCommon/Shaders/AsyncShaderCompiler.h"

namespace OGL
{
// Workers that compile and link on GL contexts sharing objects with the main one.
class SharedContextAsyncShaderCompiler final : public AsyncShaderCompiler
{
protected:
  bool WorkerThreadInitMainThread(void** param) override;
  bool WorkerThreadInitWorkerThread(void* param) override;
  void WorkerThreadExit(void* param) override;
};
} // namespace OGL
