/*
 * Adds change callbacks to a setting value. SetValue() notifies after storing a different value,
 * and GetValue() notifies when evaluating the expression gives something other than the value held
 * before. Both go through Notify(), which keeps the subscriber mutex locked while the callbacks
 * run.
 */
#include "InputCommon/EmulatedControllers/SubscribableSettingValue.h"

#include <algorithm>
#include <utility>

namespace ControllerEmu
{
template <typename T> T SubscribableSettingValue<T>::GetValue() const
{
  const T before = this->m_value.load();
  if (this->IsSimpleValue())
    return before;
  const T now = SettingValue<T>::GetValue();
  if (now != before)
    Notify();
  // Read again, since a callback may have set another value.
  return this->m_value.load();
}

template <typename T> void SubscribableSettingValue<T>::SetValue(T value)
{
  if (value != this->m_value.load())
  {
    SettingValue<T>::SetValue(value);
    Notify();
  }
  else if (!this->IsSimpleValue())
  {
    SettingValue<T>::SetValue(value);
  }
}

template <typename T> int SubscribableSettingValue<T>::Subscribe(Callback callback)
{
  std::lock_guard lock(m_subscribers_mutex);
  const int id = m_next_id++;
  m_subscribers.push_back({id, std::move(callback)});
  return id;
}

// Called from another thread, this waits until a running notification has ended.
template <typename T> void SubscribableSettingValue<T>::Unsubscribe(int id)
{
  std::lock_guard lock(m_subscribers_mutex);
  std::erase_if(m_subscribers, [id](const Subscriber& subscriber) { return subscriber.id == id; });
}

template <typename T> void SubscribableSettingValue<T>::Notify() const
{
  std::lock_guard lock(m_subscribers_mutex);
  // The base version is named so that this read does not itself notify.
  const T value = SettingValue<T>::GetValue();
  // A copy, so that a callback may subscribe or unsubscribe while the list is walked.
  const std::vector<Subscriber> subscribers = m_subscribers;
  for (const Subscriber& subscriber : subscribers)
    subscriber.callback(value);
}

template class SubscribableSettingValue<int>;
template class SubscribableSettingValue<bool>;
} // namespace ControllerEmu
