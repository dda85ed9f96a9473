/*
 * Compiles GLSL text to SPIR-V through glslang. The four per-stage functions add a stage and a
 * short file tag and go through CompileShaderToSPV, which parses, links, fetches the intermediate
 * tree and converts it, in that order. A failure before conversion writes the source and logs to a
 * numbered file, raises an alert and returns an empty optional. The library is initialised on
 * first use under a lock and finalised at process exit.
 */
#include "VideoCommon/Shaders/Spirv.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <glslang/Include/ResourceLimits.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <glslang/SPIRV/Logger.h>
#include <glslang/SPIRV/SpvTools.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Version.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"

namespace Spirv
{
namespace
{
// The library's own default limits, in the field order of its record.
// clang-format off
constexpr TBuiltInResource kBuiltInResource = {
    32, 6, 32, 32, 64, 4096, 64, 32, 80, 32, 4096, 32, 128, 8, 16, 16, 15, -8, 7, 8,
    65535, 65535, 65535, 1024, 1024, 64, 1024, 16, 8, 8, 1, 60, 64, 64, 128, 128, 8, 8, 8,
    0, 0, 0, 0, 0, 8, 8, 16, 256, 1024, 1024, 64, 128, 128, 16, 1024, 4096, 128, 128, 16, 1024,
    120, 32, 64, 16, 0, 0, 0, 0, 8, 8, 1, 0, 0, 0, 0, 1, 1, 16384, 4, 64, 8, 8, 4, 256, 512,
    32, 1, 1, 32, 1, 1, 4, 256, 256, 128, 128, 128, 128, 128, 128, 4, 1,
    {
        true, // nonInductiveForLoops
        true, // whileLoops
        true, // doWhileLoops
        true, // generalUniformIndexing
        true, // generalAttributeMatrixVectorIndexing
        true, // generalVaryingIndexing
        true, // generalSamplerIndexing
        true, // generalVariableIndexing
        true, // generalConstantMatrixVectorIndexing
    },
};
// clang-format on

// The library counts its initialisations itself; this lock only keeps our flag and the exit
// handler registration to one thread at a time.
std::mutex s_init_lock;
// Guarded by s_init_lock, and set only after initialisation has succeeded.
bool s_glslang_initialized = false;

// Shared by every stage, so that two failures at once never write the same file.
std::atomic<u32> s_dump_counter{0};

// Returns false if the library can't start. The flag then stays clear, so the next compile tries
// again.
bool InitializeGlslang()
{
  std::lock_guard lock(s_init_lock);
  if (s_glslang_initialized)
    return true;
  if (!glslang::InitializeProcess())
  {
    PanicAlertFmt("Failed to initialize glslang shader compiler");
    return false;
  }
  // Reached only once per process, because the flag set next makes later calls return early; the
  // single finalise therefore balances the single initialise.
  std::atexit(FinalizeGlslangAtExit);
  s_glslang_initialized = true;
  return true;
}

// Reports a failed compile in a file and an alert. `program` is null when parsing failed, since no
// program exists yet at that point, and its logs are then left out.
void DumpBadShader(const char* stage_filename, std::string_view source, const char* msg,
                   glslang::TShader& shader, glslang::TProgram* program)
{
  // Only the uniqueness of the number matters, not its order relative to other memory, so relaxed
  // ordering is enough.
  const u32 counter = s_dump_counter.fetch_add(1, std::memory_order_relaxed);
  const std::string filename =
      VideoBackendBase::BadShaderFileName(stage_filename, static_cast<int>(counter));
  File::CreateFullPath(filename);
  std::ofstream stream(filename, std::ios::out | std::ios::trunc | std::ios::binary);
  if (stream.good())
  {
    stream << source << std::endl;
    stream << msg << std::endl;
    stream << "Shader Info Log:" << std::endl;
    stream << shader.getInfoLog() << std::endl;
    stream << shader.getInfoDebugLog() << std::endl;
    if (program)
    {
      stream << "Program Info Log:" << std::endl;
      stream << program->getInfoLog() << std::endl;
      stream << program->getInfoDebugLog() << std::endl;
    }
  }
  stream << "\n";
  stream << "Orvex Version: " << Common::GetVersionString() << "\n";
  stream << "Video Backend: " << g_backend_info.DisplayName;
  // Closed before the check because buffered text may reach the disk only now; testing earlier
  // could miss a failed write. A file that never opened is caught by the same test.
  stream.close();
  if (stream.fail())
    ERROR_LOG_FMT(VIDEO, "Could not write the failed shader to {}", filename);

  PanicAlertFmt("{} (written to {})\nDebug info:\n{}", msg, filename, shader.getInfoLog());
}

// Info logs no longer than these carry nothing worth a warning.
constexpr size_t kEmptyShaderInfoLogLength = 108;
constexpr size_t kEmptyProgramInfoLogLength = 25;
} // namespace

// Hands out the same table that CompileShaderToSPV parses with. It has static storage, so the
// reference stays valid.
const TBuiltInResource& BuiltInResourceLimits()
{
  return kBuiltInResource;
}

// Takes no arguments and returns nothing, as std::atexit requires. No shader may be compiled after
// it has run.
void FinalizeGlslangAtExit()
{
  glslang::FinalizeProcess();
}

// Returns the SPIR-V words, or an empty optional if initialisation, parsing, linking or fetching
// the tree fails. Conversion gives no status, so whatever it reports is only logged and the words
// are still returned. `stage_filename` is a tag for the dump's name, not a path to read.
std::optional<CodeVector> CompileShaderToSPV(EShLanguage stage, APIType api_type,
                                             glslang::EShTargetLanguageVersion language_version,
                                             const char* stage_filename, std::string_view source,
                                             glslang::TShader::Includer* shader_includer)
{
  if (!InitializeGlslang())
    return std::nullopt;

  // Declared before `program` so that it is destroyed after it: glslang requires a linked program
  // to go before the shaders it refers to.
  auto shader = std::make_unique<glslang::TShader>(stage);
  std::unique_ptr<glslang::TProgram> program;
  glslang::TShader::ForbidIncluder forbid_includer;
  EShMessages messages = EShMsgSpvRules;
  if (api_type == APIType::Vulkan || api_type == APIType::Metal)
    messages = static_cast<EShMessages>(messages | EShMsgVulkanRules);
  // Used only if the source has no #version line, because parse() is told not to force it.
  constexpr int default_version = 450;

  // The shader stores pointers to these two locals rather than copying the text, so they must stay
  // alive until parsing is done. The explicit length is needed because a string_view need not end
  // in a null character.
  const char* pass_source_code = source.data();
  const int pass_source_code_length = static_cast<int>(source.size());
  shader->setEnvTarget(glslang::EShTargetSpv, language_version);
  // The library validates the result in its client's environment, Vulkan 1.0 unless told:
  // SPIR-V 1.3 is Vulkan 1.1's, and in 1.0's environment every such module fails validation.
  if ((messages & EShMsgVulkanRules) && language_version >= glslang::EShTargetSpv_1_3)
    shader->setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
  shader->setStringsWithLengths(&pass_source_code, &pass_source_code_length, 1);

  // Without an includer from the caller, an #include in the source makes parsing fail.
  glslang::TShader::Includer& includer = shader_includer ? *shader_includer : forbid_includer;
  if (!shader->parse(&kBuiltInResource, default_version, ECoreProfile, false, true, messages,
                     includer))
  {
    DumpBadShader(stage_filename, source, "Failed to parse shader", *shader, nullptr);
    return std::nullopt;
  }

  program = std::make_unique<glslang::TProgram>();
  program->addShader(shader.get());
  if (!program->link(messages))
  {
    DumpBadShader(stage_filename, source, "Failed to link program", *shader, program.get());
    return std::nullopt;
  }

  // The tree belongs to `program`, which must therefore live until the conversion below is done.
  glslang::TIntermediate* intermediate = program->getIntermediate(stage);
  if (!intermediate)
  {
    DumpBadShader(stage_filename, source, "Failed to generate SPIR-V", *shader, program.get());
    return std::nullopt;
  }

  CodeVector out_code;
  spv::SpvBuildLogger logger;
  glslang::SpvOptions options;
  if (g_active_config.bEnableValidationLayer)
  {
    // Keep the source in the module so that debuggers and validation layers can show it.
    intermediate->setSourceFile(stage_filename);
    intermediate->addSourceText(source.data(), source.size());
    // Debug information and source text go together: the optimizer is off here so that the module
    // stays close to the source it carries.
    options.generateDebugInfo = true;
    options.disableOptimizer = true;
    options.optimizeSize = false;
    options.disassemble = false;
    options.validate = true;
  }
  else
  {
    // In normal use the names and line information are removed and the optimizer runs, giving
    // smaller modules.
    options.stripDebugInfo = true;
    options.disableOptimizer = false;
  }
  glslang::GlslangToSpv(*intermediate, out_code, &logger, &options);

  // The limit is exclusive: a log of 108 characters is ignored and one of 109 is logged. The debug
  // logs have no such allowance, so any text in them is reported.
  if (std::strlen(shader->getInfoLog()) > kEmptyShaderInfoLogLength)
    WARN_LOG_FMT(VIDEO, "Shader info log: {}", shader->getInfoLog());
  if (std::strlen(shader->getInfoDebugLog()) > 0)
    WARN_LOG_FMT(VIDEO, "Shader debug info log: {}", shader->getInfoDebugLog());
  if (std::strlen(program->getInfoLog()) > kEmptyProgramInfoLogLength)
    WARN_LOG_FMT(VIDEO, "Program info log: {}", program->getInfoLog());
  if (std::strlen(program->getInfoDebugLog()) > 0)
    WARN_LOG_FMT(VIDEO, "Program debug info log: {}", program->getInfoDebugLog());
  const std::string spv_messages = logger.getAllMessages();
  if (!spv_messages.empty())
    WARN_LOG_FMT(VIDEO, "SPIR-V conversion messages: {}", spv_messages);

  return out_code;
}

// The tag "vs" ends up in the failure file's name and, with the validation layer on, as the source
// file name inside the module. The other stages differ only in stage and tag.
std::optional<CodeVector> CompileVertexShader(std::string_view source_code, APIType api_type,
                                              glslang::EShTargetLanguageVersion language_version,
                                              glslang::TShader::Includer* shader_includer)
{
  return CompileShaderToSPV(EShLangVertex, api_type, language_version, "vs", source_code,
                            shader_includer);
}

std::optional<CodeVector> CompileGeometryShader(std::string_view source_code, APIType api_type,
                                                glslang::EShTargetLanguageVersion language_version,
                                                glslang::TShader::Includer* shader_includer)
{
  return CompileShaderToSPV(EShLangGeometry, api_type, language_version, "gs", source_code,
                            shader_includer);
}

// glslang calls this stage fragment, while its files carry the tag "ps".
std::optional<CodeVector> CompileFragmentShader(std::string_view source_code, APIType api_type,
                                                glslang::EShTargetLanguageVersion language_version,
                                                glslang::TShader::Includer* shader_includer)
{
  return CompileShaderToSPV(EShLangFragment, api_type, language_version, "ps", source_code,
                            shader_includer);
}

std::optional<CodeVector> CompileComputeShader(std::string_view source_code, APIType api_type,
                                               glslang::EShTargetLanguageVersion language_version,
                                               glslang::TShader::Includer* shader_includer)
{
  return CompileShaderToSPV(EShLangCompute, api_type, language_version, "cs", source_code,
                            shader_includer);
}
} // namespace Spirv
