#pragma once

#include <memory>
#include <ostream>

#include "Common/CommonTypes.h"

namespace Common
{
// Text lines of generated host code for debug views: raw bytes, or x86-64 disassembly.
class HostCodeDumper
{
public:
  static constexpr int kX86_64 = 0;

  static std::unique_ptr<HostCodeDumper> Create(int selector);

  virtual ~HostCodeDumper() = default;
  // Writes the range [begin, end); returns the number of instructions written (0 for raw bytes).
  virtual int Dump(const u8* begin, const u8* end, std::ostream& out);
};

class HostCodeDumperX86 final : public HostCodeDumper
{
public:
  HostCodeDumperX86();
  ~HostCodeDumperX86() override;

  int Dump(const u8* begin, const u8* end, std::ostream& out) override;

private:
  // Opens the disassembler on the first dump; false when it cannot be had.
  bool Open();

  std::size_t m_handle = 0;
  bool m_tried_open = false;
  bool m_open = false;
};
} // namespace Common
