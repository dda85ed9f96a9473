#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What the runner's start-up asks of the operating system, in a form for each system.
namespace corvane::runner
{
// The reason the system gives for a file that cannot be read, or written (as a new file moved
// into its folder, or in place), when it gives one; empty when it can. Nothing is created.
std::string FileFailureReason(const std::filesystem::path& path, bool write);

struct LargestL3Cache
{
  uint64_t size = 0;
  // Bit n of word n / 64 is CPU n.
  std::vector<uint64_t> mask;
};
// The first level-3 cache of strictly largest size, in CPU order.
std::optional<LargestL3Cache> FindLargestL3Cache();
// Runs the process on the CPUs of the mask from now on; false when the system refuses.
bool PinProcessToCpus(const std::vector<uint64_t>& mask);

// Sets the variable for this process and the programs it starts; an existing value stays
// unless `overwrite`.
void SetEnvironmentValue(const char* name, const char* value, bool overwrite);
} // namespace corvane::runner
