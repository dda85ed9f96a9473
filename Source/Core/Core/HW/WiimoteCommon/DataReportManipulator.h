#pragma once

#include <memory>

#include "Common/CommonTypes.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"

namespace WiimoteCommon
{
// True for the data report modes 0x30-0x37 and 0x3d-0x3f.
bool IsValidReportMode(u8 mode);

// Reads and writes the parts of one data report's payload (the bytes after the id) without the
// caller knowing the mode's layout. A mode without a part answers false, null or 0 for it and
// ignores writes to it.
class DataReportManipulator
{
public:
  explicit DataReportManipulator(u8* payload) : m_payload(payload) {}
  virtual ~DataReportManipulator() = default;

  virtual bool HasCore() const = 0;
  virtual bool HasAccel() const = 0;
  virtual void GetCoreButtons(u16& buttons) const = 0;
  virtual void GetAccelData(WiimoteEmu::AccelData& accel) const = 0;
  virtual void SetCoreButtons(u16 buttons) = 0;
  virtual void SetAccelData(const WiimoteEmu::AccelData& accel) = 0;
  virtual const u8* GetIRDataPtr() const = 0;
  virtual u8* GetIRDataPtr() = 0;
  virtual u32 GetIRDataSize() const = 0;
  // Where the mode's IR bytes start within the camera's 36 bytes of object data.
  virtual u32 GetIRDataFormatOffset() const = 0;
  // 0 none, 1 basic, 2 extended, 3 and 4 the two halves of full.
  virtual u8 GetIRReportFormat() const = 0;
  virtual const u8* GetExtDataPtr() const = 0;
  virtual u8* GetExtDataPtr() = 0;
  virtual u32 GetExtDataSize() const = 0;
  virtual u32 GetDataSize() const = 0;

  bool HasIR() const { return GetIRDataSize() != 0; }
  bool HasExt() const { return GetExtDataSize() != 0; }

protected:
  u8* const m_payload;
};

// Null, with an assertion alert, for a mode that is not a data report mode.
std::unique_ptr<DataReportManipulator> MakeDataReportManipulator(u8 mode, u8* payload);
} // namespace WiimoteCommon
