/*
 * Passes callables from one producer thread to one consumer thread through a linked list that ends
 * in an empty node. PushEvent fills that node and appends a new one, while PullEvents runs and
 * frees nodes from the head. The shared count tells both sides how many requests are unfinished.
 */
#include "VideoCommon/Backend/AsyncRequests.h"

#include "VideoCommon/Fifo/Fifo.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace Fifo
{
AsyncRequests::AsyncRequests()
{
  m_head = std::make_unique<Node>().release();
  m_tail = m_head;
}

AsyncRequests::~AsyncRequests()
{
  // Queued requests are destroyed without running.
  while (m_head)
  {
    std::unique_ptr<Node> node(m_head);
    m_head = node->next.load(std::memory_order_acquire);
  }
}

AsyncRequests& AsyncRequests::GetInstance()
{
  static AsyncRequests s_instance;
  return s_instance;
}

void AsyncRequests::PushEvent(std::unique_ptr<Event> event)
{
  if (m_passthrough.load(std::memory_order_relaxed))
  {
    (*event)();
    return;
  }
  Node* next = std::make_unique<Node>().release();
  m_tail->event = std::move(event);
  // Linked before the count rises, so a consumer that sees a nonzero count also finds the next
  // node.
  m_tail->next.store(next, std::memory_order_release);
  m_tail = next;
  m_count.fetch_add(1, std::memory_order_acq_rel);
  m_count.notify_one();
  m_gpu_fifo.load(std::memory_order_acquire)->RunGpu();
}

void AsyncRequests::PullEvents()
{
  if (m_count.load(std::memory_order_acquire) == 0)
    return;
  if (g_vertex_manager)
    g_vertex_manager->Flush();
  while (m_count.load(std::memory_order_acquire) != 0)
  {
    std::unique_ptr<Node> node(m_head);
    m_head = node->next.load(std::memory_order_acquire);
    (*node->event)();
    node.reset();
    // Lowered after the call, so WaitForEmptyQueue returns once the last request has finished, not
    // merely started.
    m_count.fetch_sub(1, std::memory_order_acq_rel);
    m_count.notify_one();
  }
}

void AsyncRequests::WaitForEmptyQueue()
{
  u64 count = m_count.load(std::memory_order_acquire);
  while (count != 0)
  {
    m_count.wait(count, std::memory_order_acquire);
    count = m_count.load(std::memory_order_acquire);
  }
}
} // namespace Fifo
