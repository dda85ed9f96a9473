/*
 * Compiles small GLSL shaders through the Spirv functions and checks what comes out: the SPIR-V
 * words, the dump files, the alerts and the log. The fixture activates the null backend and points
 * the user folder at a temporary one, so that Dumps() can find what a failed compile wrote. Where
 * a module has to be judged, it is written to a file and passed to spirv-val or spirv-dis, and the
 * tests that run such tools begin with a skip check. Dump numbers keep rising for the life of the
 * process, so the fixture carries a running total from test to test.
 */
#include "VideoCommon/Shaders/Spirv.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glslang/Include/ResourceLimits.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Version.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/Video/ShaderCompileCheck.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Shaders/PixelShaderGen.h"
#include "VideoCommon/Shaders/VertexShaderGen.h"

namespace
{
constexpr auto kSpirv10 = glslang::EShTargetSpv_1_0;
constexpr auto kSpirv13 = glslang::EShTargetSpv_1_3;

// The shader bodies have no #version line of their own. They are compiled behind one of the
// ShaderCompileCheck headers, and the newline that opens each raw string keeps the first
// declaration off the header's last line.
constexpr const char* kVertexBody = R"(
layout(location = 0) in vec4 rawpos;
void main()
{
  gl_Position = rawpos * 2.0;
}
)";

constexpr const char* kFragmentBody = R"(
layout(location = 0) out vec4 ocol0;
void main()
{
  ocol0 = vec4(0.25, 0.5, 0.75, 1.0);
}
)";

constexpr const char* kComputeBody = R"(
layout(local_size_x = 8, local_size_y = 1, local_size_z = 1) in;
layout(std430, binding = 0) buffer Output { uint values[]; };
void main()
{
  values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 3u;
}
)";

constexpr const char* kGeometryBody = R"(
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
void main()
{
  for (int i = 0; i < 3; i++)
  {
    gl_Position = gl_in[i].gl_Position;
    EmitVertex();
  }
  EndPrimitive();
}
)";

// Puts the Vulkan header in front of the body. The header has to come first, because GLSL allows
// only comments and white space before #version.
std::string Graphics(std::string_view body)
{
  return std::string(ShaderCompileCheck::VulkanGraphicsHeader()) + std::string(body);
}

std::string ReadFile(const std::string& path)
{
  std::string text;
  File::ReadFileToString(path, text);
  return text;
}

class SpirvTest : public testing::Test
{
protected:
  void SetUp() override
  {
    File::SetUserPath(File::D_USER_IDX, m_folder / "user/");
    VideoBackendBase::ActivateBackend("Null");
    // An assert, because the next line dereferences the backend.
    ASSERT_NE(g_video_backend, nullptr);
    g_backend_info.DisplayName = g_video_backend->GetDisplayName();
    m_saved_config = g_active_config;
    // Validation starts switched off, so a test gets stripped modules unless it turns the setting
    // on itself.
    g_active_config.bEnableValidationLayer = false;
  }

  void TearDown() override
  {
    // Counted while the temporary folder still exists. If one test leaves 2 dumps and the next
    // leaves 4, the total is 6, and as numbering starts at 0 the next failure writes number 6.
    s_dumps_before += static_cast<int>(Dumps().size());
    g_active_config = m_saved_config;
    g_video_backend = nullptr;
    g_backend_info = BackendInfo{};
  }

  // The module written to a file, for the SPIR-V tools.
  std::string WriteModule(const Spirv::CodeVector& code, const std::string& name)
  {
    const std::string path = m_folder / name;
    std::ofstream out(path, std::ios::binary);
    // The stream counts bytes, so the number of words is multiplied by the word size. Binary mode
    // keeps the platform from translating bytes that look like line ends. The file is closed when
    // the function returns, before a caller starts a tool on it.
    out.write(reinterpret_cast<const char*>(code.data()),
              static_cast<std::streamsize>(code.size() * sizeof(u32)));
    return path;
  }

