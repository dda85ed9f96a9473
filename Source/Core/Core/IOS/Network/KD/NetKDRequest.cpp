#include "Core/IOS/Network/KD/NetKDRequest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "Common/BigEndian.h"
#include "Common/Crypto/AES.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Logging/Log.h"
#include "Common/Math/Random.h"
#include "Common/Network/HttpRequest.h"
#include "Common/Text/SettingsHandler.h"
#include "Common/Text/StringUtil.h"
#include "Common/Thread/Thread.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Network/KD/KDOutput.h"
#include "Core/IOS/Network/KD/Mail/MailCheckKey.h"
#include "Core/IOS/Network/KD/Mail/MailParser.h"
#include "Core/IOS/Network/KD/NWC24UserId.h"
#include "Core/IOS/Network/KD/NetKDTime.h"
#include "Core/IOS/Network/KD/VFF/VFFUtil.h"
#include "Core/IOS/Network/KD/WC24File.h"
#include "Core/IOS/Network/Socket.h"
#include "Core/IOS/Network/WC24PatchList.h"
#include "Core/System.h"

namespace IOS::HLE
{
namespace
{
enum : u32
{
  IOCTL_NWC24_SUSPEND_SCHEDULER = 1,
  IOCTL_NWC24_EXEC_TRY_SUSPEND_SCHEDULER = 2,
  IOCTL_NWC24_EXEC_RESUME_SCHEDULER = 3,
  IOCTL_NWC24_KD_GET_TIME_TRIGGERS = 4,
  IOCTL_NWC24_STARTUP_SOCKET = 6,
  IOCTL_NWC24_CLEANUP_SOCKET = 7,
  IOCTL_NWC24_LOCK_SOCKET = 8,
  IOCTL_NWC24_UNLOCK_SOCKET = 9,
  IOCTL_NWC24_CHECK_MAIL_NOW = 10,
  IOCTL_NWC24_SEND_MAIL_NOW = 11,
  IOCTL_NWC24_SAVE_MAIL_NOW = 13,
  IOCTL_NWC24_DOWNLOAD_NOW_EX = 14,
  IOCTL_NWC24_REQUEST_GENERATED_USER_ID = 15,
  IOCTL_NWC24_REQUEST_REGISTER_USER_ID = 16,
  IOCTL_NWC24_GET_SCHEDULER_STAT = 30,
  IOCTL_NWC24_REQUEST_SHUTDOWN = 40,
};

// Words of the statistics block.
constexpr u32 kWordLastError = 2;
constexpr u32 kWordErrorCount = 5;
constexpr u32 kWordTask = 4;
constexpr u32 kWordChecks = 11;
constexpr u32 kWordSends = 14;
// What word 4 reads while a task runs.
constexpr u32 kTaskCheckingMail = 2;
constexpr u32 kTaskSendingMail = 5;

constexpr u64 kSystemMenuTitleId = 0x0000000100000002;
constexpr u8 kScheduledMailTask = 0;
constexpr u8 kScheduledDownloadTask = 1;
// The account service's reply code for a registration that succeeded.
constexpr s32 kCgiSuccess = 100;
constexpr size_t kMlchkidLength = 32;

// The fixed codes the registration paths store.
constexpr s32 kGenerateFailed = -101203;
constexpr s32 kRegisterFileOpen = -101216;
constexpr s32 kRegisterFileRead = -101218;
constexpr s32 kRegisterServerError = -101232;
constexpr s32 kRegisterNoUserId = -101234;
constexpr s32 kRegisterAlreadyRegistered = -101236;
// The fixed codes of the mail and download tasks.
constexpr s32 kCheckMailDisabled = -102214;
constexpr s32 kMailTooLarge = -105072;
constexpr s32 kMailUnreadable = -105071;
constexpr s32 kMailCodeUnreadable = -109968;
constexpr s32 kDownloadBroken = -107214;
constexpr s32 kDownloadIndexOutOfRange = -107203;
constexpr s32 kDownloadNotFound = -107213;
constexpr s32 kDownloadBadURL = -107232;
// What the scheduled download waits when no entry is due, in minutes.
constexpr u32 kIdleDownloadSpan = 11;
// Downloads on the guest's request that name subtasks.
constexpr u32 kDownloadSubtasksFlag = 4;
// A signed download starts with this header; its IV field is at 48.
constexpr size_t kSignedHeaderSize = 320;
constexpr size_t kSignedHeaderIVOffset = 48;
constexpr u32 kMailCheckSuccess = 100;

struct CodeName
{
  std::string_view name;
  u8 code;
};
constexpr u8 kUnknownCode = 7;
constexpr std::array<CodeName, 13> kAreaCodes{{
    {"JPN", 0},
    {"USA", 1},
    {"EUR", 2},
    {"AUS", 2},
    {"BRA", 1},
    {"TWN", 3},
    {"ROC", 3},
    {"KOR", 4},
    {"HKG", 5},
    {"ASI", 5},
    {"LTN", 1},
    {"SAF", 2},
    {"CHN", 6},
}};
constexpr std::array<CodeName, 4> kModelCodes{{
    {"RVL", 1},
    {"RVT", 0},
    {"RVV", 0},
    {"RVD", 2},
}};

template <size_t N> u8 LookUpCode(const std::array<CodeName, N>& table, std::string_view name)
{
  const auto it =
      std::find_if(table.begin(), table.end(), [&](const CodeName& e) { return e.name == name; });
  return it != table.end() ? it->code : kUnknownCode;
}

// The formula of each kind, on wrapping 32-bit values.
s32 StoredCode(NetKDRequestDevice::ErrorKind kind, s32 code)
{
  using Kind = NetKDRequestDevice::ErrorKind;
  const u32 value = static_cast<u32>(code);
  const auto minus = [](u32 a, u32 b) { return static_cast<s32>(a - b); };
  switch (kind)
  {
  case Kind::Account:
    return minus(value, 101200);
  case Kind::Download:
    return minus(value, 107200);
  case Kind::DownloadClient:
    return minus(value, 107300);
  case Kind::DownloadServer:
    return minus(static_cast<u32>(-117000), value);
  case Kind::CheckMail:
    return minus(value, 102200);
  case Kind::SendMail:
    return minus(value, 105000);
  case Kind::CgiReply:
    return minus(static_cast<u32>(-110000), value);
  }
  return code;
}

// A client that aborts a transfer whose body grows past the device's bound.
std::unique_ptr<Common::HttpRequest> MakeHttpClient(const NetKDRequestTiming& timing)
{
  const s64 limit = static_cast<s64>(timing.max_reply_size);
  return std::make_unique<Common::HttpRequest>(
      timing.http_timeout, [limit](s64 download_total, s64 download_now, s64, s64)
      { return download_total <= limit && download_now <= limit; });
}

u64 Scramble(u64 value)
{
  using namespace NWC24::UserId;
  value ^= kFirstMask;
  value = (value >> 10) | ((value & 0x3FF) << 43);
  u64 bytes_out = 0;
  for (u32 i = 0; i < 6; ++i)
  {
    const u8 byte = static_cast<u8>(value >> (8 * kBytePermutation[i]));
    const u8 replaced = static_cast<u8>(kNibbleTable[byte >> 4] << 4 | kNibbleTable[byte & 0xF]);
    bytes_out |= u64(replaced) << (8 * i);
  }
  value = (value & ~((u64(1) << 48) - 1)) | bytes_out;
  value = ((value << 1) | (value >> 52)) & kIdMask;
  value ^= kSecondMask;
  return value & kIdMask;
}
} // namespace

const NetKDRequestDevice::IOCtlEntry NetKDRequestDevice::kIOCtlTable[] = {
    {IOCTL_NWC24_SUSPEND_SCHEDULER, &NetKDRequestDevice::HandleSuspendScheduler, false},
    {IOCTL_NWC24_EXEC_TRY_SUSPEND_SCHEDULER, &NetKDRequestDevice::HandleExecTrySuspendScheduler,
     false},
    {IOCTL_NWC24_EXEC_RESUME_SCHEDULER, &NetKDRequestDevice::HandleExecResumeScheduler, false},
    {IOCTL_NWC24_KD_GET_TIME_TRIGGERS, &NetKDRequestDevice::HandleGetTimeTriggers, false},
    {IOCTL_NWC24_STARTUP_SOCKET, &NetKDRequestDevice::HandleStartupSocket, false},
    {IOCTL_NWC24_CLEANUP_SOCKET, &NetKDRequestDevice::HandleCleanupSocket, false},
    {IOCTL_NWC24_LOCK_SOCKET, &NetKDRequestDevice::HandleLockSocket, false},
    {IOCTL_NWC24_UNLOCK_SOCKET, &NetKDRequestDevice::HandleUnlockSocket, false},
    {IOCTL_NWC24_CHECK_MAIL_NOW, &NetKDRequestDevice::HandleCheckMailNow, true},
    {IOCTL_NWC24_SEND_MAIL_NOW, &NetKDRequestDevice::HandleSendMailNow, true},
    {IOCTL_NWC24_SAVE_MAIL_NOW, &NetKDRequestDevice::HandleSaveMailNow, false},
    {IOCTL_NWC24_DOWNLOAD_NOW_EX, &NetKDRequestDevice::HandleDownloadNowEx, true},
    {IOCTL_NWC24_REQUEST_GENERATED_USER_ID, &NetKDRequestDevice::HandleRequestGeneratedUserId,
     false},
    {IOCTL_NWC24_REQUEST_REGISTER_USER_ID, &NetKDRequestDevice::HandleRequestRegisterUserId, true},
    {IOCTL_NWC24_GET_SCHEDULER_STAT, &NetKDRequestDevice::HandleGetSchedulerStat, false},
    {IOCTL_NWC24_REQUEST_SHUTDOWN, &NetKDRequestDevice::HandleRequestShutdown, false},
};

NetKDRequestDevice::NetKDRequestDevice(EmulationKernel& ios, const std::string& device_name,
                                       const std::shared_ptr<NetKDTimeDevice>& time_device,
                                       Timing timing)
    : Device(ios, device_name), m_config(ios.GetFS()), m_dl_list(ios.GetFS()),
      m_send_list(ios.GetFS()), m_friend_list(ios.GetFS()), m_time_device(time_device),
      m_timing(std::move(timing)), m_request_http(MakeHttpClient(m_timing)),
      m_scheduler_http(MakeHttpClient(m_timing))
{
  Common::PutBE32(m_statistics.data() + 4, 0xFFFFFFFF);
  m_work_queue.Reset("WiiConnect24 Worker",
                     [this](AsyncRequest request) { RunAsyncRequest(std::move(request)); });
  m_mail_enabled = !ios.GetIOSC().IsUsingDefaultId() && !m_send_list.IsDisabled();
  m_scheduler_work_queue.Reset("WiiConnect24 Scheduler Worker",
                               [](const std::function<void()>& task) { task(); });
  m_scheduler_timer_thread = std::thread([this] { SchedulerTimer(); });
}

NetKDRequestDevice::~NetKDRequestDevice()
{
  CleanSockets();
  {
    std::unique_lock lock(m_scheduler_lock);
    if (!m_scheduler_timer_thread.joinable())
      return;
    m_shutdown_event.Set();
  }
  m_scheduler_timer_thread.join();
  m_scheduler_work_queue.Shutdown();
  m_work_queue.Shutdown();
}

void NetKDRequestDevice::CleanSockets() const
{
  if (const std::shared_ptr<SocketManager> sockets = m_ios.GetSocketManager())
    sockets->Clean();
}

std::optional<IPCReply> NetKDRequestDevice::IOCtl(const IOCtlRequest& request)
{
  const auto* entry =
      std::find_if(std::begin(kIOCtlTable), std::end(kIOCtlTable),
                   [&](const IOCtlEntry& e) { return e.number == request.request; });
  if (entry == std::end(kIOCtlTable))
  {
    request.Log(GetDeviceName(), Common::Log::LogType::IOS_WC24, Common::Log::LogLevel::LINFO);
    return IPCReply{IPC_SUCCESS};
  }
  if (entry->asynchronous)
    return QueueAsyncRequest(entry->handler, request);
  return (this->*entry->handler)(request);
}

std::optional<IPCReply> NetKDRequestDevice::QueueAsyncRequest(Handler handler,
                                                              const IOCtlRequest& request)
{
  m_work_queue.EmplaceItem(AsyncRequest{handler, request});
  return std::nullopt;
}

void NetKDRequestDevice::RunAsyncRequest(AsyncRequest request)
{
  const IPCReply reply = (this->*request.handler)(request.request);
  std::lock_guard lock(m_async_reply_lock);
  m_async_replies.push_back({request.request, reply.return_value});
}

void NetKDRequestDevice::Update()
{
  std::lock_guard lock(m_async_reply_lock);
  while (!m_async_replies.empty())
  {
    const AsyncReply& reply = m_async_replies.front();
    m_ios.EnqueueIPCReply(reply.request, reply.return_value, 0);
    m_async_replies.pop_front();
  }
}

void NetKDRequestDevice::SchedulerTimer()
{
  Common::SetCurrentThreadName("KD Scheduler Timer");
  u32 mail_counter = 0;
  u32 download_counter = 0;
  std::unique_lock lock(m_scheduler_lock);
  while (true)
  {
    if (mail_counter >= m_mail_span && m_mail_enabled)
    {
      m_scheduler_work_queue.EmplaceItem([this] { RunScheduledTask(kScheduledMailTask); });
      INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: Dispatching Mail Task from Scheduler");
      mail_counter = 0;
    }
    if (download_counter >= m_download_span && !m_dl_list.IsDisabled())
    {
      INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: Dispatching Download Task from Scheduler");
      m_scheduler_work_queue.EmplaceItem([this] { RunScheduledTask(kScheduledDownloadTask); });
      download_counter = 0;
    }
    lock.unlock();
    if (m_shutdown_event.WaitFor(std::chrono::milliseconds{0}))
      return;
    if (m_shutdown_event.WaitFor(m_timing.minute))
      return;
    lock.lock();
    ++mail_counter;
    ++download_counter;
  }
}

void NetKDRequestDevice::RunScheduledTask(u8 task)
{
  DEBUG_LOG_FMT(IOS_WC24, "NET_KD_REQ: scheduled {} task",
                task == kScheduledMailTask ? "mail" : "download");
  if (task == kScheduledMailTask)
    RunScheduledMailTask();
  else
    RunScheduledDownloadTask();
  if (m_timing.on_scheduled_task)
    m_timing.on_scheduled_task(task);
}

void NetKDRequestDevice::RecordError(ErrorKind kind, s32 code)
{
  RecordFixedError(StoredCode(kind, code));
}

void NetKDRequestDevice::RecordFixedError(s32 stored)
{
  std::lock_guard lock(m_statistics_lock);
  const u32 word = kErrorRingFirstWord + m_error_count % kErrorRingSize;
  Common::PutBE32(m_statistics.data() + 4 * word, static_cast<u32>(stored));
  ++m_error_count;
  Common::PutBE32(m_statistics.data() + 4 * kWordErrorCount, m_error_count);
  Common::PutBE32(m_statistics.data() + 4 * kWordLastError, static_cast<u32>(stored));
}

std::string NetKDRequestDevice::FindCgiValue(std::string_view response, std::string_view key)
{
  for (const std::string& line : Common::SplitString(response, '\n'))
  {
    const std::vector<std::string> parts = Common::SplitString(line, '=');
    if (parts.size() == 2 && parts[0] == key)
      return std::string(Common::StripWhitespace(parts[1]));
  }
  return {};
}

std::optional<s32> NetKDRequestDevice::ParseCgiCode(const std::string& text)
{
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 0);
  if (errno != 0 || end != begin + text.size() || value < std::numeric_limits<s32>::min() ||
      value > std::numeric_limits<s32>::max())
  {
    return std::nullopt;
  }
  return static_cast<s32>(value);
}

