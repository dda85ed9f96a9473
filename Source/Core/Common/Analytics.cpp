/*
 * Serialises usage values into a compact byte string and runs a thread that hands queued strings
 * to a backend. The builder appends each key and value as a type byte followed by its data, under
 * its own lock, so several threads may add to one report. The reporter's thread sleeps on m_wake,
 * then empties m_queue into the current backend, with m_mutex guarding the queue, the backend and
 * the flags.
 */
#include "Common/Analytics.h"

#include <bit>
#include <chrono>
#include <cstring>

#include "Common/Network/HttpRequest.h"
#include "Common/Thread/Thread.h"

namespace Common
{
namespace
{
enum class TypeId : u8
{
  String = 0,
  Bool = 1,
  U32 = 2,
  S32 = 3,
  Float = 4,
  ArrayOfU32 = 0x82,
};

void AppendType(std::string* report, TypeId type)
{
  report->push_back(static_cast<char>(type));
}
} // namespace

AnalyticsReportBuilder::AnalyticsReportBuilder() : m_report(1, '\x01') {}

AnalyticsReportBuilder::AnalyticsReportBuilder(const AnalyticsReportBuilder& other)
{
  // Only the source is locked; no other thread can know the new object yet.
  std::shared_lock lock(other.m_lock);
  m_report = other.m_report;
}

AnalyticsReportBuilder& AnalyticsReportBuilder::operator=(const AnalyticsReportBuilder& other)
{
  if (this != &other)
  {
    // Copying first means the two locks are never held together, so a = b and b = a on two threads
    // cannot deadlock.
    const std::string copy = other.Get();
    std::unique_lock lock(m_lock);
    m_report = copy;
  }
  return *this;
}

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 gives AC 02. The
// do-while writes one byte even for 0.
void AnalyticsReportBuilder::AppendVarInt(std::string* report, u64 value)
{
  do
  {
    u8 byte = value & 0x7F;
    value >>= 7;
    if (value)
      byte |= 0x80;
    report->push_back(static_cast<char>(byte));
  } while (value);
}

void AnalyticsReportBuilder::AppendString(std::string* report, std::string_view value)
{
  AppendStringView(report, value);
}

void AnalyticsReportBuilder::AppendStringView(std::string* report, std::string_view value)
{
  AppendType(report, TypeId::String);
  AppendVarInt(report, static_cast<u32>(value.size()));
  report->append(value);
}

void AnalyticsReportBuilder::AppendBool(std::string* report, bool value)
{
  AppendType(report, TypeId::Bool);
  report->push_back(value ? '\xFF' : '\x00');
}

void AnalyticsReportBuilder::AppendU32(std::string* report, u32 value)
{
  AppendType(report, TypeId::U32);
  AppendVarInt(report, value);
}

void AnalyticsReportBuilder::AppendS32(std::string* report, s32 value)
{
  AppendType(report, TypeId::S32);
  // The sign has its own byte, so -5 becomes 03 00 05. Widening before the negation keeps the
  // smallest s32 from overflowing.
  report->push_back(value >= 0 ? '\xFF' : '\x00');
  AppendVarInt(report, value >= 0 ? u64(value) : u64(-s64(value)));
}

void AnalyticsReportBuilder::AppendFloat(std::string* report, float value)
{
  AppendType(report, TypeId::Float);
  u32 bits = std::bit_cast<u32>(value);
  for (int i = 0; i < 4; ++i, bits >>= 8)
    report->push_back(static_cast<char>(bits & 0xFF));
}

void AnalyticsReportBuilder::AppendU32Array(std::string* report, const std::vector<u32>& values)
{
  AppendType(report, TypeId::ArrayOfU32);
  // Elements carry no type byte: {1, 300} gives 82 02 01 AC 02.
  AppendVarInt(report, values.size());
  for (u32 value : values)
    AppendVarInt(report, value);
}

// Key and value go in under one lock, so pairs from different threads cannot interleave.
#define ADD_DATA(ValueType, Appender)                                                              \
  AnalyticsReportBuilder& AnalyticsReportBuilder::AddData(std::string_view key, ValueType value)   \
  {                                                                                                \
    std::unique_lock lock(m_lock);                                                                 \
    AppendStringView(&m_report, key);                                                              \
    Appender(&m_report, value);                                                                    \
    return *this;                                                                                  \
  }
// The const char* overload keeps string literals from converting to bool, which C++ prefers to
// string_view.
ADD_DATA(std::string_view, AppendStringView)
ADD_DATA(const char*, AppendStringView)
ADD_DATA(bool, AppendBool)
ADD_DATA(u32, AppendU32)
ADD_DATA(s32, AppendS32)
ADD_DATA(float, AppendFloat)
ADD_DATA(const std::vector<u32>&, AppendU32Array)
#undef ADD_DATA

std::string AnalyticsReportBuilder::Get() const
{
  std::shared_lock lock(m_lock);
  return m_report;
}

HttpAnalyticsBackend::HttpAnalyticsBackend(std::string endpoint)
    : m_endpoint(std::move(endpoint)),
      m_http(std::make_unique<HttpRequest>(std::chrono::milliseconds{5000}))
{
}

HttpAnalyticsBackend::~HttpAnalyticsBackend() = default;

void HttpAnalyticsBackend::Send(std::string report)
{
  if (m_http->IsValid())
    m_http->Post(m_endpoint, reinterpret_cast<const u8*>(report.data()), report.size());
}

AnalyticsReporter::AnalyticsReporter()
{
  m_thread = std::thread([this] { Run(); });
}

AnalyticsReporter::~AnalyticsReporter()
{
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
    // Run waits for m_woken alone, so m_stop by itself would not wake it.
    m_woken = true;
  }
  m_wake.notify_one();
  m_thread.join();
}

void AnalyticsReporter::SetBackend(std::shared_ptr<AnalyticsReportingBackend> backend)
{
  std::lock_guard lock(m_mutex);
  m_backend = std::move(backend);
}

void AnalyticsReporter::Submit(const AnalyticsReportBuilder&)
{
  // Usage reports are assembled but never handed on.
}

void AnalyticsReporter::Wake()
{
  {
    std::lock_guard lock(m_mutex);
    m_woken = true;
  }
  m_wake.notify_one();
}

void AnalyticsReporter::Run()
{
  Common::SetCurrentThreadName("Analytics");
  std::unique_lock lock(m_mutex);
  while (true)
  {
    m_wake.wait(lock, [this] { return m_woken; });
    // Cleared under the lock before the queue is emptied, so a Wake during a send causes another
    // pass.
    m_woken = false;
    if (m_stop)
      return;
    while (!m_queue.empty())
    {
      std::string report = std::move(m_queue.front());
      m_queue.pop();
      // The copy keeps the backend alive if SetBackend replaces it during the send, and unlocking
      // lets other calls through meanwhile. Without a backend the report is dropped.
      const auto backend = m_backend;
      lock.unlock();
      if (backend)
        backend->Send(std::move(report));
      lock.lock();
    }
  }
}
} // namespace Common
