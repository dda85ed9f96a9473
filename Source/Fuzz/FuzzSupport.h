#pragma once

// Shared by the libFuzzer targets. Each target defines LLVMFuzzerTestOneInput and
// Fuzz::MakeSeeds(); running a target with VELMORA_FUZZ_SEED_DIR set writes its seeds there and
// exits, so every corpus starts from valid inputs that this build makes itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace Fuzz
{
using Bytes = std::vector<u8>;

// Valid inputs for the target, written as its seed corpus.
std::vector<Bytes> MakeSeeds();

// A scratch folder of this process, emptied by each call.
std::filesystem::path FreshScratchFolder();

void WriteFile(const std::filesystem::path& path, std::span<const u8> bytes);

// Little-endian stores into a byte vector (grown as needed); big-endian ones are
// Common::PutBE32 and friends.
void PutLE32(Bytes& bytes, size_t offset, u32 value);
void PutLE64(Bytes& bytes, size_t offset, u64 value);
// Big-endian words from offset on, the bytes grown to hold them.
void PutBE32Words(Bytes& bytes, size_t offset, std::initializer_list<u32> words);

// Stops the run with a finding when a property of the code under test does not hold.
[[noreturn]] void Fail(const std::string& what);

// A small GameCube disc image: header, apploader, DOL, file-system table and a few files.
Bytes MakeGameDisc();
// The same disc as a GCZ image with the given block size.
Bytes MakeGCZ(const Bytes& disc, u32 block_size);
// The disc rewritten by an outside tool: `command` is run with {in} and {out} replaced by the
// quoted paths of the plain image and of the result (named `out_name`). Stops with a finding
// when the tool fails, since the seeds would be missing.
Bytes ConvertDisc(const Bytes& disc, const std::string& command, const std::string& out_name);
} // namespace Fuzz

#define VELMORA_FUZZ_CHECK(condition)                                                              \
  do                                                                                               \
  {                                                                                                \
    if (!(condition))                                                                              \
      ::Fuzz::Fail(#condition);                                                                    \
  } while (0)
