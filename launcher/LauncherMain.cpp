/*
 * Runs the program from its command line: ParseLauncherArguments fills the options, and
 * LauncherMain picks one path from them. An unknown option or --help ends the run first, then
 * --extract imports without a window; config.ini is read only after that, --set edits it, and the
 * window comes last, with the settings as read or edited. The exit code is 1 for a failed import
 * and 2 for a refused option or bad settings; the window returns its own.
 */
#include "launcher/LauncherMain.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <SDL.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Common/FileSystem/UTF8Path.h"
#include "launcher/DiscImport.h"
#include "launcher/LauncherFolders.h"
#include "launcher/LauncherWindow.h"
#include "runner/Settings/FrontendSettings.h"

namespace fs = std::filesystem;

namespace corvane::launcher
{
namespace
{
constexpr int kExitFailed = 1;
constexpr int kExitInvalidSettings = 2;

void PrintOut(const std::string& text)
{
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void PrintError(const std::string& text)
{
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// The folder in double quotes, its backslashes and double quotes escaped.
std::string Quoted(const std::string& text)
{
  std::string quoted = "\"";
  for (const char c : text)
  {
    if (c == '\\' || c == '"')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Imports on the calling thread. Progress lines and a final line such as Extraction complete:
// "/opt/v/Game" go to standard output; a failure's reason goes to standard error as well.
int RunHeadlessImport(const std::string& image, const fs::path& user_data_folder,
                      const fs::path& executable_folder, std::string_view pinned)
{
  ExtractionState state;
  state.busy = true;
  state.printProgress = true;
  const bool ok = ExtractDisc(image, user_data_folder, executable_folder, &state, pinned);
  std::lock_guard lock(state.mutex);
  if (ok)
  {
    PrintOut(state.statusText + ": " +
             Quoted(state.extractedRoot ? File::PathToUTF8(*state.extractedRoot) : std::string()) +
             "\n");
  }
  else
  {
    PrintError("extraction failed: " + state.errorText + "\n");
  }
  return ok ? 0 : kExitFailed;
}

// A missing file gives no lines, so EditSettings then starts from an empty one. Line ends are
// dropped, with or without a carriage return, and JoinLines puts back a single line feed for each
// line.
std::vector<std::string> ReadLines(const fs::path& path)
{
  std::vector<std::string> lines;
  std::ifstream file(path, std::ios::binary);
  std::string line;
  while (file && std::getline(file, line))
  {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// Applies the "--set key=value" edits to config.ini's lines, keeping everything else. 0 when
// saved; the parsed record replaces `settings`.
int EditSettings(const std::vector<std::string>& edits, const fs::path& user_data_folder,
                 frontend::FrontendSettings& settings)
{
  const fs::path path = user_data_folder / "config.ini";
  std::vector<std::string> lines = ReadLines(path);
  for (const std::string& edit : edits)
  {
    const size_t equals = edit.find('=');
    // The first "=" splits the edit, so a value may hold more of them: a=b=c has the key a. An
    // empty key is refused; an empty value passes this test.
    if (equals == std::string::npos || equals == 0)
    {
      PrintError("invalid --set; expected key=value\n");
      return kExitInvalidSettings;
    }
    const std::string key = edit.substr(0, equals);
    // The file keeps lines the settings do not read, but an edit of one would be saved to no
    // effect.
    if (!frontend::IsFrontendSettingKey(key))
    {
      PrintError(fmt::format("unknown setting '{}'; --set takes {}\n", key,
                             fmt::join(frontend::FrontendSettingKeys(), ", ")));
      return kExitInvalidSettings;
    }
    bool replaced = false;
    // No break after a hit: a key that stands on several lines gets the new value on each, so no
    // old value is left for the parser to find.
    for (std::string& line : lines)
    {
      // The second test is needed because a line without "=" makes find return npos, and substr
      // then gives the whole line, which could equal the key.
      if (line.substr(0, line.find('=')) == key && line.find('=') != std::string::npos)
      {
        line = edit;
        replaced = true;
      }
    }
    if (replaced)
      continue;
    // A new key goes right below the first "[Video]" line, or at the end when there is none. Below
    // the header, new keys a=1 and b=2 therefore end up as b=2, a=1.
    auto video = std::find(lines.begin(), lines.end(), "[Video]");
    lines.insert(video == lines.end() ? lines.end() : video + 1, edit);
  }

  const std::string text = JoinLines(lines);
  // Parsed before the file is opened, since opening truncates it: an edit the parser refuses
  // leaves config.ini as it was.
  frontend::FrontendSettings parsed = frontend::ParseFrontendSettings(text);
  if (!parsed.error.empty())
  {
    PrintError("invalid config.ini: " + parsed.error + "\n");
    return kExitInvalidSettings;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.flush();
  if (!file)
  {
    PrintError("invalid config.ini: can't write " + File::PathToUTF8(path) + "\n");
    return kExitInvalidSettings;
  }
  PrintOut("settings saved: " + File::PathToUTF8(path) + "\n");
  settings = std::move(parsed);
  return 0;
}

int RunWindowMode(const LauncherOptions& options, frontend::FrontendSettings settings,
                  const fs::path& user_data_folder, const fs::path& executable_folder,
                  std::string_view pinned, const char* argv0)
{
  // Holds mutexes and threads: built in place and kept until the process ends.
  auto state = std::make_unique<LauncherState>();
  state->userDataFolder = user_data_folder;
  state->executableFolder = executable_folder;
  state->pinnedMainDolSha256 = pinned;
  state->settings = std::move(settings);
  return RunLauncherWindow(*state, options.playAtStart, options.useWayland, argv0);
}
} // namespace

// Reads the arguments from left to right without acting on them. A later --x11 or --wayland
// overrides an earlier one, the last --extract counts, --set values add up, and the first unknown
// option is the one kept.
LauncherOptions ParseLauncherArguments(int argc, const char* const* argv)
{
  LauncherOptions options;
  for (int i = 1; i < argc; ++i)
  {
    const std::string_view argument = argv[i];
    if (argument == "-X11" || argument == "--x11")
    {
      options.useWayland = false;
    }
    else if (argument == "--wayland")
    {
      options.useWayland = true;
    }
    else if (argument == "--play")
    {
      options.playAtStart = true;
    }
    else if (argument == "--set" && i + 1 < argc)
    {
      // Takes the next argument whatever it looks like: "--set --play" makes "--play" the edit,
      // which EditSettings refuses for lack of "=".
      options.setArguments.emplace_back(argv[++i]);
    }
    else if (argument == "--extract" && i + 1 < argc)
    {
      options.extractImage = argv[++i];
    }
    else if (argument == "--help" || argument == "-h")
    {
      options.showUsage = true;
    }
    // A "--set" or "--extract" without its value is ignored, as the grammar has always had it.
    else if (argument != "--set" && argument != "--extract" && !options.unknownArgument)
    {
      options.unknownArgument = argument;
    }
  }
  return options;
}

namespace
{
// The words separated by commas, in lines of the usage's second column.
std::string IndentedList(std::span<const std::string_view> words)
{
  constexpr std::string_view kIndent = "                   ";
  constexpr size_t kWidth = 92;
  std::string text;
  std::string line(kIndent);
  for (size_t i = 0; i < words.size(); ++i)
  {
    const std::string word = std::string(words[i]) + (i + 1 < words.size() ? "," : "");
    // Breaks before a word that would take the line past kWidth, counting the space between. The
    // first word of a line is placed whatever its length, so no line stays empty because of a long
    // word.
    if (line.size() > kIndent.size() && line.size() + 1 + word.size() > kWidth)
    {
      text += line + "\n";
      line = kIndent;
    }
    line += (line.size() > kIndent.size() ? " " : "") + word;
  }
  return text + line + "\n";
}
} // namespace

std::string LauncherUsage()
{
  // The {} takes the key list, which ends with its own line break, so none follows it. A literal
  // brace in this text would have to be doubled for fmt.
  return fmt::format(
      "Usage: VelmoraRecomp [options]\n"
      "Without options it opens the launcher window: import your disc, change the settings and\n"
      "start the game.\n"
      "\n"
      "  --extract IMAGE  import a disc image (ISO, WBFS, CISO, GCZ, WIA, RVZ or TGC) into the\n"
      "                   folder \"Game\" beside the launcher, then exit\n"
      "  --set KEY=VALUE  change one setting in config.ini (repeatable), then exit; the keys:\n"
      "{}"
      "  --play           start the game at once when it is ready (after --set: with the new\n"
      "                   settings)\n"
      "  --wayland        start the game runner with --wayland\n"
      "  --x11, -X11      start the game runner on X11 (the default)\n"
      "  --help, -h       print this text and exit\n"
      "\n"
      "The window needs a display (DISPLAY or WAYLAND_DISPLAY); --extract, --set and --help do\n"
      "not.\n",
      IndentedList(frontend::FrontendSettingKeys()));
}

int LauncherMain(int argc, char** argv, std::string_view pinned_main_dol_sha256)
{
  // There is no console window to hide here.
  const LauncherOptions options = ParseLauncherArguments(argc, argv);
  // Comes before --help, so a mistyped option is reported even when help is asked for.
  if (options.unknownArgument)
  {
    PrintError("unknown option '" + *options.unknownArgument + "'\n\n" + LauncherUsage());
    return kExitInvalidSettings;
  }
  if (options.showUsage)
  {
    PrintOut(LauncherUsage());
    return 0;
  }
  const FolderEnvironment environment = ReadFolderEnvironment();
  const fs::path user_data_folder = GetUserDataDirectory(environment);
  const fs::path executable_folder = GetExecutableDirectory(argc > 0 ? argv[0] : nullptr);

  // Handled before config.ini is read, so invalid settings do not stop an import; --set and --play
  // have no effect beside --extract.
  if (options.extractImage)
  {
    return RunHeadlessImport(*options.extractImage, user_data_folder, executable_folder,
                             pinned_main_dol_sha256);
  }

  frontend::FrontendSettings settings;
  try
  {
    settings = frontend::LoadFrontendSettings(user_data_folder, true);
  }
  catch (const fs::filesystem_error& error)
  {
    // A file-system error goes into the same field as the loader's own errors, so the block below
    // handles both.
    settings.error = error.what();
  }
  if (!settings.error.empty())
  {
    // With --set the box is skipped and the text goes straight to standard error. Otherwise the
    // box is tried first; SDL returns 0 when it was shown, and then nothing is printed.
    if (!options.setArguments.empty() ||
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Invalid Velmora Recomp config.ini",
                                 settings.error.c_str(), nullptr) != 0)
    {
      // Without a display the box cannot open; the reason still reaches the user.
      PrintError("invalid config.ini: " + settings.error + "\n");
    }
    return kExitInvalidSettings;
  }

  if (!options.setArguments.empty())
  {
    // The run ends here after a failed edit or without --play; with --set and --play together the
    // window opens with the edited settings.
    if (const int code = EditSettings(options.setArguments, user_data_folder, settings);
        code != 0 || !options.playAtStart)
    {
      return code;
    }
  }
  return RunWindowMode(options, std::move(settings), user_data_folder, executable_folder,
                       pinned_main_dol_sha256, argc > 0 ? argv[0] : nullptr);
}
} // namespace corvane::launcher
