/*
 * Drives a folder watcher in two ways: by real file operations in a scratch folder, and by events
 * handed straight to HandleEvent. A recording subclass turns each hook call into one text line,
 * such as "add path", under a mutex, and the tests look at those lines. Real changes are reported
 * at a moment the test can't predict, so it waits on a condition variable after a step before
 * taking the next one. Direct events are checked without waiting.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FilesystemWatcher.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
class RecordingWatcher final : public Common::FilesystemWatcher
{
public:
  // The hooks below use this class's mutex and line list, so watching is stopped while those
  // members still exist. By the time the base destructor runs they would already be gone.
  ~RecordingWatcher() override { StopWatching(); }

  // Waits until a line containing `text` was recorded (bounded, so a lost event fails the test
  // instead of hanging it).
  bool WaitFor(const std::string& text)
  {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before the first sleep, so a line recorded before the call counts
    // too. Lines are never removed, so a text seen once is found again at once.
    return m_changed.wait_for(lock, std::chrono::seconds(10),
                              [&]
                              {
                                for (const std::string& line : m_lines)
                                {
                                  if (line.find(text) != std::string::npos)
                                    return true;
                                }
                                return false;
                              });
  }

  std::vector<std::string> Lines()
  {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

private:
  void Add(std::string line)
  {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
    m_changed.notify_all();
  }
  void OnPathAdded(std::string_view path) override { Add("add " + std::string(path)); }
  void OnPathModified(std::string_view path) override { Add("mod " + std::string(path)); }
  void OnPathRenamed(std::string_view a, std::string_view b) override
  {
    Add("ren " + std::string(a) + " -> " + std::string(b));
  }
  void OnPathDeleted(std::string_view path) override { Add("del " + std::string(path)); }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};
} // namespace

TEST(FilesystemWatcherTest, ReportsChangesBelowTheFolder)
{
  TestPeer::ScratchDir dir;
  const std::string root = dir.Path().string();
  RecordingWatcher watcher;
  watcher.Watch(root);
  watcher.Watch(root); // a second watch of the same folder is a no-op

  // The stream is a temporary, so the file is written and closed at the semicolon, before the wait
  // begins.
  std::ofstream(root + "/texture.png") << "a";
  ASSERT_TRUE(watcher.WaitFor("add " + root + "/texture.png"));
  std::ofstream(root + "/texture.png", std::ios::app) << "b";
  ASSERT_TRUE(watcher.WaitFor("mod " + root + "/texture.png"));
  std::filesystem::rename(root + "/texture.png", root + "/renamed.png");
  ASSERT_TRUE(watcher.WaitFor("ren " + root + "/texture.png -> " + root + "/renamed.png"));

  // Folders made after the watch started are watched too.
  std::filesystem::create_directory(root + "/mods");
  ASSERT_TRUE(watcher.WaitFor("add " + root + "/mods"));
  std::ofstream(root + "/mods/inner.json") << "{}";
  ASSERT_TRUE(watcher.WaitFor("add " + root + "/mods/inner.json"));
  std::filesystem::remove(root + "/renamed.png");
  ASSERT_TRUE(watcher.WaitFor("del " + root + "/renamed.png"));

  // One watch: the creation was reported once.
  const auto lines = watcher.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "add " + root + "/texture.png"), 1);
}

TEST(FilesystemWatcherTest, EventDispatchAndMessages)
{
  LogCapture log({"COMMON"});
  RecordingWatcher watcher;
  using W = Common::FilesystemWatcher;
  W::Event event;
  // Both the hook line and the warning are expected to show this path with forward slashes.
  event.path = "C:\\a\\b.png";
  event.effect = W::Effect::Create;
  event.kind = W::PathKind::File;
  watcher.HandleEvent(event);
  event.effect = W::Effect::Rename;
  watcher.HandleEvent(event); // no association: a warning, no hook
  event.effect = W::Effect::Owner;
  watcher.HandleEvent(event);
  for (const char* message : {"e: broken", "w: slow", "i: started"})
  {
    W::Event note;
    // For this kind the path carries a message instead of a file name. The e: and w: messages must
    // reach the log, the i: message must not, and none of them may call a hook.
    note.kind = W::PathKind::Watcher;
    note.path = message;
    watcher.HandleEvent(note);
  }
  EXPECT_EQ(watcher.Lines(), std::vector<std::string>{"add C:/a/b.png"});
  const std::string text = log.Take();
  EXPECT_NE(text.find("Rename on path 'C:/a/b.png' seen without association!"), std::string::npos);
  EXPECT_NE(text.find("Filesystem watcher: 'e: broken'"), std::string::npos);
  EXPECT_NE(text.find("Filesystem watcher: 'w: slow'"), std::string::npos);
  EXPECT_EQ(text.find("i: started"), std::string::npos);
}
