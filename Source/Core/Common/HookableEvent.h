#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Common
{
// Owning handle of a registered hook: destroying it unregisters the hook.
struct HookBase
{
  virtual ~HookBase() = default;
};

using EventHook = std::unique_ptr<HookBase>;

// Publish/subscribe event. Hooks run in registration order on the triggering thread. A hook may
// register new hooks (they run in the same trigger) or destroy handles (their hooks are skipped
// for the rest of the trigger and erased at its end).
template <typename... CallbackArgs> class HookableEvent
{
public:
  using CallbackType = std::function<void(CallbackArgs...)>;

  HookableEvent() = default;
  HookableEvent(const HookableEvent&) = delete;
  HookableEvent& operator=(const HookableEvent&) = delete;

  [[nodiscard]] EventHook Register(CallbackType callback)
  {
    std::lock_guard lock(m_storage->mutex);
    auto& entry = m_storage->hooks.emplace_back(std::make_unique<HookEntry>(std::move(callback)));
    return std::make_unique<HookImpl>(m_storage, entry.get());
  }

  void Trigger(const CallbackArgs&... args)
  {
    // Keeps the storage alive even when a hook destroys this event.
    const std::shared_ptr<Storage> storage = m_storage;
    std::lock_guard lock(storage->mutex);
    TriggerScope scope(*storage);
    // By index and re-reading the size: hooks registered meanwhile are appended and called too.
    for (std::size_t i = 0; i < storage->hooks.size(); ++i)
    {
      HookEntry& entry = *storage->hooks[i];
      if (!entry.removed)
        entry.callback(args...);
    }
  }

private:
  struct HookEntry
  {
    explicit HookEntry(CallbackType cb) : callback(std::move(cb)) {}
    CallbackType callback;
    bool removed = false;
  };

  struct Storage
  {
    std::recursive_mutex mutex;
    std::vector<std::unique_ptr<HookEntry>> hooks;
    // A depth rather than a flag, so that a trigger nested in a hook does not erase entries
    // that the outer trigger is still walking.
    int trigger_depth = 0;

    void EraseRemoved()
    {
      std::erase_if(hooks, [](const std::unique_ptr<HookEntry>& e) { return e->removed; });
    }
  };

  // Ends a trigger also when a hook throws.
  class TriggerScope
  {
  public:
    explicit TriggerScope(Storage& storage) : m_storage(storage) { ++m_storage.trigger_depth; }
    ~TriggerScope()
    {
      if (--m_storage.trigger_depth == 0)
        m_storage.EraseRemoved();
    }
    TriggerScope(const TriggerScope&) = delete;
    TriggerScope& operator=(const TriggerScope&) = delete;

  private:
    Storage& m_storage;
  };

  class HookImpl final : public HookBase
  {
  public:
    HookImpl(const std::shared_ptr<Storage>& storage, HookEntry* entry)
        : m_storage(storage), m_entry(entry)
    {
    }
    HookImpl(const HookImpl&) = delete;
    HookImpl& operator=(const HookImpl&) = delete;

    ~HookImpl() override
    {
      const std::shared_ptr<Storage> storage = m_storage.lock();
      if (!storage)
        return;
      std::lock_guard lock(storage->mutex);
      m_entry->removed = true;
      if (storage->trigger_depth == 0)
        storage->EraseRemoved();
    }

  private:
    std::weak_ptr<Storage> m_storage;
    HookEntry* m_entry;
  };

  std::shared_ptr<Storage> m_storage = std::make_shared<Storage>();
};
} // namespace Common
