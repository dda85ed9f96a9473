/*
 * Loads a set of mod libraries as a unit and runs their patches, hooks and event callbacks on the
 * guest's CPU context. LoadAll drives the work in a fixed order: scan the paths, attach the
 * libraries, link and sort them so that providers come first, fill the lookup tables, then call
 * each init. The steps share m_mods and the maps keyed by guest address or by provider and name; a
 * step that fails after the scan ends in Reset. Later, HandleHook and EmitEvent only read those
 * maps, while the stack of pending returns changes as guest code runs.
 */
#include "runner/Mods/ModManager.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <queue>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "Common/Host/DynamicLibrary.h"
#include "Common/Host/LibraryFile.h"
#include "module/StaticRecompContract.h"
#include "runner/Mods/ReadableMemory.h"

namespace corvane
{
namespace fs = std::filesystem;

namespace
{
// The context record of the static core, copied whole around every mod function that must
// not change the guest.
constexpr size_t kCpuStateSize = sizeof(CPUState);

// At most 1,048,576 entries per descriptor array. The largest entry type has 24 bytes, so Attach
// probes no more than 24 MiB for one array.
constexpr uint32_t kMaxArrayCount = 0x100000;
// A guest function may never return to its caller, for example after a jump out of nested calls.
// The limit keeps such waiting entries from piling up without end.
constexpr size_t kMaxReturnHooks = 4096;
// Mod libraries here are ".so" files.
constexpr std::string_view kModLibrarySuffix = ".cvm.so";
constexpr std::string_view kPackageExtension = ".cvm";
constexpr std::string_view kPackageLibrary = "mod.so";

// Identifiers cannot hold a NUL, so the separator keeps pairs apart: "ab" with "c" and "a" with
// "bc" give different keys. m_exports and m_events both use this form.
std::string EventKey(std::string_view provider, std::string_view name)
{
  std::string key(provider);
  key += '\0';
  key += name;
  return key;
}

std::optional<std::array<uint32_t, 3>> ParseVersion(const char* text)
{
  if (text == nullptr)
    return std::nullopt;
  std::array<uint32_t, 3> parts{};
  const char* cursor = text;
  for (size_t i = 0; i < parts.size(); ++i)
  {
    if (i != 0)
    {
      if (*cursor != '.')
        return std::nullopt;
      ++cursor;
    }
    if (*cursor < '0' || *cursor > '9')
      return std::nullopt;
    uint64_t value = 0;
    for (; *cursor >= '0' && *cursor <= '9'; ++cursor)
    {
      value = value * 10 + static_cast<uint64_t>(*cursor - '0');
      // Tested after each digit, so the 64-bit value cannot wrap: 4294967295 passes and 4294967296
      // is refused.
      if (value > UINT32_MAX)
        return std::nullopt;
    }
    parts[i] = static_cast<uint32_t>(value);
  }
  if (*cursor != '\0' && *cursor != '-' && *cursor != '+')
    return std::nullopt;
  return parts;
}

// An unparsable version counts as the lower one.
bool VersionIsLower(const char* version, const char* other)
{
  const auto a = ParseVersion(version);
  const auto b = ParseVersion(other);
  if (!a)
    return true;
  if (!b)
    return false;
  // Arrays compare number by number from the left, so 1.9.0 is lower than 1.10.0, which a text
  // comparison would get wrong.
  return *a < *b;
}

// Mods reach this through ModHostApi. The null checks must come before EmitEvent, whose
// string_view parameters cannot be built from a null pointer.
bool HostEmitEvent(void* context, const char* mod_id, const char* event, CPUState* state)
{
  if (context == nullptr || mod_id == nullptr || event == nullptr || state == nullptr)
    return false;
  return static_cast<ModManager*>(context)->EmitEvent(mod_id, event, state);
}
} // namespace

// The descriptor belongs to the library, so it must not be read once the library is closed.
struct ModManager::LoadedMod
{
  std::string name;
  Common::DynamicLibrary library;
  const ModDescriptor* descriptor = nullptr;
  // Set after the init step, even for a mod without an init function. Reset calls shutdown only
  // for mods that got that far.
  bool initialised = false;
  // Index among the sorted candidates. It equals the position in m_mods until OrderByDependencies
  // moves the mods.
  size_t attach_index = 0;
};

// Null and empty text fail. So does "*", which keeps the host's provider name apart from the mod
// IDs.
bool IsValidModIdentifier(const char* text)
{
  if (text == nullptr || *text == '\0')
    return false;
  for (; *text != '\0'; ++text)
  {
    const char c = *text;
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!allowed)
      return false;
  }
  return true;
}

