#include "Core/IOS/Network/NetworkWorker.h"

#include <utility>

#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"
#include "Core/System.h"

namespace IOS::HLE
{
NetworkWorker::NetworkWorker(EmulationKernel& kernel)
    : m_kernel(kernel),
      m_worker("Network Worker", [this](AsyncRequest request) { Run(std::move(request)); })
{
}

NetworkWorker::~NetworkWorker()
{
  m_worker.Shutdown();
}

void NetworkWorker::Queue(const Request& request, Task task)
{
  m_worker.Push({request.address, std::move(task)});
}

void NetworkWorker::Run(AsyncRequest request)
{
  const s32 result = request.task();
  std::lock_guard lock(m_reply_lock);
  m_replies.push_back({request.request_address, result});
}

void NetworkWorker::AnswerFinished()
{
  Memory::MemoryManager& memory = m_kernel.GetSystem().GetMemory();
  std::lock_guard lock(m_reply_lock);
  for (const AsyncReply& reply : m_replies)
    m_kernel.EnqueueIPCReply(Request(memory, reply.request_address), reply.result);
  m_replies.clear();
}

void NetworkWorker::WaitForIdle()
{
  m_worker.WaitForCompletion();
}
} // namespace IOS::HLE
