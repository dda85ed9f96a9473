/*
 * Declares a report builder, the back ends that take a finished report, and the reporter between
 * them. AddData returns a builder reference, so calls can be chained, and Get returns a string.
 * The reporter keeps strings in a queue next to the mutex, condition variable and thread that go
 * with it.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <queue>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Common/CommonTypes.h"

namespace Common
{
class HttpRequest;

// A usage report in a compact key/value encoding: a version byte, then pairs of a string key
// and a typed value.
class AnalyticsReportBuilder
{
public:
  AnalyticsReportBuilder();
  // Written out because m_lock cannot be copied, which would delete the implicit copy operations.
  AnalyticsReportBuilder(const AnalyticsReportBuilder& other);
  AnalyticsReportBuilder& operator=(const AnalyticsReportBuilder& other);

  AnalyticsReportBuilder& AddData(std::string_view key, std::string_view value);
  // Keeps a string literal from picking the bool overload: pointer to bool is a built-in
  // conversion and would win over string_view.
  AnalyticsReportBuilder& AddData(std::string_view key, const char* value);
  AnalyticsReportBuilder& AddData(std::string_view key, bool value);
  // A u64 or double argument fits several numeric overloads equally well and does not compile, so
  // callers cast it first.
  AnalyticsReportBuilder& AddData(std::string_view key, u32 value);
  AnalyticsReportBuilder& AddData(std::string_view key, s32 value);
  AnalyticsReportBuilder& AddData(std::string_view key, float value);
  AnalyticsReportBuilder& AddData(std::string_view key, const std::vector<u32>& value);

  std::string Get() const;

  static void AppendVarInt(std::string* report, u64 value);
  static void AppendString(std::string* report, std::string_view value);
  static void AppendStringView(std::string* report, std::string_view value);
  static void AppendBool(std::string* report, bool value);
  static void AppendU32(std::string* report, u32 value);
  static void AppendS32(std::string* report, s32 value);
  static void AppendFloat(std::string* report, float value);
  static void AppendU32Array(std::string* report, const std::vector<u32>& values);

private:
  mutable std::shared_mutex m_lock;
  std::string m_report;
};

class AnalyticsReportingBackend
{
public:
  virtual ~AnalyticsReportingBackend() = default;
  virtual void Send(std::string report) = 0;
};

class HttpAnalyticsBackend final : public AnalyticsReportingBackend
{
public:
  explicit HttpAnalyticsBackend(std::string endpoint);
  // Must be defined where HttpRequest is complete, because destroying m_http deletes one.
  ~HttpAnalyticsBackend() override;
  void Send(std::string report) override;

private:
  std::string m_endpoint;
  std::unique_ptr<HttpRequest> m_http;
};

// Delivers reports to its back end on a worker thread. Submissions are dropped: this program
// builds usage reports but never sends one.
class AnalyticsReporter
{
public:
  AnalyticsReporter();
  ~AnalyticsReporter();

  void SetBackend(std::shared_ptr<AnalyticsReportingBackend> backend);
  void Submit(const AnalyticsReportBuilder& report);
  void Wake();

private:
  void Run();

  std::shared_ptr<AnalyticsReportingBackend> m_backend;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_woken = false;
  bool m_stop = false;
  std::queue<std::string> m_queue;
  // Declared last, so the members above are constructed before it and destroyed after it. A thread
  // still joinable at its destruction ends the program.
  std::thread m_thread;
};
} // namespace Common
