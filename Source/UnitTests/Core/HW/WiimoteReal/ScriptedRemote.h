#pragma once

// A real remote whose device is a script in this process: reads come from a queue the test
// fills, writes are recorded.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/HW/WiimoteReal/WiimoteReal.h"

class ScriptedRemote final : public WiimoteReal::Wiimote
{
public:
  explicit ScriptedRemote(std::string id = "scripted") : m_id(std::move(id)) {}
  ~ScriptedRemote() override { Teardown(); }

  std::string GetDeviceId() const override { return m_id; }
  bool IsDeviceOpen() const override
  {
    std::lock_guard lock(m_mutex);
    return m_open;
  }
  bool OpenDevice() override
  {
    std::lock_guard lock(m_mutex);
    m_open = true;
    return true;
  }
  void CloseDevice() override
  {
    std::lock_guard lock(m_mutex);
    m_open = false;
  }
  // A queued empty report stands for a device that is gone.
  int ReadDeviceReport(u8* buffer) override
  {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(50),
                            [this] { return !m_reads.empty(); }))
      return -1;
    const std::vector<u8> report = std::move(m_reads.front());
    m_reads.pop_front();
    if (report.empty())
      return 0;
    buffer[0] = 0x51;
    const std::size_t size = std::min(report.size(), WiimoteReal::kInputBufferSize - 1);
    std::copy_n(report.begin(), size, buffer + 1);
    return static_cast<int>(size + 1);
  }
  int WriteDeviceReport(const u8* report, std::size_t size) override
  {
    std::lock_guard lock(m_mutex);
    m_writes.emplace_back(report, report + size);
    m_changed.notify_all();
    return static_cast<int>(size);
  }

  // An input report, its id first.
  void Feed(std::vector<u8> report)
  {
    std::lock_guard lock(m_mutex);
    m_reads.push_back(std::move(report));
    m_changed.notify_all();
  }
  std::vector<std::vector<u8>> Writes() const
  {
    std::lock_guard lock(m_mutex);
    return m_writes;
  }
  // Waits until `count` reports were written.
  bool AwaitWrites(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
  {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_writes.size() >= count; });
  }
  // Waits until the read thread has taken every queued report.
  bool AwaitReadsTaken(std::chrono::milliseconds limit = std::chrono::seconds(10))
  {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until)
    {
      {
        std::lock_guard lock(m_mutex);
        if (m_reads.empty())
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

private:
  std::string m_id;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
  std::deque<std::vector<u8>> m_reads;
  std::vector<std::vector<u8>> m_writes;
};
