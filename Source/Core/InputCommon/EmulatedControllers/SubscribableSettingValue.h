#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "InputCommon/EmulatedControllers/NumericSetting.h"

namespace ControllerEmu
{
// A setting value that tells its subscribers, in subscription order, whenever it changes: set
// to another value, or its expression evaluating to another one.
template <typename T> class SubscribableSettingValue final : public SettingValue<T>
{
public:
  using Callback = std::function<void(T)>;

  T GetValue() const override;
  void SetValue(T value) override;

  // The id removes the subscription again.
  int Subscribe(Callback callback);
  void Unsubscribe(int id);

private:
  struct Subscriber
  {
    int id;
    Callback callback;
  };

  void Notify() const;

  std::vector<Subscriber> m_subscribers;
  int m_next_id = 0;
  // Recursive, so that a callback may read the value again.
  mutable std::recursive_mutex m_subscribers_mutex;
};

// The bool form is the remote's "Attach MotionPlus" setting, which plugs and unplugs on change.
template <typename T> using NotifyingSettingValue = SubscribableSettingValue<T>;

extern template class SubscribableSettingValue<int>;
extern template class SubscribableSettingValue<bool>;
} // namespace ControllerEmu