u64 NetKDRequestDevice::GenerateUserId(u32 device_id, u8 id_generation, u8 hardware_model,
                                       u8 area_code)
{
  using namespace NWC24::UserId;
  u64 value = ((u64(area_code) << 3 | hardware_model) << 32 | device_id) << 5 | id_generation;
  value <<= kCheckBits;
  u64 check = value;
  for (u32 i = 0; i <= 42; ++i)
  {
    if ((check >> (52 - i)) & 1)
      check ^= kCheckPolynomial << (42 - i);
  }
  value |= check;
  return Scramble(value);
}

void NetKDRequestDevice::StoreConfig()
{
  m_config.SetChecksum(m_config.CalculateChecksum());
  m_config.WriteCFG();
  m_config.WriteCBK();
}

NetKDRequestDevice::SystemSettings NetKDRequestDevice::ReadSystemSettings() const
{
  const std::shared_ptr<FS::FileSystem> fs = m_ios.GetFS();
  const std::string path = Common::GetTitleDataPath(kSystemMenuTitleId) + "/setting.txt";
  const FS::Result<FS::FileHandle> file =
      fs->OpenFile(NWC24::kWC24Uid, NWC24::kWC24Gid, path, FS::Mode::Read);
  if (!file)
    return {NWC24::FileOpen, {}};
  Common::SettingsHandler::Buffer buffer{};
  const FS::Result<u32> read = fs->ReadFile(file->Get(), buffer.data(), u32(buffer.size()));
  if (!read || *read != buffer.size())
    return {NWC24::FileRead, {}};
  return {NWC24::Success, Common::SettingsHandler::Decode(buffer)};
}

