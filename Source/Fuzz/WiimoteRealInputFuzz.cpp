// A real remote's input path, from the device's read buffer to the slot's callback. Each input
// report is a length byte and that many bytes (a length of 0 stands for a read that found
// nothing); a length byte with its top bit set runs an input period after the report. Whatever
// the device sends, the callback sees at most the buffer's payload, a report with the console's HID
// data header, and the pressed buttons decode without reading past the last report.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/HW/WiimoteReal/WiimoteReal.h"
#include "FuzzSupport.h"

namespace
{
class FuzzedRemote final : public WiimoteReal::Wiimote
{
public:
  ~FuzzedRemote() override { Teardown(); }
  std::string GetDeviceId() const override { return "fuzzed"; }
  bool IsDeviceOpen() const override { return true; }
  bool OpenDevice() override { return true; }
  void CloseDevice() override {}
  int ReadDeviceReport(u8* buffer) override
  {
    if (m_reads.empty())
      return 0;
    const Fuzz::Bytes report = std::move(m_reads.front());
    m_reads.pop_front();
    if (report.empty())
      return -1;
    buffer[0] = 0x51;
    // A back-end reads at most the buffer's payload, as hidapi is asked to.
    const std::size_t size = std::min(report.size(), WiimoteReal::kInputBufferSize - 1);
    std::copy_n(report.begin(), size, buffer + 1);
    return static_cast<int>(size + 1);
  }
  int WriteDeviceReport(const u8*, std::size_t size) override { return static_cast<int>(size); }

  std::deque<Fuzz::Bytes> m_reads;
};

Fuzz::Bytes Concatenate(const std::vector<std::pair<Fuzz::Bytes, bool>>& reports)
{
  Fuzz::Bytes input;
  for (const auto& [report, update] : reports)
  {
    input.push_back(static_cast<u8>(report.size() | (update ? 0x80 : 0)));
    input.insert(input.end(), report.begin(), report.end());
  }
  return input;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  return {
      Concatenate({{{0x30, 0x00, 0x08}, true}, {{0x30, 0x10, 0x00}, false}, {{}, true}}),
      Concatenate({{{0x20, 0x00, 0x00, 0x02, 0x00, 0x00, 0xC0}, false},
                   {{0x31, 0x00, 0x00, 0x80, 0x80, 0x80}, true},
                   {{0x22, 0x00, 0x00, 0x16, 0x00}, true}}),
      Concatenate({{Fuzz::Bytes(22, 0x37), true}, {Fuzz::Bytes(40, 0x3D), true}}),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzedRemote remote;
  u32 delivered = 0;
  remote.m_input_callback = [&](u8 header, const u8* report, u32 report_size)
  {
    if (header != 0xA1 || report == nullptr || report_size == 0 ||
        report_size > WiimoteReal::kInputBufferSize - 1)
    {
      std::abort();
    }
    ++delivered;
  };
  remote.OnLinked();
  const WiimoteEmu::InputSnapshot no_input{};
  std::size_t offset = 0;
  while (offset < size)
  {
    const u8 control = data[offset++];
    const std::size_t length = std::min<std::size_t>(control & 0x7F, size - offset);
    remote.m_reads.emplace_back(data + offset, data + offset + length);
    offset += length;
    if (!remote.ReadOnce())
      std::abort();
    if ((control & 0x80) != 0)
    {
      remote.Update(no_input);
      (void)remote.GetPressedButtons();
    }
  }
  remote.Update(no_input);
  (void)remote.GetPressedButtons();
  return delivered <= size + 1 ? 0 : 1;
}
