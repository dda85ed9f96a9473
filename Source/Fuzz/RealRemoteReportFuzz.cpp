// A real Wii Remote's input stream as the controller-interface device reads it: the input is a
// sequence of reports, each a length byte and that many bytes (the header byte, the id, the
// payload). The device answers nothing back; every report goes through its handlers, status and
// data decoding, and no input may read a value that is not a number.
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "InputCommon/ControllerInterface/Wiimote/WiimoteController.h"

namespace
{
class StreamConnection final : public ciface::WiimoteController::RemoteConnection
{
public:
  explicit StreamConnection(std::deque<std::vector<u8>> reports) : m_reports(std::move(reports)) {}
  bool Connect() override { return true; }
  bool IsConnected() const override { return true; }
  void QueueReport(u8, const u8*, u32) override {}
  bool TakeReport(std::vector<u8>& report) override
  {
    if (m_reports.empty())
      return false;
    report = std::move(m_reports.front());
    m_reports.pop_front();
    return true;
  }
  void ReturnToPool() override {}

private:
  std::deque<std::vector<u8>> m_reports;
};

Fuzz::Bytes Framed(std::initializer_list<std::vector<u8>> reports)
{
  Fuzz::Bytes out;
  for (const auto& report : reports)
  {
    out.push_back(static_cast<u8>(report.size()));
    out.insert(out.end(), report.begin(), report.end());
  }
  return out;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  std::vector<u8> data37(23, 0xFF);
  data37[0] = 0xA1;
  data37[1] = 0x37;
  return {
      Framed({{0xA1, 0x20, 0, 0, 0x0A, 0, 0, 0xC0}, {0xA1, 0x22, 0, 0, 0x11, 0}, data37}),
      Framed({{0xA1, 0x21, 0, 0, 0x90, 0x00, 0x16, 0x80, 0x80, 0x80, 0, 0x99,
               0x99, 0x99, 0, 0, 0x5F, 0,    0,    0,    0,    0,    0},
              {0xA1},
              {0xA1, 0x20, 0}}),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::deque<std::vector<u8>> reports;
  for (size_t at = 0; at < size;)
  {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    reports.emplace_back(data + at + 1, data + at + 1 + length);
    at += 1 + length;
  }
  ciface::WiimoteController::Device device(std::make_unique<StreamConnection>(std::move(reports)));
  device.UpdateInput();
  for (const auto* input : device.Inputs())
  {
    if (std::isnan(input->GetState()))
      std::abort();
  }
  return 0;
}
