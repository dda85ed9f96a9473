// Compiling HLSL into Direct3D bytecode with D3DCompile, and the dump of a failed compilation.

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include <d3dcompiler.h>
#include <fmt/format.h>
#include <glslang/SPIRV/disassemble.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Version.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"
#include "VideoBackends/D3DCommon/Shader.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Shaders/Spirv.h"

namespace D3DCommon
{
namespace
{
// Numbers the dump files of one run; never reset, so dumps never overwrite each other.
std::atomic<u32> s_failure_counter = 0;

// D3DCompile's messages count their terminating null in the blob size, so trailing nulls are
// removed to keep them out of the log and the dump. A null or empty blob gives an empty string.
std::string BlobText(ID3DBlob* blob)
{
  if (!blob || blob->GetBufferSize() == 0)
    return {};
  std::string text(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
  while (!text.empty() && text.back() == '\0')
    text.pop_back();
  return text;
}

// Writes the HLSL, the compiler's messages and the version first, then compiles the GLSL again to
// add its SPIR-V disassembly. Geometry shaders skip that part, and a source that gives no SPIR-V
// leaves it out.
void WriteFailureDump(const std::string& path, ShaderStage stage, std::string_view source,
                      const std::string& hlsl, const std::string& errors)
{
  File::CreateFullPath(path);
  std::ofstream stream;
  File::OpenFStream(stream, path, std::ios_base::out);
  stream << hlsl << "\n" << errors << "\n";
  stream << "Orvex Version: " << Common::GetVersionString() << "\n";
  stream << "Video Backend: " << g_backend_info.DisplayName;
  if (stage != ShaderStage::Geometry)
  {
    const std::string text = fmt::format("{}{}", Shader::GetPreamble(stage), source);
    std::optional<Spirv::CodeVector> spirv;
    if (stage == ShaderStage::Vertex)
      spirv = Spirv::CompileVertexShader(text, APIType::D3D, glslang::EShTargetSpv_1_0, nullptr);
    else if (stage == ShaderStage::Pixel)
      spirv = Spirv::CompileFragmentShader(text, APIType::D3D, glslang::EShTargetSpv_1_0, nullptr);
    else if (stage == ShaderStage::Compute)
      spirv = Spirv::CompileComputeShader(text, APIType::D3D, glslang::EShTargetSpv_1_0, nullptr);
    if (spirv)
    {
      std::ostringstream disassembly;
      spv::Disassemble(disassembly, std::vector<unsigned int>(spirv->begin(), spirv->end()));
      stream << "\nOriginal Source: \n" << source << "\nSPIRV: \n" << disassembly.str();
    }
  }
  // Closing flushes the stream, so this one test covers a failed open as well as a failed write.
  stream.close();
  if (stream.fail())
    ERROR_LOG_FMT(VIDEO, "Could not write the failed shader to {}", path);
}
} // namespace

// The translation to HLSL comes first and does not use d3d_compile; the second half needs
// LoadLibraries to have succeeded.
std::optional<Shader::BinaryData> Shader::CompileShader(u32 feature_level, ShaderStage stage,
                                                        std::string_view source)
{
  const std::optional<std::string> hlsl = GetHLSLFromSource(feature_level, stage, source);
  if (!hlsl)
    return std::nullopt;
  if (!d3d_compile)
  {
    ERROR_LOG_FMT(VIDEO, "No HLSL compiler: the Direct3D libraries are not loaded");
    return std::nullopt;
  }

  const u32 flags = GetCompileFlags(g_active_config.bEnableValidationLayer);
  const std::string target = GetCompileTarget(feature_level, stage);
  // The pair of nulls ends the list, as D3DCompile is given no count.
  static constexpr D3D_SHADER_MACRO macros[] = {{"API_D3D", "1"}, {nullptr, nullptr}};
  ComPtr<ID3DBlob> code;
  ComPtr<ID3DBlob> errors;
  // No include handler is passed, so the HLSL has to be complete in itself, with its entry point
  // named main.
  const HRESULT hr =
      d3d_compile(hlsl->data(), hlsl->size(), nullptr, macros, nullptr, "main", target.c_str(),
                  flags, 0, code.GetAddressOf(), errors.GetAddressOf());
  if (FAILED(hr) || !code)
  {
    // Reading and raising the counter is one atomic step, so two threads failing at once get
    // different numbers, such as 0 and 1. Relaxed order is enough because no other data depends on
    // it.
    const u32 number = s_failure_counter.fetch_add(1, std::memory_order_relaxed);
    const std::string path =
        VideoBackendBase::BadShaderFileName(target.c_str(), static_cast<int>(number));
    const std::string error_text = BlobText(errors.Get());
    WriteFailureDump(path, stage, source, *hlsl, error_text);
    PanicAlertFmt("Failed to compile {}: {}\nDebug info ({}):\n{}", path, HRToString(hr), target,
                  error_text);
    return std::nullopt;
  }

  // D3DCompile uses the same blob for warnings when it succeeds.
  if (errors && errors->GetBufferSize() > 0)
  {
    WARN_LOG_FMT(VIDEO, "{} compilation succeeded with warnings:\n{}", target,
                 BlobText(errors.Get()));
  }
  // The vector owns its bytes, so the blob can be released when this returns.
  return CreateByteCode(code->GetBufferPointer(), code->GetBufferSize());
}
} // namespace D3DCommon
