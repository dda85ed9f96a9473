// The console's output reports to a bare emulated remote with every device on its bus: its
// EEPROM, its speaker (on, feeding a mixer), its camera, MotionPlus and a Nunchuk behind it.
// Each report is a length byte and that many bytes, and an input period runs
// after each. Every input report must be one the remote may send, with its size, and the remote's
// state must save, load and save again to the same bytes.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "AudioCommon/Mixer.h"
#include "Common/ChunkFile.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/MsgHandler.h"
#include "Core/HW/WiimoteCommon/DataReportManipulator.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "FuzzSupport.h"
#include "InputCommon/EmulatedControllers/Attachments.h"

namespace
{
// Each seed is a run of reports in the input's format.
Fuzz::Bytes Concatenate(const std::vector<Fuzz::Bytes>& reports)
{
  Fuzz::Bytes input;
  for (const Fuzz::Bytes& report : reports)
  {
    input.push_back(static_cast<u8>(report.size()));
    input.insert(input.end(), report.begin(), report.end());
  }
  return input;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // A host library's whole session with the remote and a Nunchuk, as it sent it: set-up, the
  // EEPROM reads, LEDs, rumble, status, and the modes 0x31, 0x33 and 0x37 with the camera's
  // register writes.
  const std::vector<Bytes> session{
      {0x11, 0x00},
      {0x15, 0x00},
      {0x17, 0x00, 0x00, 0x00, 0x16, 0x00, 0x07},
      {0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28},
      {0x12, 0x04, 0x30},
      {0x11, 0x90},
      {0x17, 0x04, 0xA4, 0x00, 0xFE, 0x00, 0x02},
      {0x11, 0x91},
      {0x12, 0x05, 0x30},
      {0x12, 0x05, 0x30},
      {0x15, 0x01},
      {0x17, 0x05, 0xA4, 0x00, 0xFE, 0x00, 0x02},
      {0x12, 0x05, 0x30},
      {0x11, 0x90},
      {0x12, 0x04, 0x31},
      {0x13, 0x04},
      {0x1A, 0x04},
      {0x16, 0x04, 0xB0, 0x00, 0x30, 0x01, 0x08, 0x00, 0x00, 0x70, 0x8A,
       0x85, 0x54, 0x58, 0x55, 0x00, 0x00, 0x70, 0xE4, 0xF3, 0x28, 0xFE},
      {0x16, 0x04, 0xB0, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x90, 0x00, 0x41, 0x00, 0x00, 0x70, 0xE4, 0xF3, 0x28, 0xFE},
      {0x16, 0x04, 0xB0, 0x00, 0x1A, 0x02, 0x40, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x90, 0x00, 0x41, 0x00, 0x00, 0x70, 0xE4, 0xF3, 0x28, 0xFE},
      {0x16, 0x04, 0xB0, 0x00, 0x33, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x90, 0x00, 0x41, 0x00, 0x00, 0x70, 0xE4, 0xF3, 0x28, 0xFE},
      {0x12, 0x04, 0x33},
      {0x13, 0x04},
      {0x1A, 0x04},
      {0x16, 0x04, 0xB0, 0x00, 0x30, 0x01, 0x08, 0x00, 0x00, 0x70, 0x8A,
       0x85, 0x54, 0x58, 0x55, 0x00, 0x00, 0x3D, 0x00, 0x00, 0x00, 0x00},
      {0x16, 0x04, 0xB0, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x90, 0x00, 0x41, 0x00, 0x00, 0x3D, 0x00, 0x00, 0x00, 0x00},
      {0x16, 0x04, 0xB0, 0x00, 0x1A, 0x02, 0x40, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x90, 0x00, 0x41, 0x00, 0x00, 0x3D, 0x00, 0x00, 0x00, 0x00},
      {0x16, 0x04, 0xB0, 0x00, 0x33, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x90, 0x00, 0x41, 0x00, 0x00, 0x3D, 0x00, 0x00, 0x00, 0x00},
      {0x12, 0x04, 0x37},
  };
  // The reports the library does not send: speaker data, mute and the interleaved mode.
  const std::vector<Bytes> rest{
      {0x14, 0x04},
      {0x16, 0x04, 0xA2, 0x00, 0x03, 0x04, 0x00, 0xFA, 0x10, 0x60, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x17, 0x04, 0xA2, 0x00, 0x00, 0x00, 0x08},
      {0x18, 0xA0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01,
       0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x20, 0x30, 0x40},
      {0x12, 0x00, 0x3E},
      {0x19, 0x06},
  };
  return {Concatenate(session), Concatenate(rest)};
}

namespace
{
u32 ExpectedSize(u8 id)
{
  switch (id)
  {
  case 0x20:
    return 7;
  case 0x21:
    return 22;
  case 0x22:
    return 5;
  default:
  {
    std::array<u8, 21> payload{};
    const auto data = WiimoteCommon::IsValidReportMode(id)
                          ? WiimoteCommon::MakeDataReportManipulator(id, payload.data())
                          : nullptr;
    return data ? 1 + data->GetDataSize() : 0;
  }
  }
}

Fuzz::Bytes Save(WiimoteEmu::Wiimote& remote)
{
  u8 base = 0;
  u8* measure_ptr = &base;
  PointerWrap measure(&measure_ptr, &base, PointerWrap::Mode::Measure);
  remote.DoState(measure);
  Fuzz::Bytes buffer(static_cast<size_t>(measure_ptr - &base));
  u8* ptr = buffer.data();
  PointerWrap p(&ptr, buffer.size(), PointerWrap::Mode::Write);
  remote.DoState(p);
  return buffer;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Nobody is there to answer an alert.
  Common::SetAlertsEnabled(false);
  // The remote reads its EEPROM file when it is built and resets.
  static const bool root_set = []
  {
    File::SetUserPath(File::D_SESSION_WIIROOT_IDX,
                      (Fuzz::FreshScratchFolder() / "wii").string() + "/");
    return true;
  }();
  (void)root_set;
  static Mixer mixer(48000);
  WiimoteEmu::Wiimote remote(0, [] { return &mixer; });
  static_cast<ControllerEmu::Attachments*>(
      remote.GetWiimoteGroup(WiimoteEmu::WiimoteGroup::Attachments))
      ->SetSelectedAttachment(static_cast<u32>(WiimoteEmu::ExtensionNumber::NUNCHUK));
  remote.Reset();
  VELMORA_FUZZ_CHECK(remote.IsMotionPlusAttached());
  remote.GetSpeakerLogic().SetEnabled(true);
  remote.m_input_callback = [](u8 header, const u8* report, u32 report_size)
  {
    VELMORA_FUZZ_CHECK(header == 0xA1 && report_size != 0);
    VELMORA_FUZZ_CHECK(report_size == ExpectedSize(report[0]));
  };

  std::size_t offset = 0;
  while (offset < size)
  {
    const std::size_t length = std::min<std::size_t>(data[offset], size - offset - 1);
    remote.OutputData(data + offset + 1, static_cast<u32>(length));
    offset += 1 + length;
    remote.Update(WiimoteEmu::InputSnapshot{});
  }

  Fuzz::Bytes saved = Save(remote);
  u8* ptr = saved.data();
  PointerWrap read(&ptr, saved.size(), PointerWrap::Mode::Read);
  remote.DoState(read);
  VELMORA_FUZZ_CHECK(read.IsReadMode() && ptr == saved.data() + saved.size());
  VELMORA_FUZZ_CHECK(Save(remote) == saved);
  return 0;
}