IPCReply NetKDRequestDevice::HandleSuspendScheduler(const IOCtlRequest& request)
{
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_SUSPEND_SCHEDULER - NI");
  KDOutput(m_ios.GetSystem().GetMemory(), request, m_short_buffer_logged, "NET_KD_REQ")
      .Write32(0, 0);
  return IPCReply{IPC_SUCCESS};
}

IPCReply NetKDRequestDevice::HandleExecTrySuspendScheduler(const IOCtlRequest&)
{
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_EXEC_TRY_SUSPEND_SCHEDULER - NI");
  return IPCReply{IPC_SUCCESS};
}

IPCReply NetKDRequestDevice::HandleExecResumeScheduler(const IOCtlRequest& request)
{
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_EXEC_RESUME_SCHEDULER - NI");
  KDOutput(m_ios.GetSystem().GetMemory(), request, m_short_buffer_logged, "NET_KD_REQ")
      .Write32(0, 0);
  return IPCReply{IPC_SUCCESS};
}

namespace
{
bool IsWordAligned(u32 address)
{
  return address != 0 && address % 4 == 0;
}
} // namespace

IPCReply NetKDRequestDevice::HandleGetTimeTriggers(const IOCtlRequest& request)
{
  if (!IsWordAligned(request.buffer_out) || request.buffer_out_size < 12)
  {
    ERROR_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_KD_GET_TIME_TRIGGERS = IPC_EINVAL");
    return IPCReply{IPC_EINVAL};
  }
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_KD_GET_TIME_TRIGGERS");
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  // The spans are written under the scheduler lock, so they are read under it too.
  std::lock_guard lock(m_scheduler_lock);
  const u32 mail_span = m_mail_span;
  const u32 download_span = m_download_span;
  memory.Write_U32(mail_span, request.buffer_out + 4);
  memory.Write_U32(download_span, request.buffer_out + 8);
  WriteReturnValue(memory, IPC_SUCCESS, request.buffer_out);
  return IPCReply{IPC_SUCCESS};
}

