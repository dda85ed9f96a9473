#pragma once

#include <memory>
#include <string>

#include "Common/CommonTypes.h"

namespace Common
{
class DynamicLibrary;
}
struct CPUState;
struct StaticRecompModuleDescriptor;

// Where the static core takes its module from; set before the core exists.
struct StaticRecompModuleSource
{
  enum Kind : int
  {
    None = 0,
    LibraryPath = 1,
    InProcessRecord = 2,
  };

  int kind = None;
  // The library (kind 1); for kind 2 only a label for messages.
  std::string path;
  const StaticRecompModuleDescriptor* record = nullptr;
  // Kind 1 opened and judged by its opener against the game it boots: the loaded library, whose
  // export gave `record`. The core runs that record as it is instead of loading `path` again.
  std::shared_ptr<Common::DynamicLibrary> library;
  // The opener judged `record` (kind 2, or kind 1 with `library`) against the game it boots.
  bool judged = false;
  // Runs a mod's replacement for the guest function at pc; true when it handled the call.
  bool (*hook_handler)(CPUState* ctx, u32 pc, void* user) = nullptr;
  // Whether a mod hooks the guest address.
  bool (*pc_filter)(u32 pc, void* user) = nullptr;
  // Whether a mod forces the chunk [begin, end) off native code.
  bool (*chunk_override)(u32 begin, u32 end, void* user) = nullptr;
  void* user = nullptr;
};
