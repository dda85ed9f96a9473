#pragma once

#include "Core/HW/SI/SI_Device.h"
#include "InputCommon/GCPadStatus.h"

namespace SerialInterface
{
// The standard GameCube controller (and the base of its relatives): identifies itself, reports
// its origin, answers each poll with the pad's state in the analog mode the guest chose, drives
// the rumble motor and watches the two held-button combinations.
class CSIDevice_GCController : public ISIDevice
{
public:
  static constexpr u32 kControllerID = 0x09000000;
  // Button-word bits the controller adds itself.
  static constexpr u16 kUseOrigin = 0x0080;
  static constexpr u16 kGetOrigin = 0x2000;

  // A combination held for more than three seconds.
  enum class Combo : u32
  {
    None = 0,
    Origin = 1,
    Reset = 2,
  };

  // The neutral position the origin commands report.
  struct Origin
  {
    u16 button = 0;
    u8 stick_x = GCPadStatus::kMainStickCenter;
    u8 stick_y = GCPadStatus::kMainStickCenter;
    u8 substick_x = GCPadStatus::kCStickCenter;
    u8 substick_y = GCPadStatus::kCStickCenter;
    u8 trigger_left = 0;
    u8 trigger_right = 0;
    u8 spare_0 = 0;
    u8 spare_1 = 0;
  };

  CSIDevice_GCController(Core::System& system, SIDeviceType device, int device_number);

  int RunBuffer(u8* buffer, int request_length) override;
  PollResult GetData(u32& hi, u32& low) override;
  void SendCommand(u32 command, u8 poll) override;
  void DoState(PointerWrap& p) override;

  virtual GCPadStatus ReadPadStatus();
  virtual u32 BuildHighWord(const GCPadStatus& pad);
  virtual Combo CheckHeldCombos(const GCPadStatus& pad);

  // Sends a rumble strength to the local pad, through the USB adapter when that pad's port
  // holds one, else to the emulated pad.
  static void RouteRumble(int local_pad, double strength, SIDeviceType type);

  u8 GetAnalogMode() const { return m_analog_mode; }
  const Origin& GetOrigin() const { return m_origin; }

protected:
  // The low poll word in the layout of the analog mode; modes above 7 leave it as it is.
  static void BuildLowWord(const GCPadStatus& pad, u8 mode, u32& low);
  // Netplay's pad for this port, or the movie's replacement; a recording movie keeps it.
  void ApplyNetplayAndMovie(GCPadStatus& pad);
  void StoreOrigin(const GCPadStatus& pad);
  // The rumble strength for the local pad that drives this port (none when netplay gives the
  // port to another player).
  void Rumble(double strength);
  void SetAnalogMode(u8 mode);

private:
  void WriteOrigin(u8* buffer) const;

  Origin m_origin;
  u8 m_analog_mode = 3;
  u64 m_combo_start = 0;
  Combo m_last_combo = Combo::None;
};
} // namespace SerialInterface
