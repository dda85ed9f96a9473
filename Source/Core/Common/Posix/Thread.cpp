#include "Common/Thread/Thread.h"

#include <algorithm>
#include <string>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace Common
{
namespace
{
constexpr std::size_t kMaxThreadNameBytes = 15;

bool IsUtf8Continuation(char c)
{
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
} // namespace

void SetCurrentThreadName(const char* name)
{
  if (name == nullptr)
    return;
  std::string text(name);
  if (text.size() > kMaxThreadNameBytes)
  {
    std::size_t cut = kMaxThreadNameBytes;
    while (cut > 0 && IsUtf8Continuation(text[cut]))
      --cut;
    text.resize(cut);
  }
  pthread_setname_np(pthread_self(), text.c_str());
}

u32 CurrentThreadId()
{
  return static_cast<u32>(gettid());
}

int UsableProcessorCount()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0)
    return std::max(CPU_COUNT(&set), 1);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}
} // namespace Common
