/*
 * Passes the low word through unmasked and reports new data whatever the base poll returned.
 */
#include "Core/HW/SI/SI_DeviceKonga.h"

namespace SerialInterface
{
PollResult CSIDevice_Konga::GetData(u32& hi, u32& low)
{
  CSIDevice_GCController::GetData(hi, low);
  hi &= kHighWordMask;
  return PollResult::NewData;
}
} // namespace SerialInterface
