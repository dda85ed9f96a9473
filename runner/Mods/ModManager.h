#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runner/Mods/ModApi.h"

namespace corvane
{
struct AttachedModInfo
{
  std::string id;
  std::string version;
  std::string display_name;
  std::string library_path;
};

struct RejectedMod
{
  // The library or folder path, or "mods" for a problem of the whole set.
  std::string name;
  std::string message;

  bool operator==(const RejectedMod&) const = default;
};

struct ModLoadResult
{
  std::vector<AttachedModInfo> attached;
  std::vector<RejectedMod> rejected;
};

// MAJOR.MINOR.PATCH, each at most 4294967295, optionally followed by "-" or "+" and anything.
bool IsValidModVersion(const char* version);
bool IsValidModIdentifier(const char* text);

// Finds, links and runs the mods. Loading is all or nothing: any problem leaves no mod
// loaded. The hook functions run on the static core's CPU thread while the set is fixed.
class ModManager
{
public:
  ModManager();
  ~ModManager();
  ModManager(const ModManager&) = delete;
  ModManager& operator=(const ModManager&) = delete;

  ModLoadResult LoadAll(const std::vector<std::filesystem::path>& mod_paths,
                        std::string_view expected_game_id);
  // Sorted, de-duplicated candidate libraries; problems go to errors when it is given.
  static std::vector<std::filesystem::path>
  ScanModPaths(const std::vector<std::filesystem::path>& mod_paths,
               std::vector<RejectedMod>* errors = nullptr);
  void Reset();

  // True when the guest code at the address was replaced by a patch.
  bool HandleHook(CPUState* state, uint32_t address);
  bool EmitEvent(std::string_view provider, std::string_view event, CPUState* state);
  const std::vector<AttachedModInfo>& GetAttachedMods() const { return m_attached_info; }

  // Callbacks for the static core; user is the manager.
  static bool HookCallback(CPUState* state, uint32_t address, void* user);
  static bool IsHookedPc(uint32_t address, void* user);
  static bool RangeHasHooks(uint32_t begin, uint32_t end, void* user);

private:
  struct LoadedMod;
  struct HookLists
  {
    std::vector<ModStateFunction> entry;
    std::vector<ModStateFunction> on_return;
  };
  struct PendingReturn
  {
    uint32_t return_address;
    uint32_t stack_pointer;
    std::vector<ModStateFunction> functions;
  };

  void Attach(const std::vector<std::filesystem::path>& candidates,
              std::string_view expected_game_id, std::vector<RejectedMod>& rejected);
  void LinkDependencies(std::vector<std::vector<size_t>>& dependents, std::vector<size_t>& unmet,
                        std::vector<RejectedMod>& rejected);
  bool OrderByDependencies(const std::vector<std::vector<size_t>>& dependents,
                           std::vector<size_t> unmet);
  void LinkTables(std::vector<RejectedMod>& rejected);
  void CallPreserved(ModStateFunction function, CPUState* state);

  std::vector<std::unique_ptr<LoadedMod>> m_mods;
  std::vector<AttachedModInfo> m_attached_info;
  std::map<std::string, LoadedMod*, std::less<>> m_mods_by_id;
  std::map<std::string, void*, std::less<>> m_exports;
  std::map<uint32_t, ModStateFunction> m_patches;
  std::map<uint32_t, HookLists> m_hooks;
  std::map<std::string, std::vector<ModStateFunction>, std::less<>> m_events;
  std::vector<void**> m_import_slots;
  std::deque<PendingReturn> m_return_stack;
  bool m_runtime_start_delivered = false;
  ModHostApi m_host_api;
};
} // namespace corvane
