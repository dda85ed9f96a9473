#pragma once

// The binary interface between the host and a mod library: the library exports
// "corvane_get_mod", which returns a descriptor that lives as long as the library.
// Little-endian, natural alignment; strings are NUL-terminated 8-bit texts.

#include <cstddef>
#include <cstdint>

#include "module/StaticRecompContract.h"

namespace corvane
{
inline constexpr const char* kModEntryPoint = "corvane_get_mod";
inline constexpr uint32_t kModAbiVersion = 1;
// A mod works on the module's context record, so it expects the record's version.
inline constexpr uint32_t kModCpuAbiVersion = STATICRECOMP_CPU_ABI_VERSION;
inline constexpr uint32_t kModHostApiVersion = 1;
// Patch flag: the patch may replace an earlier mod's patch at the same address.
inline constexpr uint32_t kModPatchOverride = 1;
inline constexpr uint32_t kModHookEntry = 0;
inline constexpr uint32_t kModHookReturn = 1;

using ModStateFunction = void (*)(CPUState* state);

struct ModHostApi
{
  uint32_t version;
  uint32_t padding;
  void* context;
  bool (*emit_event)(void* context, const char* mod_id, const char* event, CPUState* state);
  void* (*get_export)(void* context, const char* mod_id, const char* name);
};

struct ModDependency
{
  const char* id;
  // Null or empty: any version.
  const char* min_version;
  uint32_t optional;
  uint32_t padding;
};

struct ModPatch
{
  uint32_t address;
  uint32_t padding0;
  ModStateFunction handler;
  uint32_t flags;
  uint32_t padding1;
};

struct ModHook
{
  uint32_t address;
  uint32_t padding0;
  ModStateFunction function;
  uint32_t kind;
  uint32_t padding1;
};

struct ModExport
{
  const char* name;
  void* pointer;
};

struct ModImport
{
  const char* provider;
  const char* name;
  void** slot;
};

struct ModCallback
{
  // "." for the mod itself, "*" for the host, else a mod id.
  const char* provider;
  const char* event;
  ModStateFunction function;
};

struct ModDescriptor
{
  uint32_t mod_abi_version;
  uint32_t cpu_abi_version;
  uint32_t cpu_state_size;
  char game_id[8];
  uint32_t padding0;
  const char* id;
  const char* version;
  const char* display_name;
  const ModDependency* dependencies;
  uint32_t dependency_count;
  uint32_t padding1;
  const ModPatch* patches;
  uint32_t patch_count;
  uint32_t padding2;
  const ModHook* hooks;
  uint32_t hook_count;
  uint32_t padding3;
  const ModExport* exports;
  uint32_t export_count;
  uint32_t padding4;
  const ModImport* imports;
  uint32_t import_count;
  uint32_t padding5;
  const char* const* events;
  uint32_t event_count;
  uint32_t padding6;
  const ModCallback* callbacks;
  uint32_t callback_count;
  uint32_t padding7;
  void (*init)(const ModHostApi* host);
  void (*shutdown)();
};

using ModEntryPoint = const ModDescriptor* (*)();

static_assert(sizeof(ModHostApi) == 32);
static_assert(sizeof(ModDependency) == 24);
static_assert(sizeof(ModPatch) == 24);
static_assert(sizeof(ModHook) == 24);
static_assert(sizeof(ModExport) == 16);
static_assert(sizeof(ModImport) == 24);
static_assert(sizeof(ModCallback) == 24);
static_assert(sizeof(ModDescriptor) == 176);
static_assert(offsetof(ModDescriptor, game_id) == 0x0C);
static_assert(offsetof(ModDescriptor, id) == 0x18);
static_assert(offsetof(ModDescriptor, dependencies) == 0x30);
static_assert(offsetof(ModDescriptor, callbacks) == 0x90);
static_assert(offsetof(ModDescriptor, init) == 0xA0);
static_assert(offsetof(ModDescriptor, shutdown) == 0xA8);
} // namespace corvane
