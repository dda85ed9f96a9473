#pragma once

// The savestate stream: one symmetric walk that reads, writes or measures every component.

#include <array>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/MsgHandler.h"

class PointerWrap;

namespace Common::Detail
{
// The fewest stream bytes one element of T can occupy; a stored element count is checked
// against it so that a damaged stream cannot make a read allocate more than it holds.
template <typename T> struct MinStreamSize
{
  static constexpr std::size_t value = std::is_trivially_copyable_v<T> ? sizeof(T) : 1;
};
template <> struct MinStreamSize<bool>
{
  static constexpr std::size_t value = 1;
};
template <typename T> struct MinStreamSize<std::vector<T>>
{
  static constexpr std::size_t value = sizeof(u32);
};
template <typename C> struct MinStreamSize<std::basic_string<C>>
{
  static constexpr std::size_t value = sizeof(u32);
};
template <typename T> struct MinStreamSize<std::deque<T>>
{
  static constexpr std::size_t value = sizeof(u32);
};
template <typename K, typename V> struct MinStreamSize<std::map<K, V>>
{
  static constexpr std::size_t value = sizeof(u32);
};
template <typename A, typename B> struct MinStreamSize<std::pair<A, B>>
{
  static constexpr std::size_t value = MinStreamSize<A>::value + MinStreamSize<B>::value;
};
} // namespace Common::Detail

class PointerWrap
{
public:
  enum class Mode : u32
  {
    Read = 0,
    Write = 1,
    Measure = 2,
  };

  // `ptr` is the caller's position, advanced in place; `end` is the first byte past the buffer.
  PointerWrap(u8** ptr, u8* end, Mode mode) : m_ptr_current(ptr), m_ptr_end(end), m_mode(mode) {}
  PointerWrap(u8** ptr, std::size_t size, Mode mode) : PointerWrap(ptr, *ptr + size, mode) {}

  Mode GetMode() const { return m_mode; }
  bool IsReadMode() const { return m_mode == Mode::Read; }
  bool IsWriteMode() const { return m_mode == Mode::Write; }
  bool IsMeasureMode() const { return m_mode == Mode::Measure; }
  void SetMeasureMode() { m_mode = Mode::Measure; }

  // Bytes between the position and the end (0 when the position has run past it).
  std::size_t BytesLeft() const
  {
    return *m_ptr_current < m_ptr_end ? static_cast<std::size_t>(m_ptr_end - *m_ptr_current) : 0;
  }

  void DoBytes(void* data, std::size_t size)
  {
    // An empty sequence may have no storage at all, which memcpy must not be given.
    if (size == 0)
      return;
    if (m_mode != Mode::Measure && size > BytesLeft())
      m_mode = Mode::Measure;

    if (m_mode == Mode::Read)
      std::memcpy(data, *m_ptr_current, size);
    else if (m_mode == Mode::Write)
      std::memcpy(*m_ptr_current, data, size);

    *m_ptr_current += size;
  }

  void Do(bool& flag)
  {
    u8 stored = flag ? 1 : 0;
    DoBytes(&stored, sizeof(stored));
    if (m_mode == Mode::Read)
      flag = stored != 0;
  }

  template <typename T>
  requires std::is_trivially_copyable_v<T> &&(!std::is_same_v<T, bool>)void Do(T& value)
  {
    DoBytes(&value, sizeof(T));
  }

  template <typename T> void DoPOD(T& value)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    DoBytes(&value, sizeof(T));
  }

  template <typename T, std::size_t N> void Do(std::array<T, N>& array)
  {
    DoArray(array.data(), N);
  }

  template <typename T, std::size_t N> void DoArray(T (&array)[N]) { DoArray(array, N); }

  template <typename T> void DoArray(T* elements, std::size_t count)
  {
    if constexpr (std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>)
    {
      DoBytes(elements, sizeof(T) * count);
    }
    else
    {
      for (std::size_t i = 0; i < count; ++i)
        Do(elements[i]);
    }
  }

  template <typename C> void Do(std::basic_string<C>& text)
  {
    u32 count = static_cast<u32>(text.size());
    if (!DoCount<C>(count))
      return;
    if (m_mode == Mode::Read)
      text.resize(count);
    DoArray(text.data(), count);
  }

  template <typename T> void Do(std::vector<T>& vector)
  {
    u32 count = static_cast<u32>(vector.size());
    if (!DoCount<T>(count))
      return;
    if (m_mode == Mode::Read)
      vector.resize(count);
    if constexpr (std::is_same_v<T, bool>)
    {
      for (std::size_t i = 0; i < count; ++i)
      {
        bool element = vector[i];
        Do(element);
        vector[i] = element;
      }
    }
    else
    {
      DoArray(vector.data(), count);
    }
  }

  template <typename A, typename B> void Do(std::pair<A, B>& pair)
  {
    Do(pair.first);
    Do(pair.second);
  }

  // Count, then the elements.
  template <typename T> void Do(std::deque<T>& deque)
  {
    u32 count = static_cast<u32>(deque.size());
    if (!DoCount<T>(count))
      return;
    if (m_mode == Mode::Read)
      deque.resize(count);
    for (T& element : deque)
      Do(element);
  }

  // Reads the next value without moving past it; false outside read mode or when it does not
  // fit in the bytes left.
  template <typename T> bool Peek(T& value) const
  {
    static_assert(std::is_trivially_copyable_v<T>);
    if (m_mode != Mode::Read || BytesLeft() < sizeof(T))
      return false;
    std::memcpy(&value, *m_ptr_current, sizeof(T));
    return true;
  }

  template <typename K, typename V> void Do(std::map<K, V>& map)
  {
    u32 count = static_cast<u32>(map.size());
    if (!DoCount<std::pair<K, V>>(count))
      return;
    if (m_mode == Mode::Read)
    {
      map.clear();
      for (u32 i = 0; i < count && m_mode == Mode::Read; ++i)
      {
        K key{};
        V value{};
        Do(key);
        Do(value);
        if (m_mode == Mode::Read)
          map.emplace(std::move(key), std::move(value));
      }
      return;
    }
    for (auto& [key, value] : map)
    {
      K copy = key;
      Do(copy);
      Do(value);
    }
  }

  // Writes `marker`, or reads it back and fails the load when it differs.
  void DoMarker(std::string_view section, u32 marker = 0x42)
  {
    u32 stored = marker;
    Do(stored);
    if (m_mode == Mode::Read && stored != marker)
    {
      PanicAlertFmt("Error: After \"{0}\", found {1} ({2:#x}) instead of save marker {3} ({4:#x}). "
                    "Aborting savestate load...",
                    section, stored, stored, marker, marker);
      m_mode = Mode::Measure;
    }
  }

private:
  // Transfers an element count; a read whose count cannot fit in the bytes left fails the load.
  template <typename T> bool DoCount(u32& count)
  {
    Do(count);
    if (m_mode != Mode::Read)
      return true;
    const std::size_t min_size = Common::Detail::MinStreamSize<T>::value;
    if (min_size != 0 && count > BytesLeft() / min_size)
    {
      m_mode = Mode::Measure;
      return false;
    }
    return true;
  }

  u8** m_ptr_current;
  u8* m_ptr_end;
  Mode m_mode;
};
