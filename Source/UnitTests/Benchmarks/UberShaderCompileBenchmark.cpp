// The uber shader set that the shader cache precompiles (every vertex uber shader and every
// pixel uber shader after host adjustment, as the Vulkan backend on lavapipe generates them),
// compiled to SPIR-V through the glslang library on the shader compiler's worker pool, beside
// the same texts compiled by as many glslangValidator processes run in parallel. Both use the
// same thread count and the same SPIR-V target; the figure is the wall time of the whole set.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport/Video/ShaderCompileCheck.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Shaders/AsyncShaderCompiler.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"
#include "VideoCommon/Shaders/Spirv.h"
#include "VideoCommon/Shaders/UberShaderPixel.h"
#include "VideoCommon/Shaders/UberShaderVertex.h"

extern char** environ;

namespace
{
// kTarget goes to the library and kTargetEnv to the command line. They must name the same
// environment, or the two benchmarks would compile for different targets.
constexpr auto kTarget = glslang::EShTargetSpv_1_0;
constexpr const char* kTargetEnv = "vulkan1.0";

struct Source
{
  ShaderStage stage;
  std::string text; // with the Vulkan backend's header
};

// Builds the set on the first call and returns the same vector afterwards. Both benchmarks call it
// before their loops, so shader generation is not timed, and its elements stay in place for
// CompileItem to refer to.
const std::vector<Source>& UberSet()
{
  static const std::vector<Source> set = []
  {
    const ShaderHostConfig host = ShaderCompileCheck::LavapipeHost();
    const std::string header(ShaderCompileCheck::VulkanGraphicsHeader());
    std::vector<Source> sources;
    UberShader::EnumerateVertexShaderUids(
        [&](const UberShader::VertexShaderUid& uid)
        {
          sources.push_back(
              {ShaderStage::Vertex,
               header + UberShader::GenVertexShader(APIType::Vulkan, host, uid.GetUidData())
                            .GetBuffer()});
        });
    // Uids that differ only in what the host adjustment changes become equal after it; the set
    // then keeps one, so no pixel shader is compiled twice.
    std::set<UberShader::PixelShaderUid> pixel;
    UberShader::EnumeratePixelShaderUids(
        [&](const UberShader::PixelShaderUid& raw)
        {
          // The callback's uid is const and set elements cannot be modified, so a copy is adjusted
          // before it is inserted.
          UberShader::PixelShaderUid uid = raw;
          UberShader::AdjustPixelShaderUidForHost(APIType::Vulkan, host, uid.GetUidData());
          pixel.insert(uid);
        });
    for (const UberShader::PixelShaderUid& uid : pixel)
    {
      sources.push_back(
          {ShaderStage::Pixel,
           header +
               UberShader::GenPixelShader(APIType::Vulkan, host, uid.GetUidData()).GetBuffer()});
    }
    return sources;
  }();
  return set;
}

u32 Threads()
{
  // Half the hardware threads, kept within 1 to 4: 6 give 3 and 16 give 4. hardware_concurrency
  // may return 0 when the count is unknown, which gives 1.
  return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

// Holds references only, so the source and the failure counter must outlive every queued item. The
// SPIR-V is dropped when Compile returns, which leaves Retrieve nothing to do.
class CompileItem final : public AsyncShaderCompiler::WorkItem
{
public:
  CompileItem(const Source& source, std::atomic<int>& failures)
      : m_source(source), m_failures(failures)
  {
  }
  bool Compile() override
  {
    const std::optional<Spirv::CodeVector> code =
        m_source.stage == ShaderStage::Vertex
            ? Spirv::CompileVertexShader(m_source.text, APIType::Vulkan, kTarget, nullptr)
            : Spirv::CompileFragmentShader(m_source.text, APIType::Vulkan, kTarget, nullptr);
    // Several workers may fail at once, hence the atomic counter. The failure is reported after
    // the loop instead of through the return value.
    if (!code)
      m_failures.fetch_add(1);
    return true;
  }
  void Retrieve() override {}

private:
  const Source& m_source;
  std::atomic<int>& m_failures;
};

void BM_UberSetOnTheWorkerPool(benchmark::State& state)
{
  const std::vector<Source>& set = UberSet();
  AsyncShaderCompiler compiler;
  compiler.StartWorkerThreads(Threads());
  std::atomic<int> failures{0};
  for (auto _ : state)
  {
    for (const Source& source : set)
      compiler.QueueWorkItem(std::make_unique<CompileItem>(source, failures), 0);
    // Polling can add about one 200 microsecond sleep to a pass, little beside a total shown in
    // milliseconds.
    while (compiler.HasPendingWork())
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    compiler.RetrieveWorkItems();
  }
  // failures is declared after compiler and so destroyed first; the workers stop here while it
  // still exists and before it is read.
  compiler.StopWorkerThreads();
  if (failures.load() != 0)
    state.SkipWithError("a shader of the set did not compile");
  state.counters["shaders"] = static_cast<double>(set.size());
  state.counters["threads"] = Threads();
}

// Starts a program found through PATH with this process's environment and returns its pid, or -1
// if it could not be started. The caller has to reap the child.
pid_t Spawn(const std::vector<std::string>& arguments)
{
  std::vector<char*> argv;
  // posix_spawnp takes non-const pointers but does not change the strings. argv borrows them from
  // arguments, which lives through the call.
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

void BM_UberSetInGlslangValidatorProcesses(benchmark::State& state)
{
  const std::vector<Source>& set = UberSet();
  // The pid in the name keeps benchmark processes running at the same time out of each other's
  // files.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("uber-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::vector<std::vector<std::string>> commands;
  for (std::size_t i = 0; i < set.size(); ++i)
  {
    const bool vertex = set[i].stage == ShaderStage::Vertex;
    // glslangValidator picks the shader stage from the file extension.
    const std::string path = (folder / (std::to_string(i) + (vertex ? ".vert" : ".frag"))).string();
    std::ofstream(path) << set[i].text;
    commands.push_back({"glslangValidator", "-V", "--target-env", kTargetEnv, "--quiet", "-o",
                        path + ".spv", path});
  }

  bool failed = false;
  for (auto _ : state)
  {
    std::size_t next = 0;
    std::size_t running = 0;
    while (next < commands.size() || running > 0)
    {
      // Tops the running processes up to the limit, then waits for one to end. With a limit of 4
      // and 10 commands, four start at once and each exit lets the next one start.
      while (running < Threads() && next < commands.size())
      {
        if (Spawn(commands[next++]) < 0)
          failed = true;
        else
          ++running;
      }
      int status = 0;
      if (wait(&status) > 0)
      {
        --running;
        // A child killed by a signal counts as a failure, as does a nonzero exit code.
        failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
      }
      else
      {
        // wait found no child to reap, so the count is cleared; otherwise the outer loop could
        // never end.
        running = 0;
      }
    }
  }
  std::filesystem::remove_all(folder);
  if (failed)
    state.SkipWithError("glslangValidator failed on the set");
  state.counters["shaders"] = static_cast<double>(set.size());
  state.counters["threads"] = Threads();
}
} // namespace

// Real time is needed because the work runs on other threads, or in other processes for the peer
// below; the CPU time of this thread would miss it.
BENCHMARK(BM_UberSetOnTheWorkerPool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UberSetInGlslangValidatorProcesses)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
