#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Common/CommonTypes.h"
#include "Common/Config/ConfigInfo.h"
#include "Common/Config/Enums.h"
#include "Common/Config/ValueText.h"

namespace Config
{
class ConfigLayerLoader;
class Layer;

// The layer table. At most one layer of each kind is installed.
void AddLayer(std::unique_ptr<ConfigLayerLoader> loader);
void InsertLayer(std::shared_ptr<Layer> layer);
void RemoveLayer(LayerType layer);
std::shared_ptr<Layer> GetLayer(LayerType layer);
// The highest installed kind that holds text for the location; Base when none does.
LayerType GetActiveLayerForConfig(const Location& location);
// The text of the highest installed layer that holds text for the location.
std::optional<std::string> FindActiveValue(const Location& location);

void Init();
// Installs a new empty current-run layer. Raises no configuration change.
void ClearCurrentRunLayer();
void Load();
void Save();
void ClearLayers();

// Throws std::out_of_range for a number outside the system table.
const std::string& GetSystemName(System system);
// Exact, case-sensitive match.
std::optional<System> GetSystemFromName(std::string_view name);

// Raised by every change; cached setting values read at an older version are stale.
u64 GetConfigVersion();
// Raises the version and, unless a CallbackSuspender is alive, runs the change callbacks on the
// calling thread.
void OnConfigChanged();

u64 AddConfigChangedCallback(std::function<void()> callback);
void RemoveConfigChangedCallback(u64 callback_id);

// Writes many values with one notification: the callbacks run once when the last suspender ends.
class CallbackSuspender
{
public:
  CallbackSuspender();
  ~CallbackSuspender();
  CallbackSuspender(const CallbackSuspender&) = delete;
  CallbackSuspender& operator=(const CallbackSuspender&) = delete;
};

// Callbacks that run on the emulated CPU thread only: a change made on another thread leaves
// them pending until the CPU thread calls RunPendingCPUThreadConfigCallbacks at a safe point.
// Register and remove them only while the CPU thread cannot be running them.
u64 AddCPUThreadConfigChangedCallback(std::function<void()> callback);
void RemoveCPUThreadConfigChangedCallback(u64 callback_id);
void OnConfigChangedForCPUThread();
void RunPendingCPUThreadConfigCallbacks();

// Logs a read or write aimed at a layer kind that is not installed.
void ReportMissingLayer(LayerType layer, const Location& location);
// The text that the installed layer of this kind holds for the location, into `text`; false
// (after ReportMissingLayer) when no layer of the kind is installed.
bool GetLayerText(LayerType layer, const Location& location, std::optional<std::string>* text);
// Stores the text in the installed layer of this kind; false when it already held that text,
// and (after ReportMissingLayer) when no layer of the kind is installed.
bool SetLayerText(LayerType layer, const Location& location, std::string text);

// The active value of a setting, from its cache while the configuration has not changed.
template <typename T> T Get(const Info<T>& info)
{
  CachedValue<T> cached = info.GetCachedValue();
  const u64 version = GetConfigVersion();
  if (cached.config_version >= version)
    return std::move(cached.value);

  T value = ParseValueOr(FindActiveValue(info.GetLocation()), info.GetDefaultValue());
  info.SetCachedValue({value, version});
  return value;
}

// The value that one layer holds; Active gives the active value.
template <typename T> T Get(LayerType layer, const Info<T>& info)
{
  if (layer == LayerType::Active)
    return Get(info);
  std::optional<std::string> text;
  if (!GetLayerText(layer, info.GetLocation(), &text))
    return info.GetDefaultValue();
  return ParseValueOr(text, info.GetDefaultValue());
}

template <typename T>
void Set(LayerType layer, const Info<T>& info, const std::common_type_t<T>& value)
{
  if (SetLayerText(layer, info.GetLocation(), ValueToString(value)))
    OnConfigChanged();
}

template <typename T> void SetBase(const Info<T>& info, const std::common_type_t<T>& value)
{
  Set<T>(LayerType::Base, info, value);
}

template <typename T> void SetCurrent(const Info<T>& info, const std::common_type_t<T>& value)
{
  Set<T>(LayerType::CurrentRun, info, value);
}

// Changes the user's value unless a higher layer overrides it; then only this run's value.
template <typename T> void SetBaseOrCurrent(const Info<T>& info, const std::common_type_t<T>& value)
{
  if (GetActiveLayerForConfig(info.GetLocation()) == LayerType::Base)
    SetBase<T>(info, value);
  else
    SetCurrent<T>(info, value);
}
} // namespace Config