IPCReply NetKDRequestDevice::HandleStartupSocket(const IOCtlRequest& request)
{
  KDOutput output(m_ios.GetSystem().GetMemory(), request, m_short_buffer_logged, "NET_KD_REQ");
  output.Write32(0, 0);
  output.Write32(4, 0);
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_STARTUP_SOCKET - NI");
  return IPCReply{IPC_SUCCESS};
}

IPCReply NetKDRequestDevice::HandleCleanupSocket(const IOCtlRequest&)
{
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_CLEANUP_SOCKET");
  CleanSockets();
  return IPCReply{IPC_SUCCESS};
}

IPCReply NetKDRequestDevice::HandleLockSocket(const IOCtlRequest&)
{
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_LOCK_SOCKET - NI");
  return IPCReply{IPC_SUCCESS};
}

IPCReply NetKDRequestDevice::HandleUnlockSocket(const IOCtlRequest&)
{
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_UNLOCK_SOCKET - NI");
  return IPCReply{IPC_SUCCESS};
}

IPCReply NetKDRequestDevice::HandleSaveMailNow(const IOCtlRequest&)
{
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_SAVE_MAIL_NOW - NI");
  return IPCReply{IPC_SUCCESS};
}

IPCReply NetKDRequestDevice::HandleRequestGeneratedUserId(const IOCtlRequest& request)
{
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_REQUEST_GENERATED_USER_ID");
  KDOutput output(m_ios.GetSystem().GetMemory(), request, m_short_buffer_logged,
                  "IOCTL_NWC24_REQUEST_GENERATED_USER_ID");
  std::lock_guard lock(m_config_mutex);
  std::optional<s32> outcome;
  switch (m_config.CreationStage())
  {
  case 0:
  {
    const SystemSettings settings = ReadSystemSettings();
    const std::string area = Common::SettingsHandler::GetValue(settings.text, "AREA");
    const std::string model = Common::SettingsHandler::GetValue(settings.text, "MODEL");
    if (area.empty() || model.empty())
    {
      RecordFixedError(kGenerateFailed);
      outcome = NWC24::Failure;
      break;
    }
    m_config.SetId(GenerateUserId(m_ios.GetIOSC().GetDeviceId(), static_cast<u8>(m_config.IdGen()),
                                  LookUpCode(kModelCodes, model), LookUpCode(kAreaCodes, area)));
    m_config.IncrementIdGen();
    m_config.SetCreationStage(1);
    StoreConfig();
    outcome = NWC24::Success;
    break;
  }
  case 1:
    outcome = NWC24::UserIdGenerated;
    break;
  case 2:
    outcome = NWC24::UserIdRegistered;
    break;
  default:
    // A stage this service never writes: word 0 keeps what the guest left there.
    break;
  }
  if (outcome)
    output.Write32(0, static_cast<u32>(*outcome));
  output.Write64(4, m_config.Id());
  output.Write32(12, m_config.CreationStage());
  return IPCReply{IPC_SUCCESS};
}

IPCReply NetKDRequestDevice::HandleRequestRegisterUserId(const IOCtlRequest& request)
{
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_REQUEST_REGISTER_USER_ID");
  KDOutput output(m_ios.GetSystem().GetMemory(), request, m_short_buffer_logged,
                  "IOCTL_NWC24_REQUEST_REGISTER_USER_ID");
  output.Write32(4, 0);
  output.Write32(0, static_cast<u32>(RegisterUserId()));
  return IPCReply{IPC_SUCCESS};
}