  // spirv-val's verdict for the environment given; its messages on failure.
  testing::AssertionResult Validates(const Spirv::CodeVector& code, const char* target_env)
  {
    const std::string path = WriteModule(code, "validate.spv");
    const TestPeer::PeerResult result =
        TestPeer::RunProgram({"spirv-val", "--target-env", target_env, path});
    if (result.status == 0)
      return testing::AssertionSuccess();
    return testing::AssertionFailure() << "spirv-val " << target_env << ":\n" << result.out;
  }

  std::string Disassemble(const Spirv::CodeVector& code)
  {
    const std::string path = WriteModule(code, "disassemble.spv");
    const TestPeer::PeerResult result = TestPeer::RunProgram({"spirv-dis", path});
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(result.status, 0) << result.out;
    return result.out;
  }

  std::string DumpPath(const char* stage, int counter) const
  {
    return VideoBackendBase::BadShaderFileName(stage, counter);
  }

  // The dump files this test wrote, in the order of their numbers (the counter is the
  // process's, so a test run among others does not start at 0).
  static std::vector<std::string> Dumps()
  {
    // Pairs sort by number first, which puts dump 9 before dump 10; sorting the names as text
    // would reverse them.
    std::vector<std::pair<int, std::string>> numbered;
    const std::string folder = File::GetUserPath(File::D_DUMP_IDX);
    std::error_code error;
    // With an error_code a folder that does not exist gives an empty range instead of an
    // exception, so a test without failures gets an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    {
      const std::string name = entry.path().filename().string();
      // The number follows the last underscore, and atoi stops at the first character that is not
      // a digit: "bad_vs_Null_10.txt" leaves "10.txt", which gives 10.
      const size_t last = name.rfind('_');
      if (last != std::string::npos)
        numbered.emplace_back(std::atoi(name.c_str() + last + 1), folder + name);
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> paths;
    for (auto& [number, path] : numbered)
      paths.push_back(std::move(path));
    return paths;
  }

  // googletest builds a new fixture object for each test, so each test has its own folder and
  // Dumps() does not see files of earlier tests. The dump total is static because it has to
  // survive that change of object.
  TempFolder m_folder;
  VideoConfig m_saved_config;
  // The failures of the tests before this one in the process: the number the next dump takes.
  static inline int s_dumps_before = 0;
};

// Every stage compiles for both SPIR-V versions the Vulkan backend asks for, the module carries
// the version asked for, and spirv-val accepts it for the matching Vulkan environment.
TEST_F(SpirvTest, EveryStageCompilesToValidSpirvOfTheTargetVersion)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  using CompileFn = std::optional<Spirv::CodeVector> (*)(
      std::string_view, APIType, glslang::EShTargetLanguageVersion, glslang::TShader::Includer*);
  struct Case
  {
    const char* what;
    CompileFn compile;
    std::string source;
  };
  const Case cases[] = {
      {"vertex", Spirv::CompileVertexShader, Graphics(kVertexBody)},
      {"geometry", Spirv::CompileGeometryShader, Graphics(kGeometryBody)},
      {"fragment", Spirv::CompileFragmentShader, Graphics(kFragmentBody)},
      {"compute", Spirv::CompileComputeShader,
       std::string(ShaderCompileCheck::VulkanComputeHeader()) + kComputeBody},
  };
  struct Target
  {
    glslang::EShTargetLanguageVersion version;
    u32 version_word;
    const char* env;
  };
  // The second word of a module holds the major version in bits 16 to 23 and the minor in bits 8
  // to 15, so 1.3 is 0x10300. Each version is paired with the Vulkan release that introduced
  // support for it.
  const Target targets[] = {{kSpirv10, 0x10000, "vulkan1.0"}, {kSpirv13, 0x10300, "vulkan1.1"}};
  AlertRecorder alerts;
  for (const Case& c : cases)
  {
    for (const Target& target : targets)
    {
      SCOPED_TRACE(testing::Message() << c.what << " " << target.env);
      const std::optional<Spirv::CodeVector> code =
          c.compile(c.source, APIType::Vulkan, target.version, nullptr);
      ASSERT_TRUE(code.has_value());
      // The SPIR-V header is five words long, so a larger size means that at least one instruction
      // follows it. The check also guards the two index reads below.
      ASSERT_GT(code->size(), 5u);
      EXPECT_EQ((*code)[0], 0x07230203u); // the SPIR-V magic number
      EXPECT_EQ((*code)[1], target.version_word);
      EXPECT_TRUE(Validates(*code, target.env));
    }
  }
  EXPECT_TRUE(alerts.texts().empty());
  EXPECT_TRUE(Dumps().empty());
}

