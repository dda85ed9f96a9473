/*
 * Plays the portal's side of a USB conversation in which commands and answers travel separately. A
 * control transfer carries a lettered command, which may change the shared portal and may queue an
 * answer on the device. A later interrupt transfer takes the oldest queued answer, or a fresh slot
 * status when none waits. The portal's mutex guards slots, lights and counter; the answer queue
 * has no lock, so transfers must be submitted one at a time.
 */
#include "Core/IOS/USB/Emulated/Skylander.h"

#include <algorithm>
#include <cstring>

#include "AudioCommon/Mixer.h"
#include "AudioCommon/SoundStream.h"
#include "Common/Logging/Log.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/Emulated/FigureFile.h"
#include "Core/System.h"

namespace IOS::HLE::USB
{
namespace
{
// Returned before a completion is scheduled and before a command touches the portal or the queue,
// so a refused command leaves both as they were.
constexpr int kRefused = -4;
constexpr u8 kClassInterfaceOut = 0x21;
constexpr u8 kSetReport = 0x09;
constexpr u8 kSetIdle = 0x0A;
constexpr u8 kSetProtocol = 0x0B;

SkylanderAnswer Answer(std::initializer_list<u8> bytes)
{
  SkylanderAnswer answer{};
  std::copy(bytes.begin(), bytes.end(), answer.begin());
  return answer;
}

SkylanderPortal& Portal(const TransferCommand& message)
{
  return message.GetEmulationKernel().GetSystem().GetSkylanderPortal();
}
} // namespace

SkylanderFigure::SkylanderFigure(std::string path, const std::array<u8, kImageSize>& image)
    : m_path(std::move(path)), m_image(image)
{
}

// There is no range check here: block must be below 64, which QueryBlock has tested, and dest must
// hold 16 bytes. Block 63 covers bytes 1008 to 1023, the end of the image.
void SkylanderFigure::GetBlock(u8 block, u8* dest) const
{
  std::memcpy(dest, m_image.data() + std::size_t{block} * kBlockSize, kBlockSize);
}

void SkylanderFigure::SetBlock(u8 block, const u8* src)
{
  std::memcpy(m_image.data() + std::size_t{block} * kBlockSize, src, kBlockSize);
}

bool SkylanderFigure::Save()
{
  return SaveFigureFile(m_path, m_image.data(), m_image.size());
}

// Only the step from inactive to active announces the figures again, with the same 3 and 1 that
// PlaceFigure queues; a repeated activation leaves the queues alone.
void SkylanderPortal::Activate()
{
  std::lock_guard lock(m_mutex);
  if (!m_activated)
  {
    for (SkylanderSlot& slot : m_slots)
    {
      if ((slot.status & 1) != 0)
      {
        slot.queued_status.push(3);
        slot.queued_status.push(1);
      }
    }
  }
  m_activated = true;
}

// Sets the flag alone and queues nothing; after false, the next Activate announces the figures
// again.
void SkylanderPortal::SetActivated(bool activated)
{
  std::lock_guard lock(m_mutex);
  m_activated = activated;
}

// Takes one pending change per slot, so a newly placed figure reads 3 in one report, 1 in the
// next, and then stays 1. A call made for any purpose but a guest report would swallow a change.
SkylanderAnswer SkylanderPortal::GetStatus()
{
  std::lock_guard lock(m_mutex);
  u32 status = 0;
  // Counting down leaves slot 0 in the lowest two bits: with slot 0 at 3, slot 1 at 1 and the rest
  // at 0, the result is 1 * 4 + 3 = 7. Sixteen slots fill the 32 bits, so a status must stay
  // within 0 to 3.
  for (int i = static_cast<int>(kSlotCount) - 1; i >= 0; --i)
  {
    SkylanderSlot& slot = m_slots[i];
    if (!slot.queued_status.empty())
    {
      slot.status = slot.queued_status.front();
      slot.queued_status.pop();
    }
    status = status * 4 + slot.status;
  }
  const SkylanderAnswer answer = Answer(
      {'S', static_cast<u8>(status), static_cast<u8>(status >> 8), static_cast<u8>(status >> 16),
       static_cast<u8>(status >> 24), m_interrupt_counter, static_cast<u8>(m_activated ? 1 : 0)});
  ++m_interrupt_counter;
  return answer;
}

// Side 1 colours a and b together, which the 'C' command relies on.
void SkylanderPortal::SetLights(u8 side, u8 red, u8 green, u8 blue)
{
  std::lock_guard lock(m_mutex);
  const SkylanderLight light{red, green, blue};
  switch (side)
  {
  case 0:
    m_light_a = light;
    break;
  case 1:
    m_light_a = light;
    m_light_b = light;
    break;
  case 2:
    m_light_b = light;
    break;
  case 3:
    m_light_c = light;
    break;
  default:
    break;
  }
}

SkylanderPortal::Lights SkylanderPortal::GetLights() const
{
  std::lock_guard lock(m_mutex);
  return {m_light_a, m_light_b, m_light_c};
}

// The second byte tells the outcome: slot | 0x10 when the block was read (0x13 for slot 3), else
// 0x01 with the data left zero. An out-of-range slot or block gives an answer of zeros without
// even the letter.
SkylanderAnswer SkylanderPortal::QueryBlock(u8 slot, u8 block)
{
  if (block >= SkylanderFigure::kBlockCount || slot >= kSlotCount)
    return {};
  std::lock_guard lock(m_mutex);
  SkylanderAnswer answer = Answer({'Q', 0x01, block});
  const SkylanderSlot& target = m_slots[slot];
  // PlaceFigure swaps the figure at once, but the status follows only in GetStatus. A new figure
  // is thus unreadable until its arrival is reported, and a removed one can still have bit 0 set
  // with no figure behind it.
  if ((target.status & 1) != 0 && target.figure != nullptr)
  {
    answer[1] = slot | 0x10;
    target.figure->GetBlock(block, answer.data() + 3);
  }
  return answer;
}

// data must point to 16 bytes. The lock is held while the file is saved, so a status report waits
// for the disk.
SkylanderAnswer SkylanderPortal::WriteBlock(u8 slot, u8 block, const u8* data)
{
  if (block >= SkylanderFigure::kBlockCount || slot >= kSlotCount)
    return {};
  std::lock_guard lock(m_mutex);
  SkylanderAnswer answer = Answer({'W', 0x01, block});
  SkylanderSlot& target = m_slots[slot];
  if (target.figure != nullptr)
  {
    // The image keeps the change even when the file cannot take it; the guest is told the write
    // failed, and the next write saves the whole image again.
    target.figure->SetBlock(block, data);
    if (target.figure->Save())
      answer[1] = slot | 0x10;
    else
      ERROR_LOG_FMT(IOS_USB, "Skylander write of slot {} block {} failed", slot, block);
  }
  return answer;
}

// Takes ownership of the figure; null empties the slot.
void SkylanderPortal::PlaceFigure(u8 slot, std::unique_ptr<SkylanderFigure> figure)
{
  if (slot >= kSlotCount)
    return;
  std::lock_guard lock(m_mutex);
  SkylanderSlot& target = m_slots[slot];
  const bool present = figure != nullptr;
  target.figure = std::move(figure);
  // Changes not yet reported are dropped, so the guest's next reports lead straight to the new
  // state.
  target.queued_status = {};
  if (present)
  {
    target.queued_status.push(3);
    target.queued_status.push(1);
  }
  else
  {
    // Bit 0 is already clear in 2, so the slot counts as empty from the first report on.
    target.queued_status.push(2);
    target.queued_status.push(0);
  }
}

SkylanderUSB::SkylanderUSB()
{
  // The casts widen the 16-bit ids before the shift; the result is 0x143001500901.
  m_id = u64{kVendorId} << 32 | u64{kProductId} << 16 | 0x0901;
}

SkylanderUSB::~SkylanderUSB() = default;

DeviceDescriptor SkylanderUSB::GetDeviceDescriptor() const
{
  return {0x12, 0x01, 0x0200, 0, 0, 0, 0x40, m_vid, m_pid, 0x0100, 1, 2, 0, 1};
}

std::vector<ConfigDescriptor> SkylanderUSB::GetConfigurations() const
{
  // The total length 0x29 is 41 bytes: 9 for the configuration, 9 for the interface, 9 for the HID
  // descriptor and 7 for each of two endpoints.
  return {{9, 2, 0x0029, 1, 1, 0, 0x80, 0xFA}};
}

std::vector<InterfaceDescriptor> SkylanderUSB::GetInterfaces(u8) const
{
  return {{9, 4, 0, 0, 2, 3, 0, 0, 0}};
}

std::vector<EndpointDescriptor> SkylanderUSB::GetEndpoints(u8, u8, u8) const
{
  return {{7, 5, 0x81, 3, 0x40, 1}, {7, 5, 0x02, 3, 0x40, 1}};
}

bool SkylanderUSB::Attach()
{
  m_attached = true;
  return true;
}

bool SkylanderUSB::AttachAndChangeInterface(u8 usb_interface)
{
  Attach();
  m_active_interface = usb_interface;
  return true;
}

int SkylanderUSB::CancelTransfer(u8 endpoint)
{
  INFO_LOG_FMT(IOS_USB, "[{:04x}:{:04x} {}] Cancelling transfers (endpoint {:#x})", m_vid, m_pid,
               m_active_interface, endpoint);
  return kUSBSuccess;
}

int SkylanderUSB::ChangeInterface(u8 usb_interface)
{
  m_active_interface = usb_interface;
  return kUSBSuccess;
}

int SkylanderUSB::GetNumberOfAltSettings(u8)
{
  return 0;
}

int SkylanderUSB::SetAltSetting(u8)
{
  return 0;
}

int SkylanderUSB::SubmitTransfer(std::unique_ptr<CtrlMessage> message)
{
  if (!message->IsValid())
    return kUSBInvalid;
  return SubmitCtrlTransfer(std::move(message));
}

int SkylanderUSB::SubmitTransfer(std::unique_ptr<BulkMessage>)
{
  return kUSBSuccess;
}

int SkylanderUSB::SubmitTransfer(std::unique_ptr<IntrMessage> message)
{
  if (!message->IsValid())
    return kUSBInvalid;
  return SubmitIntrTransfer(std::move(message));
}

int SkylanderUSB::SubmitTransfer(std::unique_ptr<IsoMessage>)
{
  return kUSBSuccess;
}

int SkylanderUSB::SubmitCtrlTransfer(std::unique_ptr<CtrlMessage> message)
{
  if (message->request_type != kClassInterfaceOut)
    return kRefused;
  switch (message->request)
  {
  case kSetIdle:
  case kSetProtocol:
  {
    const std::vector<u8> zeros(message->length, 0);
    message->FillBuffer(zeros.data(), message->length);
    message->ScheduleTransferCompletion(8, kControlUs);
    return kUSBSuccess;
  }
  case kSetReport:
    break;
  default:
    ERROR_LOG_FMT(IOS_USB, "Unhandled Request {}", message->request);
    return kRefused;
  }

  // A length of zero is refused along with an unmapped address, so d[0] exists below.
  const u16 length = message->length;
  const u8* data = length == 0
                       ? nullptr
                       : message->GetMemory().FindPointerForRange(message->data_address, length);
  if (data == nullptr)
  {
    ERROR_LOG_FMT(IOS_USB, "Skylander command invalid");
    return kRefused;
  }
  const std::vector<u8> d(data, data + length);
  SkylanderPortal& portal = Portal(*message);
  // The command echoed back, zero-filled to its length.
  std::vector<u8> echo = d;
  // Lengths must match exactly, and the test comes before any index past d[0], which keeps those
  // reads inside the copy.
  const auto need = [length](u16 wanted) { return length == wanted; };
  switch (d[0])
  {
  case 'A':
    if (!need(2))
      return kRefused;
    portal.Activate();
    m_queries.push_back(Answer({'A', d[1], 0xFF, 0x77}));
    break;
  case 'C':
    if (!need(4))
      return kRefused;
    portal.SetLights(1, d[1], d[2], d[3]);
    break;
  case 'J':
    if (!need(7))
      return kRefused;
    portal.SetLights(d[1], d[2], d[3], d[4]);
    m_queries.push_back(Answer({'J'}));
    break;
  case 'L':
    if (!need(5))
      return kRefused;
    portal.SetLights(d[1] == 2 ? 4 : d[1], d[2], d[3], d[4]);
    break;
  case 'M':
    if (!need(2))
      return kRefused;
    m_queries.push_back(Answer({'M', d[1], 0x00, 0x19}));
    break;
  // The mask drops the 0x10 that answers carry, so 0x13 means slot 3. The slot is then below 16,
  // and only the block can be out of range.
  case 'Q':
    if (!need(3))
      return kRefused;
    m_queries.push_back(portal.QueryBlock(d[1] & 0x0F, d[2]));
    break;
  case 'R':
    if (!need(2))
      return kRefused;
    m_queries.push_back(Answer({'R', 0x02, 0x1B}));
    echo = {'R', 0x00};
    break;
  // Queues nothing: once the queue is empty, an interrupt transfer reports the slot status
  // unasked.
  case 'S':
    if (!need(1))
      return kRefused;
    break;
  case 'V':
    if (!need(4))
      return kRefused;
    break;
  // The 19 bytes are the letter, the slot, the block number and 16 bytes of data.
  case 'W':
    if (!need(19))
      return kRefused;
    m_queries.push_back(portal.WriteBlock(d[1] & 0x0F, d[2], d.data() + 3));
    break;
  default:
    ERROR_LOG_FMT(IOS_USB, "Unhandled Skylander Portal Query: {}", static_cast<char>(d[0]));
    return kRefused;
  }
  echo.resize(length, 0);
  message->FillBuffer(echo.data(), length);
  message->ScheduleTransferCompletion(8 + length, kControlUs);
  return kUSBSuccess;
}

int SkylanderUSB::SubmitIntrTransfer(std::unique_ptr<IntrMessage> message)
{
  const u32 length = message->length;
  const u8* data = length == 0
                       ? nullptr
                       : message->GetMemory().FindPointerForRange(message->data_address, length);
  if (data == nullptr)
  {
    ERROR_LOG_FMT(IOS_USB, "Skylander command invalid");
    return kRefused;
  }

  // The length, not the endpoint, tells speaker audio from a request for an answer. The limit of
  // 64 bytes keeps count within the 32 samples of the array.
  if (length > 32 && length <= 64)
  {
    std::array<s16, 32> samples{};
    const std::size_t count = length / 2;
    for (std::size_t i = 0; i < count; ++i)
      samples[i] = static_cast<s16>(data[i * 2] | data[i * 2 + 1] << 8);
    // Without a stream or mixer the samples are dropped, yet the transfer still completes.
    SoundStream* stream = message->GetEmulationKernel().GetSystem().GetSoundStream();
    if (stream != nullptr && stream->GetMixer() != nullptr)
      stream->GetMixer()->PushPortalSamples(samples.data(), count);
    message->ScheduleTransferCompletion(static_cast<s32>(length), 0);
    return kUSBSuccess;
  }

  SkylanderAnswer answer;
  u32 delay = kStatusUs;
  // While answers wait, GetStatus is not called, so slot changes and the counter hold still until
  // the queue is drained.
  if (!m_queries.empty())
  {
    answer = m_queries.front();
    m_queries.pop_front();
    delay = kAnswerUs;
  }
  else
  {
    answer = Portal(*message).GetStatus();
  }
  // The longest answer, a block read, uses 3 + 16 = 19 bytes, so the first 32 of the 64 hold
  // everything.
  message->FillBuffer(answer.data(), std::min<u32>(length, 32));
  message->ScheduleTransferCompletion(32, delay);
  return kUSBSuccess;
}
} // namespace IOS::HLE::USB
