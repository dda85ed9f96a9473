#pragma once

#include <memory>
#include <string>
#include <vector>

namespace VideoCommon
{
class CustomAssetCache;
class DirectFilesystemAssetLibrary;

// A custom resource: what a user of custom assets holds, built from one asset id by a fixed
// list of tasks that each processing pass carries on from where the last one stopped.
class Resource
{
public:
  using AssetID = std::string;

  struct ResourceContext
  {
    AssetID asset_id;
    std::shared_ptr<DirectFilesystemAssetLibrary> library;
    CustomAssetCache* asset_cache = nullptr;
  };

  enum class State
  {
    Initialized = 0,
    Processing = 1,
    Complete = 2,
  };

  enum class TaskComplete
  {
    Yes = 0,
    No = 1,
    Error = 2,
  };

  explicit Resource(ResourceContext context);
  virtual ~Resource() = default;
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;

  // Marks the resource in use, then runs its tasks until one is not ready or all are done.
  // Returns the result of the task that stopped, Yes when every task is done.
  TaskComplete Process();

  // The asset's file changed: it loads again and the tasks start over on the next pass, the
  // data collected so far staying until new data replaces it.
  void OnAssetChanged();

  State GetState() const { return m_state; }
  const AssetID& GetAssetId() const { return m_resource_context.asset_id; }

protected:
  virtual void MarkAsActive() = 0;
  virtual void MarkAsPending() = 0;
  virtual void ResetData() {}
  virtual TaskComplete CollectPrimaryData() = 0;
  virtual TaskComplete CollectDependencyData() { return TaskComplete::Yes; }
  virtual TaskComplete ProcessData() { return TaskComplete::Yes; }

  ResourceContext m_resource_context;

private:
  State m_state = State::Initialized;
  int m_task_index = 0;
};
} // namespace VideoCommon