// The Vulkan rules hold only for Vulkan and Metal: a uniform outside a block is refused there
// and accepted for the other APIs, whose SPIR-V is meant for translation.
TEST_F(SpirvTest, VulkanRulesFollowTheApi)
{
  // The source brings its own #version line and skips the Vulkan header, so that all four APIs get
  // the same text.
  const std::string source = "#version 450\n"
                             "layout(location = 0) uniform vec4 tint;\n"
                             "layout(location = 0) out vec4 ocol0;\n"
                             "void main() { ocol0 = tint; }\n";
  AlertRecorder alerts;
  EXPECT_TRUE(Spirv::CompileFragmentShader(source, APIType::OpenGL, kSpirv10, nullptr));
  EXPECT_TRUE(Spirv::CompileFragmentShader(source, APIType::D3D, kSpirv10, nullptr));
  EXPECT_TRUE(alerts.texts().empty());
  EXPECT_FALSE(Spirv::CompileFragmentShader(source, APIType::Vulkan, kSpirv10, nullptr));
  EXPECT_FALSE(Spirv::CompileFragmentShader(source, APIType::Metal, kSpirv10, nullptr));
  const std::vector<std::string> dumps = Dumps();
  ASSERT_EQ(dumps.size(), 2u);
  // The dump's number is left out of the comparison, because it depends on the failures of earlier
  // tests.
  EXPECT_NE(dumps[0].find("bad_ps_Null_"), std::string::npos);
  EXPECT_EQ(alerts.texts().size(), 2u);
}

// A parse failure leaves its source, the message and the compiler's log in the first dump file
// of the process (ctest runs each test in a process of its own), without a program section; a
// failure on another thread takes the next number.
TEST_F(SpirvTest, FailedShadersAreDumpedWithIncreasingNumbers)
{
  const std::string source = Graphics("void main() { gl_Position = undeclared_thing; }\n");
  AlertRecorder alerts;
  EXPECT_FALSE(Spirv::CompileVertexShader(source, APIType::Vulkan, kSpirv10, nullptr));

  // Numbering starts at 0, so the count of earlier dumps is also the number this failure takes.
  const std::string first = DumpPath("vs", s_dumps_before);
  // The literal name can be checked only if no earlier test in this process has dumped a shader.
  if (s_dumps_before == 0)
  {
    EXPECT_NE(first.find("bad_vs_Null_0.txt"), std::string::npos);
  }
  const std::string text = ReadFile(first);
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // dump begins with the source followed by the message.
  EXPECT_EQ(text.rfind(source + "\nFailed to parse shader\nShader Info Log:\n", 0), 0u) << text;
  // The first and last match differ only if the name occurs at least twice, once in the copied
  // source and again in the compiler's log. If it were missing, both calls would return npos and
  // the check would fail.
  EXPECT_NE(text.find("undeclared_thing"), text.rfind("undeclared_thing"));
  EXPECT_EQ(text.find("Program Info Log:"), std::string::npos);
  const std::string tail =
      "\n\nOrvex Version: " + Common::GetVersionString() + "\nVideo Backend: Null";
  // The subtraction below is unsigned and would wrap if the text were shorter than the tail.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("Failed to parse shader (written to " + first + ")\nDebug info:\n"));
  EXPECT_TRUE(alerts.Saw("undeclared_thing"));

  std::thread other(
      [&]
      { EXPECT_FALSE(Spirv::CompileVertexShader(source, APIType::Vulkan, kSpirv10, nullptr)); });
  // The thread uses source by reference and writes the second dump, so it has to finish before the
  // dumps are counted.
  other.join();
  const std::vector<std::string> dumps = Dumps();
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_EQ(dumps[0], first);
  EXPECT_EQ(dumps[1], DumpPath("vs", s_dumps_before + 1));
  EXPECT_EQ(alerts.texts().size(), 2u);
}

