#pragma once

// Running peer programs (qemu-ppc, objdump, python3, the project's own tools) and the scratch
// state the tests around them need.

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace TestPeer
{
struct PeerResult
{
  std::string out; // standard output, bytes as written
  int status = -1; // exit status; -1 when the command could not run or did not exit
};

// Runs a shell command and collects its standard output.
PeerResult RunCommand(const std::string& command);

// Runs a program (found on PATH) with these arguments, without a shell, in the working folder
// given (empty: this process's), and collects its standard output and standard error together,
// in the order written.
PeerResult RunProgram(const std::vector<std::string>& argv,
                      const std::filesystem::path& working_folder = {});

// Whether a program of this name is on PATH and executable.
bool ProgramOnPath(const std::string& name);

// Runs a shell command and returns its standard output; `ok` tells whether it exited with 0.
std::string Run(const std::string& command, bool* ok = nullptr);

// The text as one word of a shell command: in single quotes, its own single quotes escaped.
std::string ShellQuote(const std::string& text);

// The standard output split into lines, without their line ends ("\n" or "\r\n").
std::vector<std::string> RunLines(const std::string& command);

// A program (found on PATH) run beside the test with these arguments, spawned without a fork of
// the test's own image, so it may start while the test runs threads. It is ended with SIGTERM
// when the object goes, unless it ended by itself first.
class BackgroundProgram
{
public:
  explicit BackgroundProgram(const std::vector<std::string>& argv);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool Started() const { return m_pid > 0; }
  // The program's exit status once it ends by itself within the limit; -1 otherwise.
  int Wait(std::chrono::milliseconds limit);

private:
  int m_pid = -1;
};

// A scratch folder removed at the end of the test.
class ScratchDir
{
public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string File(const std::string& name) const;
  std::string Write(const std::string& name, std::span<const u8> bytes) const;
  const std::filesystem::path& Path() const { return m_path; }

private:
  std::filesystem::path m_path;
};

// Switches the processor features that pick the accelerated crypto paths, for one scope.
class ForceCryptoPath
{
public:
  explicit ForceCryptoPath(bool accelerated);
  ~ForceCryptoPath();
  ForceCryptoPath(const ForceCryptoPath&) = delete;
  ForceCryptoPath& operator=(const ForceCryptoPath&) = delete;

private:
  bool m_sha1;
  bool m_aes;
};

std::string Hex(std::span<const u8> bytes);
} // namespace TestPeer
