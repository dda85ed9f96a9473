/*
 * Lets callers walk and search the file tree of a disc without knowing how its entries are stored.
 * A FileSystem gives out its root by reference and look-up results as owned objects. An entry
 * works as a range over its children: begin() wraps FirstChild(), end() wraps EndOfChildren(), and
 * the iterator between them moves by calling Increment() on an entry it owns.
 */
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "Common/CommonTypes.h"

namespace DiscIO
{
// One entry of a disc file system, with navigation over its children.
class FileInfo
{
public:
  // Owns its entry through a base pointer because the concrete type is unknown here, so copying
  // has to go through Clone(); otherwise advancing one copy would move the other.
  class const_iterator final
  {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = const FileInfo;
    using difference_type = std::ptrdiff_t;
    using pointer = value_type*;
    using reference = value_type&;

    const_iterator() = default;
    explicit const_iterator(std::unique_ptr<FileInfo> file_info) : m_file_info(std::move(file_info))
    {
    }
    const_iterator(const const_iterator& other)
        : m_file_info(other.m_file_info ? other.m_file_info->Clone() : nullptr)
    {
    }
    const_iterator(const_iterator&&) = default;
    const_iterator& operator=(const const_iterator& other)
    {
      m_file_info = other.m_file_info ? other.m_file_info->Clone() : nullptr;
      return *this;
    }
    const_iterator& operator=(const_iterator&&) = default;

    // Changes the owned entry in place. A reference obtained earlier from operator* therefore
    // shows the next entry afterwards; Clone() an entry that must outlive the step. The iterator
    // must not be empty.
    const_iterator& operator++()
    {
      m_file_info->Increment();
      return *this;
    }
    // Two empty iterators are equal and an empty one differs from a filled one. Otherwise the
    // entries' addresses decide, since each iterator holds its own clone and object identity would
    // never match.
    bool operator==(const const_iterator& other) const
    {
      if (!m_file_info || !other.m_file_info)
        return !m_file_info && !other.m_file_info;
      return m_file_info->GetAddress() == other.m_file_info->GetAddress();
    }
    reference operator*() const { return *m_file_info; }
    pointer operator->() const { return m_file_info.get(); }

  private:
    std::unique_ptr<FileInfo> m_file_info;
  };

  virtual ~FileInfo() = default;
  virtual std::unique_ptr<FileInfo> Clone() const = 0;
  const_iterator begin() const { return const_iterator(FirstChild()); }
  const_iterator end() const { return const_iterator(EndOfChildren()); }

  virtual std::unique_ptr<FileInfo> FirstChild() const = 0;
  virtual std::unique_ptr<FileInfo> EndOfChildren() const = 0;

  virtual u64 GetOffset() const = 0;
  virtual u32 GetSize() const = 0;
  virtual bool IsRoot() const = 0;
  virtual bool IsDirectory() const = 0;
  virtual u32 GetTotalChildren() const = 0;
  virtual std::string GetName() const = 0;
  virtual bool NameCaseInsensitiveEquals(std::string_view other) const = 0;
  virtual std::string GetPath() const = 0;

  virtual const void* GetAddress() const = 0;
  virtual void Increment() = 0;
};

class FileSystem
{
public:
  virtual ~FileSystem() = default;

  virtual bool IsValid() const = 0;
  virtual const FileInfo& GetRoot() const = 0;
  virtual std::unique_ptr<FileInfo> FindFileInfoByOffset(u64 disc_offset) const = 0;
  virtual std::unique_ptr<FileInfo> FindFileInfoByPath(std::string_view path) const = 0;
};
} // namespace DiscIO
