#include "Core/IOS/USB/Emulated/Infinity.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Common/Logging/Log.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/Emulated/FigureFile.h"
#include "Core/System.h"

namespace IOS::HLE::USB
{
namespace
{
constexpr int kRefused = -4;
// The generator's fixed initial value of its first word.
constexpr u32 kGeneratorInitial = 0xF1EA5EED;

// An answer: 0xAA, the count from the sequence number to the checksum, the sequence number, the
// bytes, and the low byte of the sum of everything before the checksum.
InfinityReport MakeAnswer(u8 sequence, const u8* bytes, std::size_t size)
{
  InfinityReport answer{};
  answer[0] = 0xAA;
  answer[1] = static_cast<u8>(size + 1);
  answer[2] = sequence;
  std::copy(bytes, bytes + size, answer.begin() + 3);
  u8 sum = 0;
  for (std::size_t i = 0; i < size + 3; ++i)
    sum += answer[i];
  answer[size + 3] = sum;
  return answer;
}

u8 PositionCode(std::size_t position)
{
  if (position == 0)
    return 0x10;
  return position <= 3 ? 0x20 : 0x30;
}
} // namespace

InfinityBase::InfinityBase() = default;

InfinityFigure* InfinityBase::GetFigureByOrder(u8 order)
{
  for (InfinityFigure& figure : m_figures)
  {
    if (figure.order == order)
      return &figure;
  }
  ERROR_LOG_FMT(IOS_USB, "Unable to find Disney Figure requested by game (order {:#04x})", order);
  return nullptr;
}

u32 InfinityBase::Step(std::array<u32, 4>& state)
{
  auto& [a, b, c, d] = state;
  const u32 e = a - std::rotl(b, 27);
  a = b ^ std::rotl(c, 17);
  b = c + d;
  c = d + e;
  d = e + a;
  return d;
}

void InfinityBase::DescrambleAndSeed(u64 scrambled)
{
  std::lock_guard lock(m_mutex);
  u32 seed = 0;
  for (int j = 0; j < 64; ++j)
  {
    if ((m_protocol.mask >> (63 - j) & 1) != 0)
      seed = seed << 1 | static_cast<u32>(scrambled >> j & 1);
  }
  m_state = {kGeneratorInitial, seed, seed, seed};
  for (u32 i = 0; i < m_protocol.warm_up; ++i)
    Step(m_state);
}

u64 InfinityBase::GetNextAndScramble()
{
  std::lock_guard lock(m_mutex);
  const u32 r = Step(m_state);
  u64 result = 0;
  int next = 0;
  for (int k = 0; k < 64; ++k)
  {
    result <<= 1;
    if ((m_protocol.mask >> k & 1) != 0)
      result |= r >> next++ & 1;
  }
  return result;
}

std::array<u32, 4> InfinityBase::GetGeneratorState() const
{
  return m_state;
}

std::vector<u8> InfinityBase::ListFigures()
{
  std::lock_guard lock(m_mutex);
  std::vector<u8> bytes;
  for (std::size_t position = 0; position < kPositionCount; ++position)
  {
    if (!m_figures[position].present)
      continue;
    bytes.push_back(static_cast<u8>(PositionCode(position) + m_figures[position].order));
    bytes.push_back(0x09);
  }
  return bytes;
}

std::optional<u8> InfinityBase::ImageBlock(u8 block)
{
  const u8 image_block = block == 0 ? 1 : static_cast<u8>(block * 4);
  if (image_block >= InfinityFigure::kBlockCount)
    return std::nullopt;
  return image_block;
}

std::array<u8, 16> InfinityBase::QueryBlock(u8 order, u8 block)
{
  std::lock_guard lock(m_mutex);
  std::array<u8, 16> bytes{};
  const InfinityFigure* figure = GetFigureByOrder(order);
  const std::optional<u8> image_block = ImageBlock(block);
  if (figure != nullptr && figure->present && image_block)
  {
    std::memcpy(bytes.data(), figure->image.data() + *image_block * InfinityFigure::kBlockSize,
                bytes.size());
  }
  return bytes;
}

bool InfinityBase::WriteBlock(u8 order, u8 block, const u8* data)
{
  std::lock_guard lock(m_mutex);
  InfinityFigure* figure = GetFigureByOrder(order);
  const std::optional<u8> image_block = ImageBlock(block);
  if (figure == nullptr || !figure->present || !image_block)
    return true;
  std::memcpy(figure->image.data() + *image_block * InfinityFigure::kBlockSize, data,
              InfinityFigure::kBlockSize);
  return SaveFigureFile(figure->path, figure->image.data(), figure->image.size());
}

std::array<u8, 7> InfinityBase::GetFigureIdentifier(u8 order)
{
  std::lock_guard lock(m_mutex);
  std::array<u8, 7> bytes{};
  const InfinityFigure* figure = GetFigureByOrder(order);
  if (figure != nullptr && figure->present)
    std::copy_n(figure->image.begin(), bytes.size(), bytes.begin());
  return bytes;
}

std::optional<InfinityReport> InfinityBase::PopFigureChange()
{
  std::lock_guard lock(m_mutex);
  if (m_figure_changes.empty())
    return std::nullopt;
  const InfinityReport report = m_figure_changes.front();
  m_figure_changes.pop_front();
  return report;
}

void InfinityBase::PlaceFigure(u8 position, const InfinityFigure& figure)
{
  std::lock_guard lock(m_mutex);
  if (position < kPositionCount)
    m_figures[position] = figure;
}

void InfinityBase::QueueFigureChange(const InfinityReport& report)
{
  std::lock_guard lock(m_mutex);
  m_figure_changes.push_back(report);
}

void InfinityBase::SetProtocol(const InfinityProtocol& protocol)
{
  std::lock_guard lock(m_mutex);
  m_protocol = protocol;
}

InfinityUSB::InfinityUSB()
{
  m_id = u64{kVendorId} << 32 | u64{kProductId} << 16 | 0x0901;
}

InfinityUSB::~InfinityUSB() = default;

DeviceDescriptor InfinityUSB::GetDeviceDescriptor() const
{
  return {0x12, 0x01, 0x0200, 0, 0, 0, 0x20, m_vid, m_pid, 0x0200, 1, 2, 3, 1};
}

std::vector<ConfigDescriptor> InfinityUSB::GetConfigurations() const
{
  return {{9, 2, 0x0029, 1, 1, 0, 0x80, 0xFA}};
}

std::vector<InterfaceDescriptor> InfinityUSB::GetInterfaces(u8) const
{
  return {{9, 4, 0, 0, 2, 3, 0, 0, 0}};
}

std::vector<EndpointDescriptor> InfinityUSB::GetEndpoints(u8, u8, u8) const
{
  return {{7, 5, 0x81, 3, 0x20, 1}, {7, 5, 0x01, 3, 0x20, 1}};
}

bool InfinityUSB::Attach()
{
  m_attached = true;
  return true;
}

bool InfinityUSB::AttachAndChangeInterface(u8 usb_interface)
{
  Attach();
  m_active_interface = usb_interface;
  return true;
}

int InfinityUSB::CancelTransfer(u8 endpoint)
{
  INFO_LOG_FMT(IOS_USB, "[{:04x}:{:04x} {}] Cancelling transfers (endpoint {:#x})", m_vid, m_pid,
               m_active_interface, endpoint);
  return kUSBSuccess;
}

int InfinityUSB::ChangeInterface(u8 usb_interface)
{
  m_active_interface = usb_interface;
  return kUSBSuccess;
}

int InfinityUSB::GetNumberOfAltSettings(u8)
{
  return 0;
}

int InfinityUSB::SetAltSetting(u8)
{
  return 0;
}

int InfinityUSB::SubmitTransfer(std::unique_ptr<CtrlMessage>)
{
  return kUSBSuccess;
}

int InfinityUSB::SubmitTransfer(std::unique_ptr<BulkMessage>)
{
  return kUSBSuccess;
}

int InfinityUSB::SubmitTransfer(std::unique_ptr<IntrMessage> message)
{
  if (!message->IsValid())
    return kUSBInvalid;
  return SubmitIntrTransfer(std::move(message));
}

int InfinityUSB::SubmitTransfer(std::unique_ptr<IsoMessage>)
{
  return kUSBSuccess;
}

void InfinityUSB::Deliver(const IntrMessage& read, const InfinityReport& answer)
{
  read.FillBuffer(answer.data(), static_cast<u32>(answer.size()));
  read.ScheduleTransferCompletion(static_cast<s32>(answer.size()), kReadUs);
}

InfinityReport InfinityUSB::Answer(InfinityBase& base, const u8* report)
{
  const u8 command = report[2];
  const u8 sequence = report[3];
  const u8 none[1] = {};
  switch (command)
  {
  case 0x80:
  {
    const InfinityProtocol& protocol = base.GetProtocol();
    if (!protocol.known)
    {
      static bool logged = false;
      if (!logged)
        ERROR_LOG_FMT(IOS_USB, "Infinity Base identification unknown; answering with zeros");
      logged = true;
    }
    return MakeAnswer(0x00, protocol.identification.data(), protocol.identification.size());
  }
  case 0x81:
  {
    u64 scrambled = 0;
    for (int i = 4; i < 12; ++i)
      scrambled = scrambled << 8 | report[i];
    base.DescrambleAndSeed(scrambled);
    return MakeAnswer(sequence, none, 0);
  }
  case 0x83:
  {
    const u64 value = base.GetNextAndScramble();
    u8 bytes[8];
    for (int i = 0; i < 8; ++i)
      bytes[i] = static_cast<u8>(value >> (56 - 8 * i));
    return MakeAnswer(sequence, bytes, sizeof(bytes));
  }
  case 0x90:
  case 0x92:
  case 0x93:
  case 0x95:
  case 0x96:
  case 0xB5:
    return MakeAnswer(sequence, none, 0);
  case 0xA1:
  {
    const std::vector<u8> bytes = base.ListFigures();
    return MakeAnswer(sequence, bytes.data(), bytes.size());
  }
  case 0xA2:
  {
    u8 bytes[17]{};
    const std::array<u8, 16> block = base.QueryBlock(report[4], report[5]);
    std::copy(block.begin(), block.end(), bytes + 1);
    return MakeAnswer(sequence, bytes, sizeof(bytes));
  }
  case 0xA3:
  {
    if (!base.WriteBlock(report[4], report[5], report + 7))
      ERROR_LOG_FMT(IOS_USB, "Infinity Base write of block {} failed", report[5]);
    const u8 bytes[1] = {0x00};
    return MakeAnswer(sequence, bytes, sizeof(bytes));
  }
  case 0xB4:
  {
    u8 bytes[8]{};
    const std::array<u8, 7> identifier = base.GetFigureIdentifier(report[4]);
    std::copy(identifier.begin(), identifier.end(), bytes + 1);
    return MakeAnswer(sequence, bytes, sizeof(bytes));
  }
  default:
    ERROR_LOG_FMT(IOS_USB, "Unhandled Infinity Base Command: {}", command);
    return {};
  }
}

int InfinityUSB::SubmitIntrTransfer(std::unique_ptr<IntrMessage> message)
{
  const u8* data = message->length != 32
                       ? nullptr
                       : message->GetMemory().FindPointerForRange(message->data_address, 32);
  if (data == nullptr)
  {
    ERROR_LOG_FMT(IOS_USB, "Infinity Base command invalid");
    return kRefused;
  }
  InfinityBase& base = message->GetEmulationKernel().GetSystem().GetInfinityBase();
  switch (data[0])
  {
  case 0x00:
    m_pending_reads.push_back(std::move(message));
    break;
  case 0xAA:
  case 0xAB:
    if (const std::optional<InfinityReport> change = base.PopFigureChange())
    {
      Deliver(*message, *change);
    }
    else if (!m_answers.empty())
    {
      Deliver(*message, m_answers.front());
      m_answers.pop_front();
    }
    else
    {
      m_pending_reads.push_back(std::move(message));
    }
    break;
  case 0xFF:
  {
    std::array<u8, 32> report;
    std::copy_n(data, report.size(), report.begin());
    const InfinityReport answer = Answer(base, report.data());
    message->ScheduleTransferCompletion(32, kCommandUs);
    if (!m_pending_reads.empty())
    {
      Deliver(*m_pending_reads.front(), answer);
      m_pending_reads.pop_front();
    }
    else
    {
      m_answers.push_back(answer);
    }
    break;
  }
  default:
    // Neither a command nor a read: never answered.
    break;
  }
  return kUSBSuccess;
}
} // namespace IOS::HLE::USB