s32 NetKDRequestDevice::RegisterUserId()
{
  std::unique_lock lock(m_config_mutex);
  const IOSC& iosc = m_ios.GetIOSC();
  if (iosc.IsUsingDefaultId())
  {
    m_config.SetCreationStage(2);
    StoreConfig();
    return NWC24::Success;
  }
  const u32 stage = m_config.CreationStage();
  if (stage == 2)
  {
    RecordFixedError(kRegisterAlreadyRegistered);
    return NWC24::UserIdRegistered;
  }
  if (stage != 1)
  {
    RecordFixedError(kRegisterNoUserId);
    return NWC24::NoUserId;
  }
  const SystemSettings settings = ReadSystemSettings();
  if (settings.status != NWC24::Success)
  {
    RecordFixedError(settings.status == NWC24::FileOpen ? kRegisterFileOpen : kRegisterFileRead);
    return settings.status;
  }
  const std::string body =
      fmt::format("mlid=w{:016}&hdid={}&rgncd={}", m_config.Id(), iosc.GetDeviceId(),
                  Common::SettingsHandler::GetValue(settings.text, "SERNO"));
  const std::string url = m_config.GetAccountURL();
  // The request may take the whole time-out: the CPU thread's handlers go on meanwhile.
  lock.unlock();

  WarnIfPlainHttp(url, NWC24::NWC24Config::UrlSlot::Account,
                  "the console's id and serial number are");
  const Common::HttpRequest::Response response =
      m_request_http->Post(url, reinterpret_cast<const u8*>(body.data()), body.size());
  if (!response)
  {
    ERROR_LOG_FMT(IOS_WC24,
                  "NET_KD_REQ: IOCTL_NWC24_REQUEST_REGISTER_USER_ID: Failed to request data at {}.",
                  url);
    RecordFixedError(kRegisterServerError);
    return NWC24::ServerError;
  }
  const std::string reply(response->begin(), response->end());
  std::optional<s32> code = ParseCgiCode(FindCgiValue(reply, "cd"));
  if (!code)
  {
    ERROR_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_REQUEST_REGISTER_USER_ID: Mail server "
                            "returned invalid CGI response code.");
    RecordError(ErrorKind::Account, NWC24::ServerError);
    code = 0;
  }
  if (*code != kCgiSuccess)
  {
    ERROR_LOG_FMT(IOS_WC24,
                  "NET_KD_REQ: IOCTL_NWC24_REQUEST_REGISTER_USER_ID: Mail server returned "
                  "non-success code: {}",
                  *code);
    RecordError(ErrorKind::CgiReply, *code);
    return NWC24::ServerError;
  }
  const std::string mlchkid = FindCgiValue(reply, "mlchkid");
  if (mlchkid.size() != kMlchkidLength)
  {
    ERROR_LOG_FMT(IOS_WC24,
                  "NET_KD_REQ: IOCTL_NWC24_REQUEST_REGISTER_USER_ID: Mail server returned "
                  "invalid mlchkid: {}",
                  mlchkid);
    RecordError(ErrorKind::Account, NWC24::ServerError);
    return NWC24::ServerError;
  }
  lock.lock();
  m_config.SetCreationStage(2);
  m_config.SetPassword(FindCgiValue(reply, "passwd"));
  m_config.SetMlchkid(mlchkid);
  StoreConfig();
  return NWC24::Success;
}

