#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace Common
{
// A queue for exactly one producer thread and one consumer thread, without locks. The list
// always ends in an empty sentinel node: the producer only touches the tail and the consumer
// only the head, and the atomic count is what hands a filled node from one to the other.
template <typename T> class SPSCQueue
{
public:
  SPSCQueue() : m_head(new Node), m_tail(m_head) {}
  ~SPSCQueue()
  {
    Clear();
    delete m_head;
  }
  SPSCQueue(const SPSCQueue&) = delete;
  SPSCQueue& operator=(const SPSCQueue&) = delete;

  size_t Size() const { return m_size.load(std::memory_order_acquire); }
  bool Empty() const { return Size() == 0; }

  // Producer side.
  template <typename Arg> void Push(Arg&& value)
  {
    Node* const next = new Node;
    m_tail->value = std::forward<Arg>(value);
    m_tail->next = next;
    m_tail = next;
    m_size.fetch_add(1, std::memory_order_release);
  }

  // Consumer side; only when the queue is not empty.
  T& Front() const { return m_head->value; }
  void Pop()
  {
    Node* const old = m_head;
    m_head = old->next;
    delete old;
    m_size.fetch_sub(1, std::memory_order_release);
  }
  void Clear()
  {
    while (!Empty())
      Pop();
  }

private:
  struct Node
  {
    T value{};
    Node* next = nullptr;
  };

  // The nodes are owned by the list itself; raw links keep each side's step a single store.
  Node* m_head;
  Node* m_tail;
  std::atomic<size_t> m_size{0};
};
} // namespace Common