// Several failing compilations at once each write a file of their own.
TEST_F(SpirvTest, SimultaneousFailuresWriteDifferentFiles)
{
  // The missing semicolon after vec4(1.0) is what makes the parse fail.
  const std::string source = Graphics("layout(location = 0) out vec4 ocol0;\n"
                                      "void main() { ocol0 = vec4(1.0) }\n");
  AlertRecorder alerts;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++)
  {
    threads.emplace_back(
        [&] {
          EXPECT_FALSE(Spirv::CompileFragmentShader(source, APIType::Vulkan, kSpirv10, nullptr));
        });
  }
  for (std::thread& thread : threads)
    thread.join();
  const std::vector<std::string> dumps = Dumps();
  // Two threads that took the same number would write to one path and leave fewer than four files.
  ASSERT_EQ(dumps.size(), 4u);
  for (const std::string& dump : dumps)
    EXPECT_NE(ReadFile(dump).find("Failed to parse shader"), std::string::npos) << dump;
  EXPECT_EQ(alerts.texts().size(), 4u);
}

// A link failure (no entry point) dumps the program's log as well.
TEST_F(SpirvTest, LinkFailureDumpsTheProgramLog)
{
  AlertRecorder alerts;
  // The source parses, so the failure comes only at the link step, which finds no main.
  EXPECT_FALSE(Spirv::CompileVertexShader(Graphics("void not_main() {}\n"), APIType::Vulkan,
                                          kSpirv10, nullptr));
  const std::vector<std::string> dumps = Dumps();
  ASSERT_EQ(dumps.size(), 1u);
  const std::string text = ReadFile(dumps[0]);
  EXPECT_NE(text.find("Failed to link program\nShader Info Log:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Program Info Log:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("main"), std::string::npos);
  EXPECT_TRUE(alerts.Saw("Failed to link program (written to "));
}

// Without a handler every #include is refused; the caller's handler is asked for the file.
class OneFileIncluder final : public glslang::TShader::Includer
{
public:
  // glslang calls this for an #include in quotes. The name is only recorded, and the same text is
  // returned whatever file is asked for.
  IncludeResult* includeLocal(const char* header_name, const char*, size_t) override
  {
    requested = header_name;
    // The result only points at kText and does not copy it, which works because the text is
    // static. The compiler gives the object back through releaseInclude, where the delete matches
    // this new.
    return new IncludeResult(header_name, kText, std::strlen(kText), nullptr);
  }
  void releaseInclude(IncludeResult* result) override { delete result; }

  static constexpr const char* kText = "const vec4 kIncludedColour = vec4(1.0);\n";
  std::string requested;
};

TEST_F(SpirvTest, IncludesGoToTheCallersHandler)
{
  // GLSL has no #include of its own, so the extension has to be required before the directive is
  // used.
  const std::string source = Graphics("#extension GL_GOOGLE_include_directive : require\n"
                                      "#include \"colour.glsl\"\n"
                                      "layout(location = 0) out vec4 ocol0;\n"
                                      "void main() { ocol0 = kIncludedColour; }\n");
  OneFileIncluder includer;
  AlertRecorder alerts;
  // The shader compiles only if the included text is really inserted, because kIncludedColour is
  // declared nowhere else.
  EXPECT_TRUE(Spirv::CompileFragmentShader(source, APIType::Vulkan, kSpirv10, &includer));
  EXPECT_EQ(includer.requested, "colour.glsl");
  EXPECT_TRUE(alerts.texts().empty());

  // The same source fails once the handler is gone, so the missing handler is the only cause of
  // the dump.
  EXPECT_FALSE(Spirv::CompileFragmentShader(source, APIType::Vulkan, kSpirv10, nullptr));
  const std::vector<std::string> dumps = Dumps();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(ReadFile(dumps[0]).find("colour.glsl"), std::string::npos);
}

// Line and source records only with the validation layer setting; otherwise they are stripped.
TEST_F(SpirvTest, DebugInfoOnlyWithTheValidationLayer)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  const std::string source = Graphics(kVertexBody);
  const std::optional<Spirv::CodeVector> plain =
      Spirv::CompileVertexShader(source, APIType::Vulkan, kSpirv10, nullptr);
  ASSERT_TRUE(plain.has_value());
  const std::string plain_text = Disassemble(*plain);
  EXPECT_EQ(plain_text.find("OpLine"), std::string::npos) << plain_text;
  // The space after OpSource keeps longer instruction names, such as OpSourceExtension, from
  // matching.
  EXPECT_EQ(plain_text.find("OpSource "), std::string::npos) << plain_text;
  EXPECT_EQ(plain_text.find("OpName"), std::string::npos) << plain_text;

  // The source stays the same, so the differences found below come from this setting alone.
  g_active_config.bEnableValidationLayer = true;
  const std::optional<Spirv::CodeVector> debug =
      Spirv::CompileVertexShader(source, APIType::Vulkan, kSpirv10, nullptr);
  ASSERT_TRUE(debug.has_value());
  const std::string debug_text = Disassemble(*debug);
  EXPECT_NE(debug_text.find("OpLine"), std::string::npos) << debug_text;
  EXPECT_NE(debug_text.find("OpSource GLSL 450"), std::string::npos) << debug_text;
  EXPECT_NE(debug_text.find("OpString \"vs\""), std::string::npos) << debug_text;
  // This expression is from kVertexBody, so finding it shows that the shader's text is embedded in
  // the module.
  EXPECT_NE(debug_text.find("rawpos * 2.0"), std::string::npos) << debug_text;
  EXPECT_TRUE(Validates(*debug, "vulkan1.0"));

  // The library validates in the environment of the target: SPIR-V 1.3 is Vulkan 1.1's, so a
  // valid module raises no conversion message.
  for (const auto target : {kSpirv10, kSpirv13})
  {
    // The validation setting is still on here, and a new capture for each target keeps their
    // messages apart.
    LogCapture log({"Video"});
    EXPECT_TRUE(Spirv::CompileVertexShader(source, APIType::Vulkan, target, nullptr));
    const std::string text = log.Take();
    EXPECT_EQ(text.find("SPIR-V conversion messages"), std::string::npos) << text;
  }
}

// Our table is the library's default one, as its own tool prints it: the integer limits in
// record order, then the nine loop and indexing flags.
TEST_F(SpirvTest, ResourceLimitsAreTheLibraryDefaults)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  const TestPeer::PeerResult result = TestPeer::RunProgram({"glslangValidator", "-c"});
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<std::pair<std::string, int>> printed;
  std::istringstream lines(result.out);
  std::string name;
  int value;
  // Reads pairs of a name and an integer, and stops at the first text that does not fit or at the
  // end of the output.
  while (lines >> name >> value)
    printed.emplace_back(name, value);

  const TBuiltInResource& ours = Spirv::BuiltInResourceLimits();
  // The integers of the record lie in front of the nested limits member, so its byte offset
  // divided by the size of an int is their number; an offset of 400 with 4-byte ints would give
  // 100. The static_assert makes sure that nothing is left over.
  constexpr size_t int_count = offsetof(TBuiltInResource, limits) / sizeof(int);
  static_assert(int_count * sizeof(int) == offsetof(TBuiltInResource, limits));
  const TLimits& limits = ours.limits;
  // The order has to match the order in which the tool prints the flags, because they are compared
  // by position.
  const bool flags[] = {limits.nonInductiveForLoops,
                        limits.whileLoops,
                        limits.doWhileLoops,
                        limits.generalUniformIndexing,
                        limits.generalAttributeMatrixVectorIndexing,
                        limits.generalVaryingIndexing,
                        limits.generalSamplerIndexing,
                        limits.generalVariableIndexing,
                        limits.generalConstantMatrixVectorIndexing};
  // An assert, because both loops below index the printed list without further checks.
  ASSERT_EQ(printed.size(), int_count + std::size(flags));
  int ints[int_count];
  // Copies the leading integers into an array, so they can be compared in a loop without naming
  // each field.
  std::memcpy(ints, &ours, sizeof(ints));
  for (size_t i = 0; i < int_count; i++)
    EXPECT_EQ(ints[i], printed[i].second) << printed[i].first;
  for (size_t i = 0; i < std::size(flags); i++)
    EXPECT_EQ(flags[i] ? 1 : 0, printed[int_count + i].second) << printed[int_count + i].first;
  // The two names pin both ends of the integer part, so a table shifted by one entry is noticed
  // even where neighbouring values are equal.
  EXPECT_EQ(printed.front().first, "MaxLights");
  EXPECT_EQ(printed[int_count - 1].first, "MaxDualSourceDrawBuffersEXT");
}

