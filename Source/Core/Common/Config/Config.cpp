/*
 * Keeps the table of configuration layers, finds which layer supplies a setting, and tells
 * listeners about changes. Lookups walk SEARCH_ORDER under a shared lock and stop at the first
 * layer with text. A change is stored first and then announced through OnConfigChanged, which
 * raises the version that makes cached values stale and runs the callbacks. Callbacks for the CPU
 * thread hang off one ordinary callback that runs them at once or leaves them pending.
 */
#include "Common/Config/Config.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include "Common/Config/Layer.h"
#include "Common/Logging/Log.h"
#include "Common/Thread/CPUThread.h"

namespace Config
{
namespace
{
using LayerTable = std::map<LayerType, std::shared_ptr<Layer>>;

// Guards the table, not the contents of the layers. It is released before a layer is loaded, saved
// or destroyed here, since that work may read settings and lock it again.
std::shared_mutex s_layers_mutex;
LayerTable s_layers;

// Function-local so that other static initialisers may already ask for names.
const std::array<std::string, 12>& SystemNames()
{
  // The position is the System number: GetSystemName indexes with it and GetSystemFromName casts
  // it back, so 2 stands for "GCPad". Change the order only together with the enum.
  static const std::array<std::string, 12> names{
      "Orvex",
      "SYSCONF",
      "GCPad",
      "Wiimote",
      "GCKeyboard",
      "Graphics",
      "Logger",
      "DualShockUDPClient",
      "FreeLook",
      "Session",
      "GameSettingsOnly",
      "Achievements",
  };
  return names;
}

std::atomic<u64> s_config_version = 0;
// Number of live CallbackSuspender objects; callbacks run only at zero.
std::atomic<int> s_callback_guards = 0;

struct CallbackEntry
{
  u64 id;
  std::function<void()> callback;
  bool removed = false;
};

// Entries are owned separately so that a callback registered during a walk cannot move the
// callback that is running. Removal during a walk only flags the entry; the outermost walk
// erases it at its end.
std::recursive_mutex s_callback_mutex;
std::vector<std::unique_ptr<CallbackEntry>> s_callbacks;
u64 s_next_callback_id = 0;
// Exceeds 1 when a callback changes a setting and so starts a walk inside the walk. Guarded by
// s_callback_mutex.
int s_callback_walk_depth = 0;

std::vector<std::pair<u64, std::function<void()>>> s_cpu_thread_callbacks;
u64 s_next_cpu_thread_callback_id = 0;
std::atomic<bool> s_cpu_thread_callbacks_pending = false;
std::once_flag s_cpu_thread_forwarder_once;

void EraseRemovedCallbacks()
{
  std::erase_if(s_callbacks, [](const std::unique_ptr<CallbackEntry>& e) { return e->removed; });
}

// Iterates over the live vector without a lock, so these callbacks must not add or remove
// CPU-thread callbacks.
void RunCPUThreadCallbacks()
{
  for (const auto& [id, callback] : s_cpu_thread_callbacks)
    callback();
}

// The installed layers in ascending kind order. Loaders run on this copy without the table lock,
// so that they may read settings (which takes the lock again) while loading and saving.
std::vector<std::shared_ptr<Layer>> InstalledLayers()
{
  std::shared_lock lock(s_layers_mutex);
  std::vector<std::shared_ptr<Layer>> layers;
  layers.reserve(s_layers.size());
  for (const auto& [kind, layer] : s_layers)
    layers.push_back(layer);
  return layers;
}

// Moves the layer out so that the caller drops it after the lock is gone. Null when the kind is
// not installed.
std::shared_ptr<Layer> TakeLayer(LayerType layer)
{
  std::unique_lock lock(s_layers_mutex);
  const auto it = s_layers.find(layer);
  if (it == s_layers.end())
    return nullptr;
  std::shared_ptr<Layer> taken = std::move(it->second);
  s_layers.erase(it);
  return taken;
}
} // namespace

void AddLayer(std::unique_ptr<ConfigLayerLoader> loader)
{
  // The loader reads its files before any lock is taken.
  InsertLayer(std::make_shared<Layer>(std::move(loader)));
}

// After the swap `layer` holds the previous layer of that kind, or null if there was none.
void InsertLayer(std::shared_ptr<Layer> layer)
{
  {
    std::unique_lock lock(s_layers_mutex);
    // The replaced layer goes out of scope (and may save itself) after the lock is released.
    std::swap(s_layers[layer->GetLayer()], layer);
  }
  layer.reset();
  OnConfigChanged();
}

void RemoveLayer(LayerType layer)
{
  TakeLayer(layer).reset();
  OnConfigChanged();
}

std::shared_ptr<Layer> GetLayer(LayerType layer)
{
  std::shared_lock lock(s_layers_mutex);
  const auto it = s_layers.find(layer);
  return it != s_layers.end() ? it->second : nullptr;
}

// Base can also mean that no layer holds the location, which lets SetBaseOrCurrent store a first
// value there.
LayerType GetActiveLayerForConfig(const Location& location)
{
  std::shared_lock lock(s_layers_mutex);
  for (const LayerType kind : SEARCH_ORDER)
  {
    const auto it = s_layers.find(kind);
    if (it != s_layers.end() && it->second->Exists(location))
      return kind;
  }
  return LayerType::Base;
}

std::optional<std::string> FindActiveValue(const Location& location)
{
  std::shared_lock lock(s_layers_mutex);
  for (const LayerType kind : SEARCH_ORDER)
  {
    const auto it = s_layers.find(kind);
    if (it == s_layers.end())
      continue;
    if (std::optional<std::string> text = it->second->GetText(location))
      return text;
  }
  return std::nullopt;
}

void Init()
{
  ClearCurrentRunLayer();
}

void ClearCurrentRunLayer()
{
  auto layer = std::make_shared<Layer>(LayerType::CurrentRun);
  std::unique_lock lock(s_layers_mutex);
  std::swap(s_layers[LayerType::CurrentRun], layer);
  lock.unlock();
}

void Load()
{
  for (const std::shared_ptr<Layer>& layer : InstalledLayers())
    layer->Load();
  OnConfigChanged();
}

void Save()
{
  for (const std::shared_ptr<Layer>& layer : InstalledLayers())
    layer->Save();
  OnConfigChanged();
}

void ClearLayers()
{
  // Layers still dirty save themselves when the last reference goes, outside the lock.
  std::unique_lock lock(s_layers_mutex);
  LayerTable removed = std::move(s_layers);
  s_layers.clear();
  // Needed explicitly: `removed` is declared after the lock and would otherwise be destroyed while
  // it is still held.
  lock.unlock();
}

const std::string& GetSystemName(System system)
{
  const auto& names = SystemNames();
  const auto index = static_cast<std::size_t>(system);
  if (index >= names.size())
    throw std::out_of_range("invalid map<K, T> key");
  return names[index];
}

std::optional<System> GetSystemFromName(std::string_view name)
{
  const auto& names = SystemNames();
  for (std::size_t i = 0; i < names.size(); ++i)
  {
    if (names[i] == name)
      return static_cast<System>(i);
  }
  return std::nullopt;
}

u64 GetConfigVersion()
{
  return s_config_version.load();
}

void OnConfigChanged()
{
  // Comes after the new value is stored; otherwise a reader could cache the old value under the
  // new version. It also precedes the guard check, so reads are fresh even while callbacks are
  // suspended.
  ++s_config_version;
  if (s_callback_guards.load() != 0)
    return;

  // Held through the whole walk. Being recursive, it lets a callback register, remove or change
  // settings on this thread, but a callback must not wait for another thread that needs it.
  std::lock_guard lock(s_callback_mutex);
  struct WalkScope
  {
    WalkScope() { ++s_callback_walk_depth; }
    // Runs even if a callback throws, and before the mutex is released because `scope` is declared
    // after `lock`.
    ~WalkScope()
    {
      if (--s_callback_walk_depth == 0)
        EraseRemovedCallbacks();
    }
  } scope;
  // By index: callbacks added meanwhile are appended and called in this walk too.
  for (std::size_t i = 0; i < s_callbacks.size(); ++i)
  {
    CallbackEntry& entry = *s_callbacks[i];
    if (!entry.removed)
      entry.callback();
  }
}

u64 AddConfigChangedCallback(std::function<void()> callback)
{
  std::lock_guard lock(s_callback_mutex);
  const u64 id = s_next_callback_id++;
  s_callbacks.push_back(std::make_unique<CallbackEntry>(CallbackEntry{id, std::move(callback)}));
  return id;
}

// Waits for a walk on another thread to finish, so outside a walk the callback is no longer
// running on return. An unknown id is ignored.
void RemoveConfigChangedCallback(u64 callback_id)
{
  std::lock_guard lock(s_callback_mutex);
  const auto it = std::find_if(s_callbacks.begin(), s_callbacks.end(),
                               [&](const auto& e) { return e->id == callback_id && !e->removed; });
  if (it == s_callbacks.end())
    return;
  // With the mutex held, a nonzero depth means that this very thread is inside a walk, perhaps in
  // the callback being removed.
  if (s_callback_walk_depth > 0)
    (*it)->removed = true;
  else
    s_callbacks.erase(it);
}

CallbackSuspender::CallbackSuspender()
{
  ++s_callback_guards;
}

// Three changed settings under one suspender raise the version three times, and this raises it a
// fourth time and runs the callbacks once. An inner suspender that takes the count from 2 to 1
// does nothing.
CallbackSuspender::~CallbackSuspender()
{
  if (--s_callback_guards == 0)
    OnConfigChanged();
}

u64 AddCPUThreadConfigChangedCallback(std::function<void()> callback)
{
  std::call_once(s_cpu_thread_forwarder_once,
                 [] { AddConfigChangedCallback(&OnConfigChangedForCPUThread); });
  const u64 id = s_next_cpu_thread_callback_id++;
  s_cpu_thread_callbacks.emplace_back(id, std::move(callback));
  return id;
}

void RemoveCPUThreadConfigChangedCallback(u64 callback_id)
{
  const auto it = std::find_if(s_cpu_thread_callbacks.begin(), s_cpu_thread_callbacks.end(),
                               [&](const auto& entry) { return entry.first == callback_id; });
  if (it != s_cpu_thread_callbacks.end())
    s_cpu_thread_callbacks.erase(it);
}

void OnConfigChangedForCPUThread()
{
  if (Common::IsCPUThread())
  {
    // Cleared before the callbacks run, so a change from another thread meanwhile sets it again
    // and is not lost.
    s_cpu_thread_callbacks_pending = false;
    RunCPUThreadCallbacks();
  }
  else
  {
    // Just a flag, so several changes before the next safe point lead to one run.
    s_cpu_thread_callbacks_pending = true;
  }
}

void RunPendingCPUThreadConfigCallbacks()
{
  if (s_cpu_thread_callbacks_pending.exchange(false))
    RunCPUThreadCallbacks();
}

void ReportMissingLayer(LayerType layer, const Location& location)
{
  ERROR_LOG_FMT(COMMON, "Config layer {} is not installed: ignoring {}.{}", static_cast<u32>(layer),
                location.section, location.key);
}

// True with an empty optional means the layer exists but has no text for the location. On false,
// `text` is left untouched.
bool GetLayerText(LayerType layer, const Location& location, std::optional<std::string>* text)
{
  const std::shared_ptr<Layer> installed = GetLayer(layer);
  if (!installed)
  {
    ReportMissingLayer(layer, location);
    return false;
  }
  *text = installed->GetText(location);
  return true;
}

// Does not notify; the caller calls OnConfigChanged when this returns true, as Set does.
bool SetLayerText(LayerType layer, const Location& location, std::string text)
{
  const std::shared_ptr<Layer> installed = GetLayer(layer);
  if (!installed)
  {
    ReportMissingLayer(layer, location);
    return false;
  }
  // The shared pointer keeps the layer alive here even if another thread removes it from the
  // table.
  return installed->Set(location, std::move(text));
}
} // namespace Config
