/*
 * Runs one child process with CreateProcessW and blocks until it ends. The arguments are quoted
 * and joined into a single command line, since Windows passes no argument array. When the log
 * opens, its handle becomes the child's output and error through an attribute list that limits
 * inheritance to it. Both must stay alive until the process is created. A failure leaves started
 * or waited false, with the system's message in error.
 */
#include "launcher/RunnerProcess.h"

#include <memory>
#include <system_error>

#include <windows.h>

#include "Common/Text/StringUtil.h"

namespace fs = std::filesystem;

namespace corvane::launcher
{
namespace
{
// Must directly follow the failed call, before another API call replaces the thread's last error.
std::string LastErrorText()
{
  return std::system_category().message(static_cast<int>(GetLastError()));
}

// A handle closed on every path.
class Handle
{
public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
  ~Handle()
  {
    if (IsOpen())
      CloseHandle(m_handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null, so both count as not
  // open.
  bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
  HANDLE Get() const { return m_handle; }

private:
  HANDLE m_handle;
};

// The child inherits the one handle named here (the log), none of the launcher's others.
class InheritedHandles
{
public:
  explicit InheritedHandles(HANDLE handle) : m_handle(handle)
  {
    SIZE_T size = 0;
    // This call is expected to fail: it only reports the size that a list with one attribute
    // needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    m_storage = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.get());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size))
    {
      m_list = list;
      // The list keeps the address of m_handle, not its value, so this object must stay in place
      // until the list is deleted.
      if (!UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &m_handle,
                                     sizeof(m_handle), nullptr, nullptr))
      {
        DeleteProcThreadAttributeList(m_list);
        m_list = nullptr;
      }
    }
  }
  ~InheritedHandles()
  {
    if (m_list)
      DeleteProcThreadAttributeList(m_list);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return m_list; }

private:
  HANDLE m_handle;
  std::unique_ptr<char[]> m_storage;
  LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};
} // namespace

// An empty argument becomes a pair of quotes, since it would otherwise vanish from the line.
std::wstring QuoteWindowsArgument(const std::wstring& argument)
{
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  // Backslashes count only before a quote: doubled there, and one more escapes the quote.
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument)
  {
    if (c == L'\\')
    {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1, so one backslash and a quote come out as three
    // backslashes and a quote. Before other characters the count is unchanged.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

RunnerProcessResult RunRunnerProcess(const fs::path& program,
                                     const std::vector<std::string>& arguments, const fs::path& log,
                                     const std::function<void()>& on_started)
{
  // Kept in a modifiable string because CreateProcessW may write to the buffer.
  std::wstring command_line;
  for (const std::string& argument : arguments)
  {
    if (!command_line.empty())
      command_line.push_back(L' ');
    command_line += QuoteWindowsArgument(Common::UTF8ToWString(argument));
  }

  // A handle in the attribute list must itself be inheritable, hence the TRUE.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle log_file(log.empty()
                      ? INVALID_HANDLE_VALUE
                      : CreateFileW(log.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  std::unique_ptr<InheritedHandles> inherited;
  if (log_file.IsOpen())
  {
    inherited = std::make_unique<InheritedHandles>(log_file.Get());
    startup.lpAttributeList = inherited->Get();
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = log_file.Get();
    startup.StartupInfo.hStdError = log_file.Get();
  }
  const bool inherit = startup.lpAttributeList != nullptr;
  // The size must match the creation flags: the extended structure goes only with
  // EXTENDED_STARTUPINFO_PRESENT.
  if (!inherit)
    startup.StartupInfo.cb = sizeof(STARTUPINFOW);

  RunnerProcessResult result;
  PROCESS_INFORMATION process{};
  // The program's own path, never a search; the command line only carries the arguments.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                      inherit ? TRUE : FALSE, inherit ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr,
                      nullptr, &startup.StartupInfo, &process))
  {
    result.error = LastErrorText();
    return result;
  }
  // Closing the thread handle does not stop the thread; only the process handle is needed for the
  // wait.
  CloseHandle(process.hThread);
  const Handle child(process.hProcess);
  result.started = true;
  on_started();

  DWORD code = 0;
  if (WaitForSingleObject(child.Get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(child.Get(), &code))
  {
    result.error = LastErrorText();
    return result;
  }
  result.waited = true;
  // Codes above 0x7FFFFFFF turn negative: 0xC0000005 becomes -1073741819.
  result.code = static_cast<int>(code);
  return result;
}
} // namespace corvane::launcher