void NetKDRequestDevice::WarnIfPlainHttp(const std::string& url, NWC24::NWC24Config::UrlSlot slot,
                                         std::string_view what_leaks)
{
  const std::string_view scheme = "http://";
  if (url.size() < scheme.size() ||
      !std::equal(scheme.begin(), scheme.end(), url.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
  {
    return;
  }
  static constexpr std::array<std::string_view, NWC24::NWC24Config::kUrlSlots> kSlotNames{
      "account", "check", "receive", "delete", "send"};
  const u32 index = static_cast<u32>(slot);
  if (!m_plain_http_warned[index].exchange(true))
  {
    WARN_LOG_FMT(IOS_WC24, "NET_KD_REQ: the {} URL {} is not HTTPS: {} sent unencrypted",
                 kSlotNames[index], url, what_leaks);
  }
}

IPCReply NetKDRequestDevice::HandleGetSchedulerStat(const IOCtlRequest& request)
{
  if (!IsWordAligned(request.buffer_out) || request.buffer_out_size < 16)
  {
    ERROR_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_GET_SCHEDULER_STAT = IPC_EINVAL");
    return IPCReply{IPC_EINVAL};
  }
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_GET_SCHEDULER_STAT - buffer out size: {}",
               request.buffer_out_size);
  std::lock_guard lock(m_statistics_lock);
  m_ios.GetSystem().GetMemory().CopyToEmu(
      request.buffer_out, m_statistics.data(),
      std::min<size_t>(request.buffer_out_size, kStatisticsCopySize));
  return IPCReply{IPC_SUCCESS};
}

IPCReply NetKDRequestDevice::HandleRequestShutdown(const IOCtlRequest& request)
{
  if (!IsWordAligned(request.buffer_in) || request.buffer_in_size < 8 ||
      !IsWordAligned(request.buffer_out) || request.buffer_out_size < 4)
  {
    ERROR_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_REQUEST_SHUTDOWN = IPC_EINVAL");
    return IPCReply{IPC_EINVAL};
  }
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_REQUEST_SHUTDOWN");
  // The event word is read as the guest asks, though it changes nothing here.
  [[maybe_unused]] const u32 event = m_ios.GetSystem().GetMemory().Read_U32(request.buffer_in);
  CleanSockets();
  return IPCReply{IPC_SUCCESS};
}

namespace
{
std::string_view AsText(const std::vector<u8>& bytes)
{
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
} // namespace

IPCReply NetKDRequestDevice::HandleCheckMailNow(const IOCtlRequest& request)
{
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_CHECK_MAIL_NOW");
  KDOutput output(m_ios.GetSystem().GetMemory(), request, m_short_buffer_logged,
                  "IOCTL_NWC24_CHECK_MAIL_NOW");
  if (!m_mail_enabled)
  {
    RecordFixedError(kCheckMailDisabled);
    output.Write32(0, static_cast<u32>(NWC24::Broken));
    return IPCReply{IPC_SUCCESS};
  }
  u32 mail_flag_changed = 0;
  u32 interval = 0;
  const s32 outcome = KDCheckMail(*m_request_http, &mail_flag_changed, &interval);
  output.Write32(0, static_cast<u32>(outcome));
  output.Write32(4, mail_flag_changed);
  output.Write32(8, interval);
  return IPCReply{IPC_SUCCESS};
}

IPCReply NetKDRequestDevice::HandleSendMailNow(const IOCtlRequest& request)
{
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_SEND_MAIL_NOW");
  KDOutput output(m_ios.GetSystem().GetMemory(), request, m_short_buffer_logged,
                  "IOCTL_NWC24_SEND_MAIL_NOW");
  output.Write32(0, static_cast<u32>(KDSendMail(*m_request_http)));
  return IPCReply{IPC_SUCCESS};
}

s32 NetKDRequestDevice::KDCheckMail(Common::HttpRequest& http, u32* mail_flag_changed,
                                    u32* interval)
{
  {
    std::lock_guard lock(m_statistics_lock);
    Common::PutBE32(m_statistics.data() + 4 * kWordTask, kTaskCheckingMail);
  }
  u64 challenge = 0;
  Common::Random::Generate(&challenge, sizeof(challenge));
  std::string url;
  std::string body;
  u64 user_id = 0;
  {
    std::lock_guard lock(m_config_mutex);
    url = m_config.GetCheckURL();
    body = NWC24::Mail::CheckRequestBody(m_config.GetMlchkid(), challenge);
    user_id = m_config.Id();
  }
  WarnIfPlainHttp(url, NWC24::NWC24Config::UrlSlot::Check, "the mail check id is");

  const auto outcome = [&]() -> s32
  {
    const Common::HttpRequest::Response response =
        http.Post(url, reinterpret_cast<const u8*>(body.data()), body.size());
    if (!response)
    {
      ERROR_LOG_FMT(IOS_WC24,
                    "NET_KD_REQ: IOCTL_NWC24_CHECK_MAIL_NOW: Failed to request data at {}.", url);
      return NWC24::ServerError;
    }
    const std::string_view reply = AsText(*response);
    const std::string code = FindCgiValue(reply, "cd");
    if (code != "100")
    {
      ERROR_LOG_FMT(IOS_WC24,
                    "NET_KD_REQ: IOCTL_NWC24_CHECK_MAIL_NOW: Mail server returned non-success "
                    "code: {}",
                    code);
      return NWC24::ServerError;
    }
    const std::string proof = FindCgiValue(reply, "res");
    const std::string mail_flag = FindCgiValue(reply, "mail.flag");
    const std::string interval_text = FindCgiValue(reply, "interval");
    const std::optional<std::array<u8, 20>> key = NWC24::Mail::GetMailCheckKey();
    const std::optional<std::string> expected =
        key ? NWC24::Mail::CheckProof(*key, challenge, user_id, mail_flag, interval_text)
            : std::nullopt;
    if (!expected || *expected != proof)
    {
      ERROR_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_CHECK_MAIL_NOW: Server HMAC is invalid.");
      return NWC24::ServerError;
    }
    *mail_flag_changed = NWC24::Mail::MailFlagChanged(mail_flag, m_send_list.GetMailFlag());

    std::lock_guard lock(m_scheduler_lock);
    if (const std::optional<u32> span =
            NWC24::Mail::ParseSpanHeader(http.GetHeaderValue("X-Wii-Mail-Check-Span")))
    {
      *interval = std::max<u32>(*span, 1);
      m_mail_span = *interval;
    }
    if (const std::optional<u32> span =
            NWC24::Mail::ParseSpanHeader(http.GetHeaderValue("X-Wii-Download-Span")))
    {
      m_download_span = std::max<u32>(*span, 1);
    }
    return NWC24::Success;
  }();

  std::lock_guard lock(m_statistics_lock);
  if (outcome == NWC24::Success)
  {
    u8* const word = m_statistics.data() + 4 * kWordChecks;
    Common::PutBE32(word, Common::GetBE32(word) + 1);
  }
  Common::PutBE32(m_statistics.data() + 4 * kWordTask, 0);
  return outcome;
}

void NetKDRequestDevice::DeleteMail(u32 slot)
{
  const NWC24::ErrorCode result = m_send_list.DeleteMessage(slot);
  if (result != NWC24::Success)
    RecordError(ErrorKind::SendMail, result);
}

s32 NetKDRequestDevice::KDSendMail(Common::HttpRequest& http)
{
  std::lock_guard send_lock(m_send_mutex);
  {
    std::lock_guard lock(m_statistics_lock);
    Common::PutBE32(m_statistics.data() + 4 * kWordTask, kTaskSendingMail);
  }

  const auto outcome = [&]() -> s32
  {
    std::string url;
    std::vector<Common::HttpRequest::Multiform> form;
    {
      std::lock_guard lock(m_config_mutex);
      url = m_config.GetSendURL();
      form.push_back({"mlid", NWC24::Mail::SendLoginPart(m_config.Id(), m_config.GetPassword())});
    }
    WarnIfPlainHttp(url, NWC24::NWC24Config::UrlSlot::Send, "the account's password is");
    if (m_send_list.IsDisabled() || !m_send_list.ReadSendList())
    {
      ERROR_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_SEND_MAIL_NOW: the send list is unusable");
      return NWC24::Broken;
    }

    const std::shared_ptr<FS::FileSystem> fs = m_ios.GetFS();
    std::vector<u32> slots;
    for (const u32 slot : m_send_list.GetMailToSend())
    {
      const u32 id = m_send_list.GetEntryId(slot);
      const u32 size = m_send_list.GetMailSize(slot);
      if (size > NWC24::Mail::kMaxMailSize)
      {
        WARN_LOG_FMT(IOS_WC24,
                     "NET_KD_REQ: IOCTL_NWC24_SEND_MAIL_NOW: Mail at index {} was too large to "
                     "send.",
                     id);
        RecordFixedError(kMailTooLarge);
        DeleteMail(slot);
        continue;
      }
      std::vector<u8> mail(size);
      const NWC24::ErrorCode read = NWC24::ReadFromVFF(NWC24::Mail::WC24SendList::kOutboxPath,
                                                       m_send_list.GetMailPath(slot), *fs, mail);
      if (read != NWC24::Success)
      {
        ERROR_LOG_FMT(IOS_WC24, "Reading mail at index {} failed with error code {}.", id,
                      static_cast<s32>(read));
        RecordFixedError(kMailUnreadable);
        DeleteMail(slot);
        continue;
      }
      form.push_back({fmt::format("m{}", id), std::string(mail.begin(), mail.end())});
      slots.push_back(slot);
    }

    const Common::HttpRequest::Response response = http.PostMultiform(url, form);
    if (!response)
    {
      ERROR_LOG_FMT(IOS_WC24,
                    "NET_KD_REQ: IOCTL_NWC24_SEND_MAIL_NOW: Failed to request data at {}.", url);
      return NWC24::ServerError;
    }
    const std::string_view reply = AsText(*response);
    const std::string code = FindCgiValue(reply, "cd");
    if (code != "100")
    {
      ERROR_LOG_FMT(IOS_WC24,
                    "NET_KD_REQ: IOCTL_NWC24_SEND_MAIL_NOW: Mail server returned non-success "
                    "code: {}",
                    code);
      return NWC24::ServerError;
    }

    std::vector<u32> ids;
    for (const u32 slot : slots)
      ids.push_back(m_send_list.GetEntryId(slot));
    const std::vector<NWC24::Mail::SendResult> results = NWC24::Mail::ParseSendReply(reply, ids);
    // Only a mail the server saved leaves the mailbox; one it did not save, or whose code does
    // not read, stays queued for the next send.
    for (size_t i = slots.size(); i-- > 0;)
    {
      if (!results[i].code)
      {
        ERROR_LOG_FMT(IOS_WC24, "Mail server returned invalid CGI response code.");
        RecordFixedError(kMailCodeUnreadable);
      }
      else if (*results[i].code != kCgiSuccess)
      {
        ERROR_LOG_FMT(IOS_WC24, "Mail server failed to save mail at index {}", ids[i]);
        RecordError(ErrorKind::CgiReply, *results[i].code);
      }
      else
      {
        DeleteMail(slots[i]);
      }
    }
    return NWC24::Success;
  }();

  {
    std::lock_guard lock(m_statistics_lock);
    if (outcome == NWC24::Success)
    {
      u8* const word = m_statistics.data() + 4 * kWordSends;
      Common::PutBE32(word, Common::GetBE32(word) + 1);
    }
    Common::PutBE32(m_statistics.data() + 4 * kWordTask, 0);
  }
  if (!m_send_list.IsDisabled())
    m_send_list.WriteSendList();
  return outcome;
}

void NetKDRequestDevice::RunScheduledMailTask()
{
  u32 creation_stage = 0;
  {
    std::lock_guard lock(m_config_mutex);
    creation_stage = m_config.CreationStage();
  }
  if (creation_stage != 2)
    return;
  u32 mail_flag_changed = 0;
  u32 interval = 0;
  if (const s32 r = KDCheckMail(*m_scheduler_http, &mail_flag_changed, &interval); r != 0)
    RecordError(ErrorKind::CheckMail, r);
  if (const s32 s = KDSendMail(*m_scheduler_http); s != 0)
    RecordError(ErrorKind::SendMail, s);
}

IPCReply NetKDRequestDevice::HandleDownloadNowEx(const IOCtlRequest& request)
{
  KDOutput output(m_ios.GetSystem().GetMemory(), request, m_short_buffer_logged,
                  "IOCTL_NWC24_DOWNLOAD_NOW_EX");
  const auto outcome = [&]() -> s32
  {
    {
      std::lock_guard lock(m_download_mutex);
      if (m_dl_list.IsDisabled() || !m_dl_list.ReadDlList())
      {
        RecordFixedError(kDownloadBroken);
        return NWC24::Broken;
      }
    }
    Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
    // The fields the guest gave; a short input buffer reads as zeros beyond its end.
    const auto read32 = [&](u32 offset) -> u32 {
      return request.buffer_in_size >= offset + 4 ? memory.Read_U32(request.buffer_in + offset) : 0;
    };
    const u32 flags = read32(0);
    const u16 index = request.buffer_in_size >= 8 ? memory.Read_U16(request.buffer_in + 6) : 0;
    const u32 bitmask = read32(8);
    INFO_LOG_FMT(IOS_WC24,
                 "NET_KD_REQ: IOCTL_NWC24_DOWNLOAD_NOW_EX - NI - flags: {}, index: {}, bitmask: {}",
                 flags, index, bitmask);
    if (index >= NWC24::NWC24Dl::kMaxEntries)
    {
      ERROR_LOG_FMT(IOS_WC24, "NET_KD_REQ: Entry index out of range.");
      RecordFixedError(kDownloadIndexOutOfRange);
      return NWC24::InvalidValue;
    }
    if (!m_dl_list.DoesEntryExist(index))
    {
      ERROR_LOG_FMT(IOS_WC24, "NET_KD_REQ: Requested entry does not exist in download list!");
      RecordFixedError(kDownloadNotFound);
      return NWC24::NotFound;
    }
    if ((flags & kDownloadSubtasksFlag) == 0)
      return KDDownload(*m_request_http, index, std::nullopt);
    s32 result = NWC24::Broken;
    for (u8 subtask = 0; subtask < NWC24::NWC24Dl::kMaxSubtasks; ++subtask)
    {
      if ((bitmask >> subtask) & 1)
      {
        result = KDDownload(*m_request_http, index, subtask);
        if (result != NWC24::Success)
          break;
      }
    }
    return result;
  }();
  output.Write32(0, static_cast<u32>(outcome));
  return IPCReply{IPC_SUCCESS};
}

s32 NetKDRequestDevice::KDDownload(Common::HttpRequest& http, u16 entry, std::optional<u8> subtask)
{
  std::lock_guard lock(m_download_mutex);
  const s32 outcome = FetchAndStore(http, entry, subtask);
  const u64 now = m_time_device->GetUniversalTime();
  const u64 wait = outcome == NWC24::Success ? m_dl_list.GetDownloadMargin(entry)
                                             : m_dl_list.GetRetryTime(entry);
  m_dl_list.SetNextDownloadTime(entry, now + wait, subtask);
  m_dl_list.WriteDlList();
  return outcome;
}

s32 NetKDRequestDevice::FetchAndStore(Common::HttpRequest& http, u16 entry,
                                      std::optional<u8> subtask)
{
  const std::string name = m_dl_list.GetVFFContentName(entry, subtask);
  std::string url = m_dl_list.GetDownloadURL(entry, subtask);
  if (name.empty())
    return NWC24::Success;

  const std::vector<std::string> parts = Common::SplitString(url, '/');
  if (parts.size() < 3)
  {
    ERROR_LOG_FMT(IOS_WC24, "NET_KD_REQ: download URL {} has no host", url);
    RecordFixedError(kDownloadBadURL);
    return NWC24::ServerError;
  }
  const std::string& host = parts[2];
  if (const std::optional<std::string> replacement = WC24PatchList::FindReplacementHost(host, true))
  {
    url.replace(url.find(host), host.size(), *replacement);
  }
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_DOWNLOAD_NOW_EX - NI - URL: {}", url);
  INFO_LOG_FMT(IOS_WC24, "NET_KD_REQ: IOCTL_NWC24_DOWNLOAD_NOW_EX - NI - Name: {}", name);

  const Common::HttpRequest::Response response = http.Get(url);
  if (!response)
  {
    const s32 status = http.GetLastResponseCode();
    ERROR_LOG_FMT(IOS_WC24, "Failed to request data at {}. HTTP Status Code: {}", url, status);
    // A 200 without a body is a transfer cut short here, by our bound or by the connection.
    if (status != 0 && status != 200)
      RecordError(ErrorKind::DownloadServer, status);
    else
      RecordError(ErrorKind::DownloadClient, -5);
    return NWC24::ServerError;
  }

  std::vector<u8> payload;
  if (m_dl_list.IsRSASigned(entry))
  {
    if (response->size() < kSignedHeaderSize)
    {
      ERROR_LOG_FMT(IOS_WC24, "File at {} is too small to be a valid file.", url);
      RecordFixedError(kDownloadBroken);
      return NWC24::Broken;
    }
    payload.assign(response->begin() + kSignedHeaderSize, response->end());
    if (m_dl_list.IsEncrypted(entry))
    {
      const std::optional<NWC24::WC24PubkMod> mod = m_dl_list.GetWC24PubkMod(entry);
      if (!mod)
      {
        ERROR_LOG_FMT(IOS_WC24, "Failed to get wc24pubk.mod for the current task.");
        RecordError(ErrorKind::Download, NWC24::FileOpen);
        return NWC24::FileOpen;
      }
      Common::AES::CryptOFB(mod->bytes.data() + NWC24::WC24PubkMod::kAesKeyOffset,
                            response->data() + kSignedHeaderIVOffset, nullptr, payload.data(),
                            payload.data(), payload.size());
    }
  }
  else
  {
    if (response->empty())
    {
      ERROR_LOG_FMT(IOS_WC24, "File at {} is empty.", url);
      RecordFixedError(kDownloadBroken);
      return NWC24::Broken;
    }
    payload = *response;
  }

  const NWC24::ErrorCode written =
      NWC24::WriteToVFF(m_dl_list.GetVFFPath(entry), name, *m_ios.GetFS(), payload);
  if (written != NWC24::Success)
  {
    RecordError(ErrorKind::Download, written);
    return written;
  }
  return NWC24::Success;
}

std::optional<NetKDRequestDevice::ScheduledDownload>
NetKDRequestDevice::ChooseScheduledDownload() const
{
  const u64 now = m_time_device->GetUniversalTime();
  std::optional<ScheduledDownload> choice;
  u64 best = std::numeric_limits<u64>::max();
  for (u16 entry = 0; entry < NWC24::NWC24Dl::kMaxEntries; ++entry)
  {
    if (!m_dl_list.DoesEntryExist(entry) || m_dl_list.SkipSchedulerDownload(entry))
      continue;
    const u64 next = m_dl_list.GetNextDownloadTime(entry);
    if (now < next || next >= best)
      continue;
    if (!m_dl_list.HasSubtask(entry))
    {
      choice = ScheduledDownload{entry, std::nullopt};
      best = next;
      continue;
    }
    if (m_dl_list.IsSubtaskDownloadDisabled(entry))
      continue;
    for (u8 subtask = 0; subtask < NWC24::NWC24Dl::kMaxSubtasks; ++subtask)
    {
      if (m_dl_list.IsValidSubtask(entry, subtask) &&
          m_dl_list.GetLastSubtaskDownloadTime(entry, subtask) < m_time_device->GetUniversalTime())
      {
        choice = ScheduledDownload{entry, subtask};
        best = next;
        break;
      }
    }
  }
  return choice;
}

void NetKDRequestDevice::RunScheduledDownloadTask()
{
  const std::optional<ScheduledDownload> choice = ChooseScheduledDownload();
  if (!choice)
  {
    {
      std::lock_guard lock(m_scheduler_lock);
      m_download_span = kIdleDownloadSpan;
    }
    RecordFixedError(kDownloadNotFound);
    return;
  }
  if (const s32 r = KDDownload(*m_scheduler_http, choice->entry, choice->subtask); r != 0)
    RecordError(ErrorKind::Download, r);
}
} // namespace IOS::HLE