bool IsValidModVersion(const char* version)
{
  return ParseVersion(version).has_value();
}

// The table given to each init holds this manager's address, so the manager must outlive the mods'
// use of it.
ModManager::ModManager()
{
  m_host_api.version = kModHostApiVersion;
  m_host_api.padding = 0;
  m_host_api.context = this;
  m_host_api.emit_event = &HostEmitEvent;
  // Without captures the lambda converts to the plain function pointer the interface needs, so the
  // manager has to arrive as context. An unknown pair gives null.
  m_host_api.get_export = [](void* context, const char* mod_id, const char* name) -> void*
  {
    if (context == nullptr || mod_id == nullptr || name == nullptr)
      return nullptr;
    const auto& exports = static_cast<ModManager*>(context)->m_exports;
    const auto found = exports.find(EventKey(mod_id, name));
    return found == exports.end() ? nullptr : found->second;
  };
}

// Without this call the members would be destroyed with no shutdown function having run.
ModManager::~ModManager()
{
  Reset();
}

// Takes three kinds of path: a library file under whatever name, a ".cvm" package folder, or a
// folder whose direct entries are searched for packages and ".cvm.so" files. No library is opened
// here.
std::vector<fs::path> ModManager::ScanModPaths(const std::vector<fs::path>& mod_paths,
                                               std::vector<RejectedMod>* errors)
{
  std::vector<fs::path> candidates;
  const auto add_error = [errors](const fs::path& path, const char* message)
  {
    if (errors != nullptr)
      errors->push_back({path.string(), message});
  };
  const auto add_package = [&](const fs::path& package)
  {
    std::error_code error;
    const fs::path library = package / kPackageLibrary;
    if (fs::is_regular_file(library, error))
      candidates.push_back(library);
    else
      add_error(package, "package has no platform mod library");
  };

  for (const fs::path& path : mod_paths)
  {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // A missing path is not an error, so a configured mod folder need not exist.
    if (status.type() == fs::file_type::not_found)
      continue;
    if (fs::is_regular_file(status))
    {
      candidates.push_back(path);
      continue;
    }
    if (error || !fs::is_directory(status))
    {
      add_error(path, "mod path is not a directory or library");
      continue;
    }
    // Must come before the enumeration: searched as a plain folder, a package would yield nothing,
    // since "mod.so" does not end in ".cvm.so".
    if (path.extension() == kPackageExtension)
    {
      add_package(path);
      continue;
    }

    fs::directory_iterator entries(path, error);
    // A failed increment sets error and ends the loop; the check after the loop then reports the
    // folder.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error))
    {
      const fs::path& entry = entries->path();
      const std::string name = entry.filename().string();
      const bool package_name = entry.extension() == kPackageExtension;
      const bool library_name = name.ends_with(kModLibrarySuffix);
      // Unrelated names are ignored, but a matching name of the wrong type, such as a plain file
      // "x.cvm", is reported below.
      if (!package_name && !library_name)
        continue;
      std::error_code entry_error;
      const fs::file_status entry_status = entries->status(entry_error);
      if (package_name && fs::is_directory(entry_status))
        add_package(entry);
      else if (library_name && fs::is_regular_file(entry_status))
        candidates.push_back(entry);
      else
        add_error(entry, "mod path is not a directory or library");
    }
    if (error)
      add_error(path, "could not enumerate mod directory");
  }

  // Directory order is unspecified, so sorting makes the attach order repeatable, and unique needs
  // equal paths side by side. Paths compare by spelling: one file reached by two spellings stays
  // in the list twice.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

ModLoadResult ModManager::LoadAll(const std::vector<fs::path>& mod_paths,
                                  std::string_view expected_game_id)
{
  ModLoadResult result;
  const std::vector<fs::path> candidates = ScanModPaths(mod_paths, &result.rejected);
  if (!result.rejected.empty())
    return result;

  // The previous set has to go first, or its entries in m_mods_by_id would make the same mods look
  // like duplicates.
  Reset();
  // A step collects its problems before this test, so one call can report several mods. The next
  // step relies on what the previous one checked and must not run after a failure.
  const auto failed = [this, &result]
  {
    if (result.rejected.empty())
      return false;
    Reset();
    return true;
  };

  Attach(candidates, expected_game_id, result.rejected);
  if (failed())
    return result;

  // Attach rejected nothing, so each candidate now sits in m_mods at its own index. dependents[i]
  // lists the mods that wait for mod i, and unmet[i] counts the providers mod i waits for.
  std::vector<std::vector<size_t>> dependents(m_mods.size());
  std::vector<size_t> unmet(m_mods.size(), 0);
  LinkDependencies(dependents, unmet, result.rejected);
  if (failed())
    return result;

  if (!OrderByDependencies(dependents, std::move(unmet)))
  {
    result.rejected.push_back({"mods", "dependency cycle"});
    Reset();
    return result;
  }

  LinkTables(result.rejected);
  if (failed())
    return result;

  // Link order puts every provider before the mods that use it.
  for (const std::unique_ptr<LoadedMod>& mod : m_mods)
  {
    const ModDescriptor& descriptor = *mod->descriptor;
    // The texts are copied into strings, so the returned result stays usable after the libraries
    // are unloaded.
    m_attached_info.push_back(
        {descriptor.id, descriptor.version, descriptor.display_name, mod->name});
    if (descriptor.init != nullptr)
      descriptor.init(&m_host_api);
    mod->initialised = true;
  }
  result.attached = m_attached_info;
  return result;
}

// A rejected mod does not stop the loop, so the rest are still checked. Tests are ordered so that
// the descriptor pointer is checked before a field is read through it.
void ModManager::Attach(const std::vector<fs::path>& candidates, std::string_view expected_game_id,
                        std::vector<RejectedMod>& rejected)
{
  for (size_t index = 0; index < candidates.size(); ++index)
  {
    auto mod = std::make_unique<LoadedMod>();
    mod->name = candidates[index].string();
    mod->attach_index = index;
    const auto reject = [&](std::string message) {
      rejected.push_back({mod->name, std::move(message)});
    };

    if (!Common::IsCompleteSharedLibrary(candidates[index]) ||
        !mod->library.Open(mod->name.c_str()))
    {
      reject("could not open the mod library");
      continue;
    }
    const auto entry =
        reinterpret_cast<ModEntryPoint>(mod->library.GetSymbolAddress(kModEntryPoint));
    if (entry == nullptr)
    {
      reject("missing corvane_get_mod");
      continue;
    }
    const ModDescriptor* descriptor = entry();
    if (descriptor == nullptr)
    {
      reject("null mod descriptor");
      continue;
    }
    // The pointer comes from the mod, and reading a field through a wild address would crash the
    // host, so the memory is probed first.
    if (!IsReadableMemory(descriptor, sizeof(ModDescriptor)))
    {
      reject("unreadable mod descriptor");
      continue;
    }

    // The loop pairs this list with counts by index, so both must keep the same order. Three
    // patches give 3 * 24 = 72 bytes in arrays[1] and a count of 3 in counts[1].
    const std::array<std::pair<const void*, size_t>, 7> arrays{{
        {descriptor->dependencies, descriptor->dependency_count * sizeof(ModDependency)},
        {descriptor->patches, descriptor->patch_count * sizeof(ModPatch)},
        {descriptor->hooks, descriptor->hook_count * sizeof(ModHook)},
        {descriptor->exports, descriptor->export_count * sizeof(ModExport)},
        {descriptor->imports, descriptor->import_count * sizeof(ModImport)},
        {descriptor->events, descriptor->event_count * sizeof(const char*)},
        {descriptor->callbacks, descriptor->callback_count * sizeof(ModCallback)},
    }};
    const std::array<uint32_t, 7> counts{
        descriptor->dependency_count, descriptor->patch_count,  descriptor->hook_count,
        descriptor->export_count,     descriptor->import_count, descriptor->event_count,
        descriptor->callback_count,
    };
    // The verdict waits for its turn in the chain below, so that an ABI mismatch is named before a
    // fault in the arrays.
    bool arrays_valid = true;
    for (size_t i = 0; i < arrays.size(); ++i)
    {
      // The count is tested first, so an oversized one never reaches the probe. A null array is
      // accepted when its count is zero.
      if (counts[i] > kMaxArrayCount || (arrays[i].first == nullptr && counts[i] != 0) ||
          !IsReadableMemory(arrays[i].first, arrays[i].second))
      {
        arrays_valid = false;
      }
    }

    // The comparison with expected_game_id reads up to a NUL, so the 8-byte field must contain
    // one, which leaves at most 7 characters for the ID.
    const char* game_id_end = static_cast<const char*>(
        std::memchr(descriptor->game_id, '\0', sizeof(descriptor->game_id)));
    if (descriptor->mod_abi_version != kModAbiVersion)
      reject("unsupported mod ABI");
    else if (descriptor->cpu_abi_version != kModCpuAbiVersion ||
             descriptor->cpu_state_size != kCpuStateSize)
      reject("CPU ABI mismatch");
    else if (game_id_end == nullptr || expected_game_id != descriptor->game_id)
      reject("target game ID mismatch");
    else if (!IsValidModIdentifier(descriptor->id))
      reject("invalid mod ID");
    else if (descriptor->display_name == nullptr || descriptor->display_name[0] == '\0')
      reject("missing display name");
    else if (!IsValidModVersion(descriptor->version))
      reject("invalid mod version");
    else if (!arrays_valid)
      reject("invalid descriptor arrays");
    else if (m_mods_by_id.contains(std::string_view(descriptor->id)))
      reject("duplicate mod ID");
    else
    {
      mod->descriptor = descriptor;
      // The map takes the raw pointer before the move below empties mod. The object itself keeps
      // its address when its unique_ptr moves.
      m_mods_by_id.emplace(descriptor->id, mod.get());
      m_mods.push_back(std::move(mod));
    }
  }
}

// Turns each declared dependency into an edge from provider to dependent. An optional dependency
// that is present counts in full: it must meet the minimum version and it affects the order.
void ModManager::LinkDependencies(std::vector<std::vector<size_t>>& dependents,
                                  std::vector<size_t>& unmet, std::vector<RejectedMod>& rejected)
{
  for (size_t index = 0; index < m_mods.size(); ++index)
  {
    const LoadedMod& mod = *m_mods[index];
    const ModDescriptor& descriptor = *mod.descriptor;
    std::set<std::string, std::less<>> listed;
    for (uint32_t i = 0; i < descriptor.dependency_count; ++i)
    {
      const ModDependency& dependency = descriptor.dependencies[i];
      if (!IsValidModIdentifier(dependency.id) || !listed.emplace(dependency.id).second)
      {
        rejected.push_back({mod.name, "invalid or duplicate dependency"});
        continue;
      }
      const auto provider = m_mods_by_id.find(std::string_view(dependency.id));
      if (provider == m_mods_by_id.end())
      {
        if (dependency.optional == 0)
          rejected.push_back({mod.name, fmt::format("missing dependency {}", dependency.id)});
        continue;
      }
      const char* minimum = dependency.min_version;
      if (minimum != nullptr && *minimum != '\0' &&
          VersionIsLower(provider->second->descriptor->version, minimum))
      {
        rejected.push_back(
            {mod.name, fmt::format("dependency version is too old for {}", dependency.id)});
        continue;
      }
      // A mod that names itself waits for itself, and so ends up reported as a dependency cycle.
      dependents[provider->second->attach_index].push_back(index);
      ++unmet[index];
    }
  }
}

// Repeatedly takes the lowest index with no provider outstanding, so independent mods keep their
// path order. With mods 0, 1 and 2, where 0 needs 2, ready starts with 1 and 2 and the order
// becomes 1, 2, 0.
bool ModManager::OrderByDependencies(const std::vector<std::vector<size_t>>& dependents,
                                     std::vector<size_t> unmet)
{
  std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
  for (size_t index = 0; index < unmet.size(); ++index)
  {
    if (unmet[index] == 0)
      ready.push(index);
  }
  std::vector<size_t> order;
  while (!ready.empty())
  {
    const size_t index = ready.top();
    ready.pop();
    order.push_back(index);
    for (const size_t dependent : dependents[index])
    {
      if (--unmet[dependent] == 0)
        ready.push(dependent);
    }
  }
  // Mods in a cycle, and mods that depend on one, never reach zero and are absent from order.
  if (order.size() < m_mods.size())
    return false;

  std::vector<std::unique_ptr<LoadedMod>> linked;
  for (const size_t index : order)
    linked.push_back(std::move(m_mods[index]));
  m_mods = std::move(linked);
  m_mods_by_id.clear();
  for (const std::unique_ptr<LoadedMod>& mod : m_mods)
    m_mods_by_id.emplace(mod->descriptor->id, mod.get());
  return true;
}

// The first pass publishes exports and events, and the second resolves the other tables against
// them. Both walk m_mods in link order, which becomes the order in which entry hooks and callbacks
// run.
void ModManager::LinkTables(std::vector<RejectedMod>& rejected)
{
  // Without this entry a callback on the host's start event would be refused as a missing event.
  std::set<std::string, std::less<>> declared_events{EventKey("*", "runtime_start")};
  for (const std::unique_ptr<LoadedMod>& mod : m_mods)
  {
    const ModDescriptor& descriptor = *mod->descriptor;
    std::set<std::string, std::less<>> names;
    for (uint32_t i = 0; i < descriptor.export_count; ++i)
    {
      const ModExport& entry = descriptor.exports[i];
      if (!IsValidModIdentifier(entry.name) || entry.pointer == nullptr ||
          !names.emplace(entry.name).second)
      {
        rejected.push_back({mod->name, "invalid or duplicate export"});
        continue;
      }
      m_exports.emplace(EventKey(descriptor.id, entry.name), entry.pointer);
    }
    // Cleared so that an export and an event of one mod may share a name.
    names.clear();
    for (uint32_t i = 0; i < descriptor.event_count; ++i)
    {
      const char* event = descriptor.events[i];
      if (!IsValidModIdentifier(event) || !names.emplace(event).second)
      {
        rejected.push_back({mod->name, "invalid or duplicate event"});
        continue;
      }
      declared_events.insert(EventKey(descriptor.id, event));
    }
  }

  for (const std::unique_ptr<LoadedMod>& mod : m_mods)
  {
    const ModDescriptor& descriptor = *mod->descriptor;
    const std::string_view own_id = descriptor.id;
    const auto reject = [&](std::string message) {
      rejected.push_back({mod->name, std::move(message)});
    };
    const auto is_dependency = [&descriptor](std::string_view id)
    {
      for (uint32_t i = 0; i < descriptor.dependency_count; ++i)
      {
        const char* dependency = descriptor.dependencies[i].id;
        if (dependency != nullptr && id == dependency)
          return true;
      }
      return false;
    };

    for (uint32_t i = 0; i < descriptor.import_count; ++i)
    {
      const ModImport& import = descriptor.imports[i];
      if (!IsValidModIdentifier(import.provider) || !IsValidModIdentifier(import.name) ||
          import.slot == nullptr)
      {
        reject("invalid import");
        continue;
      }
      // Only a declared dependency orders the provider's init before this mod's.
      if (!is_dependency(import.provider))
      {
        reject("import provider is not a declared dependency");
        continue;
      }
      // Recorded before it is resolved, so that Reset also clears the slot when a later entry
      // fails.
      m_import_slots.push_back(import.slot);
      if (!m_mods_by_id.contains(std::string_view(import.provider)))
      {
        // An optional dependency that is absent.
        *import.slot = nullptr;
        continue;
      }
      const auto found = m_exports.find(EventKey(import.provider, import.name));
      if (found == m_exports.end())
      {
        reject(fmt::format("missing export {}:{}", import.provider, import.name));
        continue;
      }
      *import.slot = found->second;
    }

    for (uint32_t i = 0; i < descriptor.patch_count; ++i)
    {
      const ModPatch& patch = descriptor.patches[i];
      // Addresses must be multiples of 4: 0x1004 passes and 0x1006 does not. Flags other than 0
      // and 1 are refused rather than ignored.
      if (patch.address % 4 != 0 || patch.handler == nullptr || patch.flags > kModPatchOverride)
      {
        reject("invalid patch");
        continue;
      }
      // try_emplace leaves an existing entry alone, so added tells whether the address was free. A
      // second patch needs the override flag, even within one mod, and the last override in link
      // order wins.
      const auto [slot, added] = m_patches.try_emplace(patch.address, patch.handler);
      if (!added && (patch.flags & kModPatchOverride) == 0)
      {
        reject(fmt::format("patch conflict at {}", patch.address));
        continue;
      }
      slot->second = patch.handler;
    }

    for (uint32_t i = 0; i < descriptor.hook_count; ++i)
    {
      const ModHook& hook = descriptor.hooks[i];
      if (hook.address % 4 != 0 || hook.function == nullptr ||
          (hook.kind != kModHookEntry && hook.kind != kModHookReturn))
      {
        reject("invalid hook");
        continue;
      }
      HookLists& lists = m_hooks[hook.address];
      (hook.kind == kModHookEntry ? lists.entry : lists.on_return).push_back(hook.function);
    }

    for (uint32_t i = 0; i < descriptor.callback_count; ++i)
    {
      const ModCallback& callback = descriptor.callbacks[i];
      // A null provider becomes empty text, which the identifier test below refuses.
      std::string_view provider = callback.provider != nullptr ? callback.provider : "";
      if (provider == ".")
        provider = own_id;
      const std::string provider_text(provider);
      if ((!IsValidModIdentifier(provider_text.c_str()) && provider != "*") ||
          !IsValidModIdentifier(callback.event) || callback.function == nullptr)
      {
        reject("invalid callback");
        continue;
      }
      if (provider != own_id && provider != "*" && !is_dependency(provider))
      {
        reject("callback provider is not a declared dependency");
        continue;
      }
      const std::string key = EventKey(provider, callback.event);
      if (!declared_events.contains(key))
      {
        reject(fmt::format("missing event {}:{}", provider, callback.event));
        continue;
      }
      m_events[key].push_back(callback.function);
    }
  }
}

// Undoes a whole or partial load, and the order matters. Shutdown functions run first, dependents
// before providers, while tables and imports still work. The import slots are cleared while the
// libraries are loaded, since they may lie in a library's memory. The maps then drop their
// function pointers before the code behind them goes away.
void ModManager::Reset()
{
  for (auto mod = m_mods.rbegin(); mod != m_mods.rend(); ++mod)
  {
    if ((*mod)->initialised && (*mod)->descriptor->shutdown != nullptr)
      (*mod)->descriptor->shutdown();
    (*mod)->initialised = false;
  }
  for (void** slot : m_import_slots)
    *slot = nullptr;
  m_return_stack.clear();
  m_events.clear();
  m_hooks.clear();
  m_patches.clear();
  m_exports.clear();
  m_mods_by_id.clear();
  m_attached_info.clear();
  m_import_slots.clear();
  // Popping from the back destroys a dependent before its provider, an order that clear() does not
  // promise.
  while (!m_mods.empty())
    m_mods.pop_back();
  m_runtime_start_delivered = false;
}

// The function may change the record while it runs, but the changes are undone afterwards. Only
// the record's own bytes are restored; writes to other memory stay.
void ModManager::CallPreserved(ModStateFunction function, CPUState* state)
{
  std::array<uint8_t, kCpuStateSize> saved;
  std::memcpy(saved.data(), state, saved.size());
  function(state);
  std::memcpy(state, saved.data(), saved.size());
}

bool ModManager::HandleHook(CPUState* state, uint32_t address)
{
  if (state == nullptr)
    return false;
  if (!m_runtime_start_delivered)
  {
    // Set before the event goes out, so a callback that leads back here does not start it again.
    m_runtime_start_delivered = true;
    EmitEvent("*", "runtime_start", state);
  }

  const uint32_t stack_pointer = state->gpr[1];
  // The address alone is not enough, because the guest can pass it at another call depth. An entry
  // for 0x1004 with stack pointer 0x8000 keeps waiting if the guest arrives at 0x1004 with 0x7FC0.
  if (!m_return_stack.empty() && m_return_stack.back().return_address == address &&
      m_return_stack.back().stack_pointer == stack_pointer)
  {
    // The entry leaves the stack before its functions run. They run in reverse link order,
    // mirroring the entry hooks.
    const std::vector<ModStateFunction> functions = std::move(m_return_stack.back().functions);
    m_return_stack.pop_back();
    for (auto function = functions.rbegin(); function != functions.rend(); ++function)
      CallPreserved(*function, state);
  }

  if (const auto hooks = m_hooks.find(address); hooks != m_hooks.end())
  {
    for (const ModStateFunction function : hooks->second.entry)
      CallPreserved(function, state);
    if (!hooks->second.on_return.empty())
    {
      // At the limit the oldest entry is dropped, and its return functions do not run.
      if (m_return_stack.size() >= kMaxReturnHooks)
        m_return_stack.pop_front();
      // On entry the link register holds the address the function will return to. This is armed
      // even when a patch below replaces the function.
      m_return_stack.push_back({state->lr, stack_pointer, hooks->second.on_return});
    }
  }

  if (const auto patch = m_patches.find(address); patch != m_patches.end())
  {
    // Called without CallPreserved, because the patch's changes to the context are its result.
    patch->second(state);
    return true;
  }
  return false;
}

// True means that a callback ran. LinkTables creates an entry only together with its first
// callback, so a declared event without subscribers gives false.
bool ModManager::EmitEvent(std::string_view provider, std::string_view event, CPUState* state)
{
  const auto subscribers = m_events.find(EventKey(provider, event));
  if (subscribers == m_events.end() || state == nullptr)
    return false;
  for (const ModStateFunction function : subscribers->second)
    CallPreserved(function, state);
  return true;
}

bool ModManager::HookCallback(CPUState* state, uint32_t address, void* user)
{
  return user != nullptr && static_cast<ModManager*>(user)->HandleHook(state, address);
}

// Pending return addresses count as hooked too, because HandleHook must be called there for the
// return functions to run. The answer for an address can therefore change while the guest runs.
bool ModManager::IsHookedPc(uint32_t address, void* user)
{
  if (user == nullptr)
    return false;
  const ModManager& manager = *static_cast<const ModManager*>(user);
  if (manager.m_patches.contains(address) || manager.m_hooks.contains(address))
    return true;
  return std::any_of(manager.m_return_stack.begin(), manager.m_return_stack.end(),
                     [address](const PendingReturn& entry)
                     { return entry.return_address == address; });
}

// The range excludes its end: with begin 0x1000 and end 0x1010, a hook at 0x100C counts and one at
// 0x1010 does not.
bool ModManager::RangeHasHooks(uint32_t begin, uint32_t end, void* user)
{
  if (user == nullptr || begin >= end)
    return false;
  const ModManager& manager = *static_cast<const ModManager*>(user);
  // The maps are sorted by address, so only the first key not below begin has to be compared with
  // end.
  const auto in_range = [begin, end](const auto& map)
  {
    const auto first = map.lower_bound(begin);
    return first != map.end() && first->first < end;
  };
  if (in_range(manager.m_patches) || in_range(manager.m_hooks))
    return true;
  return std::any_of(manager.m_return_stack.begin(), manager.m_return_stack.end(),
                     [begin, end](const PendingReturn& entry)
                     { return entry.return_address >= begin && entry.return_address < end; });
}
} // namespace corvane