// Shaders of the generators, for the simplest identity, become valid SPIR-V behind the Vulkan
// header.
TEST_F(SpirvTest, GeneratedShadersBecomeValidSpirv)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  const ShaderHostConfig host = ShaderCompileCheck::MinimalHost();
  g_active_config.bEnablePixelLighting = false;

  vertex_shader_uid_data vertex_uid;
  // Clears the whole object, padding included. The cast to void pointer tells the compiler that
  // writing raw bytes over a class type is intended.
  std::memset(static_cast<void*>(&vertex_uid), 0, sizeof(vertex_uid));
  // The generated code object is a temporary, so its buffer is kept in a string of its own.
  const std::string vertex_text =
      GenerateVertexShaderCode(APIType::Vulkan, host, &vertex_uid, {}).GetBuffer();
  pixel_shader_uid_data pixel_uid;
  std::memset(static_cast<void*>(&pixel_uid), 0, sizeof(pixel_uid));
  // From this line on the preprocessor replaces the name bitfieldExtract in the pixel shader.
  // Graphics() puts the Vulkan header in front of the define, so the header is not affected.
  const std::string pixel_text =
      "#define bitfieldExtract replaced_bitfieldExtract\n" +
      GeneratePixelShaderCode(APIType::Vulkan, host, &pixel_uid, {}).GetBuffer();

  AlertRecorder alerts;
  for (const auto& [version, env] : {std::pair{kSpirv10, "vulkan1.0"}, {kSpirv13, "vulkan1.1"}})
  {
    SCOPED_TRACE(env);
    const std::optional<Spirv::CodeVector> vertex =
        Spirv::CompileVertexShader(Graphics(vertex_text), APIType::Vulkan, version, nullptr);
    ASSERT_TRUE(vertex.has_value());
    EXPECT_TRUE(Validates(*vertex, env));
    const std::optional<Spirv::CodeVector> pixel =
        Spirv::CompileFragmentShader(Graphics(pixel_text), APIType::Vulkan, version, nullptr);
    ASSERT_TRUE(pixel.has_value());
    EXPECT_TRUE(Validates(*pixel, env));
  }
  // googletest evaluates the streamed message only when the check fails, so front() is not called
  // on an empty list.
  EXPECT_TRUE(alerts.texts().empty()) << alerts.texts().front();
}
} // namespace
