#include "Common/Thread/Thread.h"

#include <string>

#include <pthread.h>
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
} // namespace Common
