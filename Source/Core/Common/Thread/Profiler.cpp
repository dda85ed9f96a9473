/*
 * Joins the texts of the registered report callbacks in their stored order.
 */
#include "Common/Thread/Profiler.h"

#include <functional>
#include <mutex>
#include <vector>

namespace Common
{
namespace
{
struct ProfilerRegistry
{
  std::mutex mutex;
  std::vector<std::function<std::string()>> reports;
};

ProfilerRegistry& Registry()
{
  static ProfilerRegistry registry;
  return registry;
}
} // namespace

std::string ProfilerReport()
{
  ProfilerRegistry& registry = Registry();
  // The lock is held while the callbacks run, so a report must not call ProfilerReport itself.
  std::lock_guard lock(registry.mutex);
  std::string text;
  for (const auto& report : registry.reports)
    text += report();
  return text;
}
} // namespace Common
