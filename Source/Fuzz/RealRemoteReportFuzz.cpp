// A real Wii Remote's input stream as the controller-interface device reads it: the input is a
// sequence of reports, each a length byte and that many bytes (the header byte, the id, the
// payload). The device answers nothing back; every report goes through its handlers, status and
// data decoding, the MotionPlus conversions and the orientation tracking of the emulator core,
// and no input may read a value that is not a number.
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "Core/HW/WiimoteReal/ControllerInterfaceRemote.h"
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
  const auto ack = [](u8 id) { return std::vector<u8>{0xA1, 0x22, 0, 0, id, 0}; };
  const auto reply = [](u16 address, std::vector<u8> bytes)
  {
    std::vector<u8> r{0xA1,
                      0x21,
                      0,
                      0,
                      static_cast<u8>((bytes.size() - 1) << 4),
                      static_cast<u8>(address >> 8),
                      static_cast<u8>(address)};
    bytes.resize(16);
    r.insert(r.end(), bytes.begin(), bytes.end());
    return r;
  };
  const auto data = [](u8 ext4, u8 ext5)
  {
    std::vector<u8> r{0xA1, 0x37, 0, 0, 0x80, 0x80, 0x99};
    r.resize(17, 0xFF);
    r.insert(r.end(), {0x10, 0x20, 0x30, 0x83, ext4, ext5});
    return r;
  };
  // Zero 0x2020 and scale 0x3030 on each axis, 45 degrees.
  std::vector<u8> mplus_calibration(16, 0x20);
  std::fill_n(mplus_calibration.begin() + 6, 6, 0x30);
  mplus_calibration[12] = 45;
  // Every answer of a configuration up to an active MotionPlus, its calibration and its rates.
  const Fuzz::Bytes configured = Framed({
      {0xA1, 0x20, 0, 0, 0x02, 0, 0, 0xC0},
      ack(0x11),
      ack(0x12),
      reply(0x0016, {0x80, 0x80, 0x80, 0x00, 0x99, 0x99, 0x99, 0x00, 0x00, 0x03}),
      ack(0x1A),
      ack(0x13),
      ack(0x16),
      ack(0x16),
      ack(0x16),
      ack(0x16),
      ack(0x19),
      ack(0x14),
      ack(0x16),
      reply(0x00FA, {0x00, 0x00, 0xA4, 0x20, 0x04, 0x05}),
      data(0x82, 0x80),
      reply(0x0020, mplus_calibration),
      reply(0x0030, mplus_calibration),
      data(0x82, 0x82),
      data(0x83, 0x82),
  });
  return {
      configured,
      Framed({{0xA1, 0x20, 0, 0, 0x0A, 0, 0, 0xC0}, {0xA1, 0x22, 0, 0, 0x11, 0}, data37}),
      Framed({{0xA1, 0x21, 0, 0, 0x90, 0x00, 0x16, 0x80, 0x80, 0x80, 0, 0x99,
               0x99, 0x99, 0, 0, 0x5F, 0,    0,    0,    0,    0,    0},
              {0xA1},
              {0xA1, 0x20, 0}}),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const bool s_math = []
  {
    WiimoteReal::RegisterControllerInterfaceHandOver();
    return true;
  }();
  (void)s_math;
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
