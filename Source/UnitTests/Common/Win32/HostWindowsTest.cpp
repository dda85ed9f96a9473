/*
 * Checks the Windows side of the host services: environment, code pages, number formatting,
 * sockets, library files and the folder watcher. Most tests change or ask the system through its
 * own wide calls and compare what the Common wrapper reports, in UTF-8 where text is involved. The
 * watcher test needs more care, because changes arrive some time after they are made: a recording
 * subclass collects them as lines and the test polls for each line before it takes the next step.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <SFML/Network/TcpSocket.hpp>
#include <gtest/gtest.h>

#include "Common/FileSystem/FilesystemWatcher.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Host/Environment.h"
#include "Common/Host/LibraryFile.h"
#include "Common/Network/LoopbackListener.h"
#include "Common/Network/Network.h"
#include "Common/Network/SocketContext.h"
#include "Common/Network/SocketHeaders.h"
#include "Common/Text/StringUtil.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/WaitFor.h"

#include <windows.h>

namespace
{
TEST(HostWindowsTest, TheEnvironmentIsReadAsUTF16)
{
  ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_WIDE", L"caf\u00E9 \u30AB"));
  const Common::Environment environment = Common::Environment::FromProcess();
  ASSERT_TRUE(environment.Has("VELMORA_WIDE"));
  EXPECT_STREQ(environment.Get("VELMORA_WIDE"), "caf\xC3\xA9 \xE3\x82\xAB");
  // The per-drive folders ("=C:=C:\...") are no variables.
  EXPECT_FALSE(environment.Has(""));
  // A null value removes the variable, so it does not leak into later tests or child processes.
  SetEnvironmentVariableW(L"VELMORA_WIDE", nullptr);
}

TEST(HostWindowsTest, CodePagesConvertThroughTheSystem)
{
  struct Case
  {
    std::string bytes;
    std::string utf8;
  };
  // Shift-JIS: a kana, a kanji and plain ASCII.
  for (const Case& c :
       {Case{"\x83\x4A", "\xE3\x82\xAB"}, Case{"\x8A\xBF", "\xE6\xBC\xA2"}, Case{"DKVN", "DKVN"}})
  {
    // The second byte of the kana is 0x4A, which alone is the ASCII letter J. Bytes must therefore
    // be converted in pairs, and the result has to convert back to the same bytes.
    EXPECT_EQ(Common::SHIFTJISToUTF8(c.bytes), c.utf8);
    EXPECT_EQ(Common::UTF8ToSHIFTJIS(c.utf8), c.bytes);
  }
  // In this code page 0x80 is the euro sign, U+20AC; in Latin-1 it would be a control character.
  EXPECT_EQ(Common::CP1252ToUTF8("\x80"), "\xE2\x82\xAC");
  // The wide form is UTF-16 here: a character beyond the first plane takes two units.
  EXPECT_EQ(Common::UTF8ToWString("\xF0\x9F\x8E\xAE").size(), 2u);
  EXPECT_EQ(Common::WStringToUTF8(Common::UTF8ToWString("\xF0\x9F\x8E\xAE")), "\xF0\x9F\x8E\xAE");
}

TEST(HostWindowsTest, PrintfFormatsInTheClassicLocaleWhateverTheThreadChose)
{
  if (std::setlocale(LC_ALL, "German_Germany.1252") == nullptr)
    GTEST_SKIP() << "this system has no German locale";
  // With the German locale active, plain printf would use a decimal comma and give "1,50".
  EXPECT_EQ(Common::StringFromPrintf("%.2f", 1.5), "1.50");
  // Put back so that later tests do not format numbers the German way.
  std::setlocale(LC_ALL, "C");
}

TEST(HostWindowsTest, SocketsStartWithTheFirstContextAndReportWinsockErrors)
{
  // Declared before the sockets, so it is destroyed after them and Winsock stays started while
  // they close.
  const Common::SocketContext context;
  EXPECT_GE(Common::SocketContext::LiveInstances(), 1);

  Common::LoopbackListener listener;
  // Port 0 lets the system pick a free port; the client asks the listener which one it got.
  ASSERT_EQ(listener.Listen(0), sf::Socket::Done);
  sf::TcpSocket client;
  ASSERT_EQ(client.connect(sf::IpAddress::LocalHost, listener.getLocalPort()), sf::Socket::Done);
  sf::TcpSocket accepted;
  ASSERT_EQ(listener.accept(accepted), sf::Socket::Done);

  const std::string text = Common::GetNetworkErrorText(WSAECONNREFUSED);
  EXPECT_FALSE(text.empty());
  // System messages usually end in a line break, which must be gone here.
  EXPECT_NE(text.back(), '\n');
  WSASetLastError(WSAEWOULDBLOCK);
  {
    // The inner block ends the life of this object, which must bring back WSAEWOULDBLOCK over the
    // WSAENOTSOCK set after it.
    const Common::ScopedLastErrors saved;
    WSASetLastError(WSAENOTSOCK);
  }
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST(HostWindowsTest, OnlyACompleteDllIsASharedLibrary)
{
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::filesystem::path kernel = std::filesystem::path(system) / L"kernel32.dll";
  EXPECT_TRUE(Common::IsCompleteSharedLibrary(kernel));

  wchar_t program[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  // A program is a valid image of the same format but not a DLL, so checking the format alone
  // would not do.
  EXPECT_FALSE(Common::IsCompleteSharedLibrary(program));

  TempFolder folder;
  const std::filesystem::path cut = folder.Path() / "cut.dll";
  std::filesystem::copy_file(kernel, cut);
  // The front of the file with its headers is still intact, so the cut shows only when the size
  // they promise is compared with the file.
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  EXPECT_FALSE(Common::IsCompleteSharedLibrary(cut));
  EXPECT_FALSE(Common::IsCompleteSharedLibrary(folder.Path() / "missing.dll"));
}

// Keeps each reported change as one line, such as "add <path>" or "rename <from> <to>". Callbacks
// append while the test polls, so both sides take m_mutex.
class RecordingWatcher final : public Common::FilesystemWatcher
{
public:
  // Watching must stop here and not in the base destructor: by then the lines, the mutex and these
  // overrides would be gone while a callback could still arrive.
  ~RecordingWatcher() override { StopWatching(); }

  bool Saw(const std::string& line)
  {
    std::lock_guard lock(m_mutex);
    for (const std::string& seen : m_lines)
    {
      if (seen == line)
        return true;
    }
    return false;
  }

  std::string Lines()
  {
    std::lock_guard lock(m_mutex);
    std::string all;
    for (const std::string& seen : m_lines)
      all += seen + "\n";
    return all;
  }

private:
  void Record(std::string line)
  {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
  }
  void OnPathAdded(std::string_view path) override { Record("add " + std::string(path)); }
  void OnPathModified(std::string_view path) override { Record("modify " + std::string(path)); }
  void OnPathRenamed(std::string_view from, std::string_view to) override
  {
    Record("rename " + std::string(from) + " " + std::string(to));
  }
  void OnPathDeleted(std::string_view path) override { Record("delete " + std::string(path)); }

  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

TEST(HostWindowsTest, TheWatcherReportsChangesBelowTheFolderWithSlashes)
{
  TempFolder folder;
  // The generic form uses forward slashes, so the expected lines can be made by appending "/name"
  // to it.
  const std::u8string root_name = folder.Path().generic_u8string();
  const std::string root(root_name.begin(), root_name.end());
  RecordingWatcher watcher;
  watcher.Watch(root);

  // Changes made before the watcher's first read are not reported: new probe files until one
  // is, so the watcher is known to listen.
  int probe = 0;
  ASSERT_TRUE(WaitFor(
      [&]
      {
        const std::string name = root + "/probe" + std::to_string(probe++);
        // The temporary file object closes at the end of the statement.
        File::IOFile(name, "wb").WriteBytes("x", 1);
        return watcher.Saw("add " + name);
      },
      std::chrono::seconds(10)))
      << watcher.Lines();

  // A folder made while watching is watched too (wine reports no changes in folders that
  // existed before the watch began; Windows does).
  std::filesystem::create_directory(folder.Path() / "sub");
  // The new folder must have been reported before a file is made in it. The steps below wait in
  // the same way, so that each change is seen by itself.
  ASSERT_TRUE(
      WaitFor([&] { return watcher.Saw("add " + root + "/sub"); }, std::chrono::seconds(10)))
      << watcher.Lines();
  File::IOFile(root + "/sub/a.txt", "wb").WriteBytes("x", 1);
  EXPECT_TRUE(
      WaitFor([&] { return watcher.Saw("add " + root + "/sub/a.txt"); }, std::chrono::seconds(10)))
      << watcher.Lines();
  std::filesystem::rename(folder.Path() / "sub" / "a.txt", folder.Path() / "sub" / "b.txt");
  EXPECT_TRUE(
      WaitFor([&] { return watcher.Saw("rename " + root + "/sub/a.txt " + root + "/sub/b.txt"); },
              std::chrono::seconds(10)))
      << watcher.Lines();
  std::filesystem::remove(folder.Path() / "sub" / "b.txt");
  EXPECT_TRUE(WaitFor([&] { return watcher.Saw("delete " + root + "/sub/b.txt"); },
                      std::chrono::seconds(10)))
      << watcher.Lines();
}
} // namespace
