#pragma once

#include <string>

#include "Common/CommonTypes.h"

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
  // Runs a mod's replacement for the guest function at pc; true when it handled the call.
  bool (*hook_handler)(CPUState* ctx, u32 pc, void* user) = nullptr;
  // Whether a mod hooks the guest address.
  bool (*pc_filter)(u32 pc, void* user) = nullptr;
  // Whether a mod forces the chunk [begin, end) off native code.
  bool (*chunk_override)(u32 begin, u32 end, void* user) = nullptr;
  void* user = nullptr;
};
