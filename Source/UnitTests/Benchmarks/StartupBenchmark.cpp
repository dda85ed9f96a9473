// Start-up as a user sees it: one whole ppc-run process running the compiled C program on the
// static core over its recompiled module (the console started, the module loaded, the program
// run to its halt), wall time, peak memory and the pages first touched; beside it, qemu-ppc
// running the Linux build of the same program. The interpreter and the cached interpreter through
// ppc-run on the same program show the cores' own start-up. Then guest instructions per second of
// whole ppc-run processes on the compute loop for both interpreters, qemu-ppc on its Linux build
// beside them (the count is the interpreter's, as ppc-run prints it).

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

extern char** environ;

namespace
{
const std::string kPPCRun = VELMORA_BUILD_DIR "/Tools/ppc-run/ppc-run";
const std::string kProgram = VELMORA_GUEST_DIR "/c_program";
const std::string kModule = VELMORA_BUILD_DIR "/recomp/recomp_c_program/librecomp_c_program.so";

// What one process cost: its peak resident set and the pages it first touched (minor faults).
struct ProcessCost
{
  long peak_kib = 0;
  long touched_pages = 0;
};

// Runs argv with its output discarded; the exit status and the child's cost.
bool Spawn(const std::vector<std::string>& args, ProcessCost& cost)
{
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return false;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0)
  {
    if (errno != EINTR)
      return false;
  }
  cost = {.peak_kib = usage.ru_maxrss, .touched_pages = usage.ru_minflt};
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RunProcess(benchmark::State& bench, const std::vector<std::string>& args)
{
  for (const std::string& file : {args[0], args.back()})
  {
    if (!std::filesystem::exists(file))
    {
      bench.SkipWithError((file + " is missing").c_str());
      return;
    }
  }
  ProcessCost worst;
  for (auto _ : bench)
  {
    ProcessCost run;
    if (!Spawn(args, run))
    {
      bench.SkipWithError((args[0] + " failed").c_str());
      return;
    }
    worst.peak_kib = std::max(worst.peak_kib, run.peak_kib);
    worst.touched_pages = std::max(worst.touched_pages, run.touched_pages);
  }
  bench.counters["peak_MiB"] = static_cast<double>(worst.peak_kib) / 1024.0;
  // Memory written at start-up that the run never needed shows here before it shows in time.
  bench.counters["pages_touched"] = static_cast<double>(worst.touched_pages);
}

const std::string kCompute = VELMORA_GUEST_DIR "/compute_loop";

// The instructions of one run of the compute loop, from the interpreter's ppc-run output.
long long ComputeInstructions()
{
  static long long s_count = -1;
  if (s_count >= 0)
    return s_count;
  s_count = 0;
  const std::string command = kPPCRun + " " + kCompute + ".dol 2>/dev/null";
  if (std::FILE* pipe = popen(command.c_str(), "r"))
  {
    char line[128];
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
      std::sscanf(line, "instructions %lld", &s_count);
    pclose(pipe);
  }
  return s_count;
}

void RunCompute(benchmark::State& bench, const std::vector<std::string>& args)
{
  RunProcess(bench, args);
  bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()) * ComputeInstructions());
}

void StaticCoreProcess(benchmark::State& bench)
{
  RunProcess(bench, {kPPCRun, "--core", "static", "--module", kModule, kProgram + ".dol"});
}

void InterpreterProcess(benchmark::State& bench)
{
  RunProcess(bench, {kPPCRun, kProgram + ".dol"});
}

void CachedInterpreterProcess(benchmark::State& bench)
{
  RunProcess(bench, {kPPCRun, "--core", "cached", kProgram + ".dol"});
}

void QemuProcess(benchmark::State& bench)
{
  RunProcess(bench, {"/usr/bin/qemu-ppc", "-cpu", "750cl", kProgram + "_linux"});
}
void InterpreterCompute(benchmark::State& bench)
{
  RunCompute(bench, {kPPCRun, kCompute + ".dol"});
}

void CachedInterpreterCompute(benchmark::State& bench)
{
  RunCompute(bench, {kPPCRun, "--core", "cached", kCompute + ".dol"});
}

void QemuCompute(benchmark::State& bench)
{
  RunCompute(bench, {"/usr/bin/qemu-ppc", "-cpu", "750cl", kCompute + "_linux"});
}
} // namespace

BENCHMARK(StaticCoreProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(InterpreterProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(CachedInterpreterProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(QemuProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK(InterpreterCompute)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(CachedInterpreterCompute)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(QemuCompute)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
