/*
 * Runs glslangValidator and spirv-val as child programs over shader text written to disk, and
 * turns their exit status and output into results. A call writes the source through WriteSource,
 * runs the compiler on the file, and only when that succeeds hands the binaries to Validate. A
 * failure at either step returns through FailureLog, which appends the numbered sources to the
 * messages. ReflectBlocks instead parses what the compiler prints about the linked stages. The
 * scratch folder lives as long as the call, so results carry text and never paths that the caller
 * has to open.
 */
#include "TestSupport/Video/ShaderCompileCheck.h"

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "TestSupport/PeerProcess.h"
#include "VideoBackends/Vulkan/ShaderCompiler.h"

namespace ShaderCompileCheck
{
namespace
{
constexpr const char* kGlslang = "glslangValidator";
constexpr const char* kSpirvVal = "spirv-val";
constexpr const char* kTargetEnv = "vulkan1.1";

// glslangValidator's stage names, which are also the file endings it reads stages from.
const char* StageName(ShaderStage stage)
{
  // The stages return from inside the switch without a default label; the return after it only
  // serves a value outside the enumerators listed here.
  switch (stage)
  {
  case ShaderStage::Vertex:
    return "vert";
  case ShaderStage::Geometry:
    return "geom";
  case ShaderStage::Pixel:
    return "frag";
  case ShaderStage::Compute:
    return "comp";
  }
  return "vert";
}

// Order matters: the header comes first, the subgroup block builds on it, and the text follows
// both. With Prelude::None the source is the text unchanged. The subgroup block is appended for
// compute and graphics stages alike.
std::string WithPrelude(ShaderStage stage, std::string_view text, Prelude prelude)
{
  std::string source;
  if (prelude != Prelude::None)
    source = stage == ShaderStage::Compute ? VulkanComputeHeader() : VulkanGraphicsHeader();
  if (prelude == Prelude::VulkanWithSubgroup)
    source += VulkanSubgroupBlock();
  source += text;
  return source;
}

// One shader's source in the scratch folder, named for its stage.
struct SourceFile
{
  std::string path;
  std::string source;
};

SourceFile WriteSource(const TestPeer::ScratchDir& dir, ShaderStage stage, std::string_view text,
                       Prelude prelude)
{
  // The file ending comes from the stage, so a pixel shader becomes "shader.frag". Two sources of
  // the same stage in one folder would overwrite each other.
  SourceFile file{dir.File(fmt::format("shader.{}", StageName(stage))),
                  WithPrelude(stage, text, prelude)};
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // tool opens the file. Binary mode keeps the newlines as they are in the string.
  std::ofstream(file.path, std::ios::binary) << file.source;
  return file;
}

// The tool's messages, then each source as compiled.
std::string FailureLog(const std::string& messages, const std::vector<SourceFile>& files)
{
  // The numbered text is the stored source with its prelude, not the caller's text, because the
  // tools count lines from the top of the file they read.
  std::string log = messages;
  for (const SourceFile& file : files)
    log += fmt::format("\n--- {}\n{}", file.path, NumberLines(file.source));
  return log;
}

// spirv-val over each compiled stage; the first failure's messages, or nothing.
std::string Validate(const std::vector<std::string>& binaries)
{
  // The returned text names the tool and the binary, so it is non-empty even when a failing
  // spirv-val prints nothing. Callers rely on that: they take an empty string as success.
  for (const std::string& binary : binaries)
  {
    const TestPeer::PeerResult result =
        TestPeer::RunProgram({kSpirvVal, "--target-env", kTargetEnv, binary});
    if (result.status != 0)
      return fmt::format("{} {}:\n{}", kSpirvVal, binary, result.out);
  }
  return {};
}

// "name: offset 16, type 8b52, size 1, ..." gives 16 for "offset".
bool ReadField(const std::string& line, std::string_view key, long* value)
{
  // The spaces around the key keep it from matching inside a longer word. In "name: offset 16,
  // type 8b52" the match starts at index 5, and 5 + 6 + 2 = 13 is where "16" begins.
  const std::size_t at = line.find(fmt::format(" {} ", key));
  if (at == std::string::npos)
    return false;
  char* end = nullptr;
  *value = std::strtol(line.c_str() + at + key.size() + 2, &end, 10);
  // strtol leaves end at the start when it finds no digits, so a key without a number counts as
  // missing. Parsing stops by itself at the comma after the number.
  return end != line.c_str() + at + key.size() + 2;
}

// A small state machine over the printed lines: a title selects the section, and the "name: ..."
// lines below it fill the map of that section. A name printed twice keeps its last value.
void ParseReflection(const std::string& out, BlockReflection* reflection)
{
  enum class Section
  {
    Other,
    Uniforms,
    Blocks,
  } section = Section::Other;
  std::size_t start = 0;
  while (start < out.size())
  {
    std::size_t end = out.find('\n', start);
    // The last line may lack a newline; it then runs to the end of the text, and start moves past
    // the end to finish the loop.
    if (end == std::string::npos)
      end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;

    // The two known titles also end in a colon, so they have to be tested before the general rule
    // that an empty line or another title closes the section.
    if (line == "Uniform reflection:")
      section = Section::Uniforms;
    else if (line == "Uniform block reflection:")
      section = Section::Blocks;
    else if (line.empty() || line.back() == ':')
      section = Section::Other;
    else if (const std::size_t colon = line.find(':');
             section != Section::Other && colon != std::string::npos)
    {
      const std::string name = line.substr(0, colon);
      long value = 0;
      if (section == Section::Uniforms && ReadField(line, "offset", &value))
        reflection->offsets[name] = static_cast<u32>(value);
      else if (section == Section::Blocks && ReadField(line, "size", &value))
        reflection->block_sizes[name] = static_cast<u32>(value);
    }
  }
}
} // namespace

std::string_view VulkanGraphicsHeader()
{
  return Vulkan::ShaderCompiler::GetGraphicsHeader();
}

std::string_view VulkanComputeHeader()
{
  return Vulkan::ShaderCompiler::GetComputeHeader();
}

std::string_view VulkanSubgroupBlock()
{
  return Vulkan::ShaderCompiler::GetSubgroupBlock();
}

bool ToolsAvailable()
{
  // The search of PATH runs once per process, on the first call; later calls return the stored
  // answer.
  static const bool available =
      TestPeer::ProgramOnPath(kGlslang) && TestPeer::ProgramOnPath(kSpirvVal);
  return available;
}

Result Compile(ShaderStage stage, std::string_view text, Prelude prelude)
{
  const TestPeer::ScratchDir dir;
  const SourceFile file = WriteSource(dir, stage, text, prelude);
  const std::string binary = dir.File("shader.spv");
  const TestPeer::PeerResult compiled =
      TestPeer::RunProgram({kGlslang, "-V", "--target-env", kTargetEnv, "-S", StageName(stage),
                            file.path, "-o", binary});
  if (compiled.status != 0)
    return {false, FailureLog(compiled.out, {file})};
  if (std::string messages = Validate({binary}); !messages.empty())
    return {false, FailureLog(messages, {file})};
  return {true, {}};
}

Result Link(std::string_view vertex, std::string_view geometry, std::string_view pixel,
            Prelude prelude)
{
  const TestPeer::ScratchDir dir;
  std::vector<SourceFile> files;
  std::vector<std::string> binaries;
  std::vector<std::string> argv{kGlslang, "-V", "--target-env", kTargetEnv, "-l"};
  for (const StageText& stage :
       {StageText{ShaderStage::Vertex, vertex}, StageText{ShaderStage::Geometry, geometry},
        StageText{ShaderStage::Pixel, pixel}})
  {
    // Only the geometry stage is optional. An empty vertex or pixel text is still written and
    // given to the linker.
    if (stage.stage == ShaderStage::Geometry && stage.text.empty())
      continue;
    files.push_back(WriteSource(dir, stage.stage, stage.text, prelude));
    argv.push_back(files.back().path);
    // A linked compile writes one binary per stage, named for it, in its working folder.
    binaries.push_back(dir.File(fmt::format("{}.spv", StageName(stage.stage))));
  }
  // The scratch folder is the working folder here because the linker writes its outputs there,
  // where the names collected in binaries expect them.
  const TestPeer::PeerResult linked = TestPeer::RunProgram(argv, dir.Path());
  if (linked.status != 0)
    return {false, FailureLog(linked.out, files)};
  if (std::string messages = Validate(binaries); !messages.empty())
    return {false, FailureLog(messages, files)};
  return {true, {}};
}

Result CompileHlsl(ShaderStage stage, std::string_view text)
{
  const TestPeer::ScratchDir dir;
  // The Vulkan headers are GLSL, which the HLSL front end chosen by -D could not parse, so the
  // text goes in alone.
  const SourceFile file = WriteSource(dir, stage, text, Prelude::None);
  const std::string binary = dir.File("shader.spv");
  const TestPeer::PeerResult compiled =
      TestPeer::RunProgram({kGlslang, "-D", "-V", "--target-env", kTargetEnv, "-e", "main", "-S",
                            StageName(stage), file.path, "-o", binary});
  if (compiled.status != 0)
    return {false, FailureLog(compiled.out, {file})};
  if (std::string messages = Validate({binary}); !messages.empty())
    return {false, FailureLog(messages, {file})};
  return {true, {}};
}

BlockReflection ReflectBlocks(const std::vector<StageText>& stages, Prelude prelude)
{
  const TestPeer::ScratchDir dir;
  std::vector<SourceFile> files;
  std::vector<std::string> argv{kGlslang, "--target-env", kTargetEnv,
                                "-l",     "-q",           "--reflect-all-block-variables"};
  for (const StageText& stage : stages)
  {
    files.push_back(WriteSource(dir, stage.stage, stage.text, prelude));
    argv.push_back(files.back().path);
  }
  // The output of -q is the result here, so nothing goes to spirv-val. Both maps stay empty when
  // the link fails, and callers should look at ok first.
  const TestPeer::PeerResult result = TestPeer::RunProgram(argv, dir.Path());
  BlockReflection reflection;
  reflection.ok = result.status == 0;
  reflection.log = reflection.ok ? result.out : FailureLog(result.out, files);
  if (reflection.ok)
    ParseReflection(result.out, &reflection);
  return reflection;
}

std::string NumberLines(std::string_view text)
{
  // Numbers start at 1 and are padded to four columns: "a\n\nb" becomes "   1: a", "   2: " and "
  // 3: b". A newline at the end of the text adds no extra numbered line, and empty text gives an
  // empty string.
  std::string numbered;
  std::size_t start = 0;
  for (u32 line = 1; start < text.size(); ++line)
  {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    numbered += fmt::format("{:4}: {}\n", line, text.substr(start, end - start));
    start = end + 1;
  }
  return numbered;
}
ShaderHostConfig LavapipeHost()
{
  ShaderHostConfig host;
  host.backend_dual_source_blend = 1;
  host.backend_geometry_shaders = 1;
  host.backend_early_z = 1;
  host.backend_bbox = 1;
  host.backend_gs_instancing = 1;
  host.backend_clip_control = 1;
  host.backend_ssaa = 1;
  host.backend_atomics = 1;
  host.backend_depth_clamp = 1;
  host.backend_bitfield = 1;
  host.backend_dynamic_sampler_indexing = 1;
  host.backend_logic_op = 1;
  host.backend_palette_conversion = 1;
  host.backend_sampler_lod_bias = 1;
  host.backend_dynamic_vertex_loader = 1;
  host.backend_gl_layer_in_fs = 1;
  return host;
}

ShaderHostConfig MinimalHost()
{
  return ShaderHostConfig{};
}
} // namespace ShaderCompileCheck
