#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "Common/CommonTypes.h"
#include "Common/Config/Enums.h"

namespace Config
{
// Address of a setting. Section and key compare ignoring ASCII letter case, so every spelling
// addresses the same setting.
struct Location
{
  System system{};
  std::string section;
  std::string key;

  bool operator==(const Location& other) const;
  bool operator<(const Location& other) const;
};

template <typename T> struct CachedValue
{
  T value;
  u64 config_version;
};

// One setting definition: its location, its default and the value of its last read, valid for
// the configuration version it was read at.
template <typename T> class Info
{
public:
  Info(Location location, T default_value)
      : m_location(std::move(location)),
        m_default_value(std::move(default_value)), m_cached_value{m_default_value, 0}
  {
  }

  // A copy starts with an empty cache of its own.
  Info(const Info& other) : Info(other.m_location, other.m_default_value) {}
  Info& operator=(const Info&) = delete;

  const Location& GetLocation() const { return m_location; }
  const T& GetDefaultValue() const { return m_default_value; }

  CachedValue<T> GetCachedValue() const
  {
    SpinLock lock(m_cache_flag);
    return m_cached_value;
  }

  // Keeps the cached value when it was read at a later version than this one.
  void SetCachedValue(CachedValue<T> value) const
  {
    SpinLock lock(m_cache_flag);
    if (m_cached_value.config_version < value.config_version)
      m_cached_value = std::move(value);
  }

private:
  class SpinLock
  {
  public:
    explicit SpinLock(std::atomic<bool>& flag) : m_flag(flag)
    {
      while (m_flag.exchange(true, std::memory_order_acquire))
      {
      }
    }
    ~SpinLock() { m_flag.store(false, std::memory_order_release); }
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

  private:
    std::atomic<bool>& m_flag;
  };

  Location m_location;
  T m_default_value;
  mutable CachedValue<T> m_cached_value;
  mutable std::atomic<bool> m_cache_flag{false};
};
} // namespace Config
