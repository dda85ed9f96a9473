/*
 * Runs the log manager against a real settings file and a real log file, in a scratch user
 * directory made for the running test. Start writes the given settings text, loads it as the base
 * configuration layer through LoggerIniLoader and then builds the log manager from that layer. The
 * tests log through the macros and read the result back from the log file or from captured
 * standard error. Shutting the manager down saves its switches through the same layer into the
 * file, so the shutdown has to come before the layers are cleared and the directory is removed.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Common/Logging/Log.h"
#include "Common/Logging/LogManager.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "TestSupport/LineMatcher.h"

namespace
{
using Common::Log::LogLevel;
using Common::Log::LogManager;
using Common::Log::LogType;

// The logger settings file as the base layer: each key of each section is a setting of the
// "Logger" system, and saving writes the layer's entries back into the file.
class LoggerIniLoader final : public Config::ConfigLayerLoader
{
public:
  LoggerIniLoader() : ConfigLayerLoader(Config::LayerType::Base) {}

  void Load(Config::Layer& layer) override
  {
    Common::IniFile ini;
    ini.Load(File::GetUserPath(File::F_LOGGERCONFIG_IDX), false);
    for (const Common::IniFile::Section& section : ini.GetSections())
    {
      // Values go in as the text found in the file, so "Host GPU = 1" is stored as "1" and turning
      // it into a switch is left to the reader of the setting.
      for (const auto& [key, value] : section.GetValues())
        layer.Set(Config::Location{Config::System::Logger, section.GetName(), key}, value);
    }
  }

  void Save(Config::Layer& layer) override
  {
    const std::string path = File::GetUserPath(File::F_LOGGERCONFIG_IDX);
    Common::IniFile ini;
    // The present file is read first and the layer's entries are laid over it, so keys the layer
    // does not hold survive the save.
    ini.Load(path, false);
    for (const auto& [location, value] : layer.GetLayerMap())
    {
      // The base layer can hold settings of other systems too; they do not belong in the logger's
      // file.
      if (location.system != Config::System::Logger)
        continue;
      // An entry without a value stands for a deleted setting, so its key is taken out of the file
      // instead of being left with the old text.
      if (value)
        ini.GetOrCreateSection(location.section)->Set(location.key, *value);
      else
        ini.DeleteKey(location.section, location.key);
    }
    ini.Save(path);
  }
};

// A file that cannot be opened gives an empty string, so comparing with "" accepts both a missing
// and an empty log.
std::string ReadFile(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Splits at line feeds and drops them: "a\nb\n" gives "a" and "b", and empty text gives no lines.
// Text after the last line feed is left out of the result and fails the test, since a log line has
// to be written complete.
std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "text after the last line feed";
  return lines;
}

// The tests use only the location, to overwrite the setting in the base layer with arbitrary text,
// including text that is not a number.
const Config::Info<int> kVerbosity{{Config::System::Logger, "Options", "Verbosity"}, 1};

class LogManagerTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's files.
    m_root = std::filesystem::temp_directory_path() /
             ("logmanager-" + std::to_string(getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory of the same name may be left from a run that was cut short, and an old log in it
    // would add lines to the ones counted here.
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root / "Config");
    std::filesystem::create_directories(m_root / "Logs");
    File::SetUserPath(File::D_USER_IDX, m_root.string());
  }

  void TearDown() override
  {
    // The shutdown saves the switches through the base layer, so the layer must still exist then,
    // and the directory goes last because that save writes into it. Tests that have already shut
    // the manager down, or have no instance at all, come through here too.
    LogManager::Shutdown();
    Config::ClearLayers();
    std::filesystem::remove_all(m_root);
  }

  void WriteLoggerIni(const std::string& text)
  {
    std::ofstream(File::GetUserPath(File::F_LOGGERCONFIG_IDX)) << text;
  }

  // Installs the configuration over the hand-written settings file and starts the log.
  void Start(const std::string& logger_ini)
  {
    // The file must be in place before the loader is added, and the layer before Init, because the
    // type switches are read while the manager is being built. Clearing the layers first lets one
    // test call Start several times.
    WriteLoggerIni(logger_ini);
    Config::ClearLayers();
    Config::Init();
    Config::AddLayer(std::make_unique<LoggerIniLoader>());
    LogManager::Init();
  }

  std::string LogText() const { return ReadFile(File::GetUserPath(File::F_MAINLOG_IDX)); }

  std::filesystem::path m_root;
};

// The set covers a type switched on by word, one switched on by "1" whose name has a space, and
// one switched off. Types not listed here count as off.
constexpr const char* kFileLogging = "[Options]\n"
                                     "Verbosity = 4\n"
                                     "WriteToFile = True\n"
                                     "WriteToConsole = False\n"
                                     "[Logs]\n"
                                     "MI = True\n"
                                     "Host GPU = 1\n"
                                     "DSP = False\n";

// Expects minutes, seconds and milliseconds as "MM:SS:mmm": "12:34:567" gives 720000 + 34000 + 567
// = 754567.
int MillisecondOfHour(const std::string& stamp)
{
  return std::stoi(stamp.substr(0, 2)) * 60000 + std::stoi(stamp.substr(3, 2)) * 1000 +
         std::stoi(stamp.substr(6, 3));
}

// Gives 0 to 3599999, the same scale as MillisecondOfHour, because the log's time stamp carries no
// hour.
int NowMillisecondOfHour()
{
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<int>(ms % 3600000);
}

TEST_F(LogManagerTest, HandWrittenSettingsProduceFormattedFileLines)
{
  Start(kFileLogging);
  ASSERT_NE(LogManager::GetInstance(), nullptr);

  const int before = NowMillisecondOfHour();
  const char* file = __FILE__;
  // The first log call must stay on the line directly below this one, as its line number is
  // compared with the one in the log. A line put between them breaks the test.
  const int line = __LINE__ + 1;
  ERROR_LOG_FMT(MI, "value {} of {}", 5, "x");
  NOTICE_LOG_FMT(HOST_GPU, "gpu");
  INFO_LOG_FMT(MI, "info passes at verbosity 4");
  DEBUG_LOG_FMT(MI, "debug never passes");
  ERROR_LOG_FMT(DSP, "disabled type");
  ERROR_LOG_FMT(VIDEO, "type without a key");
  const int after = NowMillisecondOfHour();

  const std::vector<std::string> lines = Lines(LogText());
  // The error and the info line of MI and the notice of Host GPU remain; the debug line fails on
  // verbosity, DSP is switched off and VIDEO has no key.
  ASSERT_EQ(lines.size(), 3u) << LogText();

  // The groups are time stamp, path, line number, level letter, type name and message.
  const TestSupport::LineMatcher format(
      R"(^(\d\d:\d\d:\d\d\d) (.+):(\d+) ([NEWID])\[([^\]]+)\]: (.*)$)");
  auto match = format.Match(lines[0]);
  ASSERT_TRUE(match) << lines[0];
  const int stamp = MillisecondOfHour((*match)[1]);
  // When the hour turns over between the two readings, before is larger than after (3599990 and
  // then 5, say) and the range check would mean nothing, so it is skipped.
  if (before <= after)
  {
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
  }
  // The tests live outside the log module's source root, so their paths are shown whole.
  EXPECT_EQ((*match)[2], file);
  EXPECT_EQ((*match)[3], std::to_string(line));
  EXPECT_EQ((*match)[4], "E");
  EXPECT_EQ((*match)[5], "MI");
  EXPECT_EQ((*match)[6], "value 5 of x");

  match = format.Match(lines[1]);
  ASSERT_TRUE(match) << lines[1];
  EXPECT_EQ((*match)[4], "N");
  EXPECT_EQ((*match)[5], "Host GPU");
  match = format.Match(lines[2]);
  ASSERT_TRUE(match) << lines[2];
  EXPECT_EQ((*match)[4], "I");
}

TEST_F(LogManagerTest, VerbosityIsClampedAndFollowsConfigurationChanges)
{
  // A verbosity of 7 is cut down to the info level, so debug lines stay off however high the
  // setting is.
  Start("[Options]\nVerbosity = 7\n[Logs]\nMI = True\n");
  LogManager* log = LogManager::GetInstance();
  EXPECT_TRUE(log->IsEnabled(LogType::MI, LogLevel::LINFO));
  EXPECT_FALSE(log->IsEnabled(LogType::MI, LogLevel::LDEBUG));
  EXPECT_FALSE(log->IsEnabled(LogType::DSP, LogLevel::LNOTICE));

  // Numbers below the range end at the notice level and numbers above it at info. Text that is not
  // a number falls back to the default of 1, and "0x3" is read as hexadecimal 3.
  const struct
  {
    const char* text;
    LogLevel least_serious_passing;
  } cases[] = {
      {"0", LogLevel::LNOTICE},    {"-3", LogLevel::LNOTICE}, {"2", LogLevel::LERROR},
      {"3", LogLevel::LWARNING},   {"99", LogLevel::LINFO},   {"abc", LogLevel::LNOTICE},
      {"0x3", LogLevel::LWARNING},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    Config::GetLayer(Config::LayerType::Base)->Set(kVerbosity.GetLocation(), c.text);
    Config::OnConfigChanged();
    // The levels are consecutive numbers from most to least serious, so passing + 1 is the first
    // level that must be refused. The same manager is asked in each round, which shows that a
    // change takes effect without rebuilding it.
    const int passing = static_cast<int>(c.least_serious_passing);
    EXPECT_TRUE(log->IsEnabled(LogType::MI, static_cast<LogLevel>(passing)));
    EXPECT_FALSE(log->IsEnabled(LogType::MI, static_cast<LogLevel>(passing + 1)));
  }

  // Type flags are read at construction only.
  Config::GetLayer(Config::LayerType::Base)
      ->Set(Config::Location{Config::System::Logger, "Logs", "DSP"}, "True");
  Config::OnConfigChanged();
  EXPECT_FALSE(log->IsEnabled(LogType::DSP, LogLevel::LNOTICE));
  // Init builds a new manager from the changed layer, so the instance is fetched again and the
  // pointer in log is not used any more.
  LogManager::Init();
  EXPECT_TRUE(LogManager::GetInstance()->IsEnabled(LogType::DSP, LogLevel::LNOTICE));
}

TEST_F(LogManagerTest, DefaultsSendOnlyNoticesToTheConsole)
{
  // With no options given, the verbosity is 1, the console is on and the file is off.
  Start("[Logs]\nMI = True\n");
  testing::internal::CaptureStderr();
  NOTICE_LOG_FMT(MI, "to the console");
  ERROR_LOG_FMT(MI, "filtered by the default verbosity");
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find(" N[MI]: to the console\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("filtered"), std::string::npos) << console;
  EXPECT_EQ(LogText(), "");
}

TEST_F(LogManagerTest, SwitchedOffListenersReceiveNothing)
{
  for (const char* options :
       {"WriteToFile = False\nWriteToConsole = False\nWriteToWindow = False\n",
        "WriteToFile = False\nWriteToConsole = False\nWriteToWindow = True\n"})
  {
    SCOPED_TRACE(options);
    Start(std::string("[Options]\n") + options + "[Logs]\nMI = True\n");
    testing::internal::CaptureStderr();
    NOTICE_LOG_FMT(MI, "nowhere");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(LogText(), "");
    // The switches are saved now, before the next round's Start writes its own settings file; a
    // later save could put the old ones back.
    LogManager::Shutdown();
  }
}

TEST_F(LogManagerTest, NoInstanceMeansNoEffect)
{
  // No Start has run, so this also checks that a shutdown without a manager does no harm. The log
  // macro must then cope with a null instance.
  LogManager::Shutdown();
  EXPECT_EQ(LogManager::GetInstance(), nullptr);
  testing::internal::CaptureStderr();
  NOTICE_LOG_FMT(MI, "dropped");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LogManagerTest, MissingLogFolderDropsLinesQuietly)
{
  // The folder goes before Start, so the manager already finds it missing when it is built. It
  // must neither create the log file nor disturb the caller.
  std::filesystem::remove_all(m_root / "Logs");
  Start(kFileLogging);
  ERROR_LOG_FMT(MI, "lost");
  EXPECT_FALSE(std::filesystem::exists(File::GetUserPath(File::F_MAINLOG_IDX)));
}

TEST_F(LogManagerTest, LibraryPathsStartBelowSourceCore)
{
  Start("[Options]\nWriteToFile = True\nWriteToConsole = False\nVerbosity = 2\n"
        "[Logs]\nCOMMON = True\n");
  // The failing conversion is used for its side effect: it logs one error from inside the library,
  // whose path must be shown from "Common/" on.
  EXPECT_EQ(Common::WideToCodePage(12345, L"x\u00e9"), "");
  const std::vector<std::string> lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 1u);
  // The two bytes of the accented letter in UTF-8 stand in an ordinary literal between raw ones,
  // because a raw literal would pass the escapes on to the pattern as text.
  const TestSupport::LineMatcher format(
      R"(^\d\d:\d\d:\d{3} Common/Posix/CodePages\.cpp:\d+ E\[COMMON\]: WideCharToMultiByte Error in )"
      R"(String 'x)"
      "\xc3\xa9"
      R"(': \d+$)");
  EXPECT_TRUE(format.Matches(lines[0])) << lines[0];
}

TEST_F(LogManagerTest, LogFileIsAppendedNotTruncated)
{
  std::ofstream(File::GetUserPath(File::F_MAINLOG_IDX)) << "earlier run\n";
  Start(kFileLogging);
  ERROR_LOG_FMT(MI, "this run");
  const std::vector<std::string> lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_TRUE(lines[1].ends_with("E[MI]: this run"));
}

TEST_F(LogManagerTest, LogWithFullPathAppliesNoFilterAndNoCut)
{
  Start(kFileLogging);
  // The debug level is above verbosity 4 and DSP is switched off, so a filtered call would drop
  // this line on both counts.
  LogManager::GetInstance()->LogWithFullPath(LogLevel::LDEBUG, LogType::DSP, "lib/x.c", 12,
                                             "from a library");
  const std::vector<std::string> lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 1u);
  // The time stamp "MM:SS:mmm" is 9 characters long and is the only part that varies.
  EXPECT_EQ(lines[0].substr(9), " lib/x.c:12 D[DSP]: from a library");
}

TEST_F(LogManagerTest, LinesFromManyThreadsNeverInterleave)
{
  Start(kFileLogging);
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
  {
    // The thread number is captured by value, since the loop goes on changing t while earlier
    // threads run.
    threads.emplace_back(
        [t]
        {
          for (int i = 0; i < kLinesPerThread; ++i)
            ERROR_LOG_FMT(MI, "thread {} line {} {}", t, i, std::string(100, 'a' + t));
        });
  }
  for (std::thread& thread : threads)
    thread.join();

  // A message ends in 100 equal letters: one captured, then 99 repeats of it. A line broken up by
  // another thread fails the pattern.
  const TestSupport::LineMatcher format(R"(^.* E\[MI\]: thread (\d) line \d+ ([a-d])\2{99}$)");
  const std::vector<std::string> lines = Lines(LogText());
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  for (const std::string& line : lines)
  {
    const auto match = format.Match(line);
    ASSERT_TRUE(match) << line;
    // Thread 2 writes the letter "c", and 'c' - 'a' is 2, so the number and the letters must come
    // from the same thread.
    EXPECT_EQ((*match)[2][0] - 'a', std::stoi((*match)[1]));
  }
}

TEST_F(LogManagerTest, ShutdownWritesEverySwitchAndTypeBack)
{
  Start(kFileLogging);
  LogManager::Shutdown();
  EXPECT_EQ(LogManager::GetInstance(), nullptr);

  Common::IniFile ini;
  ASSERT_TRUE(ini.Load(File::GetUserPath(File::F_LOGGERCONFIG_IDX), false));
  const Common::IniFile::Section* options = ini.GetSection("Options");
  const Common::IniFile::Section* logs = ini.GetSection("Logs");
  ASSERT_TRUE(options && logs);

  // WriteToWindow is not in the hand-written settings, so its default is written out with the
  // rest.
  const std::pair<const char*, const char*> expected_options[] = {
      {"Verbosity", "4"},
      {"WriteToFile", "True"},
      {"WriteToConsole", "False"},
      {"WriteToWindow", "True"},
  };
  for (const auto& [key, expected] : expected_options)
  {
    std::string value;
    EXPECT_TRUE(options->Get(key, &value)) << key;
    EXPECT_EQ(value, expected) << key;
  }

  // The hand-written section names real types only, so after the save it holds one key for each
  // type and no others. "Host GPU" went in as "1" and comes back as "True"; types that had no key
  // come back as "False".
  EXPECT_EQ(logs->GetValues().size(), static_cast<std::size_t>(LogType::NUMBER_OF_LOGS));
  const std::pair<const char*, const char*> expected_logs[] = {
      {"MI", "True"},       {"Host GPU", "True"},         {"DSP", "False"},
      {"Wiimote", "False"}, {"MemCard Manager", "False"}, {"RetroAchievements", "False"},
  };
  for (const auto& [key, expected] : expected_logs)
  {
    std::string value;
    EXPECT_TRUE(logs->Get(key, &value)) << key;
    EXPECT_EQ(value, expected) << key;
  }
}

TEST_F(LogManagerTest, AlertsAreLoggedWithCaptionAndText)
{
  // Questions are logged at the info level, so the verbosity must be 4 for the third line to
  // appear.
  Start("[Options]\nVerbosity = 4\nWriteToFile = True\nWriteToConsole = False\n"
        "[Logs]\nMASTER = True\n");
  // Without a handler the alerts only reach the log. The registration outlasts the test, which is
  // why the default handler is put back below.
  Common::RegisterMsgAlertHandler(nullptr);
  PanicAlertFmt("Disc {} unreadable", 2);
  CriticalAlertFmt("Out of memory");
  AskYesNoFmt("Continue?");
  Common::RegisterMsgAlertHandler(Common::DefaultMsgHandler);

  const std::vector<std::string> lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(" W[MASTER]: Warning: Disc 2 unreadable")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" E[MASTER]: Critical: Out of memory")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" I[MASTER]: Question: Continue?")) << lines[2];
}

// The result is the number of leading characters to drop, up to and including the separator after
// "Core": "../Source/Core/" is 3 + 7 + 5 = 15. Either kind of slash is accepted. When the folders
// occur twice the first place counts, giving 15 and not 29 in the fourth case, and a path without
// them is not cut at all.
TEST(LogManagerPathCut, CutsThroughSourceCoreIgnoringCase)
{
  const struct
  {
    const char* own_path;
    std::size_t expected;
  } cases[] = {
      {"/work/main/Source/Core/Common/Logging/LogManager.cpp", 23},
      {"../Source/Core/Common/Logging/LogManager.cpp", 15},
      {"C:\\dev\\SOURCE\\CORE\\Common\\Logging\\LogManager.cpp", 19},
      {"/x/source/core/a\\source\\core\\b.cpp", 15},
      {"Common/Logging/LogManager.cpp", 0},
      {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LogManager::ComputePathCutLength(c.own_path), c.expected) << c.own_path;
}
} // namespace
