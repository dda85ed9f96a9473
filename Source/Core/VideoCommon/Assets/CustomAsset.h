#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace VideoCommon
{
class DirectFilesystemAssetLibrary;

// One asset of an asset library, held by the asset cache under its handle.
class CustomAsset
{
public:
  using AssetID = std::string;
  using TimeType = std::chrono::steady_clock::time_point;

  CustomAsset(std::shared_ptr<DirectFilesystemAssetLibrary> library, AssetID asset_id,
              std::size_t handle)
      : m_owning_library(std::move(library)), m_asset_id(std::move(asset_id)), m_handle(handle)
  {
  }
  virtual ~CustomAsset() = default;
  CustomAsset(const CustomAsset&) = delete;
  CustomAsset& operator=(const CustomAsset&) = delete;

  // Reads the asset from its library; the bytes it now holds, 0 when it failed.
  virtual std::size_t Load() = 0;
  // Drops the loaded data; holders of it keep theirs.
  virtual void Unload() = 0;

  const AssetID& GetAssetId() const { return m_asset_id; }
  std::size_t GetHandle() const { return m_handle; }

protected:
  std::shared_ptr<DirectFilesystemAssetLibrary> m_owning_library;
  AssetID m_asset_id;
  std::size_t m_handle;
};

// An asset whose data the loader fills under the lock, and whose readers take a reference.
template <typename DataType> class CustomLoadableAsset : public CustomAsset
{
public:
  using CustomAsset::CustomAsset;

  // The data of the last load, empty when the asset is not loaded.
  std::shared_ptr<DataType> GetData() const
  {
    std::lock_guard lock(m_data_lock);
    return m_loaded ? m_data : nullptr;
  }
  TimeType GetLastLoadedTime() const
  {
    std::lock_guard lock(m_data_lock);
    return m_last_loaded_time;
  }
  // Whether the last load failed: the file is not read again until it changes.
  bool LoadFailed() const
  {
    std::lock_guard lock(m_data_lock);
    return m_load_failed;
  }

  void Unload() override
  {
    std::lock_guard lock(m_data_lock);
    m_loaded = false;
    m_data.reset();
  }

protected:
  void SetData(std::shared_ptr<DataType> data)
  {
    std::lock_guard lock(m_data_lock);
    m_data = std::move(data);
    m_loaded = true;
    m_load_failed = false;
    m_last_loaded_time = std::chrono::steady_clock::now();
  }
  // Data of an earlier load, if any, stays.
  void SetLoadFailed()
  {
    std::lock_guard lock(m_data_lock);
    m_load_failed = true;
  }

private:
  mutable std::mutex m_data_lock;
  bool m_loaded = false;
  bool m_load_failed = false;
  std::shared_ptr<DataType> m_data;
  TimeType m_last_loaded_time{};
};
} // namespace VideoCommon
